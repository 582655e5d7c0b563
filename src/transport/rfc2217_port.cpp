/*
 * Runs a remote serial port over a telnet connection: line settings travel as COM-PORT-OPTION
 * subnegotiations, data as plain bytes with IAC doubled. Everything received goes through pump()
 * into feed(), a state machine that sorts it into port data, option negotiation and replies.
 * Replies are therefore noticed only while some method is pumping. A command that needs its answer
 * notes the reply count before sending and then pumps until the count changes.
 */
#include "transport/rfc2217_port.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "transport/network_url.h"
#include "zelkor/errors.h"

namespace zelkor {

using namespace telnet;
using transport::Deadline;

namespace {

constexpr double CONNECT_TIMEOUT_S = 10.0;
// Also the least amount of consumed data that read() finds worth removing from the front of its
// buffer.
constexpr std::size_t PUMP_CHUNK = 4096;

bool is_local_option(uint8_t option) {
    return option == BINARY || option == SGA || option == COM_PORT_OPTION;
}

// COM_PORT_OPTION is absent because this side performs it; a server offering to do so is answered
// DONT.
bool is_remote_option(uint8_t option) {
    return option == BINARY || option == SGA;
}

double parse_seconds(const std::string& url, const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Written as !(value >= 0) so that NaN is rejected too; the check on end refuses trailing text
    // such as "5s".
    if (text.empty() || *end != '\0' || !(value >= 0) || value > 3600)
        throw SerialError("Invalid URL '" + url + "': timeout must be a number of seconds, not '" +
                          text + "'");
    return value;
}

}  // namespace

// A malformed URL or unknown option fails here, before any connection is attempted.
Rfc2217SerialPort::Rfc2217SerialPort(std::string url, uint32_t baud)
    : url_(std::move(url)), baud_(baud) {
    auto parsed = transport::parse_network_url(url_, "rfc2217");
    host_ = parsed.host;
    port_ = parsed.port;
    for (const auto& [key, value] : parsed.options) {
        if (key == "timeout")
            ack_timeout_s_ = parse_seconds(url_, value);
        else
            throw SerialError("Invalid URL '" + url_ + "': unknown option '" + key +
                              "' (known: timeout)");
    }
}

void Rfc2217SerialPort::open() {
    if (stream_.is_open()) throw SerialError("Port " + url_ + " is already open.");
    stream_.connect(host_, port_, url_, CONNECT_TIMEOUT_S);
    // Leftovers of an earlier connection must go: old bytes would be read as new, and a
    // half-parsed command would swallow the start of this stream.
    rx_.clear();
    rx_head_ = 0;
    state_ = ParseState::DATA;
    local_ = {};
    remote_ = {};
    replies_ = {};
    purge_unconfirmed_ = false;
    discard_until_purge_reply_ = false;
    try {
        Bytes hello;
        append_negotiation(hello, WILL, BINARY);
        append_negotiation(hello, DO, BINARY);
        append_negotiation(hello, WILL, SGA);
        append_negotiation(hello, DO, SGA);
        append_negotiation(hello, WILL, COM_PORT_OPTION);
        send_raw(hello);

        // A server that stays silent is given the benefit of the doubt; one that refuses the
        // option cannot set the line, and the port would only pretend to work.
        Deadline negotiation(ack_timeout_s_);
        // The work happens inside pump(): handle_negotiation() clears the requested flag when the
        // server answers, which ends the loop.
        while (local_[COM_PORT_OPTION].requested && pump(negotiation) > 0) {
        }
        if (local_[COM_PORT_OPTION].refused)
            throw SerialError("Could not open port " + url_ +
                              ": the server refused the RFC 2217 COM-PORT-OPTION");

        // Rate, 8N1 and the lines chosen before opening go out in a single send.
        Bytes line;
        append_baudrate(line, baud_);
        append_com_port(line, SET_DATASIZE, {8});
        append_com_port(line, SET_PARITY, {PARITY_NONE});
        append_com_port(line, SET_STOPSIZE, {STOPSIZE_1});
        if (dtr_pending_) append_control(line, true, dtr_);
        if (rts_pending_) append_control(line, false, rts_);
        unsigned seen = replies_[SET_BAUDRATE].count;
        send_raw(line);
        dtr_pending_ = rts_pending_ = false;
        check_baud_reply(baud_, seen);
    } catch (...) {
        // Any failure after connecting leaves the port closed, so open() can be called again.
        stream_.close();
        throw;
    }
}

void Rfc2217SerialPort::close() {
    stream_.close();
}

void Rfc2217SerialPort::send_raw(const Bytes& bytes) {
    stream_.write_all(bytes, Deadline(write_timeout_));
}

// Marking the request as outstanding lets handle_negotiation() recognise the server's answer and
// not reply to it.
void Rfc2217SerialPort::append_negotiation(Bytes& out, uint8_t verb, uint8_t option) {
    out.insert(out.end(), {IAC, verb, option});
    if (verb == WILL) local_[option].requested = true;
    if (verb == DO) remote_[option].requested = true;
}

// An IAC inside the value is doubled, or the server would take it for the start of a command: the
// value 00 00 00 FF is sent as 00 00 00 FF FF.
void Rfc2217SerialPort::append_com_port(Bytes& out, uint8_t command, const Bytes& value) {
    out.insert(out.end(), {IAC, SB, COM_PORT_OPTION, command});
    for (uint8_t b : value) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    out.insert(out.end(), {IAC, SE});
}

// Most significant byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
void Rfc2217SerialPort::append_baudrate(Bytes& out, uint32_t baud) {
    append_com_port(out, SET_BAUDRATE,
                    {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)});
}

