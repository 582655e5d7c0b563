// Identity as the host reads it: magic value, chip ID, MAC, revision, package, crystal. The field
// positions here are transcribed separately from the chip's own tables, from the readers' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t READ_REG = 0x0A, GET_SECURITY_INFO = 0x14;

// Reads one register through the loader, as a host would. Failed checks are recorded without
// stopping the test, so the returned value is meaningful only when they pass.
uint32_t reg(ChipHarness& h, uint32_t addr) {
    Response r = h.command(READ_REG, words({addr}));
    EXPECT_EQ(r.op, READ_REG);
    EXPECT_EQ(ChipHarness::status(r).first, 0);
    return r.value;
}

// Extracts bits hi down to lo, both included: field(0x1234, 15, 8) is 0x12. The width must stay
// below 32, since shifting a 32-bit value by 32 is undefined.
uint32_t field(uint32_t word, int hi, int lo) {
    return (word >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// One model and the value that identifies it. `by_magic` tells whether `id` is compared with the
// magic register or with the chip ID in the security info answer.
struct IdCase {
    const char* chip;
    bool by_magic;
    uint32_t id;  // magic value or chip ID
};

TEST(Identity, EveryModelAnswersWithItsMagicValueOrChipId) {
    const IdCase cases[] = {
        {"orv10", true, 0xFFF0C101}, {"orv20", true, 0x00F01D83}, {"orv20m1", true, 0x000007C6},
        {"orv20m2", false, 9},       {"orv20k1", false, 5},       {"orv20k0", false, 12},
        {"orv20k2", false, 13},      {"orv20k21", false, 20},     {"orv20k3", false, 23},
        {"orv20w1", false, 31},      {"orv20t1", false, 16},      {"orv20t11", false, 25},
        {"orv20r1", false, 18},      {"orv20t2", false, 28},      {"orv20m3", false, 32},
    };
    std::vector<uint32_t> magics;
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.chip);
        ChipHarness h(ChipHarness::opts(c.chip));
        // The magic value is read on every model, including those identified by chip ID, because
        // the check after the loop compares them with each other.
        uint32_t magic = reg(h, 0x40001000);
        magics.push_back(magic);
        if (c.by_magic) {
            EXPECT_EQ(magic, c.id);
        }
        Response info = h.command(GET_SECURITY_INFO);
        std::string name = c.chip;
        if (name == "orv10" || name == "orv20") {
            // No such command: an invalid-command answer under another opcode.
            EXPECT_NE(info.op, GET_SECURITY_INFO);
            EXPECT_EQ(ChipHarness::status(info), (std::pair<uint8_t, uint8_t>{1, 5}));
        } else if (name == "orv20m1") {
            EXPECT_EQ(info.op, GET_SECURITY_INFO);
            // This model's answer has 12 data bytes before the status, against 20 on the later
            // ones, so the status has to be looked for at another offset.
            EXPECT_EQ(ChipHarness::status(info, 12).first, 0);
            EXPECT_LT(info.data.size(), 22u);  // no chip ID, no API version
        } else {
            ASSERT_EQ(info.op, GET_SECURITY_INFO);
            ASSERT_GE(info.data.size(), 22u);
            // The chip ID is the word at byte 12. The data is 20 bytes long and the two status
            // bytes after it make 22.
            EXPECT_EQ(rd32(info.data, 12), c.id);
            EXPECT_EQ(ChipHarness::status(info, 20).first, 0);
        }
    }
    std::sort(magics.begin(), magics.end());
    // Sorting puts equal values side by side, so finding no equal neighbours proves that no two
    // models share a magic value.
    EXPECT_EQ(std::adjacent_find(magics.begin(), magics.end()), magics.end());
}

// Base MAC on the later chips: m0 at the MAC register, m1 after it.
struct MacCase {
    const char* chip;
    uint32_t mac_reg;
    // Set for models whose second MAC word also holds the two extension bytes in its upper half.
    bool eui64;
};

