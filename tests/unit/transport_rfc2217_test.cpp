/*
 * Tests Rfc2217SerialPort over a loopback TCP connection to a small server that runs on its own
 * thread. The server feeds received bytes through a telnet state machine, records negotiations,
 * commands, data and raw bytes under one mutex, and answers at once as the test configured. Tests
 * act on the port, wait on the server's condition variable until enough has been recorded, then
 * compare copies of the records. Opening a port produces four line-setting commands first, so
 * tests that inspect commands wait for those, clear them or skip over them by index. Malformed
 * addresses are checked without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "transport/rfc2217_port.h"
#include "unit/transport_test_support.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

using namespace testing_support;
using namespace telnet;

// One COM-PORT-OPTION subnegotiation the server received: command and value.
struct ComPortCommand {
    uint8_t command;
    std::vector<uint8_t> value;
    bool operator==(const ComPortCommand&) const = default;
};

// GoogleTest prints mismatched commands through this operator; the casts to int make bytes appear
// as numbers and not as characters.
std::ostream& operator<<(std::ostream& os, const ComPortCommand& c) {
    os << "{" << int(c.command) << ":";
    for (auto b : c.value) os << " " << int(b);
    return os << "}";
}

// An RFC 2217 server written for the test: it takes one client, parses what arrives into
// negotiations, COM-PORT commands and data, and answers as configured.
class FakeServer {
public:
    struct Behaviour {
        bool negotiate = true;                // answer WILL/DO
        bool refuse_com_port = false;         // DONT COM-PORT-OPTION
        bool acknowledge = true;              // answer COM-PORT commands
        std::optional<uint32_t> baud_answer;  // answer SET-BAUDRATE with this instead
        // Sent before and after the answer to a receive-buffer purge.
        std::string before_purge_answer, after_purge_answer;
    };

    explicit FakeServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        // Started in the body, not in the initializer list: thread_ is declared before the mutex,
        // the condition variable and the records, which run() uses and which must exist first.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer() {
        // The order matters: the thread uses client_, so it is stopped and joined before the
        // descriptor is closed.
        stop_ = true;
        thread_.join();
        if (client_ >= 0) ::close(client_);
    }

    std::string url(const std::string& options = "") const {
        return "rfc2217://127.0.0.1:" + std::to_string(listener_.port()) + options;
    }
    // Sends raw bytes (telnet sequences included) to the client.
    void send_raw(const std::vector<uint8_t>& data) {
        // The client's connect can complete before the server thread has accepted, so client_ may
        // still be -1 here.
        wait_until([&] { return client_ >= 0; });
        send_all(client_, data);
    }

    // Waits (boundedly) until pred holds over the recorded state; pred runs under the lock.
    bool wait_until(const std::function<bool()>& pred, double timeout_s = 5.0) {
        // The mutex is not recursive, so pred must read the members directly; calling commands()
        // or data() from it would deadlock. On timeout the result is pred's final value, which
        // tests check with ASSERT_TRUE.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s), pred);
    }
    std::vector<ComPortCommand> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::vector<uint8_t>> negotiations() {
        std::lock_guard lock(mutex_);
        return negotiations_;
    }
    std::vector<uint8_t> data() {
        std::lock_guard lock(mutex_);
        return data_;
    }
    std::vector<uint8_t> raw() {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    bool wait_for_data(std::size_t size) {
        return wait_until([&] { return data_.size() >= size; });
    }
    bool wait_for_negotiation(const std::vector<uint8_t>& negotiation) {
        return wait_until([&] {
            return std::find(negotiations_.begin(), negotiations_.end(), negotiation) !=
                   negotiations_.end();
        });
    }
    bool wait_for_commands(std::size_t count) {
        return wait_until([&] { return commands_.size() >= count; });
    }
    // Ends the connection (the server thread then stops reading).
    void hang_up() {
        // Shuts the connection down but leaves the descriptor open, so the server thread can still
        // poll it; its read then returns 0 and run() ends. The destructor does the close.
        wait_until([&] { return client_ >= 0; });
        ::shutdown(client_, SHUT_RDWR);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        commands_.clear();
        negotiations_.clear();
        data_.clear();
        raw_.clear();
    }

private:
    void run() {
        while (!stop_ && client_ < 0) {
            int fd = listener_.accept(0.05);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                client_ = fd;
                changed_.notify_all();
            }
        }
        while (!stop_) {
            // The 20 ms limit brings the loop back to stop_ regularly, so the destructor's join
            // does not wait on a silent client.
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = ::read(client_, buf, sizeof buf);
            if (n <= 0) return;
            // The lock spans parsing and the raw copy, so a test woken by the parsed data also
            // finds the matching raw bytes. Answers are sent from within parse, with the lock
            // held.
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) parse(buf[i]);
            raw_.insert(raw_.end(), buf, buf + n);
            changed_.notify_all();
        }
    }
    // Telnet decoder fed one byte at a time; its state lives in members, so a sequence may be
    // split across reads. States: 0 plain data, 1 after IAC, 2 after a verb and waiting for its
    // option, 3 inside a subnegotiation, 4 after IAC inside one. For example, FF FF in plain data
    // goes through states 0, 1, 0 and stores a single 0xFF.
    void parse(uint8_t b) {
        switch (state_) {
            case 0:
                if (b == IAC)
                    state_ = 1;
                else
                    data_.push_back(b);
                break;
            case 1:
                if (b == IAC) {
                    data_.push_back(IAC);
                    state_ = 0;
                } else if (b == SB) {
                    sb_.clear();
                    state_ = 3;
                } else if (b >= WILL) {
                    // WILL, WONT, DO and DONT are the codes 251 to 254, and IAC (255) was taken
                    // above, so the comparison catches exactly these four.
                    verb_ = b;
                    state_ = 2;
                } else {
                    state_ = 0;
                }
                break;
            case 2:
                negotiations_.push_back({verb_, b});
                answer_negotiation(verb_, b);
                state_ = 0;
                break;
            case 3:
                if (b == IAC)
                    state_ = 4;
                else
                    sb_.push_back(b);
                break;
            case 4:
                if (b == IAC) {
                    sb_.push_back(IAC);
                    state_ = 3;
                } else {
                    state_ = 0;
                    // The size check protects sb_[1]; a command without a value is still recorded,
                    // with an empty vector.
                    if (sb_.size() >= 2 && sb_[0] == COM_PORT_OPTION) {
                        commands_.push_back({sb_[1], {sb_.begin() + 2, sb_.end()}});
                        answer_command(sb_[1], {sb_.begin() + 2, sb_.end()});
                    }
                }
                break;
        }
    }
    void answer_negotiation(uint8_t verb, uint8_t option) {
        if (!behaviour_.negotiate) return;
        // WONT and DONT get no answer, so a refusal cannot start an endless exchange.
        if (verb == WILL && option == COM_PORT_OPTION)
            send_all(client_, std::vector<uint8_t>{
                                  IAC, uint8_t(behaviour_.refuse_com_port ? DONT : DO), option});
        else if (verb == WILL)
            send_all(client_, std::vector<uint8_t>{IAC, DO, option});
        else if (verb == DO)
            send_all(client_, std::vector<uint8_t>{IAC, WILL, option});
    }
    void answer_command(uint8_t command, std::vector<uint8_t> value) {
        if (!behaviour_.acknowledge) return;
        if (command == SET_BAUDRATE && behaviour_.baud_answer) {
            uint32_t b = *behaviour_.baud_answer;
            // The rate travels as four bytes, high byte first: 115200 = 0x0001C200 becomes 00 01
            // C2 00.
            value = {uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
        }
        // True for a purge that includes the receive side; a transmit-only purge gets a plain
        // answer.
        bool purge_rx = command == PURGE_DATA && !value.empty() && value[0] != PURGE_TX;
        if (purge_rx) send_all(client_, behaviour_.before_purge_answer);
        std::vector<uint8_t> answer{IAC, SB, COM_PORT_OPTION, uint8_t(command + SERVER_OFFSET)};
        for (uint8_t b : value) {
            answer.push_back(b);
            if (b == IAC) answer.push_back(IAC);
        }
        answer.insert(answer.end(), {IAC, SE});
        send_all(client_, answer);
        if (purge_rx) send_all(client_, behaviour_.after_purge_answer);
    }

    Behaviour behaviour_;
    TcpListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int client_ = -1;
    int state_ = 0;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sb_;
    std::vector<ComPortCommand> commands_;
    std::vector<std::vector<uint8_t>> negotiations_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> raw_;
};

class Rfc2217Port : public ::testing::Test {
protected:
    void open(FakeServer::Behaviour behaviour = {}, const std::string& options = "") {
        server_ = std::make_unique<FakeServer>(std::move(behaviour));
        port_ = std::make_unique<Rfc2217SerialPort>(server_->url(options), 115200);
        port_->open();
    }
    // Members are destroyed in reverse order, so the port goes while its server still runs.
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<Rfc2217SerialPort> port_;
};

TEST_F(Rfc2217Port, OpeningNegotiatesAndSetsTheLine) {
    open();
    ASSERT_TRUE(server_->wait_for_commands(4));
    const std::vector<std::vector<uint8_t>> expected_negotiations{
        {WILL, BINARY}, {DO, BINARY}, {WILL, SGA}, {DO, SGA}, {WILL, COM_PORT_OPTION}};
    EXPECT_EQ(server_->negotiations(), expected_negotiations);
    const std::vector<ComPortCommand> expected{
        {SET_BAUDRATE, {0x00, 0x01, 0xC2, 0x00}},
        {SET_DATASIZE, {8}},
        {SET_PARITY, {PARITY_NONE}},
        {SET_STOPSIZE, {STOPSIZE_1}},
    };
    EXPECT_EQ(server_->commands(), expected);
    EXPECT_TRUE(port_->is_rfc2217());
    EXPECT_FALSE(port_->is_socket());
}

TEST_F(Rfc2217Port, SendsEachLineAndBufferCommand) {
    open();
    ASSERT_TRUE(server_->wait_for_commands(4));
    server_->clear();

    struct Case {
        const char* what;
        std::function<void(SerialPort&)> call;
        std::vector<ComPortCommand> expected;
    };
    const Case cases[] = {
        {"baud",
         [](SerialPort& p) { p.set_baudrate(460800); },
         {{SET_BAUDRATE, {0x00, 0x07, 0x08, 0x00}}}},
        {"dtr on", [](SerialPort& p) { p.set_dtr(true); }, {{SET_CONTROL, {CONTROL_DTR_ON}}}},
        {"dtr off", [](SerialPort& p) { p.set_dtr(false); }, {{SET_CONTROL, {CONTROL_DTR_OFF}}}},
        {"rts on", [](SerialPort& p) { p.set_rts(true); }, {{SET_CONTROL, {CONTROL_RTS_ON}}}},
        {"rts off", [](SerialPort& p) { p.set_rts(false); }, {{SET_CONTROL, {CONTROL_RTS_OFF}}}},
        {"both",
         [](SerialPort& p) { p.set_dtr_rts(false, true); },
         {{SET_CONTROL, {CONTROL_DTR_OFF}}, {SET_CONTROL, {CONTROL_RTS_ON}}}},
        {"purge rx", [](SerialPort& p) { p.reset_input_buffer(); }, {{PURGE_DATA, {PURGE_RX}}}},
        {"purge tx", [](SerialPort& p) { p.reset_output_buffer(); }, {{PURGE_DATA, {PURGE_TX}}}},
        // A value byte 0xFF is doubled inside the subnegotiation too.
        {"baud with 0xFF",
         [](SerialPort& p) { p.set_baudrate(0x0001FFFF); },
         {{SET_BAUDRATE, {0x00, 0x01, 0xFF, 0xFF}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_->clear();
        c.call(*port_);
        ASSERT_TRUE(server_->wait_for_commands(c.expected.size()));
        EXPECT_EQ(server_->commands(), c.expected);
    }
    EXPECT_EQ(port_->baudrate(), 0x0001FFFFu);
    EXPECT_FALSE(port_->dtr());
    EXPECT_TRUE(port_->rts());
}

TEST_F(Rfc2217Port, DoublesIacInDataItSends) {
    open();
    port_->write(std::vector<uint8_t>{0x01, 0xFF, 0x02, 0xFF, 0xFF});
    ASSERT_TRUE(server_->wait_for_data(5));
    EXPECT_EQ(server_->data(), (std::vector<uint8_t>{0x01, 0xFF, 0x02, 0xFF, 0xFF}));
    auto raw = server_->raw();
    const std::vector<uint8_t> on_wire{0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    // The five data bytes become eight on the wire. They are searched for because raw() also holds
    // the negotiations and commands from opening.
    EXPECT_NE(std::search(raw.begin(), raw.end(), on_wire.begin(), on_wire.end()), raw.end());
}

TEST_F(Rfc2217Port, DeliversDataWithoutTheTelnetCommandsAroundIt) {
    open();
    // Each telnet element below is cut off at the end of one TCP write, so the parser must keep
    // its state across reads.
    server_->send_raw({'A', IAC, IAC, 'B', IAC});
    server_->send_raw({241 /*NOP*/, 'C', IAC, SB, COM_PORT_OPTION, 107, 0x30});
    // The leading IAC IAC is a literal 0xFF within the subnegotiation begun above, so it neither
    // ends it nor reaches the reader; IAC SE does end it.
    server_->send_raw({IAC, IAC, IAC, SE, 'D', IAC, WILL, 1 /*ECHO*/, 'E', IAC});
    // Completes the IAC left at the end of the previous write, giving one 0xFF of data.
    server_->send_raw({IAC});
    port_->set_timeout(5.0);
    EXPECT_EQ(port_->read(6), (std::vector<uint8_t>{'A', 0xFF, 'B', 'C', 'D', 'E'}));
    EXPECT_EQ(port_->read(1), (std::vector<uint8_t>{0xFF}));
    // An option it does not want is refused.
    EXPECT_TRUE(server_->wait_for_negotiation({DONT, 1}));
}

