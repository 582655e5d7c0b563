// Read and write timeouts as deadlines, and waiting on a descriptor until one passes.
#pragma once

#include <optional>

namespace zelkor::transport {

// A point in monotonic time, or no limit.
class Deadline {
public:
    // timeout_s nullopt: never expires; 0 or less: already expired.
    explicit Deadline(std::optional<double> timeout_s);

    bool unlimited() const { return !at_; }
    bool expired() const;
    // Milliseconds left for poll(): -1 without limit, rounded up so that a wait never ends early.
    int poll_ms() const;

private:
    std::optional<double> at_;
};

// Waits until fd is ready for events (POLLIN or POLLOUT) or the deadline passes. Returns the
// poll revents, 0 after the deadline. An interrupted wait is resumed. Throws std::system_error
// when poll itself fails.
short wait_fd(int fd, short events, const Deadline& deadline);

}  // namespace zelkor::transport
