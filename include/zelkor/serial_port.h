// The one interface the link talks to: a local device, socket://, rfc2217:// or sim:// port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelkor {

// A byte stream with a baud rate and modem-control lines. Reads and writes fail with SerialError.
// Modem-line calls on a port that has none (a pseudo-terminal, a TCP socket) fail with
// std::system_error carrying ENOTTY or EINVAL, which the reset strategies turn into a warning.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // The name or URL the port was opened with.
    virtual std::string name() const = 0;
    virtual bool is_open() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;

    virtual void set_baudrate(uint32_t baud) = 0;
    virtual uint32_t baudrate() const = 0;

    // Read timeout in seconds; nullopt waits without limit, 0 returns what is waiting.
    virtual void set_timeout(std::optional<double> timeout_s) = 0;
    virtual std::optional<double> timeout() const = 0;
    // Write timeout in seconds; ports that have none ignore it and report false here.
    virtual bool supports_write_timeout() const { return true; }
    virtual void set_write_timeout(std::optional<double> timeout_s) = 0;

    // Reads up to size bytes, waiting until that many arrived or the read timeout expired.
    virtual std::size_t read(uint8_t* buffer, std::size_t size) = 0;
    std::vector<uint8_t> read(std::size_t size);
    // Writes all bytes (or fails with SerialError after the write timeout).
    virtual void write(std::span<const uint8_t> data) = 0;
    // Bytes that can be read without waiting.
    virtual std::size_t in_waiting() = 0;
    virtual void reset_input_buffer() = 0;
    virtual void reset_output_buffer() = 0;
    // Waits until every written byte has left.
    virtual void flush() {}

    virtual void set_dtr(bool state) = 0;
    virtual void set_rts(bool state) = 0;
    // Both lines in one operation, so that no intermediate state reaches the chip.
    virtual void set_dtr_rts(bool dtr, bool rts) {
        set_dtr(dtr);
        set_rts(rts);
    }
    virtual bool dtr() const = 0;
    virtual bool rts() const = 0;
    // Hang-up-on-close; only local devices have it.
    virtual void set_hupcl(bool /*state*/) {}
    // The POSIX descriptor, or -1.
    virtual int fileno() const { return -1; }
    // True for network ports (socket://, rfc2217://), which are never reset.
    virtual bool is_socket() const { return false; }
    virtual bool is_rfc2217() const { return false; }
};

// Creates a port from a device name or URL (socket://host:port, rfc2217://host:port, sim://...),
// with exclusive access, and opens it unless do_not_open is set.
std::unique_ptr<SerialPort> serial_for_url(const std::string& url, bool do_not_open = false);

// A factory for a URL scheme ("sim" is registered by the virtual chip).
using PortFactory = std::function<std::unique_ptr<SerialPort>(const std::string& url)>;
void register_port_scheme(const std::string& scheme, PortFactory factory);

// One port of the host as the operating system lists it.
struct PortInfo {
    std::string device;        // /dev/ttyUSB0
    std::string name;          // ttyUSB0
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::string serial_number;
    std::string description;
    std::string location;
    std::string manufacturer;
    std::string product;
};

// Lists the host's serial ports; tests hand in a fake.
class PortEnumerator {
public:
    virtual ~PortEnumerator() = default;
    virtual std::vector<PortInfo> list_ports() = 0;
};

// The enumerator in use (the system's, unless a test replaced it).
PortEnumerator& port_enumerator();
void set_port_enumerator(std::shared_ptr<PortEnumerator> enumerator);

}  // namespace zelkor
