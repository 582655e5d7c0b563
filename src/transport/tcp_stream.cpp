/*
 * Connects, reads and writes a non-blocking TCP socket, with poll-style waits bounded by a
 * deadline. Each transfer tries the system call first and waits only when the socket is not ready,
 * so data already queued is delivered even with an expired deadline. A timeout is a 0 result when
 * reading but an exception when writing. The descriptor is the only connection state: a negative
 * value means closed.
 */
#include "transport/tcp_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "transport/os_error.h"
#include "zelkor/errors.h"

namespace zelkor::transport {

namespace {

#ifndef MSG_NOSIGNAL
// Lets the send() call compile where the flag does not exist; there SO_NOSIGPIPE, if the platform
// has it, does the same job for the whole socket.
#define MSG_NOSIGNAL 0
#endif

// A non-blocking, close-on-exec socket that never raises SIGPIPE.
int open_socket(int family, int type, int protocol) {
    int fd = ::socket(family, type, protocol);
    if (fd < 0) return fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return fd;
}

// Returns 0 when fd is connected, else the errno of the failure.
int connect_with_timeout(int fd, const sockaddr* addr, socklen_t len, double timeout_s) {
    if (::connect(fd, addr, len) == 0) return 0;
    // After EINTR the connection attempt carries on in the background, so it is awaited like
    // EINPROGRESS and not started again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    short revents = wait_fd(fd, POLLOUT, Deadline(timeout_s));
    if (revents == 0) return ETIMEDOUT;
    // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the errno.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

}  // namespace

void TcpStream::connect(const std::string& host, uint16_t port, const std::string& url,
                        double connect_timeout_s) {
    // Drops an earlier connection first, since fd_ is overwritten below and the old descriptor
    // would leak.
    close();
    url_ = url;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw SerialError("Could not open port " + url + ": cannot resolve host '" + host +
                          "': " + ::gai_strerror(rc));
    // Takes the address list only after a successful lookup and frees it on every way out,
    // including the throw at the end.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    // Stands only if the list is empty; otherwise the error of the last address tried is the one
    // reported.
    int last_error = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = open_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // Each address gets the full timeout: two that never answer, at 10 s each, take about 20 s
        // to fail.
        if (int error = connect_with_timeout(fd, a->ai_addr, a->ai_addrlen, connect_timeout_s)) {
            last_error = error;
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        return;
    }
    throw_open_error(url, last_error);
}

void TcpStream::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    // Makes a second close(), such as the destructor's, do nothing instead of closing a descriptor
    // number that may have been reused.
    fd_ = -1;
}

std::size_t TcpStream::read_some(uint8_t* buffer, std::size_t size, const Deadline& deadline) {
    if (fd_ < 0) throw SerialError("Port " + url_ + " is not open.");
    // A zero-length recv() can return 0, which the test below would take for the remote end
    // closing.
    if (size == 0) return 0;
    bool waited = false;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n > 0) return std::size_t(n);
        if (n == 0) throw SerialError("Connection to " + url_ + " closed by the remote end.");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw_serial_errno("Connection to " + url_ + " failed", errno);
        // Tested only after a wait, so the first recv() is made whatever the deadline. It ends the
        // loop when a wakeup brought no data and the time has run out.
        if (waited && deadline.expired()) return 0;
        if (wait_fd(fd_, POLLIN, deadline) == 0) return 0;
        waited = true;
    }
}

void TcpStream::write_all(std::span<const uint8_t> data, const Deadline& deadline) {
    if (fd_ < 0) throw SerialError("Port " + url_ + " is not open.");
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw_serial_errno("Connection to " + url_ + " failed", errno);
        // Reached when the send buffer is full. The deadline covers the whole block, so a timeout
        // may come after part of the data has gone out.
        short revents = wait_fd(fd_, POLLOUT, deadline);
        if (revents == 0) throw SerialError("Write timeout");
        // An error or hangup without writability ends the call here. If the socket is also
        // writable, the next send() reports the exact errno.
        if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT))
            throw SerialError("Connection to " + url_ + " closed by the remote end.");
    }
}

std::size_t TcpStream::available() {
    if (fd_ < 0) throw SerialError("Port " + url_ + " is not open.");
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0)
        throw_serial_errno("Connection to " + url_ + " failed", errno);
    return count > 0 ? std::size_t(count) : 0;
}

}  // namespace zelkor::transport
