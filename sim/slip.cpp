#include "sim/slip.h"

namespace zelkor::sim {

Bytes slip_encode(ByteView packet) {
    Bytes out;
    out.reserve(packet.size() + packet.size() / 16 + 2);
    out.push_back(SLIP_END);
    for (uint8_t b : packet) {
        if (b == SLIP_END) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_ESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SLIP_END);
    return out;
}

std::optional<Bytes> SlipDecoder::feed(uint8_t byte) {
    if (!in_frame_) {
        // A delimiter opens a frame; anything else between frames is noise.
        if (byte == SLIP_END) {
            in_frame_ = true;
            frame_.clear();
            escape_ = spoiled_ = false;
        }
        return std::nullopt;
    }
    if (escape_) {
        escape_ = false;
        if (byte == SLIP_ESC_END) {
            frame_.push_back(SLIP_END);
        } else if (byte == SLIP_ESC_ESC) {
            frame_.push_back(SLIP_ESC);
        } else if (byte == SLIP_END) {
            // A delimiter right after an escape ends a spoiled frame.
            spoiled_ = true;
        } else {
            spoiled_ = true;
            return std::nullopt;
        }
        if (byte != SLIP_END) return std::nullopt;
    }
    if (byte == SLIP_ESC) {
        escape_ = true;
        return std::nullopt;
    }
    if (byte == SLIP_END) {
        if (frame_.empty() && !spoiled_) {
            // Two delimiters in a row: the second one opens the next frame.
            return std::nullopt;
        }
        in_frame_ = false;
        if (spoiled_) {
            ++bad_frames_;
            return std::nullopt;
        }
        return std::move(frame_);
    }
    frame_.push_back(byte);
    return std::nullopt;
}

void SlipDecoder::reset() {
    frame_.clear();
    in_frame_ = escape_ = spoiled_ = false;
}

}  // namespace zelkor::sim