void Rfc2217SerialPort::append_control(Bytes& out, bool dtr_line, bool state) {
    uint8_t code = dtr_line ? (state ? CONTROL_DTR_ON : CONTROL_DTR_OFF)
                            : (state ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
    append_com_port(out, SET_CONTROL, {code});
}

// Returns the raw count taken from the stream, telnet commands included, so a result above 0 need
// not mean new port data.
std::size_t Rfc2217SerialPort::pump(const Deadline& deadline) {
    uint8_t chunk[PUMP_CHUNK];
    std::size_t n = stream_.read_some(chunk, sizeof chunk, deadline);
    feed(chunk, n);
    return n;
}

// The parse state lives in members, so a sequence may be split between chunks: an IAC that ends
// one chunk and an IAC that starts the next give a single 0xFF data byte.
void Rfc2217SerialPort::feed(const uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        uint8_t b = bytes[i];
        switch (state_) {
            case ParseState::DATA:
                if (b == IAC)
                    state_ = ParseState::IAC;
                else
                    rx_.push_back(b);
                break;
            case ParseState::IAC:
                if (b == IAC) {
                    rx_.push_back(IAC);
                    state_ = ParseState::DATA;
                } else if (b == SB) {
                    sb_.clear();
                    state_ = ParseState::SB;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    verb_ = b;
                    state_ = ParseState::NEGOTIATE;
                } else {
                    // NOP, data mark, break, go-ahead...: nothing for a byte stream to do.
                    state_ = ParseState::DATA;
                }
                break;
            case ParseState::NEGOTIATE:
                // Reset before the handler runs, since sending its answer can throw and the parser
                // must not stay inside the command.
                state_ = ParseState::DATA;
                handle_negotiation(verb_, b);
                break;
            case ParseState::SB:
                if (b == IAC)
                    state_ = ParseState::SB_IAC;
                else
                    sb_.push_back(b);
                break;
            case ParseState::SB_IAC:
                if (b == IAC) {
                    sb_.push_back(IAC);
                    state_ = ParseState::SB;
                } else if (b == SE) {
                    state_ = ParseState::DATA;
                    handle_subnegotiation();
                } else {
                    // A malformed subnegotiation: drop it and read on as a telnet command.
                    state_ = ParseState::IAC;
                    // Cancels the loop's increment, so the same byte is examined again in the new
                    // state.
                    --i;
                }
                break;
        }
    }
}

