/*
 * Drives the command layer of ORVLoader over scripted serial ports and checks returned values,
 * written bytes and exact error texts. No chip runs beside a test, so answers must be queued on
 * the port before the call that reads them. The command tests share a fixture with a fresh port
 * and loader; the later ones build their own loader to see how a port that fails to open, refuses
 * a baud rate or sends without end is reported.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/slip.h"
#include "unit/script_port.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {
namespace {

using testing::ScriptPort;

// One framed response: direction 1, opcode, value, then data.
Bytes response(uint8_t op, uint32_t value, const Bytes& data) {
    // Callers pass the status bytes as part of data, so the length counts them. A READ_REG answer
    // with value 0x1234 and status 0, 0 is 01 0A 02 00 34 12 00 00 00 00 before framing.
    Bytes p{0x01, op};
    put_le16(p, uint16_t(data.size()));
    put_le32(p, value);
    p.insert(p.end(), data.begin(), data.end());
    return slip_encode(p);
}

struct LoaderFixture : ::testing::Test {
    // Declared before the loader, because members are initialised in order and the loader's
    // initialiser uses it.
    std::shared_ptr<ScriptPort> port = std::make_shared<ScriptPort>();
    std::unique_ptr<ORVLoader> orv = std::make_unique<ORVLoader>(port, 115200, false);
};

std::string fatal_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(LoaderFixture, CommandWritesHeaderAndData) {
    port->add(response(cmd::READ_REG, 0x1234, {0, 0}));
    orv->command(cmd::READ_REG, Bytes{1, 2, 3, 4}, 0x55);
    ASSERT_EQ(port->writes.size(), 1u);
    EXPECT_EQ(port->writes[0], slip_encode(Bytes{0x00, 0x0A, 4, 0, 0x55, 0, 0, 0, 1, 2, 3, 4}));
}

TEST_F(LoaderFixture, CheckCommandStatusRules) {
    struct Case {
        const char* name;
        Bytes data;
        std::size_t resp_data_len;
        const char* expected;  // nullptr: success
    };
    // The two status bytes are expected right after resp_data_len bytes: with 20, at offsets 20
    // and 21, and the 9, 9 behind them is ignored. If the answer is too short for that, its first
    // byte decides: C1 00 is reported as a failure code, 14 zero bytes as a short answer.
    const std::vector<Case> cases = {
        {"ok returns value", {0, 0}, 0, nullptr},
        {"rom failure", {1, 5}, 0,
         "Failed to read target memory (result was 0105: The format of the received message is "
         "invalid)"},
        {"status at resp_data_len, trailing ignored", Bytes(20, 0xAA) + Bytes{0, 0, 9, 9}, 20, nullptr},
        {"short with first byte zero", Bytes(14, 0), 20,
         "Failed to read target memory. Only got 14 byte status response."},
        {"short with failure first byte", {0xC1, 0x00}, 20,
         "Failed to read target memory (result was C100: Bad data checksum)"},
        {"empty", {}, 0, "Failed to read target memory. Only got 0 byte status response."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port->add(response(cmd::READ_REG, 0xCAFE, c.data));
        if (c.expected) {
            EXPECT_EQ(fatal_text([&] {
                          orv->check_command("read target memory", cmd::READ_REG, {}, 0,
                                             c.resp_data_len);
                      }),
                      c.expected);
        } else {
            auto r = orv->check_command("read target memory", cmd::READ_REG, {}, 0, c.resp_data_len);
            // With a data length the caller gets the data without its status bytes; otherwise the
            // value word of the header is what counts.
            if (c.resp_data_len)
                EXPECT_EQ(r.data, Bytes(c.data.begin(), c.data.begin() + c.resp_data_len));
            else
                EXPECT_EQ(r.value, 0xCAFEu);
        }
    }
}

TEST_F(LoaderFixture, SkipsLateAnswersAndShortPackets) {
    port->add(response(cmd::SYNC, 1, {0, 0}));
    port->add(slip_encode(Bytes{1, 2, 3}));                 // too short
    port->add(slip_encode(Bytes{0, 0x0A, 0, 0, 0, 0, 0, 0}));  // wrong direction
    port->add(response(cmd::FLASH_BEGIN, 2, {0, 5}));         // late answer, not a rejection
    port->add(response(cmd::READ_REG, 42, {0, 0}));
    EXPECT_EQ(orv->check_command("read", cmd::READ_REG).value, 42u);
}

TEST_F(LoaderFixture, RejectionRaisesUnsupportedCommand) {
    // A status of 1, 5 is taken as a refusal even under another opcode, whereas 0, 0 or 0, 5 there
    // is skipped as a late answer.
    port->add(response(cmd::SYNC, 0, {1, 5}));
    EXPECT_THROW(orv->command(cmd::GET_SECURITY_INFO), UnsupportedCommandError);
    EXPECT_EQ(port->input_resets, 1);
    orv->secure_download_mode = true;
    port->add(response(cmd::SYNC, 0, {1, 5}));
    try {
        orv->command(cmd::GET_SECURITY_INFO);
        FAIL();
    } catch (const UnsupportedCommandError& e) {
        EXPECT_STREQ(e.what(), "This command (0x14) is not supported in Secure Download Mode");
    }
}

TEST_F(LoaderFixture, GivesUpAfterHundredNonMatchingPackets) {
    // Status 0, 0 under a foreign opcode is neither a match nor a refusal, so the command reads on
    // to its limit of 100 packets. One more is queued to show that it stops there.
    for (int i = 0; i < 101; ++i) port->add(response(cmd::SYNC, 0, {0, 0}));
    EXPECT_EQ(fatal_text([&] { orv->command(cmd::READ_REG); }), "Response doesn't match request.");
    EXPECT_EQ(port->chunks.size(), 1u);  // the 101st was never read
}

TEST_F(LoaderFixture, TimeoutCappedAndRestored) {
    port->set_timeout(0.5);
    // Forgets the setting just made, so the list holds only what the command does: the requested
    // 500 seconds cut to 240, then the former 0.5 put back.
    port->timeouts_set.clear();
    port->add(response(cmd::READ_REG, 0, {0, 0}));
    orv->command(cmd::READ_REG, {}, 0, true, 500.0);
    ASSERT_EQ(port->timeouts_set.size(), 2u);
    EXPECT_DOUBLE_EQ(*port->timeouts_set[0], 240.0);
    EXPECT_DOUBLE_EQ(*port->timeouts_set[1], 0.5);
    // Restored after a failure too.
    port->timeouts_set.clear();
    EXPECT_THROW(orv->command(cmd::READ_REG, {}, 0, true, 1.0), FatalError);
    EXPECT_DOUBLE_EQ(*port->timeout(), 0.5);
}

TEST_F(LoaderFixture, SyncDetectsStubOnlyWhenAllAnswersAreZero) {
    for (int i = 0; i < 8; ++i) port->add(response(cmd::SYNC, 0, {0, 0}));
    orv->sync();
    EXPECT_TRUE(orv->sync_stub_detected);
    // One non-zero value, in the sixth answer, is enough to clear the flag. The first sync left it
    // true, so this also shows that a later sync decides anew.
    for (int i = 0; i < 8; ++i) port->add(response(cmd::SYNC, i == 5 ? 0x20120707 : 0, {0, 0}));
    orv->sync();
    EXPECT_FALSE(orv->sync_stub_detected);
    Bytes sent(port->writes.back());
    // Two frame delimiters, eight header bytes and 36 bytes of payload. The sum holds only because
    // none of those bytes needs SLIP escaping, which would turn one into two.
    EXPECT_EQ(sent.size(), 2u + 8 + 36);
}

TEST_F(LoaderFixture, FlushInputReplacesFinishedReader) {
    EXPECT_EQ(fatal_text([&] { orv->read(); }), "No serial data received.");
    // The first failure ends the packet reader, and a second read reports the ended reader instead
    // of waiting for data.
    EXPECT_NE(fatal_text([&] { orv->read(); }).find("No more data to read"), std::string::npos);
    orv->flush_input();
    port->add(slip_encode(Bytes{9}));
    EXPECT_EQ(orv->read(), Bytes{9});
}

TEST(LoaderOpen, UnopenablePortGivesHint) {
    try {
        ORVLoader orv(std::string("/dev/does-not-exist"), 115200, false);
        FAIL();
    } catch (const FatalError& e) {
        const std::string text = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the system's own error text in the brackets stays unchecked.
        EXPECT_EQ(text.rfind("Could not open /dev/does-not-exist, the port is busy or doesn't "
                             "exist.\n(",
                             0),
                  0u);
        EXPECT_NE(text.find(")\n\nHint: Check if the port is correct and ORV connected\n"),
                  std::string::npos);
    }
}

// A port whose opening fails with a given error text.
class RefusingPort : public testing::ScriptPort {
public:
    explicit RefusingPort(std::string text) : text_(std::move(text)) {}
    void open() override { throw SerialError(text_); }

private:
    std::string text_;
};

TEST(LoaderOpen, HintFollowsTheFirstMatchingErrorText) {
    struct Case {
        const char* error_text;
        const char* hint;  // empty: no hint part
    };
    // Letter case does not matter, and the error number is compared whole: "ERRNO 2" gets the
    // hint, "[Errno 22]" gets none although it begins the same way.
    const std::vector<Case> cases = {
        {"[Errno 2] could not open port x: No such file or directory",
         "Check if the port is correct and ORV connected"},
        {"FileNotFoundError: gone", "Check if the port is correct and ORV connected"},
        {"ERRNO 2", "Check if the port is correct and ORV connected"},
        {"Access is denied.", "Check if the port is not used by another task"},
        {"[Errno 13] could not open port x: Permission denied",
         "Try to add user into dialout or uucp group."},
        {"[Errno 22] could not open port x: Invalid argument", ""},
        {"[Errno 16] Device or resource busy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_text);
        const std::string text = c.error_text;
        // Each case registers the same scheme name and relies on the new factory replacing the
        // last. The text is captured by copy, as the factory outlives this pass of the loop.
        register_port_scheme("refuse", [text](const std::string&) {
            return std::make_unique<RefusingPort>(text);
        });
        try {
            ORVLoader orv(std::string("refuse://x"), 115200, false);
            FAIL();
        } catch (const FatalError& e) {
            std::string expected = "Could not open refuse://x, the port is busy or doesn't "
                                   "exist.\n(" + text + ")\n";
            if (*c.hint) expected += std::string("\nHint: ") + c.hint + "\n";
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

TEST(LoaderOpen, RefusedBaudRateIsAFatalError) {
    struct NoFastBaud : testing::ScriptPort {
        void set_baudrate(uint32_t baud) override {
            if (baud > 115200) throw SerialError("[Errno 22] Invalid argument");
            ScriptPort::set_baudrate(baud);
        }
    };
    auto port = std::make_shared<NoFastBaud>();
    EXPECT_EQ(fatal_text([&] { ORVLoader orv(port, 3000000, false); }),
              "Failed to set baud rate 3000000. The driver may not support this rate.");
    ORVLoader ok(port, 9600, false);
    EXPECT_EQ(port->baud_, 9600u);
}

TEST(TimeoutPerMb, ScalesWithFloor) {
    EXPECT_DOUBLE_EQ(timeout_per_mb(30, 100000), 3.0);
    EXPECT_DOUBLE_EQ(timeout_per_mb(30, 4000000), 120.0);
}

TEST(Checksum, XorsFromMagic) {
    // The sum starts at 0xEF and XORs in each byte: 1, 2 and 4 fold to 7, which gives 0xE8.
    EXPECT_EQ(ORVLoader::checksum(Bytes{}), 0xEFu);
    EXPECT_EQ(ORVLoader::checksum(Bytes{0xEF}), 0x00u);
    EXPECT_EQ(ORVLoader::checksum(Bytes{1, 2, 4}), 0xEFu ^ 7u);
}

}  // namespace
}  // namespace zelkor

namespace zelkor {
namespace {

// A chip that keeps sending bytes of one frame that never ends, one byte at a time.
class DribblePort : public testing::ScriptPort {
public:
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        if (size == 0) return 0;
        // Each read delivers a byte after 20 ms, so a timeout on single reads would not expire.
        // 0xC0 opens a SLIP frame and 0x11 neither closes nor escapes, so it takes a limit on the
        // whole transfer to end it.
        sleep_seconds(0.02);
        buffer[0] = started_ ? 0x11 : 0xC0;
        started_ = true;
        return 1;
    }
    std::size_t in_waiting() override { return 0; }

private:
    bool started_ = false;
};

TEST(LoaderDeadline, EndlessFrameEndsTheCommand) {
    auto port = std::make_shared<DribblePort>();
    ORVLoader orv(port, 115200, false);
    try {
        orv.command(cmd::READ_REG, {}, 0, true, 0.1);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Packet content transfer did not finish in time", 0),
                  0u);
    }
}

}  // namespace
}  // namespace zelkor
