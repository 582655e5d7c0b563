// The RFC 2217 client against a server nobody here wrote: Debian's ser2net serving a
// pseudo-terminal that the test plays the device on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "transport/rfc2217_port.h"
#include "transport/termios2.h"
#include "unit/transport_test_support.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

using namespace testing_support;

constexpr const char* SER2NET = "/usr/sbin/ser2net";

// Each test gets its own pseudo-terminal, temporary directory and ser2net process. The test keeps
// the master end and plays the device, while ser2net opens the slave end by its path.
class Ser2net : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(SER2NET, X_OK) != 0) GTEST_SKIP() << SER2NET << " is not installed";
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // A new pty echoes input and translates line endings. Raw mode turns that off, so the
        // bytes a test compares are the bytes that were sent.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        std::string pty = ::ttyname(slave_);

        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char dir_template[] = "/tmp/zelkor-ser2net-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        uint16_t tcp_port = unused_port();
        url_ = "rfc2217://127.0.0.1:" + std::to_string(tcp_port);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ser2net starts and reads it.
        std::ofstream(dir_ / "ser2net.yaml")
            << "connection: &zelkor\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << tcp_port << "\n"
            << "  connector: serialdev," << pty << ",115200n81,local\n";

        // Everything the child needs is prepared before fork: it only calls exec.
        const std::string log_path = (dir_ / "ser2net.log").string();
        const std::string config = (dir_ / "ser2net.yaml").string();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // Both output streams go to the file that log() reads back. The pty descriptors are
            // closed because they would otherwise stay open across exec, and ser2net opens the
            // slave by path itself.
            int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::close(master_);
            ::close(slave_);
            ::execl(SER2NET, SER2NET, "-n", "-d", "-u", "-c", config.c_str(), nullptr);
            ::_exit(127);
        }

        // ser2net needs a moment to listen; keep trying until it answers.
        double deadline = monotonic_seconds() + 10;
        for (;;) {
            // Every attempt starts from a new port object, so nothing carries over from a failed
            // open.
            port_ = std::make_unique<Rfc2217SerialPort>(url_, 115200);
            try {
                port_->open();
                break;
            } catch (const SerialError& e) {
                // FAIL returns from SetUp, which also ends the loop. The test body is then
                // skipped, but TearDown still runs.
                if (monotonic_seconds() > deadline) FAIL() << e.what() << "\n" << log();
                ::usleep(20000);
            }
        }
    }

    // Also runs after a skipped or half-finished SetUp, so each step checks that its resource was
    // really acquired. The client goes first, then the server, and the directory is removed only
    // once the process writing its log has been reaped.
    void TearDown() override {
        port_.reset();
        // The check matters for more than tidiness: kill with -1, the value before fork and after
        // a failed one, would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string log() const {
        std::ifstream in(dir_ / "ser2net.log");
        std::stringstream s;
        s << in.rdbuf();
        return "ser2net log:\n" + s.str();
    }

    // The speed ser2net set on the pty, polled until it is `wanted` or a deadline passes.
    speed_t wait_for_speed(speed_t wanted) {
        // On Linux the master reports the terminal settings of the slave, so a change made by
        // ser2net can be seen without touching its end.
        termios tio{};
        double deadline = monotonic_seconds() + 5;
        do {
            ::tcgetattr(master_, &tio);
            if (::cfgetospeed(&tio) == wanted) break;
            ::usleep(5000);
        } while (monotonic_seconds() < deadline);
        // After a timeout this is the last speed seen, so the caller's comparison fails and shows
        // the actual value.
        return ::cfgetospeed(&tio);
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::filesystem::path dir_;
    std::string url_;
    std::unique_ptr<Rfc2217SerialPort> port_;
};

TEST_F(Ser2net, CarriesDataBothWaysIncludingIac) {
    // 0xFF is telnet's escape byte IAC and has to be doubled on the wire, so the adjacent pair
    // travels as four bytes. 0xFA and 0xF0 would begin and end a subnegotiation if they were
    // mistaken for commands after an IAC.
    std::vector<uint8_t> to_device{'h', 0xFF, 'i', 0xFF, 0xFF, 0x00, 0xFA, 0xF0, '\r', '\n'};
    port_->write(to_device);
    EXPECT_EQ(recv_exactly(master_, to_device.size()), to_device) << log();

    // 0xFF 0xFB 0x2C reads as IAC WILL COM-PORT-OPTION if the server's escaping or the client's
    // unescaping slips. The final 0x0D has no line feed after it, which telnet treats as a special
    // case.
    std::vector<uint8_t> from_device{0xFF, 0xFF, 'o', 'k', 0xFF, 0xFB, 0x2C, 0x00, 0x0D};
    write_all(master_, from_device);
    port_->set_timeout(5.0);
    EXPECT_EQ(port_->read(from_device.size()), from_device) << log();
}

TEST_F(Ser2net, BaudRateReachesThePseudoTerminal) {
    // The config file and the client both ask for 115200, so this is the starting point for the
    // changes below. Polling is needed because another process applies the speed.
    EXPECT_EQ(wait_for_speed(B115200), speed_t(B115200));
    port_->set_baudrate(230400);
    EXPECT_EQ(wait_for_speed(B230400), speed_t(B230400)) << log();
    port_->set_baudrate(921600);
    EXPECT_EQ(wait_for_speed(B921600), speed_t(B921600)) << log();
    EXPECT_EQ(port_->baudrate(), 921600u);
}

TEST_F(Ser2net, OddBaudRateIsSetOrRefusedCleanly) {
    try {
        // There is no B constant for this rate, so the check below reads the numeric speed instead
        // of using cfgetospeed. Whether the rate is accepted depends on the server, and both
        // outcomes pass.
        port_->set_baudrate(1234567);
        double deadline = monotonic_seconds() + 5;
        while (transport::read_output_baud(master_) != 1234567u && monotonic_seconds() < deadline)
            ::usleep(5000);
        EXPECT_EQ(transport::read_output_baud(master_), 1234567u);
        EXPECT_EQ(port_->baudrate(), 1234567u);
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("could not set baud rate 1234567"), std::string::npos);
        // A refused rate must leave the port reporting the one it was opened with.
        EXPECT_EQ(port_->baudrate(), 115200u);
    }
}

TEST_F(Ser2net, ModemLinesAndPurgesDoNotStallTheLink) {
    // A pseudo-terminal has no modem lines to switch, so only the time is checked: the six calls
    // together must finish within five seconds.
    double start = monotonic_seconds();
    port_->set_dtr(false);
    port_->set_rts(true);
    port_->set_dtr_rts(true, false);
    port_->set_dtr_rts(false, false);
    port_->reset_output_buffer();
    port_->reset_input_buffer();
    EXPECT_LT(monotonic_seconds() - start, 5.0);

    // The link still works afterwards.
    port_->write(bytes("ping"));
    EXPECT_EQ(text(recv_exactly(master_, 4)), "ping") << log();
    write_all(master_, bytes("pong"));
    port_->set_timeout(5.0);
    EXPECT_EQ(text(port_->read(4)), "pong") << log();
}

}  // namespace
}  // namespace zelkor