void Rfc2217SerialPort::handle_negotiation(uint8_t verb, uint8_t option) {
    // DO/DONT ask about an option we perform (answered WILL/WONT); WILL/WONT tell about one the
    // server performs (answered DO/DONT). Both sides follow the same rules.
    const bool ours = verb == DO || verb == DONT;
    const bool wanted = verb == DO || verb == WILL;
    OptionState& s = ours ? local_[option] : remote_[option];
    const uint8_t yes = ours ? WILL : DO;
    const uint8_t no = ours ? WONT : DONT;
    Bytes answer;
    // Example: after our WILL BINARY, the server's DO BINARY finds requested set, enables the
    // option and sends nothing.
    if (s.requested) {
        // The answer to our own request: nothing more to say.
        s.requested = false;
        (wanted ? s.enabled : s.refused) = true;
    } else if (wanted && !s.enabled) {
        const bool supported = ours ? is_local_option(option) : is_remote_option(option);
        s.enabled = supported;
        answer = {IAC, supported ? yes : no, option};
    } else if (!wanted && s.enabled) {
        s.enabled = false;
        answer = {IAC, no, option};
    }
    // A message that changes nothing gets no answer; otherwise the two ends could acknowledge each
    // other forever.
    if (!answer.empty()) send_raw(answer);
}

void Rfc2217SerialPort::handle_subnegotiation() {
    // The option and the command code must both be present; the value after them may be empty.
    if (sb_.size() < 2 || sb_[0] != COM_PORT_OPTION) return;
    uint8_t code = sb_[1];
    if (code < SERVER_OFFSET) return;
    // Notifications (line state, modem state, flow control) are not acted upon.
    Reply& r = replies_[code - SERVER_OFFSET];
    // The count rises even when the value repeats, so a waiting caller notices an identical answer
    // too.
    ++r.count;
    r.value.assign(sb_.begin() + 2, sb_.end());
    // Done while parsing rather than after the wait, because bytes that follow the answer in the
    // same chunk are fresh data and must be kept.
    if (code - SERVER_OFFSET == PURGE_DATA && discard_until_purge_reply_ && !r.value.empty() &&
        (r.value[0] == PURGE_RX || r.value[0] == PURGE_BOTH)) {
        rx_.clear();
        rx_head_ = 0;
        discard_until_purge_reply_ = false;
    }
}

// seen must be read before the command is sent. Returns false when a pump brings nothing before
// the deadline; data that arrives meanwhile is kept in the receive buffer.
bool Rfc2217SerialPort::wait_reply(uint8_t command, unsigned seen, const Deadline& deadline) {
    while (replies_[command].count == seen)
        if (pump(deadline) == 0) return false;
    return true;
}

void Rfc2217SerialPort::check_baud_reply(uint32_t baud, unsigned seen) {
    // No answer within the wait: carry on, as plain telnet servers would have us do.
    if (!wait_reply(SET_BAUDRATE, seen, Deadline(ack_timeout_s_))) return;
    const Bytes& v = replies_[SET_BAUDRATE].value;
    // An answer that is not four bytes long cannot be a rate and is ignored, as is a rate of 0
    // below.
    if (v.size() != 4) return;
    uint32_t answered = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    if (answered != baud && answered != 0)
        throw SerialError("The server of " + url_ + " could not set baud rate " +
                          std::to_string(baud) + " (its line runs at " + std::to_string(answered) +
                          ")");
}

// baud_ changes only if no error was thrown, so after a refusal it still holds the previous rate.
void Rfc2217SerialPort::set_baudrate(uint32_t baud) {
    if (stream_.is_open()) {
        Bytes command;
        append_baudrate(command, baud);
        unsigned seen = replies_[SET_BAUDRATE].count;
        send_raw(command);
        check_baud_reply(baud, seen);
    }
    baud_ = baud;
}

