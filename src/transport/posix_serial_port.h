// A local serial device (or pseudo-terminal) driven through termios.
#pragma once

#include <optional>
#include <string>

#include "zelkor/serial_port.h"

namespace zelkor {

// Opened exclusively and in raw mode, 8N1, no flow control. Any line rate the driver accepts
// (rates without a B-constant through termios2 on Linux). Reads and writes poll the
// non-blocking descriptor, so every timeout is honoured and a vanished device is reported.
class PosixSerialPort : public SerialPort {
public:
    explicit PosixSerialPort(std::string path, uint32_t baud = 9600);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    std::string name() const override { return path_; }
    bool is_open() const override { return fd_ >= 0; }
    void open() override;
    void close() override;

    void set_baudrate(uint32_t baud) override;
    uint32_t baudrate() const override { return baud_; }

    void set_timeout(std::optional<double> timeout_s) override { timeout_ = timeout_s; }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double> timeout_s) override { write_timeout_ = timeout_s; }
    std::optional<double> write_timeout() const { return write_timeout_; }

    using SerialPort::read;
    std::size_t read(uint8_t* buffer, std::size_t size) override;
    void write(std::span<const uint8_t> data) override;
    std::size_t in_waiting() override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    void flush() override;

    void set_dtr(bool state) override;
    void set_rts(bool state) override;
    void set_dtr_rts(bool dtr, bool rts) override;
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }
    bool supports_hupcl() const override { return true; }
    void set_hupcl(bool state) override;
    int fileno() const override { return fd_; }

private:
    int checked_fd() const;
    void apply_baudrate(uint32_t baud);
    void set_modem_bit(int bit, bool state);
    [[noreturn]] void throw_disconnected() const;

    std::string path_;
    uint32_t baud_;
    int fd_ = -1;
    std::optional<double> timeout_;
    std::optional<double> write_timeout_;
    // Opening a terminal device asserts both lines.
    bool dtr_ = true;
    bool rts_ = true;
    // Lines set before open() are applied when the port opens.
    bool dtr_pending_ = false;
    bool rts_pending_ = false;
};

}  // namespace zelkor
