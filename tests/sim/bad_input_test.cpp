// Bad input gets the error answers a loader gives, never a crash or a silent hang.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t FLASH_BEGIN = 0x02, FLASH_DATA = 0x03, MEM_BEGIN = 0x05, MEM_DATA = 0x07,
                  READ_REG = 0x0A, FLASH_DEFL_BEGIN = 0x10, FLASH_DEFL_DATA = 0x11,
                  FLASH_DEFL_END = 0x12;
const std::pair<uint8_t, uint8_t> OK{0, 0};

// The status pairs one kind of loader gives for each kind of bad input. The ROM puts 1 in the
// first byte and the reason in the second; the stub puts its code in the first byte and leaves the
// second 0. The ROM has one answer for a block too early and a block too late, where the stub
// tells them apart.
struct LoaderKind {
    const char* stub;
    std::pair<uint8_t, uint8_t> checksum, missing, extra, past_end, format, not_active;
};
const LoaderKind ROM{"0", {1, 0x07}, {1, 0x06}, {1, 0x06}, {1, 0x08}, {1, 0x05}, {1, 0x06}};
const LoaderKind STUB{"1", {0xC1, 0}, {0xC8, 0}, {0xC9, 0}, {0xC4, 0}, {0xC0, 0}, {0xC6, 0}};

class BadInput : public ::testing::TestWithParam<LoaderKind> {
  protected:
    // The parameter's "0" or "1" goes straight into the stub-running option, so one test body
    // covers both loaders. The 1 MB flash is the limit that the range test relies on.
    BadInput()
        : h(ChipHarness::opts("orv20k1",
                              {{"stub-running", GetParam().stub}, {"flash-size", "1MB"}})) {}
    // Takes the next answer after a plain send() and checks that it carries the expected opcode.
    // With no answer it returns {0xFF, 0xFF}, which equals none of the expected pairs, so the
    // caller's comparison fails too instead of reading an empty optional.
    std::pair<uint8_t, uint8_t> status_of(uint8_t op) {
        auto r = h.read_response();
        EXPECT_TRUE(r);
        if (!r) return {0xFF, 0xFF};
        EXPECT_EQ(r->op, op);
        return ChipHarness::status(*r);
    }
    ChipHarness h;
};

TEST_P(BadInput, GarbageBetweenFramesIsIgnored) {
    h.send_raw({0x00, 0x12, 0xDB, 0xFF, 0x55});
    // In SLIP only 0xDC and 0xDD may follow the escape byte 0xDB, so 0x01 makes this frame
    // invalid.
    h.send_raw({0xC0, 0xDB, 0x01, 0xC0});  // a bad escape spoils a frame
    // 0xC0 is the SLIP frame delimiter, so this is a run of empty frames. The command after it
    // must still be parsed and answered.
    h.send_raw(Bytes(100, 0xC0));
    Response r = h.command(READ_REG, words({0x40001000}));
    EXPECT_EQ(r.op, READ_REG);
}

TEST_P(BadInput, BadChecksumIsRefused) {
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x1000, 4, 0x400, 0, 0}))), OK);
    Bytes packet = block_request(FLASH_DATA, Bytes(0x400, 0x12), 0);
    // Flips one bit of the checksum field and leaves the payload as it was, so nothing but the
    // checksum is wrong.
    packet[4] ^= 0x01;
    h.send(packet);
    EXPECT_EQ(status_of(FLASH_DATA), GetParam().checksum);
}

TEST_P(BadInput, WrongSequenceNumbersAreRefusedButARepeatIsAnsweredAgain) {
    const LoaderKind& k = GetParam();
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x1000, 4, 0x400, 0, 0}))), OK);
    // Block 1 arrives while block 0 is still expected.
    h.send(block_request(FLASH_DATA, Bytes(0x400, 0x01), 1));
    EXPECT_EQ(status_of(FLASH_DATA), k.missing);
    h.send(block_request(FLASH_DATA, Bytes(0x400, 0x01), 0));
    EXPECT_EQ(status_of(FLASH_DATA), OK);
    // The host sends a block again when its answer was lost: answered, not written twice.
    h.send(block_request(FLASH_DATA, Bytes(0x400, 0x01), 0));
    EXPECT_EQ(status_of(FLASH_DATA), OK);
    h.send(block_request(FLASH_DATA, Bytes(0x400, 0x02), 1));
    EXPECT_EQ(status_of(FLASH_DATA), OK);
    // Block 1 was the last one accepted, so block 0 is now neither the next block nor a repeat of
    // the latest, and it is refused.
    h.send(block_request(FLASH_DATA, Bytes(0x400, 0x02), 0));
    EXPECT_EQ(status_of(FLASH_DATA), k.extra);
    // 0x400 is where block 1 starts. Had the repeated block 0 been stored as a new block, its 0x01
    // would have landed here.
    EXPECT_EQ(h.chip->flash().read(0x400, 1), Bytes{0x02});
}