TEST(Identity, LaterChipsDecodeTheConfiguredMacAndEui64) {
    const MacCase cases[] = {
        {"orv20m1", 0x3F41A044, false}, {"orv20m2", 0x60007044, false},
        {"orv20k1", 0x60008844, false}, {"orv20k0", 0x60008840, false},
        {"orv20k2", 0x600B0844, true},  {"orv20k21", 0x600B4844, false},
        {"orv20k3", 0x600B4844, true},  {"orv20w1", 0xC4008044, false},
        {"orv20t1", 0x600B0844, true},  {"orv20t11", 0x600B4044, true},
        {"orv20r1", 0x5012D044, false}, {"orv20t2", 0x600B1844, true},
        {"orv20m3", 0x20715050, false},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.chip);
        // Both options are given to each model in the table; the extension is compared only where
        // the model stores it.
        ChipHarness h(
            ChipHarness::opts(c.chip, {{"mac", "12:34:56:78:9a:bc"}, {"mac-ext", "ab:cd"}}));
        uint32_t m0 = reg(h, c.mac_reg), m1 = reg(h, c.mac_reg + 4);
        // The first two MAC bytes are the low half of m1 and the other four fill m0. For this
        // address the low half of m1 is 0x1234 and m0 is 0x56789ABC.
        uint8_t mac[6] = {uint8_t(m1 >> 8),  uint8_t(m1),      uint8_t(m0 >> 24),
                          uint8_t(m0 >> 16), uint8_t(m0 >> 8), uint8_t(m0)};
        EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}));
        if (c.eui64) {
            EXPECT_EQ(field(m1, 31, 24), 0xABu);
            EXPECT_EQ(field(m1, 23, 16), 0xCDu);
        }
    }
}

TEST(Identity, Orv20AndOrv10DecodeTheirMacs) {
    {
        ChipHarness h(ChipHarness::opts("orv20", {{"mac", "12:34:56:78:9a:bc"}}));
        // The word at the higher address holds the first two bytes of the MAC, the one before it
        // the last four.
        uint32_t w2 = reg(h, 0x3FF5A008), w1 = reg(h, 0x3FF5A004);
        EXPECT_EQ(field(w2, 15, 8), 0x12u);
        EXPECT_EQ(field(w2, 7, 0), 0x34u);
        EXPECT_EQ(w1, 0x56789ABCu);
    }
    struct Orv10Case {
        const char* mac;
        uint32_t expect_w3;
    };
    // Two prefixes are stored as a small code and leave word 3 at 0. The third address has a
    // different prefix, which word 3 spells out as 0x123456.
    for (const Orv10Case& c : {Orv10Case{"18:fe:34:78:9a:bc", 0}, Orv10Case{"ac:d0:74:01:02:03", 0},
                               Orv10Case{"12:34:56:78:9a:bc", 0x123456}}) {
        SCOPED_TRACE(c.mac);
        ChipHarness h(ChipHarness::opts("orv10", {{"mac", c.mac}}));
        uint32_t w0 = reg(h, 0x3FF00050), w1 = reg(h, 0x3FF00054), w3 = reg(h, 0x3FF0005C);
        EXPECT_EQ(w3, c.expect_w3);
        uint8_t prefix[3];
        // Word 3 is tested first: when it is not 0 it holds the prefix itself. Otherwise bits 23
        // to 16 of word 1 choose between the two built-in prefixes, 0 for 18:fe:34 and 1 for
        // ac:d0:74.
        if (w3) {
            prefix[0] = uint8_t(w3 >> 16), prefix[1] = uint8_t(w3 >> 8), prefix[2] = uint8_t(w3);
        } else if (field(w1, 23, 16) == 0) {
            prefix[0] = 0x18, prefix[1] = 0xFE, prefix[2] = 0x34;
        } else {
            ASSERT_EQ(field(w1, 23, 16), 1u);
            prefix[0] = 0xAC, prefix[1] = 0xD0, prefix[2] = 0x74;
        }
        char text[32];
        // The last three bytes are spread over two words: for ...:78:9a:bc, the low half of word 1
        // is 0x789A and the top byte of word 0 is 0xBC.
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", prefix[0], prefix[1],
                      prefix[2], field(w1, 15, 8), field(w1, 7, 0), field(w0, 31, 24));
        EXPECT_EQ(std::string(text), c.mac);
        // The chip ID joins the top byte of word 0 with the low 24 bits of word 1. Its lowest byte
        // is thus the last byte of the MAC, which is the text from position 15 on.
        uint32_t chip_id = (w0 >> 24) | ((w1 & 0xFFFFFF) << 8);
        EXPECT_EQ(chip_id & 0xFF, uint32_t(std::stoul(std::string(c.mac).substr(15), nullptr, 16)));
    }
}

