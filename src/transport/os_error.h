// Turning errno values into the serial-port errors the user reads.
#pragma once

#include <string>

namespace zelkor::transport {

// "[Errno N] {strerror}".
std::string errno_text(int error);

// SerialError "{what}: [Errno N] {strerror}", carrying the errno.
[[noreturn]] void throw_serial_errno(const std::string& what, int error);

// SerialError "[Errno N] could not open port {name}: [Errno N] {strerror}".
[[noreturn]] void throw_open_error(const std::string& name, int error);

}  // namespace zelkor::transport
