// The loader's command set, spoken to in raw bytes.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

// Sends command packets to a simulated chip and checks what comes back: the opcode, the value
// word, the payload and the status pair. Each test builds its own ChipHarness from a chip name and
// options, so no chip state passes from one test to another. Some tests change the chip through
// one command and look for the effect through another, or on the harness clock, instead of relying
// on the reply alone.
constexpr uint8_t SYNC = 0x08, READ_REG = 0x0A, WRITE_REG = 0x09;

TEST(Sync, RomAnswersEightTimesWithNonZeroValue) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    auto answers = h.sync();
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& r : answers) {
        EXPECT_EQ(r.op, SYNC);
        // The value tells the two loaders apart: the ROM gives something other than 0, while the
        // running stub in the next test answers the same request with 0.
        EXPECT_NE(r.value, 0u);
        EXPECT_EQ(ChipHarness::status(r), (std::pair<uint8_t, uint8_t>{0, 0}));
    }
}

TEST(Sync, RunningStubAnswersEightTimesWithZero) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}}));
    auto answers = h.sync();
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& r : answers) EXPECT_EQ(r.value, 0u);
}

TEST(Sync, WrongPatternIsIgnored) {
    ChipHarness h(ChipHarness::opts("orv20"));
    Bytes data = sync_data();
    // One changed payload byte under a valid SYNC opcode must give silence, not an error reply.
    data[10] = 0x54;
    h.send(request(SYNC, data));
    EXPECT_FALSE(h.read_response(0.5));
}

}  // namespace
}  // namespace zelkor::sim::test

namespace zelkor::sim::test {
namespace {

const std::pair<uint8_t, uint8_t> OK{0, 0}, INVALID{1, 5};

// An unknown or refused command comes back under another opcode with status 1 and error 5.
void expect_invalid(const Response& r, uint8_t op) {
    // Any opcode other than the one sent passes, so a refusal is not tied to one particular reply
    // opcode.
    EXPECT_NE(r.op, op);
    EXPECT_EQ(ChipHarness::status(r), INVALID);
}

TEST(Commands, UnknownCommandIsRefusedWithErrorFive) {
    for (const char* stub : {"0", "1"}) {
        SCOPED_TRACE(stub);
        ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", stub}}));
        expect_invalid(h.command(0x55), 0x55);
        // NAND commands need the stub's plugin.
        expect_invalid(h.command(0xD5, words({0})), 0xD5);
        // The chip still works afterwards.
        EXPECT_EQ(h.sync().size(), 8u);
    }
}

TEST(Commands, RomsRefuseWhatTheyDoNotHave) {
    struct Case {
        const char* chip;
        uint8_t op;
        Bytes data;
    };
    // A row holds for its chip only: 0x14 is refused by orv10 and orv20 here, but orv20k1, orv20m1
    // and orv20k3 answer it in the tests below.
    const Case cases[] = {
        {"orv10", 0x10, words({0, 0, 0x400, 0})},  // compressed download
        {"orv10", 0x13, words({0, 16, 0, 0})},     // MD5
        {"orv10", 0x0F, words({460800, 0})},       // baud change
        {"orv10", 0x0E, words({0, 64})},           // slow read
        {"orv10", 0x14, {}},                       // security info
        {"orv20", 0x14, {}},
        {"orv20k1", 0xD0, {}},  // stub-only erase
        {"orv20k1", 0xD2, words({0, 16, 4096, 64})},
        {"orv20", 0xD3, {}},  // run user code: only the ORV10 stub
    };
    for (const Case& c : cases) {
        // std::to_string prints the opcode in decimal, so a failure in the 0x13 row is traced as
        // op 19.
        SCOPED_TRACE(std::string(c.chip) + " op " + std::to_string(c.op));
        ChipHarness h(ChipHarness::opts(c.chip));
        expect_invalid(h.command(c.op, c.data), c.op);
    }
}

TEST(Commands, SecureDownloadModeRefusesRegisterAndRamAccess) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"secure-download", "1"}}));
    expect_invalid(h.command(READ_REG, words({0x40001000})), READ_REG);
    expect_invalid(h.command(WRITE_REG, words({0x3FC80000, 1, 0xFFFFFFFF, 0})), WRITE_REG);
    expect_invalid(h.command(0x05, words({16, 1, 16, 0x3FC80000})), 0x05);
    expect_invalid(h.command(0x13, words({0, 16, 0, 0})), 0x13);
    Response info = h.command(0x14);
    // A refusal would come back under another opcode, so this stops the test before the payload is
    // read as security flags.
    ASSERT_EQ(info.op, 0x14);
    EXPECT_EQ(rd32(info.data, 0) & 0x4, 0x4u);  // SECURE_DOWNLOAD_ENABLE
    // Flash downloads still work.
    EXPECT_EQ(ChipHarness::status(h.command(0x02, words({0x1000, 4, 0x400, 0, 0}))), OK);
}