// Where each chip's reader finds (major, minor); a field of the form 8a+b is two reads.
struct RevisionCase {
    // `read` decodes the revision by that model's own rule and returns (major, minor). The test
    // configures `rev` as text and compares the result with the two numbers.
    const char* chip;
    const char* rev;
    unsigned major, minor;
    std::function<std::pair<unsigned, unsigned>(ChipHarness&)> read;
};

TEST(Identity, ConfiguredRevisionDecodesOnEveryModel) {
    // Address of a 32-bit word in a block: word 3 of 0x3F41A044 is at 0x3F41A050.
    auto blk = [](uint32_t base, int word) { return base + 4 * word; };
    const RevisionCase cases[] = {
        {"orv20m1", "2.9", 2, 9,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x3F41A044, 3)), w4 = reg(h, blk(0x3F41A044, 4));
             // Minor 9 needs both parts: the single bit in word 3 counts 8 and the field in word 4
             // adds 1. A minor below 8 would leave the high bit untested.
             return std::pair{field(w3, 19, 18), 8 * field(w3, 20, 20) + field(w4, 6, 4)};
         }},
        {"orv20m2", "1.10", 1, 10,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x60007044, 3)), w5 = reg(h, blk(0x60007044, 5));
             // Not the early-revision case: block version minor is not 1.
             EXPECT_NE(field(w3, 26, 24), 1u);
             // 10 = 8 x 1 + 2, with the high bit in word 5 next to the major version and the low
             // three bits in word 3.
             return std::pair{field(w5, 25, 24), 8 * field(w5, 23, 23) + field(w3, 20, 18)};
         }},
        {"orv20k1", "1.12", 1, 12,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x60008844, 3)), w5 = reg(h, blk(0x60008844, 5));
             // The same split as on orv20m2: 12 = 8 x 1 + 4.
             return std::pair{field(w5, 25, 24), 8 * field(w5, 23, 23) + field(w3, 20, 18)};
         }},
        {"orv20k0", "2.3", 2, 3,
         [&](ChipHarness& h) {
             uint32_t w1 = reg(h, blk(0x60008840, 1));
             return std::pair{field(w1, 21, 20), field(w1, 19, 16)};
         }},
        {"orv20k2", "1.5", 1, 5,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x600B0844, 3));
             return std::pair{field(w3, 23, 22), field(w3, 21, 18)};
         }},
        {"orv20k21", "3.15", 3, 15,
         [&](ChipHarness& h) {
             uint32_t w2 = reg(h, blk(0x600B4844, 2));
             // 3.15 fills both fields, two bits of major and four of minor, so a mask that is too
             // narrow would show.
             return std::pair{field(w2, 5, 4), field(w2, 3, 0)};
         }},
        {"orv20k3", "0.2", 0, 2,
         [&](ChipHarness& h) {
             uint32_t w2 = reg(h, blk(0x600B4844, 2));
             return std::pair{field(w2, 5, 4), field(w2, 3, 0)};
         }},
        {"orv20t1", "2.7", 2, 7,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x600B0844, 3));
             // The minor field has three bits here, so 7 is its largest value, and the major
             // version starts one bit lower than on orv20k2.
             return std::pair{field(w3, 22, 21), field(w3, 20, 18)};
         }},
        {"orv20t11", "1.11", 1, 11,
         [&](ChipHarness& h) {
             uint32_t w5 = reg(h, blk(0x600B4044, 5));
             return std::pair{field(w5, 9, 8), field(w5, 7, 4)};
         }},
        {"orv20r1", "5.1", 5, 1,
         [&](ChipHarness& h) {
             uint32_t w2 = reg(h, blk(0x5012D044, 2));
             // Major 5 is split as well: the separate bit 23 counts 4 and bits 5 to 4 add 1.
             return std::pair{4 * field(w2, 23, 23) + field(w2, 5, 4), field(w2, 3, 0)};
         }},
        {"orv20t2", "1.4", 1, 4,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x600B1844, 3));
             return std::pair{field(w3, 23, 22), field(w3, 21, 18)};
         }},
        {"orv20m3", "3.1", 3, 1,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, blk(0x20715050, 3));
             return std::pair{field(w3, 23, 22), field(w3, 21, 18)};
         }},
        {"orv20", "3.1", 3, 1,
         [&](ChipHarness& h) {
             uint32_t w3 = reg(h, 0x3FF5A00C), w5 = reg(h, 0x3FF5A014), apb = reg(h, 0x3FF6607C);
             // Three bits from three registers are joined into one number; the shifts bind tighter
             // than the ORs.
             unsigned bits = field(w3, 15, 15) | field(w5, 20, 20) << 1 | field(apb, 31, 31) << 2;
             // The bits fill up from the lowest: 1, 3 and 7 stand for majors 1, 2 and 3, and other
             // patterns count as 0. Revision 3.1 sets all three, so each register has to be right.
             unsigned major = bits == 1 ? 1 : bits == 3 ? 2 : bits == 7 ? 3 : 0;
             return std::pair{major, field(w5, 25, 24)};
         }},
    };
    for (const RevisionCase& c : cases) {
        SCOPED_TRACE(c.chip);
        ChipHarness h(ChipHarness::opts(c.chip, {{"rev", c.rev}}));
        EXPECT_EQ(c.read(h), (std::pair{c.major, c.minor}));
    }
}