TEST_P(BadInput, WritesPastTheEndOfFlashAreRefused) {
    // The flash ends at 0x100000. The first request starts inside it but runs to 0xFF000 + 0x2000
    // = 0x101000; the second starts exactly at the end. Both must fail at the begin command,
    // before data is sent.
    EXPECT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x2000, 8, 0x400, 0xFF000, 0}))),
              GetParam().past_end);
    EXPECT_EQ(
        ChipHarness::status(h.command(FLASH_DEFL_BEGIN, words({0x1000, 1, 0x400, 0x100000, 0}))),
        GetParam().past_end);
}

TEST_P(BadInput, LengthFieldThatDisagreesIsAFormatError) {
    Bytes packet = request(READ_REG, words({0x40001000}));
    // The length field now claims 8 bytes, while the payload is a single 4-byte word.
    packet[2] = 8;
    h.send(packet);
    EXPECT_EQ(status_of(READ_REG), GetParam().format);
    Bytes block = block_request(MEM_DATA, Bytes(16, 0), 0);
    block[8] = 20;  // payload length in the block header
    // The block carries 16 bytes and claims 20. No MEM_BEGIN came first, yet the format error is
    // expected, so the length check has to come before the check for an open download.
    h.send(block);
    EXPECT_EQ(status_of(MEM_DATA), GetParam().format);
}

// These blocks are well formed, so the lack of a begin command is the only reason to refuse them.
TEST_P(BadInput, DataWithoutABeginIsRefused) {
    h.send(block_request(FLASH_DATA, Bytes(16, 0), 0));
    EXPECT_EQ(status_of(FLASH_DATA), GetParam().not_active);
    h.send(block_request(FLASH_DEFL_DATA, Bytes(16, 0), 0));
    EXPECT_EQ(status_of(FLASH_DEFL_DATA), GetParam().not_active);
}

TEST_P(BadInput, CorruptCompressedStreamIsReported) {
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_DEFL_BEGIN, words({0x1000, 2, 0x400, 0, 0}))),
              OK);
    // 0xA5 cannot open a zlib stream: its low four bits name the method, and they are 5 where
    // deflate is 8.
    h.send(block_request(FLASH_DEFL_DATA, Bytes(64, 0xA5), 0));
    auto first = status_of(FLASH_DEFL_DATA);
    if (std::string(GetParam().stub) == "0") {
        // The ROM inflates before it answers, so the error comes with the block that caused it.
        EXPECT_EQ(first, (std::pair<uint8_t, uint8_t>{1, 0x0B}));
    } else {
        // The stub answered the block before inflating it: the failure comes with the next one.
        EXPECT_EQ(first, OK);
        EXPECT_EQ(ChipHarness::status(h.command(FLASH_DEFL_END, words({1}))),
                  (std::pair<uint8_t, uint8_t>{0xC7, 0}));
    }
}

TEST_P(BadInput, RamDownloadOutsideRamIsRefused) {
    auto r = h.command(MEM_BEGIN, words({0x100, 1, 0x100, 0x42000000}));
    // The exact code is left open here. The valid request that follows shows that a refused begin
    // does not block the next one.
    EXPECT_NE(ChipHarness::status(r).first, 0);
    EXPECT_EQ(ChipHarness::status(h.command(MEM_BEGIN, words({0x100, 1, 0x100, 0x3FC90000}))), OK);
}

TEST_P(BadInput, RandomFramesNeverStopTheChip) {
    // The fixed seed makes each run send the same frames, so a failure can be repeated. The
    // arithmetic wraps at 32 bits by design.
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245 + 12345; };
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 8 to 71 bytes, so there is always room for the bytes set below.
        Bytes packet(8 + next() % 64);
        // The low bits of this kind of generator repeat after a short cycle, so the byte is taken
        // from higher up.
        for (auto& b : packet) b = uint8_t(next() >> 16);
        packet[0] = i % 5 ? 0 : packet[0];
        // Two frames in three get an opcode from 0x02 to 0x14, the others one from 0xD0 to 0xD3.
        // Length and checksum stay random.
        packet[1] = uint8_t(i % 3 ? 0x02 + next() % 0x13 : 0xD0 + next() % 4);
        h.send(packet);
        // Takes the answers off the line before the next frame, until 10 ms pass without one.
        while (h.read_frame(0.01)) {
        }
    }
    h.chip->set_lines(false, false);
    // Whatever state the commands left, the chip answers a sync (a stub may stream reads).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Drops what is still queued for the host, so that leftovers are not counted as sync
        // answers. A full sync gives eight.
        h.chip->purge_to_host();
        if (h.sync().size() == 8u) return;
    }
    FAIL() << "no answer to sync after random frames";
}

INSTANTIATE_TEST_SUITE_P(RomAndStub, BadInput, ::testing::Values(ROM, STUB), [](const auto& info) {
    return std::string(info.param.stub) == "1" ? "Stub" : "Rom";
});

}  // namespace
}  // namespace zelkor::sim::test

