#include "sim/faults.h"

namespace zelkor::sim {

FaultInjector::FaultInjector(const SimOptions& o, uint64_t stream, bool active)
    : active_(active && o.injects_faults()),
      state_(o.seed * 0x9E3779B97F4A7C15ull + stream * 0xD1B54A32D192ED03ull + 1),
      drop_(o.drop),
      corrupt_(o.corrupt),
      delay_(o.delay),
      drop_bytes_(o.drop_bytes),
      corrupt_bytes_(o.corrupt_bytes),
      wrong_op_(o.wrong_op),
      delay_s_(o.delay_s),
      exempt_frames_(o.faults_after) {}

uint64_t FaultInjector::next() {
    // splitmix64: the same sequence on every platform.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double FaultInjector::uniform() {
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

FaultInjector::Fate FaultInjector::frame(Bytes& frame) {
    Fate fate;
    if (!active_ || frames_++ < exempt_frames_) return fate;
    if (drop_ > 0 && uniform() < drop_) {
        fate.drop = true;
        return fate;
    }
    if (corrupt_ > 0 && uniform() < corrupt_ && frame.size() > 2) {
        // Alter one byte between the delimiters.
        std::size_t i = 1 + std::size_t(next() % (frame.size() - 2));
        frame[i] ^= uint8_t(1 + next() % 255);
    }
    if (delay_ > 0 && uniform() < delay_) fate.delay_s = delay_s_;
    return fate;
}

bool FaultInjector::wrong_op() {
    // frames_ counts the frames decided so far: this one is exempt while it is below the limit.
    return active_ && wrong_op_ > 0 && frames_ >= exempt_frames_ && uniform() < wrong_op_;
}

bool FaultInjector::byte(uint8_t& b, bool in_frame) {
    // The frame this byte belongs to, counted from 0.
    uint64_t frame = in_frame && frames_ > 0 ? frames_ - 1 : frames_;
    if (!active_ || frame < exempt_frames_) return true;
    if (drop_bytes_ > 0 && uniform() < drop_bytes_) return false;
    if (corrupt_bytes_ > 0 && uniform() < corrupt_bytes_) b ^= uint8_t(1 + next() % 255);
    return true;
}

}  // namespace zelkor::sim