TEST(Identity, RevisionThatDoesNotFitIsRefused) {
    SimOptions o;
    apply_option(o, "chip", "orv20k21");
    apply_option(o, "rev", "4.0");  // two bits of major version
    // Both options are applied outside the check, so the refusal has to come from validation,
    // where the model is known.
    EXPECT_THROW(validate_options(o), OptionError);
}

TEST(Identity, ValuesTheModelCannotHoldAreRefused) {
    // A wider value would be cut to the field and decode as another revision or variant.
    struct Case {
        const char *chip, *key, *value;
    } cases[] = {
        {"orv20", "rev", "1.4"},          {"orv20", "pkg", "16"},
        {"orv20k1", "flash-cap", "8"},    {"orv20k1", "flash-vendor", "8"},
        {"orv20m2", "psram-cap", "8"},    {"orv20m2", "psram-vendor", "4"},
        {"orv20m3", "pkg", "4"},          {"orv20k2", "pkg", "8"},
        {"orv10", "secure-download", ""}, {"orv20", "secure-download", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.key + "=" + c.value);
        SimOptions o;
        apply_option(o, "chip", c.chip);
        apply_option(o, c.key, c.value);
        // A value is accepted when it is set and refused when it is checked against the model, so
        // the order in which options are given does not matter here.
        EXPECT_THROW(validate_options(o), OptionError);
    }
    // The other side of the limit: 7 is the largest value three bits hold, one below the 8 refused
    // above.
    SimOptions widest;
    apply_option(widest, "chip", "orv20m2");
    apply_option(widest, "psram-cap", "7");  // 4 x the bit in word 5 + two bits in word 4
    EXPECT_NO_THROW(validate_options(widest));
}