namespace zelkor::sim::test {
namespace {

TEST(Noise, RandomBytesLinesAndRatesNeverStopTheChip) {
    for (const char* chip : {"orv10", "orv20", "orv20m2", "orv20k3"}) {
        SCOPED_TRACE(chip);
        ChipHarness h(ChipHarness::opts(chip, {{"line-rate", "1"}, {"corrupt-bytes", "0.01"}}));
        uint32_t seed = 99;
        auto next = [&]() { return seed = seed * 1103515245 + 12345; };
        for (int i = 0; i < 400; ++i) {
            // Values 4 to 7 fall through to raw noise; the first four outcomes change the lines,
            // change the rate, let time pass or send a well-framed request.
            switch (next() % 8) {
                case 0:
                    h.chip->set_lines(next() & 1, next() & 1);
                    break;
                case 1:
                    h.chip->set_host_baud(next() & 1 ? 115200 : 921600);
                    break;
                case 2:
                    h.wait((next() % 100) / 1000.0);
                    break;
                case 3:
                    h.send(request(uint8_t(next()), Bytes(next() % 40, uint8_t(next()))));
                    break;
                default: {
                    Bytes noise(next() % 64);
                    for (auto& b : noise) b = uint8_t(next() >> 8);
                    h.send_raw(noise);
                }
            }
            h.read_frame(0.001);
        }
        // Back to a clean line: a reset into download mode and a sync still work.
        h.chip->set_host_baud(115200);
        h.chip->set_lines(false, true);
        h.wait(0.1);
        h.chip->set_lines(true, false);
        h.wait(0.05);
        h.chip->set_lines(false, false);
        // Takes the boot text off the line, so that the sync answers are not mixed with it.
        h.read_text(0.2);
        bool synced = false;
        for (int attempt = 0; attempt < 5 && !synced; ++attempt) {
            // As the host does before each sync: what it still had to send at the old rates
            // is dropped from its output buffer.
            h.chip->purge_from_host();
            // Seven of the eight answers are enough, because the corrupt-bytes option is still on
            // and may spoil one.
            synced = h.sync().size() >= 7;
        }
        EXPECT_TRUE(synced);
    }
}

}  // namespace
}  // namespace zelkor::sim::test

namespace zelkor::sim::test {
namespace {

TEST(Misbehaviour, WrongOpAnswersUnderTheNextOpcodeAfterTheExemptFrames) {
    // faults-after exempts one frame: the first answer comes back under 0x0A, the second under
    // 0x0B. Its status still says success, so the opcode is the only sign of the fault.
    ChipHarness h(ChipHarness::opts("orv20k1", {{"wrong-op", "1"}, {"faults-after", "1"}}));
    EXPECT_EQ(h.command(0x0A, words({0x40001000})).op, 0x0A);
    Response r = h.command(0x0A, words({0x40001000}));
    EXPECT_EQ(r.op, 0x0B);
    EXPECT_EQ(ChipHarness::status(r), (std::pair<uint8_t, uint8_t>{0, 0}));
}

TEST(Misbehaviour, FaultingProgramPrintsACrashReportAfterEveryBootFromFlash) {
    ChipHarness h(
        ChipHarness::opts("orv20k1", {{"start", "flash"}, {"app-crash", "LoadProhibited"}}));
    const std::string text = h.read_text(0.12);
    const std::string report = "Guru Meditation Error: Core 0 panic'ed (LoadProhibited).";
    const auto first = text.find(report);
    ASSERT_NE(first, std::string::npos) << text;
    // The search resumes one character past the first report, so a match means a second one,
    // printed after a restart within the 0.12 s.
    EXPECT_NE(text.find(report, first + 1), std::string::npos) << "restarts and faults again";
    EXPECT_NE(text.find("boot:0x13"), std::string::npos);
    // Strapped for download, the same chip stays in its loader.
    h.chip->set_lines(false, true);
    h.wait(0.1);
    h.chip->set_lines(true, false);
    h.wait(0.05);
    h.chip->set_lines(false, false);
    const std::string after = h.read_text(0.2);
    EXPECT_NE(after.find("waiting for download"), std::string::npos) << after;
    EXPECT_EQ(after.find("Guru"), std::string::npos) << after;
    EXPECT_EQ(h.sync().size(), 8u);
}

TEST(Misbehaviour, ChipIdOptionReplacesTheModelsOwn) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"chip-id", "999"}}));
    Response info = h.command(0x14);
    ASSERT_GE(info.data.size(), 22u);
    // The chip ID is the 32-bit word at byte 12 of the answer; 22 bytes are 20 of data and two of
    // status.
    EXPECT_EQ(rd32(info.data, 12), 999u);
}

TEST(Misbehaviour, OptionsRefuseValuesTheyCannotUse) {
    for (auto [key, value] : {std::pair{"app-crash", ""},
                              {"app-crash", "Load(1)"},
                              {"wrong-op", "2"},
                              {"chip-id", "x"},
                              {"rev", "3.5"}}) {
        SCOPED_TRACE(key);
        // A fresh object for each pair keeps one bad value from causing the next refusal. The
        // refusal may come while the option is parsed or when the whole set is validated; both
        // calls are inside the check.
        SimOptions o;
        apply_option(o, "chip", "orv20");
        EXPECT_THROW(
            {
                apply_option(o, key, value);
                validate_options(o);
            },
            OptionError);
    }
}

}  // namespace
}  // namespace zelkor::sim::test
