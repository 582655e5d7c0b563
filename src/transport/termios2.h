// Arbitrary line rates on Linux (termios2 with BOTHER). Kept apart because the kernel's
// termios definitions cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace zelkor::transport {

// True when this system can set a rate that has no B-constant.
bool custom_baud_supported();

// Sets both directions of fd to baud. Returns 0 or the errno of the failure.
int set_custom_baud(int fd, uint32_t baud);

// The output rate of fd in bits per second, as the driver reports it.
std::optional<uint32_t> read_output_baud(int fd);

}  // namespace zelkor::transport
