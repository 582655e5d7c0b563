// Reproducible line faults for reliability tests: frames or bytes lost, altered or delayed, by a
// seeded generator, so that a failing run can be repeated exactly.
#pragma once

#include <cstdint>

#include "sim/bytes.h"
#include "sim/options.h"

namespace zelkor::sim {

class FaultInjector {
  public:
    // `stream` tells the two directions apart, so each has its own sequence.
    FaultInjector(const SimOptions& options, uint64_t stream, bool active);

    bool active() const { return active_; }

    struct Fate {
        bool drop = false;
        double delay_s = 0;
    };
    // Decides the fate of one encoded frame and alters its bytes as chosen.
    Fate frame(Bytes& frame);
    // Whether the next frame is an answer sent under the wrong opcode; ask before frame().
    bool wrong_op();
    // Byte-level faults: returns false when this byte is lost, and may alter it. `in_frame`
    // tells a byte of the frame just passed to frame() from one whose frame is still coming
    // (the host's, taken in before it is complete) or that belongs to no frame (boot text).
    bool byte(uint8_t& b, bool in_frame);

  private:
    double uniform();
    uint64_t next();

    bool active_;
    uint64_t state_;
    double drop_, corrupt_, delay_, drop_bytes_, corrupt_bytes_, wrong_op_, delay_s_;
    uint64_t exempt_frames_;
    uint64_t frames_ = 0;
};

}  // namespace zelkor::sim
