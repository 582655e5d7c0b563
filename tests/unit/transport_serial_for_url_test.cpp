/*
 * Checks how serial_for_url turns a port string into a back end: a plain path, a socket or RFC
 * 2217 URL, or a scheme registered at run time. The cases look at the concrete type, whether the
 * port comes back open, and the exact error text for input that is refused. The last test swaps
 * the process-wide port enumerator for a fake and then restores it. Registered schemes and the
 * enumerator are shared state, so what one test installs can be seen by those that run later in
 * the same process.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "transport/posix_serial_port.h"
#include "transport/rfc2217_port.h"
#include "transport/socket_port.h"
#include "zelkor/errors.h"
#include "zelkor/serial_port.h"

namespace zelkor {
namespace {

// Returns the message of the SerialError, or "no error" if the call succeeds, in which case the
// port is destroyed at once. Any other exception type passes through and fails the test.
std::string error_of(const std::string& url, bool do_not_open = false) {
    try {
        serial_for_url(url, do_not_open);
    } catch (const SerialError& e) {
        return e.what();
    }
    return "no error";
}

TEST(SerialForUrl, PicksTheBackEndByScheme) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string path = ::ttyname(slave);
    {
        // The inner scope destroys this open port before the same path is used again below.
        auto port = serial_for_url(path);
        EXPECT_NE(dynamic_cast<PosixSerialPort*>(port.get()), nullptr);
        EXPECT_TRUE(port->is_open());
        EXPECT_EQ(port->name(), path);
    }
    EXPECT_FALSE(serial_for_url(path, true)->is_open());
    ::close(master);
    ::close(slave);

    // Nothing has to listen on port 4000, because passing true returns the port unopened.
    auto socket = serial_for_url("socket://127.0.0.1:4000", true);
    EXPECT_NE(dynamic_cast<SocketSerialPort*>(socket.get()), nullptr);
    EXPECT_TRUE(socket->is_socket());
    EXPECT_FALSE(socket->is_open());

    // The upper-case scheme shows that matching ignores case, and the query string shows that this
    // back end accepts options.
    auto rfc2217 = serial_for_url("RFC2217://localhost:4000?timeout=0.1", true);
    EXPECT_NE(dynamic_cast<Rfc2217SerialPort*>(rfc2217.get()), nullptr);
    EXPECT_TRUE(rfc2217->is_rfc2217());
    EXPECT_FALSE(rfc2217->is_socket());
}

// A registered back end that only records how it was used.
class RecordingPort : public SerialPort {
public:
    explicit RecordingPort(std::string url) : url_(std::move(url)) {}
    std::string name() const override { return url_; }
    bool is_open() const override { return open_; }
    void open() override {
        ++opens;
        open_ = true;
    }
    void close() override { open_ = false; }
    void set_baudrate(uint32_t) override {}
    uint32_t baudrate() const override { return 0; }
    void set_timeout(std::optional<double>) override {}
    std::optional<double> timeout() const override { return {}; }
    void set_write_timeout(std::optional<double>) override {}
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        // The whole buffer is filled but only half is reported, so a caller that ignores the
        // returned count hands back too many bytes.
        std::fill(buffer, buffer + size, 0xAB);
        return size / 2;
    }
    void write(std::span<const uint8_t>) override {}
    std::size_t in_waiting() override { return 0; }
    void reset_input_buffer() override {}
    void reset_output_buffer() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    // Counts calls to open and is not lowered by close, so a second open would show.
    int opens = 0;

private:
    std::string url_;
    bool open_ = false;
};

TEST(SerialForUrl, UsesRegisteredSchemesAndOpensTheirPortsOnce) {
    // The registered callback is not removed when the test ends, so it shares ownership of the
    // string instead of referring to a local.
    auto seen = std::make_shared<std::string>();
    register_port_scheme("Recording", [seen](const std::string& url) {
        *seen = url;
        return std::make_unique<RecordingPort>(url);
    });
    auto port = serial_for_url("recording://chip?x=1");
    EXPECT_EQ(*seen, "recording://chip?x=1");
    // The factory returns a closed port, so a count of one means serial_for_url opened it, and did
    // so once.
    EXPECT_EQ(static_cast<RecordingPort&>(*port).opens, 1);
    EXPECT_FALSE(serial_for_url("RECORDING://y", true)->is_open());

    // The convenience read keeps only what the port delivered.
    EXPECT_EQ(port->read(6), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB}));
}

TEST(SerialForUrl, ReportsWhatCannotBeOpened) {
    const std::string unknown = error_of("telnet://host:23");
    // A result of 0 from rfind with start position 0 means the text begins with this prefix. The
    // list of schemes after it is left open, since registrations can extend it.
    EXPECT_EQ(
        unknown.rfind("Unknown URL scheme 'telnet' in port 'telnet://host:23' (known schemes: ", 0),
        0u)
        << unknown;
    EXPECT_NE(unknown.find("rfc2217"), std::string::npos);
    EXPECT_NE(unknown.find("socket"), std::string::npos);

    EXPECT_EQ(error_of("/dev/zelkor-missing"),
              "[Errno 2] could not open port /dev/zelkor-missing: [Errno 2] No such file or "
              "directory");
    // Opening is switched off here, so these errors must come from parsing the URL and not from a
    // connection attempt.
    EXPECT_EQ(error_of("socket://host", true),
              "Invalid URL 'socket://host': missing port (expected socket://host:port)");
    EXPECT_EQ(error_of("socket://host:1?x=1", true),
              "Invalid URL 'socket://host:1?x=1': socket:// takes no options ('x')");
    EXPECT_EQ(error_of(""), "No serial port given.");
}

class FakeEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> list_ports() override {
        PortInfo info;
        info.device = "/dev/ttyACM0";
        info.name = "ttyACM0";
        info.vid = 0x303A;
        info.pid = 0x1001;
        return {info};
    }
};

TEST(PortEnumerator, ATestCanInstallAFakeAndPutTheSystemsBack) {
    set_port_enumerator(std::make_shared<FakeEnumerator>());
    auto ports = port_enumerator().list_ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].vid, 0x303A);

    // A null pointer brings back the system's enumerator, so later tests do not see the fake.
    set_port_enumerator(nullptr);
    EXPECT_TRUE(port_enumerator().can_list_ports());
    // The loop may run zero times on a machine without serial ports, so it checks only what must
    // hold for any port found.
    for (const auto& p : port_enumerator().list_ports()) {
        SCOPED_TRACE(p.device);
        // For /dev/ttyACM0 this compares ttyACM0 with the name. Without a slash, rfind gives npos,
        // adding 1 wraps to 0, and the whole string is compared.
        EXPECT_EQ(p.device.substr(p.device.rfind('/') + 1), p.name);
        EXPECT_EQ(p.vid.has_value(), p.pid.has_value());
    }
}

}  // namespace
}  // namespace zelkor
