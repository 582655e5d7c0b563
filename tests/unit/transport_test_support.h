// Small network peers for the transport tests: a TCP listener on 127.0.0.1 and helpers to
// move bytes over a raw descriptor with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/helpers.h"

namespace zelkor::testing_support {

// Listens on 127.0.0.1 at a port the system picks.
class TcpListener {
public:
    TcpListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~TcpListener() { close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The next connection, or -1 after timeout_s.
    int accept(double timeout_s = 5.0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout_s * 1000)) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port number nothing listens on (bound once, then released).
inline uint16_t unused_port() {
    TcpListener l;
    return l.port();
}

inline void send_all(int fd, const std::vector<uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

inline void send_all(int fd, const std::string& text) {
    send_all(fd, std::vector<uint8_t>(text.begin(), text.end()));
}

// For descriptors that are not sockets (a pty master).
inline void write_all(int fd, const std::vector<uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// Reads from fd until size bytes arrived, the peer closed, or timeout_s passed.
inline std::vector<uint8_t> recv_exactly(int fd, std::size_t size, double timeout_s = 5.0) {
    std::vector<uint8_t> out;
    double deadline = monotonic_seconds() + timeout_s;
    while (out.size() < size) {
        int left_ms = int((deadline - monotonic_seconds()) * 1000);
        if (left_ms <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms) <= 0) break;
        uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, size - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

inline std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string text(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

}  // namespace zelkor::testing_support
