/*
 * Carries bytes between one client at a time and the virtual chip, over TCP or a pseudo-terminal.
 * The constructor opens the endpoint, and run() then loops on a single thread until stop is set.
 * Each turn polls for at most the time to the chip's next event, hands input to the chip, advances
 * it and sends out what it produced. Since the chip moves on only between polls, waits are kept
 * short and output is drained every turn, even with no client connected.
 */
#include "sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "sim/telnet.h"

namespace zelkor::sim {
namespace {

// Longest single poll, in milliseconds, so the loops get back to testing stop even when a
// descriptor stays quiet.
constexpr int MAX_POLL_MS = 100;

// Reads errno at the throw, so call it right after the failing call, before another one can
// overwrite the value.
[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Writes everything, waiting for the client to take it, unless the server is asked to stop.
bool write_all(int fd, ByteView data, const volatile std::sig_atomic_t& stop) {
    std::size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which ends
        // the process by default; with it, send just fails.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            // A send may take only part: if 4096 of 10000 bytes go, the next one starts at offset
            // 4096 with 5904 left.
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Tested only when the data cannot go out at once, so a stop request never cuts off
            // output the socket still accepts.
            if (stop) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, MAX_POLL_MS);
            continue;
        }
        return false;
    }
    return true;
}

// The same for the pseudo-terminal. With nobody holding the terminal open the bytes go nowhere,
// as on a serial line nobody listens to: the rest is dropped instead of waiting for a reader.
bool write_all_fd(int fd, ByteView data, const volatile std::sig_atomic_t& stop) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (stop) return false;
            pollfd p{fd, POLLOUT, 0};
            // A hangup with no room to write makes poll return at once each time, so retrying
            // would spin.
            if (::poll(&p, 1, MAX_POLL_MS) > 0 && (p.revents & (POLLHUP | POLLERR)) &&
                !(p.revents & POLLOUT))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads until the chip has nothing more to give, so output longer than the 16384-byte buffer is
// still collected in one go.
Bytes take_output(VirtualChip& chip) {
    Bytes out;
    uint8_t buffer[16384];
    while (std::size_t n = chip.read_to_host(buffer, sizeof buffer, 0))
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

}  // namespace

ListenSpec parse_listen(const std::string& text) {
    ListenSpec spec;
    if (text == "pty") {
        spec.kind = ListenSpec::Kind::Pty;
        return spec;
    }
    std::string rest;
    if (text.starts_with("socket://")) {
        rest = text.substr(9);
    } else if (text.starts_with("rfc2217://")) {
        spec.kind = ListenSpec::Kind::Rfc2217;
        rest = text.substr(10);
    } else {
        throw OptionError("--listen takes socket://HOST:PORT, rfc2217://HOST:PORT or pty, not '" +
                          text + "'");
    }
    // The last colon splits host from port, and a colon at position 0 means an empty host. The
    // host's form is checked later, by the Server constructor.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw OptionError("--listen needs HOST:PORT, got '" + text + "'");
    spec.host = rest.substr(0, colon);
    char* end = nullptr;
    unsigned long port = std::strtoul(rest.c_str() + colon + 1, &end, 10);
    // Trailing characters, as in "40x", leave *end non-zero. An empty port parses as 0 with no
    // error, so it needs its own test or it would pass for "any free port".
    if (*end || port > 65535 || colon + 1 == rest.size())
        throw OptionError("Invalid port in --listen '" + text + "'");
    spec.port = uint16_t(port);
    return spec;
}

// Opens just one of the two descriptors; the other stays -1, which is how run() and the destructor
// tell the modes apart.
Server::Server(VirtualChip& chip, const ListenSpec& spec) : chip_(chip), spec_(spec) {
    if (spec.kind == ListenSpec::Kind::Pty) {
        pty_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pty_fd_ < 0 || ::grantpt(pty_fd_) != 0 || ::unlockpt(pty_fd_) != 0)
            fail_errno("Cannot create a pseudo-terminal");
        const char* name = ::ptsname(pty_fd_);
        if (!name) fail_errno("Cannot name the pseudo-terminal");
        port_name_ = name;
        termios t{};
        // Raw mode keeps the terminal layer from echoing input or translating newlines and control
        // bytes, which would damage binary traffic.
        if (::tcgetattr(pty_fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, B115200);
            ::cfsetospeed(&t, B115200);
            ::tcsetattr(pty_fd_, TCSANOW, &t);
        }
        ::fcntl(pty_fd_, F_SETFL, ::fcntl(pty_fd_, F_GETFL) | O_NONBLOCK);
        return;
    }
    in_addr address{};
    // Takes dotted numeric addresses only; a name such as "localhost" is rejected, not looked up.
    if (::inet_pton(AF_INET, spec.host.c_str(), &address) != 1)
        throw OptionError("--listen needs an IPv4 address, got '" + spec.host + "'");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail_errno("Cannot create a socket");
    // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(spec.port);
    sa.sin_addr = address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        fail_errno("Cannot listen on " + spec.host + ":" + std::to_string(spec.port));
    if (::listen(listen_fd_, 4) != 0) fail_errno("Cannot listen");
    // With port 0 the kernel picks the port during bind, so the real number is read back for
    // port_name_.
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    std::string host = spec.host == "0.0.0.0" ? "127.0.0.1" : spec.host;
    port_name_ = std::string(spec.kind == ListenSpec::Kind::Rfc2217 ? "rfc2217://" : "socket://") +
                 host + ":" + std::to_string(ntohs(sa.sin_port));
}

