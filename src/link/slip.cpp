/*
 * Wraps packets in SLIP frames and takes packets out of the serial byte stream again.
 * SlipReader::next walks through buffer_, the chunk that fill last read from the port, and gathers
 * unescaped bytes in partial_ until the closing 0xC0. Position, open frame and escape state live
 * in the object, so a frame may span several reads and one read may hold several frames. On a byte
 * that cannot belong to a frame, invalid_data also takes what is waiting in the port and lets
 * detect_panic_handler look for a crash report before it throws the plain error.
 */
#include "link/slip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "util/urls.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {

Bytes slip_encode(ByteView packet) {
    Bytes frame;
    // An estimate: two delimiters plus one escape for each 16 bytes, so 32 bytes reserve 36. A
    // packet with more escapes just makes the vector grow.
    frame.reserve(packet.size() + packet.size() / 16 + 2);
    frame.push_back(SLIP_END);
    for (uint8_t b : packet) {
        // The packet C0 01 DB becomes C0 DB DC 01 DB DD C0, so a bare 0xC0 appears in a frame at
        // its two ends and nowhere else.
        if (b == SLIP_ESC) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_ESC);
        } else if (b == SLIP_END) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_END);
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(SLIP_END);
    return frame;
}

namespace {

bool is_cause_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

// "uru Meditation Error: " with its optional core line; returns the match position.
std::optional<std::size_t> find_guru(const std::string& text, std::string& cause) {
    // The key leaves out the leading "G", so a report whose first letter was lost still matches.
    static const std::string key = "uru Meditation Error: ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + key.size();
    static const std::string core = "Core ";
    static const std::string panicked = " panic'ed (";
    // Accepts a one-digit core number. The size test keeps the digit access in bounds and the next
    // compare's start within the text, because compare throws when it starts past the end.
    if (text.compare(i, core.size(), core) == 0 && i + core.size() < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + core.size()])) &&
        text.compare(i + core.size() + 1, panicked.size(), panicked) == 0) {
        std::size_t j = i + core.size() + 1 + panicked.size();
        std::size_t k = j;
        while (k < text.size() && is_cause_char(text[k])) ++k;
        // "Core 0 panic'ed (LoadProhibited)" gives "LoadProhibited". Without the closing
        // parenthesis right after the letters and spaces the cause stays empty, but the report
        // still counts as found.
        if (k < text.size() && text[k] == ')') cause = text.substr(j, k - j);
    }
    return at > 0 && text[at - 1] == 'G' ? at - 1 : at;
}

// "atal exception (N): " with an optional cause that counts when "epc" follows somewhere.
std::optional<std::size_t> find_fatal(const std::string& text, std::string& cause) {
    static const std::string key = "atal exception (";
    // A match without a number and "): " behind it is passed over, and the search goes on one
    // character later.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t i = at + key.size();
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits || text.compare(i, 3, "): ") != 0) continue;
        i += 3;
        std::size_t k = i;
        while (k < text.size() && is_cause_char(text[k])) ++k;
        // The cause counts only when "epc" follows it; the letters of a closing "epc" on the
        // same line belong to the register dump, not to the cause.
        const std::size_t epc = text.rfind("epc");
        if (epc != std::string::npos && epc >= i) cause = text.substr(i, std::min(k, epc) - i);
        return at > 0 && text[at - 1] == 'F' ? at - 1 : at;
    }
    return std::nullopt;
}

}  // namespace

// Returns quietly when neither report is found, which leaves the caller to throw its own error.
void detect_panic_handler(ByteView input) {
    const std::string text(input.begin(), input.end());
    std::string guru_cause, fatal_cause;
    const auto guru = find_guru(text, guru_cause);
    const auto fatal = find_fatal(text, fatal_cause);
    if (!guru && !fatal) return;
    // With both reports present the earlier one names the cause: a guru match at 40 and a fatal
    // one at 10 give fatal_cause, even if that is empty.
    const std::string& cause = (guru && (!fatal || *guru <= *fatal)) ? guru_cause : fatal_cause;
    throw FatalError("Guru Meditation Error detected" + (cause.empty() ? "" : " (" + cause + ")") +
                     ".");
}

// tracing_ ends up true only with a callable trace_, so the other methods test tracing_ alone
// before they call it.
SlipReader::SlipReader(SerialPort& port, TraceFn trace, bool tracing)
    : port_(port), trace_(std::move(trace)), tracing_(tracing && trace_) {}

