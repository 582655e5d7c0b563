/*
 * Builds the error texts from an errno value that the caller passes in, so it must be saved before
 * another call can overwrite errno; both throwing functions share errno_text().
 */
#include "transport/os_error.h"

#include <cstring>

#include "zelkor/errors.h"

namespace zelkor::transport {

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

void throw_serial_errno(const std::string& what, int error) {
    throw SerialError(what + ": " + errno_text(error), error);
}

void throw_open_error(const std::string& name, int error) {
    throw SerialError("[Errno " + std::to_string(error) + "] could not open port " + name + ": " +
                          errno_text(error),
                      error);
}

}  // namespace zelkor::transport
