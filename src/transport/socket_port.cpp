/*
 * Carries serial traffic over a plain TCP connection by passing each operation to a TcpStream. The
 * URL is parsed at construction, while the connection is made only in open(). Timeouts are stored
 * as durations and become a fresh deadline at the start of each read or write.
 */
#include "transport/socket_port.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "transport/network_url.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

constexpr double CONNECT_TIMEOUT_S = 10.0;

[[noreturn]] void no_modem_lines(const std::string& url) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "A TCP socket port has no modem lines (" + url + ")");
}

}  // namespace

SocketSerialPort::SocketSerialPort(std::string url, uint32_t baud)
    : url_(std::move(url)), baud_(baud) {
    // Uses the member url_, since the parameter has already been moved from. A malformed URL fails
    // here, before any network access.
    auto parsed = transport::parse_network_url(url_, "socket");
    if (!parsed.options.empty())
        throw SerialError("Invalid URL '" + url_ + "': socket:// takes no options ('" +
                          parsed.options.front().first + "')");
    host_ = parsed.host;
    port_ = parsed.port;
}

void SocketSerialPort::open() {
    if (stream_.is_open()) throw SerialError("Port " + url_ + " is already open.");
    stream_.connect(host_, port_, url_, CONNECT_TIMEOUT_S);
}

std::size_t SocketSerialPort::read(uint8_t* buffer, std::size_t size) {
    // A single deadline spans all the pieces: with a 3 s timeout, data trickling in cannot stretch
    // the call by 3 s per piece.
    transport::Deadline deadline(timeout_);
    std::size_t got = 0;
    while (got < size) {
        std::size_t n = 0;
        try {
            n = stream_.read_some(buffer + got, size - got, deadline);
        } catch (const SerialError&) {
            // Deliver what arrived before the connection ended; the next read reports the end.
            if (got > 0) break;
            throw;
        }
        // Zero means the deadline passed, so the caller gets a short count, possibly 0, and no
        // exception.
        if (n == 0) break;
        got += n;
    }
    return got;
}

void SocketSerialPort::write(std::span<const uint8_t> data) {
    stream_.write_all(data, transport::Deadline(write_timeout_));
}

void SocketSerialPort::reset_input_buffer() {
    uint8_t scratch[4096];
    // An already expired deadline makes read_some take only what is queued and return 0 once the
    // queue is empty.
    transport::Deadline now(0.0);
    while (stream_.read_some(scratch, sizeof scratch, now) > 0) {
    }
}

void SocketSerialPort::set_dtr(bool) {
    no_modem_lines(url_);
}
void SocketSerialPort::set_rts(bool) {
    no_modem_lines(url_);
}
void SocketSerialPort::set_dtr_rts(bool, bool) {
    no_modem_lines(url_);
}

}  // namespace zelkor