Server::~Server() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (pty_fd_ >= 0) ::close(pty_fd_);
}

// Only computes the timeout; the callers poll. Rounding up avoids waking just before the event:
// 2.3 ms gives 3, an overdue event 0, and 250 ms is capped at 100.
int Server::poll_timeout_ms() {
    std::optional<double> next = chip_.next_event_time();
    if (!next) return MAX_POLL_MS;
    double wait = *next - chip_.clock().now();
    if (wait <= 0) return 0;
    return std::min(MAX_POLL_MS, int(std::ceil(wait * 1000)));
}

void Server::run(const volatile std::sig_atomic_t& stop) {
    if (pty_fd_ >= 0) {
        serve_pty(stop);
        return;
    }
    while (!stop) {
        pollfd p{listen_fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, poll_timeout_ms());
        // Runs with no client too, so the chip's timed events go on between connections.
        chip_.advance();
        take_output(chip_);  // nobody listens: what the chip says is lost
        if (rc <= 0 || !(p.revents & POLLIN)) continue;
        // The client socket must be non-blocking: write_all relies on EAGAIN to get a chance to
        // test stop.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Sends small replies at once instead of letting TCP hold them back to merge with later
        // ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve_client(fd, stop);
        ::close(fd);
    }
}

// Runs one connection until the client leaves, an error occurs, the chip asks for a disconnect or
// stop is set. The codec is local, so telnet state starts afresh for each client while the chip's
// carries on.
void Server::serve_client(int fd, const volatile std::sig_atomic_t& stop) {
    bool telnet = spec_.kind == ListenSpec::Kind::Rfc2217;
    TelnetServerCodec codec;
    // A raw socket has no baud rate: both sides are taken to match.
    chip_.set_host_baud(telnet ? 115200 : 0);
    if (telnet && !write_all(fd, codec.greeting(), stop)) return;
    uint8_t buffer[16384];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, poll_timeout_ms());
        if (rc < 0 && errno != EINTR) return;
        // Hangups and errors go to recv as well, whose 0 or error result ends the loop; ignored,
        // they would make poll return at once forever.
        if (rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) {
                ByteView input(buffer, std::size_t(n));
                if (!telnet) {
                    chip_.write_from_host(input);
                } else {
                    std::vector<PortEvent> events;
                    Bytes reply = codec.decode(input, events);
                    // Applied in list order, so a speed or line change listed between two pieces
                    // of data reaches the chip between them.
                    for (const PortEvent& e : events) {
                        switch (e.kind) {
                            case PortEvent::Kind::Data:
                                chip_.write_from_host(e.data);
                                break;
                            case PortEvent::Kind::Baud:
                                chip_.set_host_baud(e.value);
                                break;
                            case PortEvent::Kind::Dtr:
                                chip_.set_dtr(e.value != 0);
                                break;
                            case PortEvent::Kind::Rts:
                                chip_.set_rts(e.value != 0);
                                break;
                            case PortEvent::Kind::PurgeToHost:
                                chip_.purge_to_host();
                                break;
                            case PortEvent::Kind::PurgeFromHost:
                                chip_.purge_from_host();
                                break;
                        }
                    }
                    if (!reply.empty() && !write_all(fd, reply, stop)) break;
                }
            }
        }
        // Also needed after a timeout, since that is often the moment the chip's next event falls
        // due.
        chip_.advance();
        Bytes out = take_output(chip_);
        // A 0xFF data byte would read as the start of a telnet command, so output is escaped in
        // that mode.
        if (!out.empty() && !write_all(fd, telnet ? TelnetServerCodec::escape(out) : out, stop))
            break;
        // Checked after the write, so output already collected reaches the client before the
        // connection closes.
        if (chip_.take_disconnect()) break;
    }
    // Closing the port lets go of both lines, as a serial device does when it is closed.
    if (telnet) chip_.set_lines(false, false);
}

// There is no accept step here: one loop serves whoever opens the terminal, and one client's
// departure does not end it.
void Server::serve_pty(const volatile std::sig_atomic_t& stop) {
    uint8_t buffer[16384];
    uint32_t baud = 0;
    while (!stop) {
        pollfd p{pty_fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, poll_timeout_ms());
        if (rc < 0 && errno != EINTR) return;
        uint32_t now_baud = pty_baud(pty_fd_);
        // Speed is compared every turn, as a change on the other side brings no input of its own,
        // and before the read, so the chip has the new speed when the bytes arrive.
        if (now_baud != baud) chip_.set_host_baud(baud = now_baud);
        // Input is tested before the hangup, so bytes left by a client that has just closed are
        // still read.
        if (rc > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(pty_fd_, buffer, sizeof buffer);
            if (n > 0) chip_.write_from_host(ByteView(buffer, std::size_t(n)));
        } else if (rc > 0 && (p.revents & POLLHUP)) {
            // Nobody has the terminal open: wait for the next client.
            ::usleep(20000);
        }
        chip_.advance();
        Bytes out = take_output(chip_);
        // The result is ignored because dropped output must not end the loop; stop is tested at
        // its top.
        if (!out.empty()) write_all_fd(pty_fd_, out, stop);
    }
}

}  // namespace zelkor::sim
