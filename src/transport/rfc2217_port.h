// rfc2217://host:port[?options] — a serial line served over telnet with the COM-PORT-OPTION.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "transport/tcp_stream.h"
#include "util/helpers.h"
#include "zelkor/serial_port.h"

namespace zelkor {

// Telnet bytes the client and the server exchange.
namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3, COM_PORT_OPTION = 44;
// COM-PORT-OPTION commands sent by the client; the server answers each with the code + 100.
constexpr uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                  SET_CONTROL = 5, PURGE_DATA = 12;
constexpr uint8_t SERVER_OFFSET = 100;
constexpr uint8_t PARITY_NONE = 1, STOPSIZE_1 = 1;
constexpr uint8_t CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11,
                  CONTROL_RTS_OFF = 12;
constexpr uint8_t PURGE_RX = 1, PURGE_TX = 2, PURGE_BOTH = 3;
}  // namespace telnet

// The line is set to the baud rate, 8 data bits, no parity and one stop bit when the port
// opens. A baud-rate change waits (boundedly) for the server's answer, because the bytes sent
// next must go out at the new rate; DTR and RTS changes do not wait, since servers whose line
// has no modem lines never answer them. Data bytes 0xFF are doubled on the wire both ways, and
// telnet commands in the incoming stream are consumed, never delivered as data.
class Rfc2217SerialPort : public SerialPort {
public:
    explicit Rfc2217SerialPort(std::string url, uint32_t baud = 9600);

    std::string name() const override { return url_; }
    bool is_open() const override { return stream_.is_open(); }
    void open() override;
    void close() override;

    void set_baudrate(uint32_t baud) override;
    uint32_t baudrate() const override { return baud_; }

    void set_timeout(std::optional<double> timeout_s) override { timeout_ = timeout_s; }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double> timeout_s) override { write_timeout_ = timeout_s; }

    using SerialPort::read;
    std::size_t read(uint8_t* buffer, std::size_t size) override;
    void write(std::span<const uint8_t> data) override;
    std::size_t in_waiting() override;
    // Asks the server to purge its receive buffer and drops everything received before the
    // server confirms it (without a confirmation, what has arrived so far).
    void reset_input_buffer() override;
    void reset_output_buffer() override;

    void set_dtr(bool state) override;
    void set_rts(bool state) override;
    // Both SET-CONTROL commands leave in one TCP segment.
    void set_dtr_rts(bool dtr, bool rts) override;
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }
    int fileno() const override { return stream_.fd(); }
    bool is_rfc2217() const override { return true; }

    // How long the port waits for an answer to negotiation and baud-rate changes.
    double ack_timeout() const { return ack_timeout_s_; }

private:
    enum class ParseState { DATA, IAC, NEGOTIATE, SB, SB_IAC };
    struct OptionState {
        bool enabled = false;
        bool requested = false;
        bool refused = false;
    };
    struct Reply {
        unsigned count = 0;
        Bytes value;
    };

    void send_raw(const Bytes& bytes);
    void append_negotiation(Bytes& out, uint8_t verb, uint8_t option);
    void append_com_port(Bytes& out, uint8_t command, const Bytes& value);
    void append_baudrate(Bytes& out, uint32_t baud);
    void append_control(Bytes& out, bool dtr_line, bool state);
    // Reads what the server sent until the deadline; returns the number of bytes received.
    std::size_t pump(const transport::Deadline& deadline);
    void feed(const uint8_t* bytes, std::size_t size);
    void handle_negotiation(uint8_t verb, uint8_t option);
    void handle_subnegotiation();
    // Waits until the server has answered command more than `seen` times, or the deadline.
    bool wait_reply(uint8_t command, unsigned seen, const transport::Deadline& deadline);
    void check_baud_reply(uint32_t baud, unsigned seen);
    std::size_t buffered() const { return rx_.size() - rx_head_; }

    std::string url_;
    std::string host_;
    uint16_t port_;
    uint32_t baud_;
    double ack_timeout_s_ = 1.0;
    std::optional<double> timeout_;
    std::optional<double> write_timeout_;
    bool dtr_ = false;
    bool rts_ = false;
    bool dtr_pending_ = false;
    bool rts_pending_ = false;
    transport::TcpStream stream_;

    Bytes rx_;
    std::size_t rx_head_ = 0;
    ParseState state_ = ParseState::DATA;
    uint8_t verb_ = 0;
    Bytes sb_;
    std::array<OptionState, 256> local_{};   // options we perform (WILL)
    std::array<OptionState, 256> remote_{};  // options the server performs (DO)
    std::array<Reply, 256> replies_{};       // by client command code
    bool purge_unconfirmed_ = false;         // the server has once left a purge unanswered
    bool discard_until_purge_reply_ = false;
};

}  // namespace zelkor
