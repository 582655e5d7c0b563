#include "transport/deadline.h"

#include "util/interrupt.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>

#include "util/helpers.h"

namespace zelkor::transport {

Deadline::Deadline(std::optional<double> timeout_s) {
    if (timeout_s) at_ = monotonic_seconds() + *timeout_s;
}

bool Deadline::expired() const {
    return at_ && monotonic_seconds() >= *at_;
}

int Deadline::poll_ms() const {
    if (!at_) return -1;
    double left = *at_ - monotonic_seconds();
    if (left <= 0) return 0;
    double ms = std::ceil(left * 1000.0);
    return ms > INT_MAX ? INT_MAX : int(ms);
}

short wait_fd(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, deadline.poll_ms());
        if (n > 0) return p.revents;
        if (n == 0) {
            // The wait is rounded up to whole milliseconds, but a coarse clock may still end
            // it a hair early: wait out the rest.
            if (deadline.expired()) return 0;
            continue;
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
        check_interrupt();
    }
}

}  // namespace zelkor::transport