// Pumps until size data bytes are buffered or the deadline passes, then hands out what there is.
// If enough is already buffered, the connection is not touched.
std::size_t Rfc2217SerialPort::read(uint8_t* buffer, std::size_t size) {
    if (!stream_.is_open()) throw SerialError("Port " + url_ + " is not open.");
    Deadline deadline(timeout_);
    while (buffered() < size) {
        try {
            if (pump(deadline) == 0) break;
        } catch (const SerialError&) {
            // Deliver what arrived before the connection ended; the next read reports the end.
            if (buffered() > 0) break;
            throw;
        }
    }
    std::size_t n = std::min(size, buffered());
    std::memcpy(buffer, rx_.data() + rx_head_, n);
    // Consumed bytes are skipped by moving the head, which saves shifting the buffer on each small
    // read.
    rx_head_ += n;
    if (rx_head_ == rx_.size()) {
        rx_.clear();
        rx_head_ = 0;
    } else if (rx_head_ > PUMP_CHUNK && rx_head_ * 2 > rx_.size()) {
        // Runs once more than 4096 bytes and over half the buffer are consumed, so fewer bytes are
        // moved than were read: with 10000 buffered and the head at 5001, 4999 move.
        rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(rx_head_));
        rx_head_ = 0;
    }
    return n;
}

void Rfc2217SerialPort::write(std::span<const uint8_t> data) {
    if (!stream_.is_open()) throw SerialError("Port " + url_ + " is not open.");
    Bytes escaped;
    // Leaves some room for doubled IACs, 658 bytes for 640 of data; more of them only make the
    // buffer grow.
    escaped.reserve(data.size() + data.size() / 64 + 8);
    for (uint8_t b : data) {
        escaped.push_back(b);
        if (b == IAC) escaped.push_back(IAC);
    }
    send_raw(escaped);
}

std::size_t Rfc2217SerialPort::in_waiting() {
    if (!stream_.is_open()) throw SerialError("Port " + url_ + " is not open.");
    // An expired deadline makes each pump take only what has already arrived.
    Deadline now(0.0);
    while (pump(now) > 0) {
    }
    return buffered();
}

void Rfc2217SerialPort::reset_input_buffer() {
    if (!stream_.is_open()) throw SerialError("Port " + url_ + " is not open.");
    Bytes command;
    append_com_port(command, PURGE_DATA, {PURGE_RX});
    unsigned seen = replies_[PURGE_DATA].count;
    send_raw(command);
    rx_.clear();
    rx_head_ = 0;
    if (!purge_unconfirmed_) {
        // Everything before the server's answer was in its buffer or on the way: drop it.
        discard_until_purge_reply_ = true;
        // During this wait handle_subnegotiation() empties the buffer when the answer comes, so
        // nothing is cleared on the confirmed path.
        bool confirmed = wait_reply(PURGE_DATA, seen, Deadline(ack_timeout_s_));
        discard_until_purge_reply_ = false;
        if (confirmed) return;
        // Not answered: wait no more for this server's purges.
        purge_unconfirmed_ = true;
    }
    // Without a confirmation, the best available is to take in what has arrived and discard it.
    Deadline now(0.0);
    while (pump(now) > 0) {
    }
    rx_.clear();
    rx_head_ = 0;
}

// Does not wait for the server's answer, which a later pump records.
void Rfc2217SerialPort::reset_output_buffer() {
    if (!stream_.is_open()) throw SerialError("Port " + url_ + " is not open.");
    Bytes command;
    append_com_port(command, PURGE_DATA, {PURGE_TX});
    send_raw(command);
}

// The state is recorded once the command is sent; the server's answer is not awaited.
void Rfc2217SerialPort::set_dtr(bool state) {
    if (stream_.is_open()) {
        Bytes command;
        append_control(command, true, state);
        send_raw(command);
    } else {
        dtr_pending_ = true;
    }
    dtr_ = state;
}

void Rfc2217SerialPort::set_rts(bool state) {
    if (stream_.is_open()) {
        Bytes command;
        append_control(command, false, state);
        send_raw(command);
    } else {
        rts_pending_ = true;
    }
    rts_ = state;
}

void Rfc2217SerialPort::set_dtr_rts(bool dtr, bool rts) {
    if (!stream_.is_open()) {
        set_dtr(dtr);
        set_rts(rts);
        return;
    }
    // Both commands share one send, so a failure between them cannot leave just one line requested
    // by a separate call.
    Bytes command;
    append_control(command, true, dtr);
    append_control(command, false, rts);
    send_raw(command);
    dtr_ = dtr;
    rts_ = rts;
}

}  // namespace zelkor
