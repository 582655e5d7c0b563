// The loader's command set, spoken to in raw bytes.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t SYNC = 0x08, READ_REG = 0x0A, WRITE_REG = 0x09;

TEST(Sync, RomAnswersEightTimesWithNonZeroValue) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    auto answers = h.sync();
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& r : answers) {
        EXPECT_EQ(r.op, SYNC);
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
    data[10] = 0x54;
    h.send(request(SYNC, data));
    EXPECT_FALSE(h.read_response(0.5));
}

}  // namespace
}  // namespace zelkor::sim::test
