// zelkor-sim's servers: the virtual chip on a raw TCP port, as an RFC 2217 server, or on a
// pseudo-terminal. One client at a time; the chip keeps its state from one to the next.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "sim/virtual_chip.h"

namespace zelkor::sim {

struct ListenSpec {
    enum class Kind { Socket, Rfc2217, Pty } kind = Kind::Socket;
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
};

// "socket://HOST:PORT", "rfc2217://HOST:PORT" or "pty". Fails with OptionError.
ListenSpec parse_listen(const std::string& text);

class Server {
  public:
    // Opens the listening socket or the pseudo-terminal; fails with std::system_error.
    Server(VirtualChip& chip, const ListenSpec& spec);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The value to give the host as --port.
    const std::string& port_name() const { return port_name_; }
    // Serves until `stop` becomes non-zero.
    void run(const volatile std::sig_atomic_t& stop);

  private:
    void serve_client(int fd, const volatile std::sig_atomic_t& stop);
    void serve_pty(const volatile std::sig_atomic_t& stop);
    // Waits for the chip's next event or input on fd, at most 100 ms.
    int poll_timeout_ms();

    VirtualChip& chip_;
    ListenSpec spec_;
    int listen_fd_ = -1;
    int pty_fd_ = -1;
    std::string port_name_;
};

// The output speed a pseudo-terminal's other side set, or 0 when it cannot be read.
uint32_t pty_baud(int master_fd);

}  // namespace zelkor::sim
