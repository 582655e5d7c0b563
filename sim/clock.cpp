/*
 * Counts seconds from each clock's construction on the monotonic steady clock. Both waits work out
 * the time left until t; one sleeps for it, the other adds it to an offset that now() includes, so
 * t is reached at once.
 */
#include "sim/clock.h"

#include <chrono>
#include <thread>

namespace zelkor::sim {
namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RealClock::RealClock() : origin_(steady_seconds()) {}

double RealClock::now() const {
    return steady_seconds() - origin_;
}

void RealClock::wait_until(double t) {
    double remaining = t - now();
    if (remaining > 0) std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
}

SkippingClock::SkippingClock() : origin_(steady_seconds()) {}

double SkippingClock::now() const {
    return steady_seconds() - origin_ + skipped_;
}

void SkippingClock::wait_until(double t) {
    double remaining = t - now();
    // With now() at 2.0, waiting for 5.0 adds 3.0.
    if (remaining > 0) skipped_ += remaining;
}

std::shared_ptr<Clock> make_real_clock() {
    return std::make_shared<RealClock>();
}
std::shared_ptr<Clock> make_skipping_clock() {
    return std::make_shared<SkippingClock>();
}

}  // namespace zelkor::sim
