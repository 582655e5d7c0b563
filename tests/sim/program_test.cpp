// The zelkor-sim program itself, run as a child process: its first output line is the port to
// use, it stops cleanly on SIGTERM and SIGINT, and a flash file carries what one run wrote into
// the next. The program is looked for beside this test binary (both are built into one
// directory); without it the tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

namespace fs = std::filesystem;

fs::path program_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path() / "zelkor-sim";
}

// A running zelkor-sim with its standard output on a pipe.
class Program {
  public:
    explicit Program(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDERR_FILENO);
            ::close(out[0]);
            std::string path = program_path().string();
            std::vector<char*> argv{path.data()};
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The first line of standard output, waiting at most `seconds` for it.
    std::string first_line(double seconds = 5) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

    // Sends the signal and returns the exit status, or -1 when the program did not end in time.
    int stop(int signal, double seconds = 3) {
        ::kill(pid_, signal);
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
};

int connect_port(const std::string& url) {
    std::string rest = url.substr(url.find("//") + 2);
    int port = std::stoi(rest.substr(rest.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, rest.substr(0, rest.rfind(':')).c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and returns the first frame that comes back (unescaped), or nothing.
std::optional<Bytes> round_trip(int fd, const Bytes& packet) {
    Bytes out = frame(packet);
    if (::write(fd, out.data(), out.size()) != ssize_t(out.size())) return std::nullopt;
    Bytes got;
    bool in_frame = false, escape = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t c;
        if (::read(fd, &c, 1) != 1) break;
        if (!in_frame) {
            in_frame = c == 0xC0;
        } else if (escape) {
            got.push_back(c == 0xDC ? 0xC0 : 0xDB);
            escape = false;
        } else if (c == 0xDB) {
            escape = true;
        } else if (c == 0xC0) {
            if (!got.empty()) return got;
        } else {
            got.push_back(c);
        }
    }
    return std::nullopt;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(program_path())) GTEST_SKIP() << "zelkor-sim not built beside the tests";
    }
};

TEST_F(ProgramTest, FirstLineIsThePortAndSignalsStopIt) {
    struct Case {
        std::string listen;
        std::regex line;
        int signal;
    } cases[] = {
        {"socket://127.0.0.1:0", std::regex(R"(socket://127\.0\.0\.1:[1-9][0-9]*)"), SIGTERM},
        {"rfc2217://127.0.0.1:0", std::regex(R"(rfc2217://127\.0\.0\.1:[1-9][0-9]*)"), SIGINT},
        {"pty", std::regex(R"(/dev/pts/[0-9]+)"), SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        Program p({"orv20k1", "--listen", c.listen});
        std::string line = p.first_line();
        EXPECT_TRUE(std::regex_match(line, c.line)) << line;
        EXPECT_EQ(p.stop(c.signal), 0);
    }
    // Without --listen: raw TCP on loopback, a port picked by the system.
    Program p({"orv20m2"});
    std::string line = p.first_line();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(socket://127\.0\.0\.1:[1-9][0-9]*)")))
        << line;
    // A client that stays connected does not keep the program from stopping.
    int fd = connect_port(line);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(p.stop(SIGTERM), 0);
    ::close(fd);
}

TEST_F(ProgramTest, FlashFileCarriesWhatOneRunWroteIntoTheNext) {
    fs::path file = fs::temp_directory_path() / ("zelkor-sim-flash-" + std::to_string(::getpid()));
    fs::remove(file);
    Bytes pattern(0x400);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 3);
    {
        Program p({"orv20k2", "--flash-file", file.string(), "--flash-size", "1MB"});
        int fd = connect_port(p.first_line());
        ASSERT_GE(fd, 0);
        auto begin = round_trip(fd, request(0x02, words({0x400, 1, 0x400, 0x8000, 0})));
        ASSERT_TRUE(begin && begin->size() >= 10 && (*begin)[8] == 0);
        auto data = round_trip(fd, block_request(0x03, pattern, 0));
        ASSERT_TRUE(data && data->size() >= 10 && (*data)[8] == 0);
        ::close(fd);
        EXPECT_EQ(p.stop(SIGTERM), 0);
    }
    EXPECT_EQ(fs::file_size(file), 1u << 20);
    Program p({"orv20k2", "--flash-file", file.string(), "--flash-size", "1MB"});
    int fd = connect_port(p.first_line());
    ASSERT_GE(fd, 0);
    for (uint32_t offset = 0; offset < 0x400; offset += 64) {
        auto r = round_trip(fd, request(0x0E, words({0x8000 + offset, 64})));
        ASSERT_TRUE(r && r->size() >= 8 + 64 + 2);
        EXPECT_EQ(Bytes(r->begin() + 8, r->begin() + 8 + 64),
                  Bytes(pattern.begin() + offset, pattern.begin() + offset + 64))
            << offset;
    }
    ::close(fd);
    EXPECT_EQ(p.stop(SIGINT), 0);
    fs::remove(file);
}

}  // namespace
}  // namespace zelkor::sim::test