void SlipReader::fail(const std::string& message, bool traced) {
    // Set before the throw, so a caller that catches the error cannot resume in the middle of a
    // broken frame.
    finished_ = true;
    if (traced && tracing_) trace_(message);
    throw FatalError(message);
}

void SlipReader::invalid_data(ByteView chunk, const std::string& message) {
    finished_ = true;
    if (tracing_) trace_("Read invalid data: " + HexFormatter(chunk.data(), chunk.size()).str());
    // Starts from the whole chunk, including bytes already consumed, since the crash text may
    // begin before the byte that was refused.
    Bytes all(chunk.begin(), chunk.end());
    const std::size_t waiting = port_.in_waiting();
    Bytes remaining;
    if (waiting) remaining = port_.read(waiting);
    if (tracing_)
        trace_("Remaining data in serial buffer: " +
               HexFormatter(remaining.data(), remaining.size()).str());
    all.insert(all.end(), remaining.begin(), remaining.end());
    // Throws its own error if it finds a report; the message passed in is used only when it does
    // not.
    detect_panic_handler(all);
    throw FatalError(message);
}

void SlipReader::fill() {
    // Asks for at least one byte even when none is waiting, which leaves the waiting to the port's
    // read. An empty result counts as the end of the data.
    const std::size_t waiting = port_.in_waiting();
    buffer_ = port_.read(waiting ? waiting : 1);
    pos_ = 0;
    if (buffer_.empty()) {
        // The three messages tell apart a stop inside a frame, silence before the first packet and
        // silence after an earlier one.
        if (partial_)
            fail(fmt::format("Packet content transfer stopped (received {} bytes).",
                             partial_->size()),
                 true);
        if (!delivered_) fail("No serial data received.", true);
        fail("Serial data stream stopped: Possible serial noise or corruption.", true);
    }
    if (tracing_)
        trace_(fmt::format("{:<21} {}", fmt::format("Read {} bytes:", buffer_.size()),
                           HexFormatter(buffer_.data(), buffer_.size()).str()));
}

Bytes SlipReader::next(std::optional<double> deadline) {
    if (finished_)
        throw FatalError(
            "No more data to read from the serial port. This can have many causes, for "
            "troubleshooting steps visit: " +
            std::string(TROUBLESHOOTING_URL));
    for (;;) {
        // The deadline is tested only when the buffer is used up inside an open frame. A frame
        // that is already buffered is thus delivered even if late, and silence between frames is
        // ended by the empty read in fill.
        if (pos_ >= buffer_.size()) {
            if (deadline && partial_ && monotonic_seconds() > *deadline)
                fail(fmt::format("Packet content transfer did not finish in time (received {} "
                                 "bytes): Possible serial noise or corruption.",
                                 partial_->size()),
                     true);
            fill();
        }
        const ByteView chunk(buffer_);
        while (pos_ < buffer_.size()) {
            const uint8_t b = buffer_[pos_++];
            // Each frame needs its own opening 0xC0; a second one directly after it closes the
            // frame as an empty packet.
            if (!partial_) {
                if (b == SLIP_END) {
                    partial_.emplace();
                    continue;
                }
                invalid_data(chunk, fmt::format("Invalid head of packet (0x{:02X}): Possible "
                                                "serial noise or corruption.",
                                                b));
            }
            if (in_escape_) {
                in_escape_ = false;
                if (b == SLIP_ESC_END)
                    partial_->push_back(SLIP_END);
                else if (b == SLIP_ESC_ESC)
                    partial_->push_back(SLIP_ESC);
                else
                    invalid_data(chunk, fmt::format("Invalid SLIP escape (0xdb, 0x{:02X}).", b));
            } else if (b == SLIP_ESC) {
                // The flag outlives the chunk, so an escape pair split across two reads is still
                // joined.
                in_escape_ = true;
            } else if (b == SLIP_END) {
                // partial_ is emptied before the return and pos_ is already past the closing byte,
                // so the next call goes on with the rest of buffer_.
                Bytes packet = std::move(*partial_);
                partial_.reset();
                delivered_ = true;
                if (tracing_)
                    trace_("Received full packet: " +
                           HexFormatter(packet.data(), packet.size()).str());
                return packet;
            } else {
                partial_->push_back(b);
            }
            if (partial_ && partial_->size() > MAX_FRAME_LENGTH)
                fail(fmt::format("Packet too long (more than {} bytes): Possible serial noise "
                                 "or corruption.",
                                 MAX_FRAME_LENGTH));
        }
    }
}

}  // namespace zelkor
