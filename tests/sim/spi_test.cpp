// The SPI flash controller driven register by register, as the host's command engine does it.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t READ_REG = 0x0A, WRITE_REG = 0x09;

struct Engine {
    const char* chip;
    uint32_t base;
    uint32_t usr, usr1, usr2, mosi_dlen, miso_dlen, w0;  // mosi_dlen 0: lengths live in USR1
    bool addr_msb;
};
const Engine SET_A{"orv10", 0x60000200, 0x1C, 0x20, 0x24, 0, 0, 0x40, true};
const Engine SET_B{"orv20", 0x3FF42000, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80, true};
const Engine SET_C{"orv20k1", 0x60002000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58, false};

class SpiEngine : public ::testing::TestWithParam<Engine> {
  protected:
    explicit SpiEngine(std::initializer_list<std::pair<const char*, const char*>> kv = {})
        : h(ChipHarness::opts(GetParam().chip, kv)), e(GetParam()) {}

    uint32_t rd(uint32_t a) { return h.command(READ_REG, words({a})).value; }
    void wr(uint32_t a, uint32_t v) {
        EXPECT_EQ(ChipHarness::status(h.command(WRITE_REG, words({a, v, 0xFFFFFFFF, 0}))).first, 0);
    }

    // One flash command through the user-command registers.
    uint32_t run(uint8_t cmd, Bytes data = {}, unsigned read_bits = 0, uint32_t addr = 0,
                 unsigned addr_len = 0, unsigned dummy = 0) {
        uint32_t old_usr = rd(e.base + e.usr), old_usr2 = rd(e.base + e.usr2);
        uint32_t usr = 1u << 31;
        if (read_bits) usr |= 1u << 28;
        if (!data.empty()) usr |= 1u << 27;
        if (addr_len) usr |= 1u << 30;
        if (dummy) usr |= 1u << 29;
        uint32_t usr1 = (dummy ? dummy - 1 : 0) | (addr_len ? (addr_len - 1) << 26 : 0);
        unsigned data_bits = unsigned(data.size() * 8);
        if (e.mosi_dlen) {
            if (data_bits) wr(e.base + e.mosi_dlen, data_bits - 1);
            if (read_bits) wr(e.base + e.miso_dlen, read_bits - 1);
            if (usr1) wr(e.base + e.usr1, usr1);
        } else {
            usr1 |= (read_bits ? read_bits - 1 : 0) << 8 | (data_bits ? data_bits - 1 : 0) << 17;
            wr(e.base + e.usr1, usr1);
        }
        wr(e.base + e.usr, usr);
        wr(e.base + e.usr2, 7u << 28 | cmd);
        if (addr_len) wr(e.base + 4, e.addr_msb ? addr << (32 - addr_len) : addr);
        if (data.empty()) {
            wr(e.base + e.w0, 0);
        } else {
            data.resize((data.size() + 3) / 4 * 4, 0);
            for (std::size_t i = 0; i < data.size(); i += 4)
                wr(e.base + e.w0 + uint32_t(i), rd32(data, i));
        }
        wr(e.base, 1u << 18);
        EXPECT_EQ(rd(e.base) & (1u << 18), 0u);
        uint32_t result = rd(e.base + e.w0);
        wr(e.base + e.usr, old_usr);
        wr(e.base + e.usr2, old_usr2);
        return result;
    }
    uint32_t read_status(int n) {
        const uint8_t cmds[] = {0x05, 0x35, 0x15};
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= run(cmds[i], {}, 8) << (8 * i);
        return v;
    }
    void write_status(uint32_t value, int n, bool non_volatile) {
        uint8_t enable = non_volatile ? 0x06 : 0x50;
        if (n == 2) {
            run(enable);
            run(0x01, {uint8_t(value), uint8_t(value >> 8)});
        }
        const uint8_t cmds[] = {0x01, 0x31, 0x11};
        for (int i = 0; i < n; ++i) {
            run(enable);
            run(cmds[i], {uint8_t(value)});
            value >>= 8;
        }
        run(0x04);
    }

    ChipHarness h;
    Engine e;
};

TEST_P(SpiEngine, ReadsTheJedecId) {
    // 4 MB default: capacity code 0x16, memory type 0x40, manufacturer 0xEF.
    EXPECT_EQ(run(0x9F, {}, 24), 0x1640EFu);
}

TEST_P(SpiEngine, ReadsTheSfdpSignatureAndTable) {
    EXPECT_EQ(run(0x5A, {}, 32, 0, 24, 8), 0x50444653u);
    // The parameter header points at the basic table.
    EXPECT_EQ(run(0x5A, {}, 8, 0x0C, 24, 8), 0x30u);
    // Without the dummy cycles the bits come out shifted by a byte.
    EXPECT_NE(run(0x5A, {}, 32, 0, 24, 0), 0x50444653u);
}

TEST_P(SpiEngine, StatusWritesFollowTheEnableRules) {
    EXPECT_EQ(read_status(2), 0u);
    // Without an enable nothing changes.
    run(0x31, {0x02});
    EXPECT_EQ(read_status(2), 0u);
    write_status(0x0200, 2, false);
    EXPECT_EQ(read_status(3), 0x0200u);
    // Volatile bits are lost with a flash reset; non-volatile ones stay.
    run(0x66);
    run(0x99);
    EXPECT_EQ(read_status(2), 0u);
    write_status(0x0200, 2, true);
    run(0x66);
    run(0x99);
    EXPECT_EQ(read_status(2), 0x0200u);
}

TEST_P(SpiEngine, DeepPowerDownSilencesTheFlashUntilReleased) {
    run(0xB9);
    EXPECT_EQ(run(0x9F, {}, 24), 0xFFFFFFu & 0xFFFFFFu);
    run(0xAB);
    EXPECT_EQ(run(0x9F, {}, 24), 0x1640EFu);
}

INSTANTIATE_TEST_SUITE_P(OffsetSets, SpiEngine, ::testing::Values(SET_A, SET_B, SET_C),
                         [](const auto& info) { return std::string(info.param.chip); });

TEST(SpiFlash, OneStatusByteFlashAnswersFfForTheOthers) {
    ChipHarness h(
        ChipHarness::opts("orv20k1", {{"flash-status-bytes", "1"}, {"flash-id", "0x00861F"}}));
    auto& flash = h.chip->flash();
    EXPECT_EQ(flash.transact(0x35, std::nullopt, 0, {}, 0, 8), Bytes{0xFF});
    EXPECT_EQ(flash.transact(0x9F, std::nullopt, 0, {}, 0, 24), (Bytes{0x1F, 0x86, 0x00}));
}

}  // namespace
}  // namespace zelkor::sim::test