TEST_F(Rfc2217Port, DataSentBeforeTheServerHungUpIsStillDelivered) {
    open();
    server_->send_raw({'b', 'y', IAC, IAC, 'e'});
    server_->hang_up();
    port_->set_timeout(5.0);
    // Ten bytes are asked for and the connection ends after four, so the partial data is returned
    // first and the error is left for the next read.
    EXPECT_EQ(port_->read(10), (std::vector<uint8_t>{'b', 'y', 0xFF, 'e'}));
    EXPECT_THROW(port_->read(1), SerialError);
}

TEST_F(Rfc2217Port, PurgeDropsWhatTheServerSentBeforeItsAnswer) {
    FakeServer::Behaviour b;
    b.before_purge_answer = "stale";
    b.after_purge_answer = "fresh";
    open(b);
    port_->reset_input_buffer();
    port_->set_timeout(0.3);
    // "fresh" is five bytes, so read(10) runs until the 0.3 s timeout; "stale" must be gone
    // although the server sent it ahead of the acknowledgement.
    EXPECT_EQ(text(port_->read(10)), "fresh");
}

TEST_F(Rfc2217Port, ASilentServerDoesNotHangTheClient) {
    FakeServer::Behaviour b;
    b.negotiate = false;
    b.acknowledge = false;
    double start = monotonic_seconds();
    open(b, "?timeout=0.2");
    EXPECT_DOUBLE_EQ(port_->ack_timeout(), 0.2);
    port_->set_dtr(false);
    port_->set_rts(true);
    port_->set_dtr_rts(true, false);
    port_->set_baudrate(921600);
    port_->reset_input_buffer();
    port_->reset_input_buffer();
    port_->reset_output_buffer();
    EXPECT_LT(monotonic_seconds() - start, 5.0);
    EXPECT_EQ(port_->baudrate(), 921600u);
    // The commands still went out, in order.
    ASSERT_TRUE(server_->wait_for_commands(12));
    // Indices 0 to 3 are the opening settings, 4 and 5 the single lines, 6 and 7 the pair, 8 the
    // rate; three purges bring the total to 12.
    EXPECT_EQ(server_->commands()[4], (ComPortCommand{SET_CONTROL, {CONTROL_DTR_OFF}}));
    EXPECT_EQ(server_->commands()[8], (ComPortCommand{SET_BAUDRATE, {0x00, 0x0E, 0x10, 0x00}}));
}

