// SLIP framing of loader packets: the frame writer and the resumable frame reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/helpers.h"
#include "zelkor/serial_port.h"

namespace zelkor {

inline constexpr uint8_t SLIP_END = 0xC0;
inline constexpr uint8_t SLIP_ESC = 0xDB;
inline constexpr uint8_t SLIP_ESC_END = 0xDC;
inline constexpr uint8_t SLIP_ESC_ESC = 0xDD;

// One frame for a packet: its own leading and trailing 0xC0, 0xDB and 0xC0 escaped.
Bytes slip_encode(ByteView packet);

// Looks for a crash report the chip printed instead of a frame; throws FatalError if found.
void detect_panic_handler(ByteView input);

// Produces packets from a port, keeping bytes beyond a delivered packet for the next one.
// A reader that failed once is finished: every later read fails at once.
class SlipReader {
public:
    using TraceFn = std::function<void(const std::string&)>;
    // trace may be empty; it is called only when tracing is on (the caller decides).
    SlipReader(SerialPort& port, TraceFn trace, bool tracing);

    // The next complete, unescaped packet. deadline is an absolute monotonic time after which a
    // frame that keeps growing is given up.
    Bytes next(std::optional<double> deadline = std::nullopt);

    bool finished() const { return finished_; }

private:
    [[noreturn]] void fail(const std::string& message, bool traced = false);
    [[noreturn]] void invalid_data(ByteView chunk, const std::string& message);
    void fill();

    SerialPort& port_;
    TraceFn trace_;
    bool tracing_;
    Bytes buffer_;  // the chunk being taken apart
    std::size_t pos_ = 0;
    std::optional<Bytes> partial_;
    bool in_escape_ = false;
    bool delivered_ = false;
    bool finished_ = false;
};

}  // namespace zelkor