TEST(Identity, PackageAndEmbeddedMemoryFieldsDecode) {
    {
        ChipHarness h(ChipHarness::opts("orv20m2", {{"pkg", "1"},
                                                    {"flash-cap", "2"},
                                                    {"flash-vendor", "3"},
                                                    {"psram-cap", "5"},
                                                    {"psram-vendor", "2"}}));
        // Words 3, 4 and 5 of the block at 0x60007044.
        uint32_t w3 = reg(h, 0x60007050), w4 = reg(h, 0x60007054), w5 = reg(h, 0x60007058);
        EXPECT_EQ(field(w3, 23, 21), 1u);
        EXPECT_EQ(field(w3, 29, 27), 2u);
        EXPECT_EQ(field(w4, 2, 0), 3u);
        // 5 = 4 x 1 + 1: the high bit is in word 5, the low two are in word 4. The value is chosen
        // so that both parts take part.
        EXPECT_EQ(4 * field(w5, 19, 19) + field(w4, 4, 3), 5u);
        EXPECT_EQ(field(w4, 8, 7), 2u);
    }
    {
        ChipHarness h(ChipHarness::opts("orv20m1", {{"flash-cap", "2"}, {"psram-cap", "1"}}));
        uint32_t w3 = reg(h, 0x3F41A050);
        // Two capacity codes are joined into one decimal number, with the PSRAM in the hundreds: 2
        // + 100 x 1 = 102.
        EXPECT_EQ(field(w3, 24, 21) + 100 * field(w3, 31, 28), 102u);
    }
    {
        ChipHarness h(ChipHarness::opts("orv20", {{"pkg", "13"}}));
        uint32_t w3 = reg(h, 0x3FF5A00C);
        // The fourth package bit sits apart from the other three: 13 = 5 + 8 x 1.
        EXPECT_EQ(field(w3, 11, 9) + 8 * field(w3, 2, 2), 13u);
    }
    {
        ChipHarness h(ChipHarness::opts("orv20k0",
                                        {{"pkg", "1"}, {"flash-cap", "3"}, {"flash-vendor", "5"}}));
        // Words 1 and 7 of the block at 0x60008840.
        uint32_t w1 = reg(h, 0x60008844), w7 = reg(h, 0x6000885C);
        EXPECT_EQ(field(w1, 24, 22), 1u);
        EXPECT_EQ(field(w7, 31, 29), 3u);
        EXPECT_EQ(field(w7, 26, 24), 5u);
    }
    {
        // The embedded-flash variant with flash size code 2, from bits 4 and 122.
        ChipHarness h(
            ChipHarness::opts("orv10", {{"flash-cap", "2"}, {"mac", "12:34:56:78:9a:bc"}}));
        uint32_t w0 = reg(h, 0x3FF00050), w3 = reg(h, 0x3FF0005C);
        // Bit 122 counted over 32-bit words is bit 26 of word 3, as 3 x 32 + 26 = 122. Bits 25 and
        // 27 must stay clear, or the four flags would form another combination.
        bool a = w0 & 0x10, b = w3 & (1u << 25), c = w3 & (1u << 26), d = w3 & (1u << 27);
        EXPECT_TRUE(a && !b && c && !d);
        EXPECT_EQ(w3 & 0xFFFFFF, 0x123456u);  // the explicit prefix, since word 3 is not 0
    }
}

// The crystal the host estimates from the UART divider at the rate it synchronised at.
struct XtalCase {
    const char* chip;
    const char* xtal;
    uint32_t clkdiv_reg;
    // What the product of rate and register value must be divided by to give the crystal: 2 on
    // orv10, 1 on the other models listed.
    unsigned divider;
    unsigned expected;
};

TEST(Identity, CrystalShowsThroughTheUartDivider) {
    const XtalCase cases[] = {
        {"orv10", "26", 0x60000014, 2, 26},   {"orv20", "40", 0x3FF40014, 1, 40},
        {"orv20", "26", 0x3FF40014, 1, 26},   {"orv20k0", "26", 0x60000014, 1, 26},
        {"orv20k3", "48", 0x60000014, 1, 48}, {"orv20w1", "40", 0xC3102014, 1, 40},
    };
    for (const XtalCase& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.xtal);
        ChipHarness h(ChipHarness::opts(c.chip, {{"xtal", c.xtal}}));
        // Only the low 20 bits are used for the divider.
        uint32_t div = reg(h, c.clkdiv_reg) & 0xFFFFF;
        // The divider is a whole number, so the estimate is close but not exact: at 115200 baud,
        // 347 gives 39.97 MHz. On orv10, 451 gives 51.96, halved to 25.98.
        double estimate = 115200.0 * div / 1e6 / c.divider;
        // The limits lie between the possible crystals: above 45 means 48, above 33 means 40, and
        // the rest is 26.
        unsigned normalised = estimate > 45 ? 48 : estimate > 33 ? 40 : 26;
        EXPECT_EQ(normalised, c.expected);
        // Rounding to the nearest crystal would hide a poor divider, so the raw estimate must also
        // be within 1 MHz.
        EXPECT_LT(std::fabs(estimate - normalised), 1.0);
    }
}

TEST(Identity, Orv20CalibratedCrystalMatchesTheCrystal) {
    ChipHarness h(ChipHarness::opts("orv20", {{"xtal", "26"}}));
    // The calibration result is a 25-bit field that starts at bit 7.
    uint32_t cal = (reg(h, 0x3FF5F06C) >> 7) & 0x1FFFFFF;
    uint32_t clock8 = reg(h, 0x3FF5A010) & 0xFF;
    // The formula gives 26 MHz when cal x clock8 is 66560, since 66560 x 15625 / 40 = 26,000,000.
    // The comparison allows only floating-point rounding, so the two register values have to fit
    // each other exactly.
    EXPECT_DOUBLE_EQ(cal * 15625.0 * clock8 / 40, 26e6);
}

}  // namespace
}  // namespace zelkor::sim::test
