/*
 * Sets and reads line rates as plain numbers through the Linux termios2 ioctls; elsewhere the same
 * functions report no support, EINVAL or no value.
 */
#include "transport/termios2.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace zelkor::transport {

#if defined(__linux__)

bool custom_baud_supported() {
    return true;
}

int set_custom_baud(int fd, uint32_t baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
    // The input rate has its own copy of the rate bits, IBSHIFT higher. Both are cleared before
    // BOTHER goes in, as leftover bits would select another rate; the other flags stay as read.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &tio) != 0) return errno;
    return 0;
}

std::optional<uint32_t> read_output_baud(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
    return tio.c_ospeed;
}

#else

bool custom_baud_supported() {
    return false;
}
int set_custom_baud(int, uint32_t) {
    return EINVAL;
}
std::optional<uint32_t> read_output_baud(int) {
    return std::nullopt;
}

#endif

}  // namespace zelkor::transport
