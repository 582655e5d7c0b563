// zelkor-sim's servers, served from a thread of the test and spoken to over real sockets and a
// real pseudo-terminal. The chip itself is touched only by the server's thread.
#include "sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

class Served {
  public:
    Served(const std::string& chip, const std::string& listen,
           std::initializer_list<std::pair<const char*, const char*>> kv = {})
        : chip_(ChipHarness::opts(chip, kv), make_real_clock()),
          server_(chip_, parse_listen(listen)) {
        thread_ = std::thread([this] { server_.run(stop_); });
    }
    ~Served() {
        stop_ = 1;
        thread_.join();
    }
    const std::string& port() const { return server_.port_name(); }

  private:
    VirtualChip chip_;
    Server server_;
    volatile std::sig_atomic_t stop_ = 0;
    std::thread thread_;
};

int connect_to(const std::string& url) {
    std::string rest = url.substr(url.find("//") + 2);
    std::string host = rest.substr(0, rest.rfind(':'));
    int port = std::stoi(rest.substr(rest.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Bytes read_for(int fd, double seconds) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

int count_frames(const Bytes& data) {
    int delimiters = 0;
    for (uint8_t b : data) delimiters += b == 0xC0;
    return delimiters / 2;
}

// Reads until `frames` whole frames arrived (or a generous deadline passed, so a slow machine
// only waits longer), then a moment more to catch any frame too many.
Bytes read_until_frames(int fd, int frames, double deadline_s = 10) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    while (count_frames(out) < frames && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    const Bytes more = read_for(fd, 0.05);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Reads until the text appeared (or a generous deadline passed), then a moment more.
Bytes read_until_text(int fd, const std::string& text, double deadline_s = 10) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    while (std::string(out.begin(), out.end()).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        const Bytes more = read_for(fd, 0.02);
        out.insert(out.end(), more.begin(), more.end());
    }
    const Bytes more = read_for(fd, 0.1);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

int read_frames(int fd, int frames) { return count_frames(read_until_frames(fd, frames)); }

void send_all(int fd, const Bytes& data) {
    ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
}

TEST(Server, ListenSpecsParseAndRefuseNonsense) {
    EXPECT_EQ(parse_listen("pty").kind, ListenSpec::Kind::Pty);
    ListenSpec s = parse_listen("rfc2217://127.0.0.1:4000");
    EXPECT_EQ(s.kind, ListenSpec::Kind::Rfc2217);
    EXPECT_EQ(s.port, 4000);
    for (const char* bad :
         {"tcp://127.0.0.1:1", "socket://127.0.0.1", "socket://:80", "socket://h:99999"})
        EXPECT_THROW(parse_listen(bad), OptionError) << bad;
}

TEST(Server, RawSocketServesOneConnectionAfterAnotherKeepingState) {
    Served served("orv20k1", "socket://127.0.0.1:0", {{"stub-running", "1"}});
    ASSERT_TRUE(served.port().starts_with("socket://127.0.0.1:"));
    {
        int fd = connect_to(served.port());
        ASSERT_GE(fd, 0);
        // Erase a region, to be seen by the next connection.
        send_all(fd, frame(request(0xD1, words({0, 0x1000}))));
        EXPECT_EQ(read_frames(fd, 1), 1);
        ::close(fd);
    }
    int fd = connect_to(served.port());
    ASSERT_GE(fd, 0);
    send_all(fd, frame(request(0x08, sync_data())));
    Bytes answers = read_until_frames(fd, 8);
    EXPECT_EQ(count_frames(answers), 8);
    // A running stub (state kept) answers with value 0.
    ASSERT_GE(answers.size(), 9u);
    EXPECT_EQ(rd32(Bytes(answers.begin() + 1, answers.end()), 4), 0u);
    ::close(fd);
}

TEST(Server, Rfc2217LinesDriveTheResetCircuit) {
    Served served("orv20m2", "rfc2217://127.0.0.1:0", {{"start", "flash"}});
    int fd = connect_to(served.port());
    ASSERT_GE(fd, 0);
    auto control = [&](uint8_t v) { send_all(fd, {0xFF, 0xFA, 44, 5, v, 0xFF, 0xF0}); };
    send_all(fd, {0xFF, 0xFB, 44, 0xFF, 0xFA, 44, 1, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0});
    control(9);   // DTR off
    control(11);  // RTS on: reset
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control(8);   // DTR on
    control(12);  // RTS off: released with the boot pin low
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control(9);
    Bytes text = read_until_text(fd, "waiting for download");
    std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("waiting for download"), std::string::npos);
    // The server acknowledges SET-CONTROL (code 105) and SET-BAUDRATE (101).
    EXPECT_NE(s.find(std::string("\xFF\xFA,i\x0B\xFF\xF0", 7)), std::string::npos);
    EXPECT_NE(s.find(std::string("\xFF\xFA,e\x00\x01\xC2\x00\xFF\xF0", 10)), std::string::npos);
    // Data with 0xFF in it travels doubled.
    send_all(fd, frame(request(0x08, sync_data())));
    EXPECT_EQ(read_frames(fd, 8), 8);
    ::close(fd);
}

TEST(Server, PseudoTerminalCarriesTheProtocol) {
    Served served("orv20k2", "pty");
    ASSERT_TRUE(served.port().starts_with("/dev/pts/"));
    int fd = ::open(served.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    send_all(fd, frame(request(0x08, sync_data())));
    EXPECT_EQ(read_frames(fd, 8), 8);
    ::close(fd);
    // A second client finds the terminal again.
    fd = ::open(served.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ::tcsetattr(fd, TCSANOW, &t);
    send_all(fd, frame(request(0x0A, words({0x40001000}))));
    EXPECT_EQ(read_frames(fd, 1), 1);
    ::close(fd);
}

// READ_FLASH of the whole 4 MB flash in 64 KB packets, 64 unacknowledged: more than any socket
// or terminal buffer holds, all of it ready at once.
Bytes big_read_request() {
    return frame(request(0xD2, words({0, 4u << 20, 0x10000, 64})));
}

TEST(Server, StopsWhileAClientReadsNothing) {
    int fd = -1;
    std::chrono::steady_clock::time_point asked;
    {
        Served served("orv20k1", "socket://127.0.0.1:0", {{"stub-running", "1"}});
        fd = connect_to(served.port());
        ASSERT_GE(fd, 0);
        // Each request restarts the stream: 16 MB the client never reads.
        for (int i = 0; i < 4; ++i) send_all(fd, big_read_request());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Leaving the scope asks the server to stop while the client still holds the socket.
        asked = std::chrono::steady_clock::now();
    }
    // Only a hang guard: a server that ignores the request never returns at all.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    ::close(fd);
}

TEST(Server, PseudoTerminalClientLeavingMidStreamDoesNotStallTheNext) {
    Served served("orv20k2", "pty", {{"stub-running", "1"}});
    termios t{};
    int fd = ::open(served.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    send_all(fd, big_read_request());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);  // gone without reading: the chip's bytes have nowhere to go
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fd = ::open(served.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ::tcsetattr(fd, TCSANOW, &t);
    // Whatever was left of the first client's stream may still be on its way (a slow machine
    // drops it more slowly), and the chip may still be inside that stream: what counts is that
    // the new client's sync gets its eight answers.
    auto sync_answers = [](const Bytes& data) {
        int n = 0;
        for (std::size_t i = 0; i + 2 < data.size(); ++i)
            n += data[i] == 0xC0 && data[i + 1] == 0x01 && data[i + 2] == 0x08;
        return n;
    };
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sync_answers(got) < 8 && std::chrono::steady_clock::now() < end) {
        send_all(fd, frame(request(0x08, sync_data())));
        const Bytes more = read_for(fd, 0.3);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_GE(sync_answers(got), 8);
    ::close(fd);
}

TEST(Server, DisconnectAfterDropsTheConnectionOnce) {
    Served served("orv20k1", "socket://127.0.0.1:0", {{"disconnect-after", "100"}});
    int fd = connect_to(served.port());
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) send_all(fd, frame(request(0x08, sync_data())));
    Bytes got = read_for(fd, 0.5);     // ends when the server closes
    EXPECT_EQ(count_frames(got), 16);  // two syncs of 46 bytes fit in 100
    ::close(fd);
    // The chip kept the start of the cut-off frame, which spoils the next one, as on a real
    // line; a second sync gets through, and the connection stays up this time.
    fd = connect_to(served.port());
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 5; ++i) send_all(fd, frame(request(0x08, sync_data())));
    EXPECT_GE(read_frames(fd, 8 * 4), 8 * 4);
    ::close(fd);
}

}  // namespace
}  // namespace zelkor::sim::test
