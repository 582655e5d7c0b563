// socket://host:port — a raw TCP connection to a serial line (or to the virtual chip).
#pragma once

#include <optional>
#include <string>

#include "transport/tcp_stream.h"
#include "zelkor/serial_port.h"

namespace zelkor {

// The bytes travel unchanged. The baud rate is only remembered (the far end's line has its own
// settings), and there are no modem lines: DTR/RTS fail with std::system_error EINVAL.
class SocketSerialPort : public SerialPort {
public:
    explicit SocketSerialPort(std::string url, uint32_t baud = 9600);

    std::string name() const override { return url_; }
    bool is_open() const override { return stream_.is_open(); }
    void open() override;
    void close() override { stream_.close(); }

    void set_baudrate(uint32_t baud) override { baud_ = baud; }
    uint32_t baudrate() const override { return baud_; }

    void set_timeout(std::optional<double> timeout_s) override { timeout_ = timeout_s; }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double> timeout_s) override { write_timeout_ = timeout_s; }

    using SerialPort::read;
    std::size_t read(uint8_t* buffer, std::size_t size) override;
    void write(std::span<const uint8_t> data) override;
    std::size_t in_waiting() override { return stream_.available(); }
    // Discards what has arrived so far.
    void reset_input_buffer() override;
    // Sent bytes are in the network already; nothing to discard.
    void reset_output_buffer() override {}

    void set_dtr(bool state) override;
    void set_rts(bool state) override;
    void set_dtr_rts(bool dtr, bool rts) override;
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    int fileno() const override { return stream_.fd(); }
    bool is_socket() const override { return true; }

private:
    std::string url_;
    std::string host_;
    uint16_t port_;
    uint32_t baud_;
    std::optional<double> timeout_;
    std::optional<double> write_timeout_;
    transport::TcpStream stream_;
};

}  // namespace zelkor
