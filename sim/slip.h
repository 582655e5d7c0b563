// The device side's own SLIP codec: 0xC0 delimits frames, 0xDB escapes 0xC0 (DB DC) and 0xDB
// (DB DD). Each frame the device sends carries its own opening and closing 0xC0.
#pragma once

#include <optional>

#include "sim/bytes.h"

namespace zelkor::sim {

constexpr uint8_t SLIP_END = 0xC0;
constexpr uint8_t SLIP_ESC = 0xDB;
constexpr uint8_t SLIP_ESC_END = 0xDC;
constexpr uint8_t SLIP_ESC_ESC = 0xDD;

// The frame for one packet, delimiters included.
Bytes slip_encode(ByteView packet);

// Assembles frames byte by byte. Bytes between frames are line noise and are ignored, as a loader
// does; a bad escape spoils the frame being assembled, which is dropped when it ends.
class SlipDecoder {
  public:
    // The completed packet when this byte closes a frame.
    std::optional<Bytes> feed(uint8_t byte);
    void reset();
    bool in_frame() const { return in_frame_; }
    // Frames dropped for a bad escape since the decoder was made.
    unsigned bad_frames() const { return bad_frames_; }

  private:
    Bytes frame_;
    bool in_frame_ = false;
    bool escape_ = false;
    bool spoiled_ = false;
    unsigned bad_frames_ = 0;
};

}  // namespace zelkor::sim
