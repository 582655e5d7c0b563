// A connected TCP stream with the ports' timeout rules, shared by socket:// and rfc2217://.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "transport/deadline.h"

namespace zelkor::transport {

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream() { close(); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects with TCP_NODELAY (small packets are the norm here). Failures are SerialErrors in
    // the port-opening form, naming url.
    void connect(const std::string& host, uint16_t port, const std::string& url,
                 double connect_timeout_s);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads what arrives up to size bytes, waiting no longer than the deadline: 0 bytes means
    // the deadline passed. A closed or broken connection is a SerialError.
    std::size_t read_some(uint8_t* buffer, std::size_t size, const Deadline& deadline);
    // Sends every byte, or fails with SerialError "Write timeout" at the deadline.
    void write_all(std::span<const uint8_t> data, const Deadline& deadline);
    // Bytes received and not read yet.
    std::size_t available();

private:
    int fd_ = -1;
    std::string url_;
};

}  // namespace zelkor::transport
