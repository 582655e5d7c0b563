/*
 * Runs the plain TCP back end against a listener in the same process. The fixture opens the client
 * port and accepts the other end as a raw descriptor, so a test can send, receive or hang up as
 * the remote side. The cases cover unchanged bytes, timeouts, input buffering, the refused modem
 * lines and the two ways a connection ends. The last test does without the fixture and connects to
 * a port where nothing listens.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "transport/socket_port.h"
#include "unit/transport_test_support.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

using namespace testing_support;

class SocketPort : public ::testing::Test {
protected:
    void SetUp() override {
        url_ = "socket://127.0.0.1:" + std::to_string(listener_.port());
        port_ = std::make_unique<SocketSerialPort>(url_);
        port_->open();
        // Accepting after open on the same thread works because the kernel completes the
        // connection from the listen queue.
        peer_ = listener_.accept();
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        port_.reset();
        close_peer();
    }
    // Resetting the descriptor to -1 lets a test hang up early without TearDown closing the same
    // number again.
    void close_peer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    void wait_in_waiting(std::size_t count) {
        double deadline = monotonic_seconds() + 5;
        while (port_->in_waiting() < count && monotonic_seconds() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    TcpListener listener_;
    std::string url_;
    std::unique_ptr<SocketSerialPort> port_;
    int peer_ = -1;
};

TEST_F(SocketPort, CarriesBytesUnchangedBothWays) {
    const std::vector<uint8_t> data{0x00, 0xFF, 0xFF, 0xFD, 0x0D, 0x0A, 0xC0};
    port_->write(data);
    EXPECT_EQ(recv_exactly(peer_, data.size()), data);
    send_all(peer_, data);
    port_->set_timeout(5.0);
    EXPECT_EQ(port_->read(data.size()), data);
}

TEST_F(SocketPort, ReadTimeoutReturnsWhatArrived) {
    send_all(peer_, "ab");
    // Two of five bytes arrive, so the read has to wait out the full 0.15 s. The lower bound of
    // 0.14 leaves a little room for timer rounding.
    port_->set_timeout(0.15);
    double start = monotonic_seconds();
    EXPECT_EQ(text(port_->read(5)), "ab");
    EXPECT_GE(monotonic_seconds() - start, 0.14);

    // A zero timeout makes the read return at once with whatever is there, here nothing.
    port_->set_timeout(0.0);
    EXPECT_TRUE(port_->read(5).empty());
}

TEST_F(SocketPort, CountsAndDiscardsWaitingInput) {
    send_all(peer_, "12345");
    // All five bytes must have arrived before the reset, or late ones would survive it and spoil
    // the count of zero.
    wait_in_waiting(5);
    EXPECT_EQ(port_->in_waiting(), 5u);
    port_->reset_input_buffer();
    EXPECT_EQ(port_->in_waiting(), 0u);
    port_->reset_output_buffer();
    send_all(peer_, "6");
    port_->set_timeout(5.0);
    EXPECT_EQ(text(port_->read(1)), "6");
}

TEST_F(SocketPort, HasNoModemLinesAndIsNeverReset) {
    // The unary plus turns each lambda into a plain function pointer, giving the list the single
    // element type that the loop needs.
    for (auto call :
         {+[](SerialPort& p) { p.set_dtr(true); }, +[](SerialPort& p) { p.set_rts(false); },
          +[](SerialPort& p) { p.set_dtr_rts(false, true); }}) {
        try {
            call(*port_);
            FAIL() << "a socket has no modem lines";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
        }
    }
    EXPECT_TRUE(port_->is_socket());
    EXPECT_FALSE(port_->is_rfc2217());
    EXPECT_FALSE(port_->supports_hupcl());
    // A TCP stream has no line speed, yet the value must be kept and reported back.
    port_->set_baudrate(460800);
    EXPECT_EQ(port_->baudrate(), 460800u);
    EXPECT_EQ(port_->name(), url_);
}

TEST_F(SocketPort, RemoteCloseIsASerialError) {
    // With no timeout set, only the remote close can end the read below.
    port_->set_timeout(std::nullopt);
    std::thread remote([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close_peer();
    });
    EXPECT_THROW(port_->read(1), SerialError);
    // The thread changes peer_, so it must be joined before TearDown looks at that member.
    remote.join();
}

TEST_F(SocketPort, DataSentBeforeTheRemoteClosedIsStillDelivered) {
    send_all(peer_, "last");
    close_peer();
    port_->set_timeout(5.0);
    // The four buffered bytes come back as a short read, and the close is reported only by the
    // next one.
    EXPECT_EQ(text(port_->read(10)), "last");
    EXPECT_THROW(port_->read(1), SerialError);
}

TEST(SocketSerialPort, ConnectionRefusedIsASerialError) {
    std::string url = "socket://127.0.0.1:" + std::to_string(unused_port());
    SocketSerialPort port(url);
    try {
        port.open();
        FAIL();
    } catch (const SerialError& e) {
        // 111 is ECONNREFUSED on Linux, and the same number must be available from os_errno
        // without parsing the text.
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 111] could not open port " + url + ": [Errno 111] Connection refused");
        EXPECT_EQ(e.os_errno(), ECONNREFUSED);
    }
    EXPECT_FALSE(port.is_open());
}

}  // namespace
}  // namespace zelkor