TEST(Commands, Orv20M1InSecureDownloadModeHasNoMagicValueToRead) {
    ChipHarness h(ChipHarness::opts("orv20m1", {{"secure-download", "1"}}));
    expect_invalid(h.command(READ_REG, words({0x40001000})), READ_REG);
    Response info = h.command(0x14);
    ASSERT_EQ(info.op, 0x14);
    // The status is looked up at 12 because the payload before it is 4 bytes of flags, 1 counter
    // byte and 7 key purposes. The orv20k3 reply below carries a further word at that offset.
    EXPECT_EQ(ChipHarness::status(info, 12), OK);
    EXPECT_EQ(rd32(info.data, 0), 0x4u);
}

TEST(Commands, SecurityInfoCarriesTheConfiguredState) {
    ChipHarness h(ChipHarness::opts("orv20k3", {{"secure-boot", "1"},
                                                {"flash-encryption", "1"},
                                                {"security-flags", "0x40"},
                                                {"key-purposes", "4,9,0,0,12,0"}}));
    Response info = h.command(0x14);
    ASSERT_GE(info.data.size(), 22u);
    // secure-boot sets bit 0 and security-flags adds 0x40, which gives 0x41.
    EXPECT_EQ(rd32(info.data, 0), 0x41u);
    EXPECT_EQ(info.data[4], 1);  // odd counter: flash encryption on
    // Only six purposes were configured; the seventh slot reads 0.
    EXPECT_EQ(Bytes(info.data.begin() + 5, info.data.begin() + 12), (Bytes{4, 9, 0, 0, 12, 0, 0}));
    EXPECT_EQ(rd32(info.data, 12), 23u);
    // The same state in the eFuses the host reads: counter, secure boot, purposes (5 bits).
    auto reg = [&](uint32_t a) { return h.command(READ_REG, words({a})).value; };
    EXPECT_EQ((reg(0x600B4834) >> 16) & 7, 1u);
    EXPECT_EQ((reg(0x600B4838) >> 25) & 1, 1u);
    // Purposes 0 and 1 fill bits 22 to 31 of this word. Purpose 4, the 12 in the list, is at bits
    // 10 to 14 of the next word, above the ten bits that purposes 2 and 3 take.
    EXPECT_EQ((reg(0x600B4834) >> 22) & 0x1F, 4u);
    EXPECT_EQ((reg(0x600B4834) >> 27) & 0x1F, 9u);
    EXPECT_EQ((reg(0x600B4838) >> 10) & 0x1F, 12u);
}

TEST(Commands, WriteRegAppliesMaskAndWaitsTheDelays) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    constexpr uint32_t ADDR = 0x3FC90000;  // RAM
    ASSERT_EQ(ChipHarness::status(h.command(WRITE_REG, words({ADDR, 0x1234, 0xFFFFFFFF, 0}))), OK);
    double start = h.clock->now();
    // One command carries two entries of address, value, mask and delay in microseconds. The first
    // keeps the bits outside the mask: 0x1234 without 0x00F0 is 0x1204, and with 0x00A0 added it
    // is 0x12A4. The second has mask 0 and serves for its delay of 500000, the 0.5 s measured
    // below.
    Response r = h.command(WRITE_REG, words({ADDR, 0x00A0, 0x00F0, 0, 0x6000007C, 0, 0, 500000}));
    EXPECT_EQ(ChipHarness::status(r), OK);
    EXPECT_NEAR(h.clock->now() - start, 0.5, 0.01);
    EXPECT_EQ(h.command(READ_REG, words({ADDR})).value, 0x12A4u);
}

TEST(Commands, BaudChangeIsAnsweredAtTheOldRateThenSwitches) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    ASSERT_EQ(h.sync().size(), 8u);
    Response r = h.command(0x0F, words({460800, 0}));
    EXPECT_EQ(ChipHarness::status(r), OK);
    // Still at the old rate, the host's bytes come out garbled: no answer.
    h.send(request(SYNC, sync_data()));
    EXPECT_FALSE(h.read_response(0.3));
    // The chip has already switched, so moving the host side to the same rate is enough to get
    // answers again.
    h.chip->set_host_baud(460800);
    EXPECT_EQ(h.sync().size(), 8u);
}

TEST(Commands, Orv20K0RomAssumesAFortyMhzCrystal) {
    // On a 26 MHz board the host asks for 921600 x 40 / 26 to get 921600.
    ChipHarness h(ChipHarness::opts("orv20k0", {{"xtal", "26"}}));
    h.command(0x0F, words({1417846, 0}));
    // The ROM's rate comes out as 1417846 x 26 / 40 = 921599.9, so a small tolerance covers the
    // rounding.
    EXPECT_NEAR(double(h.chip->uart_baud()), 921600, 2);
    ChipHarness s(ChipHarness::opts("orv20k0", {{"xtal", "26"}, {"stub-running", "1"}}));
    s.command(0x0F, words({921600, 115200}));
    // The stub gets the wanted rate unscaled and must hit it exactly, although the crystal is
    // still 26 MHz.
    EXPECT_EQ(s.chip->uart_baud(), 921600u);
}

}  // namespace
}  // namespace zelkor::sim::test
