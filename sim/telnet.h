// The server side of RFC 2217 (telnet COM-PORT-OPTION): a decoder that splits the client's
// stream into data and port commands, with the answers the server owes, and the escaping of
// data going back (0xFF doubled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace zelkor::sim {

// What the client sent, in order: data for the chip, or a request to the serial port.
struct PortEvent {
    enum class Kind { Data, Baud, Dtr, Rts, PurgeToHost, PurgeFromHost } kind;
    uint32_t value = 0;  // baud rate, or line state 1/0
    Bytes data;
};

class TelnetServerCodec {
  public:
    static constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                             SE = 240;
    static constexpr uint8_t OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44;

    // What the server says first when a client connects.
    Bytes greeting();
    // Takes client bytes: appends what they carry to `events`, in order, and returns what must
    // be sent back (negotiation answers, command acknowledgements).
    Bytes decode(ByteView input, std::vector<PortEvent>& events);
    // Data for the client, with 0xFF doubled.
    static Bytes escape(ByteView data);

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

  private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    Bytes negotiate(uint8_t verb, uint8_t option);
    Bytes handle_sub(std::vector<PortEvent>& events);
    void add_data(std::vector<PortEvent>& events, uint8_t b);
    static Bytes sub_reply(uint8_t code, ByteView value);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    Bytes sub_;
    bool dtr_ = false, rts_ = false;
    uint32_t baud_ = 115200;
    bool local_[256] = {};   // options we agreed to do (WILL sent)
    bool remote_[256] = {};  // options we asked the client to do (DO sent)
};

}  // namespace zelkor::sim
