// Kept apart: the kernel's termios2 header conflicts with the C library's <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace zelkor::sim {

uint32_t pty_baud(int master_fd) {
    // On a pseudo-terminal's master side the termios calls reach the slave's settings.
    struct termios2 t {};
    if (ioctl(master_fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace zelkor::sim
