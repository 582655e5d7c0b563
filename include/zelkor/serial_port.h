// The one interface the link talks to: a local device, socket://, rfc2217:// or sim:// port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
    // Hang-up-on-close; only local devices have it (supports_hupcl), elsewhere this does nothing.
    // Fails with std::system_error when the terminal settings cannot be changed.
    virtual bool supports_hupcl() const { return false; }
    virtual void set_hupcl(bool /*state*/) {}
    // The POSIX descriptor, or -1.
    virtual int fileno() const { return -1; }
    // True only for a raw TCP port (socket://): it has no modem lines, so the chip behind it is
    // never reset. An rfc2217:// port drives DTR and RTS and is not a socket in this sense.
    // The USB vendor and product IDs a port knows about itself without the host's port list
    // (the virtual chip's port); nullopt for ports that must be looked up in that list.
    virtual std::optional<std::pair<std::optional<uint16_t>, std::optional<uint16_t>>> own_usb_ids()
        const {
        return std::nullopt;
    }
    virtual bool is_socket() const { return false; }
    virtual bool is_rfc2217() const { return false; }
};

// Creates a port from a device name or URL (socket://host:port, rfc2217://host:port[?options],
// sim://..., any registered scheme), with exclusive access, and opens it unless do_not_open is
// set. A name without "://" is a local device path. An unknown scheme or a malformed URL fails
// with SerialError, as does opening.
//
// rfc2217:// options: "timeout=SECONDS", how long to wait for the server to acknowledge the
// option negotiation and a baud-rate change (default 1).
std::unique_ptr<SerialPort> serial_for_url(const std::string& url, bool do_not_open = false);

// A factory for a URL scheme ("sim" is registered by the virtual chip). It gets the whole URL
// and returns the port unopened (serial_for_url opens it unless asked not to; a port that is
// already open is left as it is). Registering a scheme again replaces its factory; the scheme
// is matched without regard to case.
using PortFactory = std::function<std::unique_ptr<SerialPort>(const std::string& url)>;
void register_port_scheme(const std::string& scheme, PortFactory factory);

// One port of the host as the operating system lists it. Texts the system does not give are
// empty (a port without a serial number has an empty serial_number).
struct PortInfo {
    std::string device;  // /dev/ttyUSB0
    std::string name;    // ttyUSB0 (the last part of the device path)
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::string serial_number;
    std::string description;  // the USB product name, or the system's description
    // The USB interface's sysfs name, "1-1.2:1.0" (bus-ports:configuration.interface).
    std::string location;
    std::string manufacturer;
    std::string product;
};

// Lists the host's serial ports; tests hand in a fake.
class PortEnumerator {
public:
    virtual ~PortEnumerator() = default;
    // False where this host offers no way to list ports (the caller then asks for --port).
    virtual bool can_list_ports() const { return true; }
    // Fails with SerialError when the system's listing fails.
    virtual std::vector<PortInfo> list_ports() = 0;
};

// The enumerator in use (the system's, unless a test replaced it). Passing nullptr puts the
// system's back.
PortEnumerator& port_enumerator();
void set_port_enumerator(std::shared_ptr<PortEnumerator> enumerator);

}  // namespace zelkor
