/*
 * Tests PosixSerialPort against a pseudo-terminal, so no serial hardware is needed. The fixture
 * opens a pty pair and lets the port open the slave by its path. Data is checked through the
 * master, while the slave descriptor the fixture keeps serves to inspect terminal settings, which
 * belong to the terminal and not to one descriptor. Bytes from the master reach the slave with a
 * short delay, so tests that read without waiting first poll the input count. Two plain tests at
 * the end cover paths that fail to open.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "transport/posix_serial_port.h"
#include "transport/termios2.h"
#include "util/helpers.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

// A pseudo-terminal: the port under test opens the slave by its path, the test plays the
// device on the master.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Raw mode keeps the line discipline from echoing input back to the master or translating
        // CR and LF before the port opens the slave.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        path_ = ::ttyname(slave_);
        port_ = std::make_unique<PosixSerialPort>(path_, 115200);
        port_->open();
    }
    void TearDown() override {
        // The port goes first, while its terminal still exists. TearDown also runs when SetUp
        // failed its assertion, hence the checks for -1 on both descriptors.
        port_.reset();
        close_master();
        if (slave_ >= 0) ::close(slave_);
    }
    void close_master() {
        if (master_ >= 0) ::close(master_);
        // Marks the descriptor as closed, because the hang-up test closes the master itself and
        // TearDown then calls this again.
        master_ = -1;
    }
    void master_write(const std::string& text) {
        ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string master_read(std::size_t size) {
        std::string out;
        auto deadline = monotonic_seconds() + 5;
        while (out.size() < size && monotonic_seconds() < deadline) {
            // Polling in slices of 100 ms lets the loop look at the deadline again; a missing byte
            // thus ends in a short result after about 5 s, not in a blocked read.
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(master_, buf, std::min(sizeof buf, size - out.size()));
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
    // The slave's input queue fills a moment after the master writes.
    void wait_in_waiting(std::size_t count) {
        // Gives up quietly after 5 s; the caller's own expectation then reports the shortfall.
        auto deadline = monotonic_seconds() + 5;
        while (port_->in_waiting() < count && monotonic_seconds() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static std::string text(const std::vector<uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::unique_ptr<PosixSerialPort> port_;
};

TEST_F(PtyPort, CarriesDataBothWaysUnchanged) {
    // The explicit length 11 is needed because the text starts with a NUL byte. Among the rest are
    // bytes a cooked terminal would alter or act on, such as CR, XON (0x11), XOFF (0x13) and
    // Ctrl-C (0x03).
    const std::string binary("\x00\xff\r\n\x11\x13\x03 end", 11);
    port_->write(std::span(reinterpret_cast<const uint8_t*>(binary.data()), binary.size()));
    EXPECT_EQ(master_read(binary.size()), binary);

    master_write(binary);
    port_->set_timeout(5.0);
    EXPECT_EQ(text(port_->read(binary.size())), binary);
}

TEST_F(PtyPort, ReadReturnsPartialDataWhenTheTimeoutExpires) {
    master_write("abc");
    port_->set_timeout(0.2);
    double start = monotonic_seconds();
    auto data = port_->read(10);
    double elapsed = monotonic_seconds() - start;
    EXPECT_EQ(text(data), "abc");
    EXPECT_GE(elapsed, 0.19);
    EXPECT_LT(elapsed, 5.0);
}

TEST_F(PtyPort, ZeroTimeoutReturnsWhatIsWaiting) {
    port_->set_timeout(0.0);
    EXPECT_TRUE(port_->read(4).empty());
    master_write("xy");
    wait_in_waiting(2);
    EXPECT_EQ(text(port_->read(4)), "xy");
}

TEST_F(PtyPort, NoTimeoutWaitsUntilEverythingArrived) {
    port_->set_timeout(std::nullopt);
    std::thread device([&] {
        master_write("12");
        // The pause splits the input, so read(4) has to go on waiting after it has got "12".
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        master_write("34");
    });
    auto data = port_->read(4);
    device.join();
    EXPECT_EQ(text(data), "1234");
}

TEST_F(PtyPort, CountsAndDiscardsWaitingInput) {
    master_write("hello");
    wait_in_waiting(5);
    EXPECT_EQ(port_->in_waiting(), 5u);
    port_->reset_input_buffer();
    EXPECT_EQ(port_->in_waiting(), 0u);
    port_->set_timeout(0.0);
    EXPECT_TRUE(port_->read(5).empty());
    port_->reset_output_buffer();
    port_->flush();
}

TEST_F(PtyPort, WriteTimesOutWhenNobodyReads) {
    port_->set_write_timeout(0.1);
    // One megabyte (1 << 20 = 1048576 bytes) is far more than a pty buffers, so the write stalls
    // once the buffer is full and the 0.1 s limit must end it.
    std::vector<uint8_t> block(1 << 20, 0x55);
    try {
        port_->write(block);
        FAIL() << "a 1 MB write into an unread pty cannot complete";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "Write timeout");
    }
}

TEST_F(PtyPort, ModemLinesFailWithTheOsError) {
    auto expect_line_error = [](const char* what, auto&& call) {
        SCOPED_TRACE(what);
        try {
            call();
            FAIL() << "a pty has no modem lines";
        } catch (const std::system_error& e) {
            int code = e.code().value();
            EXPECT_TRUE(code == ENOTTY || code == EINVAL) << e.what();
            EXPECT_EQ(e.code().category(), std::generic_category());
        }
    };
    expect_line_error("dtr", [&] { port_->set_dtr(false); });
    expect_line_error("rts", [&] { port_->set_rts(true); });
    expect_line_error("both", [&] { port_->set_dtr_rts(false, true); });
}

TEST_F(PtyPort, LinesSetBeforeOpeningDoNotFailTheOpen) {
    PosixSerialPort second(path_);
    second.set_dtr(false);
    second.set_rts(false);
    // Frees the exclusive claim of the fixture's port, without which second.open() would fail for
    // a reason other than the modem lines.
    port_->close();
    EXPECT_NO_THROW(second.open());
    EXPECT_FALSE(second.dtr());
}

TEST_F(PtyPort, SecondOpenOfTheSameDeviceFails) {
    PosixSerialPort second(path_);
    EXPECT_THROW(second.open(), SerialError);
    EXPECT_FALSE(second.is_open());
    // The fixture's slave descriptor keeps the terminal alive, so the reopen works just because
    // close gave up the exclusive claim.
    port_->close();
    EXPECT_NO_THROW(second.open());
}

TEST_F(PtyPort, HangUpOnCloseFlagFollowsTheCall) {
    termios tio{};
    EXPECT_TRUE(port_->supports_hupcl());
    port_->set_hupcl(false);
    ::tcgetattr(slave_, &tio);
    EXPECT_FALSE(tio.c_cflag & HUPCL);
    port_->set_hupcl(true);
    ::tcgetattr(slave_, &tio);
    EXPECT_TRUE(tio.c_cflag & HUPCL);
}

TEST_F(PtyPort, SetsStandardAndOddBaudRates) {
    for (uint32_t baud : {9600u, 115200u, 460800u, 921600u, 1234567u, 74880u}) {
        SCOPED_TRACE(baud);
        port_->set_baudrate(baud);
        EXPECT_EQ(port_->baudrate(), baud);
        // On Linux a query on the master reports the slave's settings, so this reads the rate the
        // kernel really holds. 1234567 and 74880 have no Bxxx constant and need termios2.
        EXPECT_EQ(transport::read_output_baud(master_), baud);
    }
    EXPECT_THROW(port_->set_baudrate(0), SerialError);
    EXPECT_EQ(port_->baudrate(), 74880u);
}

TEST_F(PtyPort, OpensInRawModeAndExclusively) {
    termios tio{};
    ::tcgetattr(slave_, &tio);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);
    EXPECT_FALSE(tio.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
#ifdef TIOCGEXCL
    int exclusive = 0;
    ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
#endif
    EXPECT_GE(port_->fileno(), 0);
    EXPECT_FALSE(port_->is_socket());
}

TEST_F(PtyPort, HangUpOfTheOtherSideIsAnErrorNotAHang) {
    port_->set_timeout(std::nullopt);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close_master();
    });
    try {
        port_->read(1);
        // Joined in both branches before leaving, since destroying a joinable std::thread ends the
        // program.
        device.join();
        FAIL() << "read returned on a vanished device";
    } catch (const SerialError& e) {
        device.join();
        EXPECT_NE(std::string(e.what()).find("disconnected"), std::string::npos) << e.what();
    }
}

TEST_F(PtyPort, UseAfterCloseIsASerialError) {
    port_->close();
    EXPECT_FALSE(port_->is_open());
    EXPECT_EQ(port_->fileno(), -1);
    EXPECT_THROW(port_->read(1), SerialError);
    EXPECT_THROW(port_->write(std::vector<uint8_t>{1}), SerialError);
    EXPECT_THROW(port_->in_waiting(), SerialError);
    port_->open();
    EXPECT_THROW(port_->open(), SerialError);
}

TEST(PosixSerialPort, OpenFailureCarriesTheOsText) {
    PosixSerialPort port("/dev/does-not-exist-zelkor");
    try {
        port.open();
        FAIL();
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(),
                     "[Errno 2] could not open port /dev/does-not-exist-zelkor: [Errno 2] No such "
                     "file or directory");
        EXPECT_EQ(e.os_errno(), ENOENT);
    }
}

TEST(PosixSerialPort, RefusesAFileThatIsNoTerminal) {
    PosixSerialPort port("/dev/null");
    try {
        port.open();
        FAIL();
    } catch (const SerialError& e) {
        EXPECT_EQ(e.os_errno(), ENOTTY) << e.what();
        // Opening /dev/null succeeds at the system level and the terminal setup fails afterwards,
        // so the port must not count as open.
        EXPECT_FALSE(port.is_open());
    }
}

}  // namespace
}  // namespace zelkor
