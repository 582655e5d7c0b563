// Simulated time: line rate, turnaround latency and NOR program/erase times; and the seeded
// fault injection. All measured on the chip's own (hand-stepped) clock.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t READ_REG = 0x0A, FLASH_BEGIN = 0x02, FLASH_DATA = 0x03;

double time_one_read(ChipHarness& h) {
    double start = h.clock->now();
    Response r = h.command(READ_REG, words({0x40001000}));
    EXPECT_EQ(r.op, READ_REG);
    return h.clock->now() - start;
}

TEST(Timing, WithoutEmulationNothingTakesTime) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    EXPECT_EQ(time_one_read(h), 0.0);
}

TEST(Timing, LineRateIsTenBitTimesPerByteBothWays) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"line-rate", "1"}}));
    // 14 bytes there (12-byte request framed) and 14 back (ROM answer with four status bytes).
    EXPECT_NEAR(time_one_read(h), 28 * 10 / 115200.0, 1e-6);
    h.command(0x0F, words({921600, 0}));
    h.chip->set_host_baud(921600);
    EXPECT_NEAR(time_one_read(h), 28 * 10 / 921600.0, 1e-6);
}

TEST(Timing, LatencyIsAddedToEveryAnswer) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"latency", "0.004"}}));
    EXPECT_NEAR(time_one_read(h), 0.004, 1e-9);
}

TEST(Timing, StubAnswersABlockBeforeWritingIt) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}, {"nor-timing", "1"}}));
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x8000, 2, 0x4000, 0, 0}))).first,
              0);
    double t0 = h.clock->now();
    h.send(block_request(FLASH_DATA, Bytes(0x4000, 0x5A), 0));
    ASSERT_TRUE(h.read_response());
    EXPECT_EQ(h.clock->now() - t0, 0.0);
    // The second answer waits for the first block: four sectors erased, 64 pages programmed.
    h.send(block_request(FLASH_DATA, Bytes(0x4000, 0x5A), 1));
    ASSERT_TRUE(h.read_response());
    EXPECT_NEAR(h.clock->now() - t0, 4 * 0.045 + 64 * 0.0007, 1e-6);
}

int answers_to_reads(const char* seed, const char* share, int count = 200) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"seed", seed}, {"drop", share}}));
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        h.send(request(READ_REG, words({0x40001000})));
        if (auto r = h.read_response(0.05); r && r->op == READ_REG) ++answered;
    }
    return answered;
}

TEST(Faults, DroppedFramesAreReproducibleFromTheSeed) {
    int a = answers_to_reads("7", "0.3"), b = answers_to_reads("7", "0.3");
    EXPECT_EQ(a, b);
    // Requests and answers are both hit: about 0.7 x 0.7 of the reads come through.
    EXPECT_GT(a, 200 * 0.35);
    EXPECT_LT(a, 200 * 0.65);
    EXPECT_NE(answers_to_reads("8", "0.3"), a);
    EXPECT_EQ(answers_to_reads("1", "0"), 200);
}

TEST(Faults, FirstFramesCanBeExempted) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"drop", "1"}, {"faults-after", "3"}}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.command(READ_REG, words({0x40001000})).op, READ_REG);
    h.send(request(READ_REG, words({0x40001000})));
    EXPECT_FALSE(h.read_response(0.1));
}

TEST(Faults, ByteFaultsStartAfterTheSameFrameInBothDirections) {
    // Every byte lost once the exempt frames have passed: the exemption counts whole frames,
    // the same way for the host's frames as for the chip's.
    for (const char* dir : {"to-chip", "to-host"}) {
        for (const char* after : {"0", "2"}) {
            SCOPED_TRACE(std::string(dir) + " after " + after);
            ChipHarness h(ChipHarness::opts(
                "orv20k1", {{"drop-bytes", "1"}, {"fault-dir", dir}, {"faults-after", after}}));
            int exempt = std::stoi(after);
            for (int i = 0; i < exempt; ++i)
                EXPECT_EQ(h.command(READ_REG, words({0x40001000})).op, READ_REG);
            h.send(request(READ_REG, words({0x40001000})));
            EXPECT_FALSE(h.read_response(0.1));
        }
    }
}

TEST(Faults, CorruptAndDelayChangeTheAnswers) {
    {
        ChipHarness h(ChipHarness::opts("orv20k1", {{"corrupt", "1"}, {"fault-dir", "to-host"}}));
        h.send(request(READ_REG, words({0x40001000})));
        auto f = h.read_frame(0.1);
        // One byte between the delimiters altered.
        Bytes clean{0x01, READ_REG, 0x04, 0x00, 0x6F, 0x50, 0x31, 0x1B, 0, 0, 0, 0};
        EXPECT_TRUE(!f || *f != clean);
    }
    {
        ChipHarness h(ChipHarness::opts("orv20k1", {{"delay", "1"}, {"delay-s", "0.25"}}));
        EXPECT_NEAR(time_one_read(h), 0.5, 1e-9);  // the request and the answer
    }
}

}  // namespace
}  // namespace zelkor::sim::test