TEST_F(Rfc2217Port, LinesSetBeforeOpeningAreSentWithTheLineSettings) {
    // Built by hand because open() of the fixture leaves no point between construction and opening
    // at which to set the lines.
    server_ = std::make_unique<FakeServer>(FakeServer::Behaviour{});
    port_ = std::make_unique<Rfc2217SerialPort>(server_->url(), 115200);
    port_->set_dtr(false);
    port_->set_rts(false);
    port_->open();
    ASSERT_TRUE(server_->wait_for_commands(6));
    EXPECT_EQ(server_->commands()[4], (ComPortCommand{SET_CONTROL, {CONTROL_DTR_OFF}}));
    EXPECT_EQ(server_->commands()[5], (ComPortCommand{SET_CONTROL, {CONTROL_RTS_OFF}}));
}

TEST_F(Rfc2217Port, ARateTheServerCannotSetIsAnError) {
    FakeServer::Behaviour b;
    // The server reports 115200 for the opening command too; that matches the fixture's rate, so
    // open succeeds and the mismatch shows up with 1234567.
    b.baud_answer = 115200;
    open(b);
    try {
        port_->set_baudrate(1234567);
        FAIL();
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), ("The server of " + server_->url() +
                                " could not set baud rate 1234567 (its line runs at 115200)")
                                   .c_str());
    }
    EXPECT_EQ(port_->baudrate(), 115200u);
}

TEST_F(Rfc2217Port, ServerRefusingTheComPortOptionFailsTheOpen) {
    FakeServer::Behaviour b;
    b.refuse_com_port = true;
    server_ = std::make_unique<FakeServer>(b);
    Rfc2217SerialPort port(server_->url());
    EXPECT_THROW(port.open(), SerialError);
    EXPECT_FALSE(port.is_open());
}

TEST(Rfc2217SerialPort, RejectsMalformedUrls) {
    // In order: no port, no host, port 0, a port above 65535, trailing text in the port, a timeout
    // that is no number, an unknown option, an unclosed IPv6 bracket. The constructor itself must
    // throw, before open() is called.
    for (const char* url : {"rfc2217://host", "rfc2217://:4000", "rfc2217://h:0",
                            "rfc2217://h:70000", "rfc2217://h:12x", "rfc2217://h:1?timeout=abc",
                            "rfc2217://h:1?colour=red", "rfc2217://[::1"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(Rfc2217SerialPort{url}, SerialError);
    }
    EXPECT_NO_THROW(Rfc2217SerialPort{"rfc2217://[::1]:4000?timeout=0.5"});
}

}  // namespace
}  // namespace zelkor
