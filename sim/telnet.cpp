/*
 * Speaks the server side of telnet with the serial port option. decode() runs a state machine over
 * the client's bytes and keeps its state between calls, so a sequence may be split across network
 * reads. Serial data and port changes go to the event list in the order they arrived, while
 * protocol answers are returned for sending back to the client. escape() prepares device data for
 * the other direction. greeting() records its offers as agreed, so it belongs before the first
 * decode().
 */
#include "sim/telnet.h"

#include <iterator>

namespace zelkor::sim {
namespace {

// COM-PORT-OPTION commands from the client; the server answers with code + 100.
constexpr uint8_t SIGNATURE = 0, SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3,
                  SET_STOPSIZE = 4, SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                  FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9, SET_LINESTATE_MASK = 10,
                  SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
constexpr uint8_t SERVER_OFFSET = 100;
constexpr char SIGNATURE_TEXT[] = "zelkor-sim virtual chip";

// The options this side agrees to; negotiate() refuses the rest.
bool wanted(uint8_t option) {
    return option == TelnetServerCodec::OPT_BINARY || option == TelnetServerCodec::OPT_SGA ||
           option == TelnetServerCodec::OPT_COM_PORT;
}

}  // namespace

Bytes TelnetServerCodec::greeting() {
    static constexpr uint8_t OFFERS[] = {IAC,        WILL,    OPT_BINARY, IAC,     DO,
                                         OPT_BINARY, IAC,     WILL,       OPT_SGA, IAC,
                                         DO,         OPT_SGA, IAC,        DO,      OPT_COM_PORT};
    // Offers count as accepted at once, so a client that agrees changes no state and gets no
    // further answer. The port option is marked only on the client's side, because the greeting
    // sends DO for it and no WILL.
    local_[OPT_BINARY] = remote_[OPT_BINARY] = true;
    local_[OPT_SGA] = remote_[OPT_SGA] = true;
    remote_[OPT_COM_PORT] = true;
    return Bytes(std::begin(OFFERS), std::end(OFFERS));
}

Bytes TelnetServerCodec::negotiate(uint8_t verb, uint8_t option) {
    // Answer only changes of state, so that two sides never echo each other for ever.
    switch (verb) {
        case WILL:
            if (remote_[option]) return {};
            // A refused option stays off, so a repeated WILL is refused again, while a WONT for it
            // gets no answer.
            remote_[option] = wanted(option);
            return {IAC, uint8_t(wanted(option) ? DO : DONT), option};
        case WONT:
            if (!remote_[option]) return {};
            remote_[option] = false;
            return {IAC, DONT, option};
        case DO:
            if (local_[option]) return {};
            local_[option] = wanted(option);
            return {IAC, uint8_t(wanted(option) ? WILL : WONT), option};
        case DONT:
            if (!local_[option]) return {};
            local_[option] = false;
            return {IAC, WONT, option};
        default:
            return {};
    }
}

// Wraps a value as a subnegotiation with the server's code, for example 101 in answer to 1. A 0xFF
// inside the value is doubled, or the client would take it for the start of a command.
Bytes TelnetServerCodec::sub_reply(uint8_t code, ByteView value) {
    Bytes out{IAC, SB, OPT_COM_PORT, uint8_t(code + SERVER_OFFSET)};
    for (uint8_t b : value) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

Bytes TelnetServerCodec::handle_sub(std::vector<PortEvent>& events) {
    // The collected bytes are the option, the command and then its value. Anything shorter, or for
    // another option, gets no answer.
    if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) return {};
    uint8_t code = sub_[1];
    ByteView value = ByteView(sub_).subspan(2);
    auto one = [&](uint8_t v) { return sub_reply(code, ByteView(&v, 1)); };
    // A missing argument counts as 0, which several commands below treat as a question.
    uint8_t arg = value.empty() ? 0 : value[0];
    switch (code) {
        case SIGNATURE:
            return sub_reply(code, ByteView(reinterpret_cast<const uint8_t*>(SIGNATURE_TEXT),
                                            sizeof SIGNATURE_TEXT - 1));
        case SET_BAUDRATE: {
            // The rate is four bytes, high byte first: 00 01 C2 00 is 115200. A zero or short
            // value changes nothing, and the answer then carries the current rate.
            if (value.size() >= 4) {
                uint32_t baud = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 |
                                uint32_t(value[2]) << 8 | value[3];
                if (baud) {
                    baud_ = baud;
                    // Queued among the data events, so the reader can tell which bytes came before
                    // the change of rate.
                    events.push_back({PortEvent::Kind::Baud, baud, {}});
                }
            }
            uint32_t b = baud_;
            uint8_t be[4] = {uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
            return sub_reply(code, ByteView(be, 4));
        }
        case SET_DATASIZE:
            // Zero asks for the setting and gets 8 data bits; the next two commands answer 1 in
            // the same way. Other values are echoed back, with no event raised.
            return one(arg ? arg : 8);
        case SET_PARITY:
            return one(arg ? arg : 1);
        case SET_STOPSIZE:
            return one(arg ? arg : 1);
        case SET_CONTROL:
            switch (arg) {
                case 0:
                    return one(1);  // no flow control
                case 7:
                    // 7 asks for the DTR state, answered with 8 for on or 9 for off. 10 does the
                    // same for RTS with 11 and 12.
                    return one(dtr_ ? 8 : 9);
                case 8:
                case 9:
                    dtr_ = arg == 8;
                    // Raised for each set request, even when the line already has that level.
                    events.push_back({PortEvent::Kind::Dtr, dtr_ ? 1u : 0u, {}});
                    return one(arg);
                case 10:
                    return one(rts_ ? 11 : 12);
                case 11:
                case 12:
                    rts_ = arg == 11;
                    events.push_back({PortEvent::Kind::Rts, rts_ ? 1u : 0u, {}});
                    return one(arg);
                default:
                    return one(arg);
            }
        case PURGE_DATA:
            // 1: what the server received from the serial device and has not passed on (the
            // client's input buffer), 2: what it has to transmit to the device (the client's
            // output buffer); 3 both.
            if (arg == 2 || arg == 3) events.push_back({PortEvent::Kind::PurgeFromHost, 0, {}});
            // A value of 3 raises both events, the one for data from the host first.
            if (arg == 1 || arg == 3) events.push_back({PortEvent::Kind::PurgeToHost, 0, {}});
            return one(arg);
        case NOTIFY_LINESTATE:
        case NOTIFY_MODEMSTATE:
        case FLOWCONTROL_SUSPEND:
        case FLOWCONTROL_RESUME:
            return {};
        case SET_LINESTATE_MASK:
        case SET_MODEMSTATE_MASK:
            return one(arg);
        default:
            return {};
    }
}

// Joins neighbouring bytes into one data event. A port event in between starts a new one, which
// keeps data and line changes in their order. If the caller passes a list that already ends in
// data, the new bytes are added to that entry.
void TelnetServerCodec::add_data(std::vector<PortEvent>& events, uint8_t b) {
    if (events.empty() || events.back().kind != PortEvent::Kind::Data)
        events.push_back({PortEvent::Kind::Data, 0, {}});
    events.back().data.push_back(b);
}

Bytes TelnetServerCodec::decode(ByteView input, std::vector<PortEvent>& events) {
    Bytes reply;
    for (uint8_t b : input) {
        switch (state_) {
            case State::Data:
                if (b == IAC)
                    state_ = State::Iac;
                else
                    add_data(events, b);
                break;
            case State::Iac:
                if (b == IAC) {
                    // A doubled IAC stands for one data byte of 0xFF.
                    add_data(events, IAC);
                    state_ = State::Data;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    // The verb is kept in a member because its option byte may arrive only with
                    // the next call.
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == SB) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, AYT and the like
                }
                break;
            case State::Option: {
                Bytes r = negotiate(verb_, b);
                // Answers are appended in the order of the requests, so one call can return
                // several.
                reply.insert(reply.end(), r.begin(), r.end());
                state_ = State::Data;
                break;
            }
            case State::Sub:
                // At most 256 bytes are kept. Further ones are dropped, but the state machine
                // still follows the sequence to its end, so they do not leak into the serial data.
                if (b == IAC)
                    state_ = State::SubIac;
                else if (sub_.size() < 256)
                    sub_.push_back(b);
                break;
            case State::SubIac:
                if (b == IAC) {
                    // A doubled IAC inside a subnegotiation is one value byte, under the same
                    // limit.
                    if (sub_.size() < 256) sub_.push_back(IAC);
                    state_ = State::Sub;
                } else if (b == SE) {
                    Bytes r = handle_sub(events);
                    reply.insert(reply.end(), r.begin(), r.end());
                    state_ = State::Data;
                } else {
                    // Any other byte after IAC abandons the subnegotiation without acting on it.
                    // Its collected bytes are cleared when the next one starts.
                    state_ = State::Data;
                }
                break;
        }
    }
    return reply;
}

// Doubles each 0xFF so that the client reads it as data: 41 FF 42 becomes 41 FF FF 42. It keeps no
// state, so data may be cut into pieces at any point. The reserved size is only the minimum, and
// the buffer grows when bytes are doubled.
Bytes TelnetServerCodec::escape(ByteView data) {
    Bytes out;
    out.reserve(data.size());
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

}  // namespace zelkor::sim
