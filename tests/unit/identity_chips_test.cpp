/*
 * Checks how the chip loaders turn raw efuse and register words into a description, a feature
 * list, a crystal frequency and MAC addresses. The loaders talk through a recording port to a fake
 * ROM, whose register map the tests fill before asking for a value. Bit fields go in through the
 * fixture's set method, whole words directly. Loaders of one test share that map, so a test clears
 * it when fields of one chip could disturb the next.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <memory>

#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "zelkor/errors.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

// Gives an absent address the text "none", so a case table can hold expected addresses as plain
// strings and a mismatch prints readably.
std::string mac_text(const std::optional<Bytes>& mac) {
    if (!mac) return "none";
    std::vector<std::string> parts;
    for (uint8_t b : *mac) parts.push_back(fmt::format("{:02x}", b));
    return fmt::format("{}", fmt::join(parts, ":"));
}

// The port is declared before the fake ROM because members are built in order and the ROM is
// constructed from the port. Loaders made by chip() use the same port, so they read what a test
// puts in rom.regs.
struct IdentityTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    FakeRom rom{*port};
    testing::LogCapture log_capture;

    // Puts value into bits hi..lo of word n of the block at block_addr.
    void set(uint32_t block_addr, int n, int hi, int lo, uint32_t value) {
        uint32_t& word = rom.regs[block_addr + 4 * n];
        // Shifting a 32-bit one by 32 is undefined, so a full-width field gets its mask
        // separately. Bits 20..18 give (1 << 3) - 1 = 7, moved up to 0x1C0000.
        const uint32_t mask = (hi - lo == 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1)) << lo;
        // Only the field's own bits change, so several calls can build up one word; value bits
        // that do not fit the field are dropped.
        word = (word & ~mask) | ((value << lo) & mask);
    }
    std::unique_ptr<ORVLoader> chip(const char* name) {
        return find_chip(name)->make(port, 115200, false);
    }
};

// Every model with package code 0, major version 1, minor version 2 (where it has the fields),
// no embedded memories, MAC words m0 = 0x33445566 and m1 = 0xAABB1122, and a UART divider of
// 347 (a 40 MHz estimate at 115200 Bd) for the chips that estimate their crystal.
TEST_F(IdentityTest, EveryModelDescribesItselfFromItsFields) {
    struct Case {
        const char* chip;
        std::function<void(IdentityTest&, const ChipDef&)> program;
        std::string description;
        std::vector<std::string> features;
        int crystal;
        std::string base_mac, eui64, mac_ext;
    };
    const std::string MAC = "11:22:33:44:55:66";
    const std::string EUI = "11:22:33:aa:bb:44:55:66";
    // The second word's low half holds the first two address bytes and the first word the other
    // four, giving 11:22:33:44:55:66. The high half, 0xAABB, is the extension: it is reported
    // alone as MAC_EXT and sits between bytes three and four in EUI64.
    auto later_mac = [](IdentityTest& t, const ChipDef& d) {
        t.rom.regs[*d.MAC_EFUSE_REG] = 0x33445566;
        t.rom.regs[*d.MAC_EFUSE_REG + 4] = 0xAABB1122;
    };
    // The estimate is baud rate times divider: 115200 * 347 = 39,974,400 Hz, near enough to 40 MHz
    // to pass without a warning.
    auto divider = [](IdentityTest& t, const ChipDef& d) { t.rom.regs[*d.UART_CLKDIV_REG] = 347; };
    const std::vector<Case> cases = {
        {"orv10",
         [](IdentityTest& t, const ChipDef& d) {
             t.rom.regs[*d.ORV_OTP_MAC1] = 0x0000ABCD;  // prefix code 0
             t.rom.regs[*d.ORV_OTP_MAC0] = 0xEF000000;
             t.rom.regs[*d.UART_CLKDIV_REG] = 694;  // the divider counts half clocks here
         },
         "ORV10EX",
         {"Wi-Fi", "160MHz"},
         40,
         "18:fe:34:ab:cd:ef",
         "none",
         "none"},
        {"orv20",
         [](IdentityTest& t, const ChipDef& d) {
             const uint32_t b = *d.EFUSE_RD_REG_BASE;
             t.set(b, 3, 15, 15, 1);  // major 1
             t.set(b, 5, 25, 24, 2);  // minor 2
             t.rom.regs[b + 8] = 0x1122;
             t.rom.regs[b + 4] = 0x33445566;
             t.rom.regs[*d.UART_CLKDIV_REG] = 347;
         },
         "ORV20-DQ6 (revision v1.2)",
         {"Wi-Fi", "BT", "Dual Core + LP Core", "Coding Scheme None"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20m1",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 19, 18, 1);
             t.set(*d.EFUSE_BLOCK1_ADDR, 4, 6, 4, 2);
             later_mac(t, d);
         },
         "ORV20-M1 (revision v1.2)",
         {"Wi-Fi", "Single Core", "240MHz", "No Embedded Flash", "No Embedded PSRAM",
          "No calibration in BLK2 of efuse"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20m2",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 20, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 5, 25, 24, 1);
             later_mac(t, d);
         },
         "ORV20-M2 (QFN56) (revision v1.2)",
         {"Wi-Fi", "BT 5 (LE)", "Dual Core + LP Core", "240MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20k1",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 20, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 5, 25, 24, 1);
             later_mac(t, d);
         },
         "ORV20-K1 (QFN32) (revision v1.2)",
         {"Wi-Fi", "BT 5 (LE)", "Single Core", "160MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20k0",
         [&](IdentityTest& t, const ChipDef& d) {
             // The version fields share block 2 word 1 with the MAC's second word.
             t.rom.regs[*d.MAC_EFUSE_REG] = 0x33445566;
             // 0x12 in bits 23..16 gives major 1 from bit 20 and minor 2 from bit 17, while the
             // low half still supplies the address bytes 11:22.
             t.rom.regs[*d.MAC_EFUSE_REG + 4] = 0xAA121122;
             divider(t, d);
         },
         "ORV20-K0 (revision v1.2)",
         {"Wi-Fi", "BT 5 (LE)", "Single Core", "120MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20k2",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 21, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 23, 22, 1);
             later_mac(t, d);
         },
         "ORV20-K2 (QFN40) (revision v1.2)",
         {"Wi-Fi 6", "BT 5 (LE)", "IEEE802.15.4", "Single Core + LP Core", "160MHz",
          "Unknown Embedded Flash"},
         40,
         MAC,
         EUI,
         "aa:bb"},
        {"orv20k21",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 3, 0, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 5, 4, 1);
             later_mac(t, d);
         },
         "ORV20-K21 (revision v1.2)",
         {"Wi-Fi 6", "BT 5 (LE)", "Single Core", "160MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20k3",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 3, 0, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 5, 4, 1);
             later_mac(t, d);
             divider(t, d);
         },
         "ORV20-K3 (revision v1.2)",
         {"Wi-Fi 6 (dual-band)", "BT 5 (LE)", "IEEE802.15.4", "Single Core + LP Core", "240MHz"},
         40,
         MAC,
         EUI,
         "aa:bb"},
        {"orv20w1",
         [&](IdentityTest& t, const ChipDef& d) {
             later_mac(t, d);
             divider(t, d);
         },
         "ORV20-W1 (revision v0.0)",
         {"Wi-Fi 6E (tri-band, 2x2 MU-MIMO)", "BT 5.4 (LE) + Classic", "Dual Core", "500MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20t1",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 20, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 22, 21, 1);
             later_mac(t, d);
         },
         "ORV20-T1 (revision v1.2)",
         {"BT 5 (LE)", "IEEE802.15.4", "Single Core", "96MHz"},
         32,
         MAC,
         EUI,
         "aa:bb"},
        {"orv20t11",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 5, 7, 4, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 5, 9, 8, 1);
             later_mac(t, d);
         },
         "ORV20-T11 (revision v1.2)",
         {"BT 5 (LE)", "IEEE802.15.4", "Single Core", "96MHz"},
         32,
         MAC,
         EUI,
         "aa:bb"},
        {"orv20r1",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 3, 0, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 2, 5, 4, 1);
             later_mac(t, d);
         },
         "ORV20-R1 (revision v1.2)",
         {"Dual Core + LP Core", "400MHz"},
         40,
         MAC,
         "none",
         "none"},
        {"orv20t2",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 21, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 23, 22, 1);
             later_mac(t, d);
         },
         "ORV20-T2 (QFN40) (revision v1.2)",
         {"BT 5 (LE)", "IEEE802.15.4", "Dual Core", "96MHz"},
         32,
         MAC,
         EUI,
         "aa:bb"},
        {"orv20m3",
         [&](IdentityTest& t, const ChipDef& d) {
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 21, 18, 2);
             t.set(*d.EFUSE_BLOCK1_ADDR, 3, 23, 22, 1);
             later_mac(t, d);
         },
         "ORV20-M3 (revision v1.2)",
         {"Wi-Fi 6", "BT 5.4 (LE)", "IEEE802.15.4", "Dual Core + LP Core", "300MHz"},
         40,
         MAC,
         "none",
         "none"},
    };
    // A model added to ROM_LIST without a case here fails at once instead of going untested.
    ASSERT_EQ(cases.size(), ROM_LIST.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        // Words left by the previous chip could land in fields of the next one, so the map is
        // emptied before each case programs its own.
        rom.regs.clear();
        auto orv = chip(c.chip);
        // The fields are written after the loader is built, so the expected values also show that
        // they are read on request and not in the constructor.
        c.program(*this, orv->def());
        EXPECT_EQ(orv->get_chip_description(), c.description);
        EXPECT_EQ(orv->get_chip_features(), c.features);
        EXPECT_EQ(orv->get_crystal_freq(), c.crystal);
        EXPECT_EQ(mac_text(orv->read_mac("BASE_MAC")), c.base_mac);
        EXPECT_EQ(mac_text(orv->read_mac("EUI64")), c.eui64);
        EXPECT_EQ(mac_text(orv->read_mac("MAC_EXT")), c.mac_ext);
        EXPECT_EQ(mac_text(orv->read_mac("OTHER")), "none");
    }
    EXPECT_TRUE(log_capture->warnings.empty());
}

TEST_F(IdentityTest, Orv20MajorVersionFromThreeBits) {
    auto orv = chip("orv20");
    const ChipDef& d = orv->def();
    // The bits form a pattern of date, word 5, word 3 from high to low: 001 is major 1, 011 is 2
    // and 111 is 3. The patterns 010 and 100, where word 3's bit is clear but another is set, read
    // as 0.
    struct Case {
        uint32_t w3_bit15, w5_bit20, date_bit;
        uint32_t major;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 0, 2}, {1, 1, 1, 3}, {0, 1, 0, 0}, {0, 0, 1, 0}}) {
        SCOPED_TRACE(fmt::format("{}{}{}", c.date_bit, c.w5_bit20, c.w3_bit15));
        set(*d.EFUSE_RD_REG_BASE, 3, 15, 15, c.w3_bit15);
        set(*d.EFUSE_RD_REG_BASE, 5, 20, 20, c.w5_bit20);
        rom.regs[*d.APB_CTL_DATE_ADDR] = c.date_bit << 31;
        EXPECT_EQ(orv->get_major_chip_version(), c.major);
    }
}

// The raw minor is split: bit 23 of word 5 weighs 8 and the low bits, in word 3, stay 0, so the
// raw version here is 1.8. It reads as 0 while the two marker fields, block 2 word 4 and block 1
// word 3 bits 26..24, are both 1. Changing the latter to 2 brings back 1 * 100 + 8 = 108.
TEST_F(IdentityTest, Orv20m2EarliestRevisionReadsAsZero) {
    auto orv = chip("orv20m2");
    const ChipDef& d = orv->def();
    set(*d.EFUSE_BLOCK1_ADDR, 5, 23, 23, 1);  // raw minor 8
    set(*d.EFUSE_BLOCK1_ADDR, 5, 25, 24, 1);  // raw major 1
    set(*d.EFUSE_BLOCK2_ADDR, 4, 1, 0, 1);
    set(*d.EFUSE_BLOCK1_ADDR, 3, 26, 24, 1);
    EXPECT_EQ(orv->get_chip_revision(), 0u);
    set(*d.EFUSE_BLOCK1_ADDR, 3, 26, 24, 2);
    EXPECT_EQ(orv->get_chip_revision(), 108u);
}

// Bit 23 of word 2 adds 4 to the two-bit field in bits 5..4, so 4 + 1 = 5.
TEST_F(IdentityTest, Orv20r1MajorVersionHasAFourthBit) {
    auto orv = chip("orv20r1");
    set(*orv->def().EFUSE_BLOCK1_ADDR, 2, 23, 23, 1);
    set(*orv->def().EFUSE_BLOCK1_ADDR, 2, 5, 4, 1);
    EXPECT_EQ(orv->get_major_chip_version(), 5u);
}

// Capacity and vendor codes are looked up per chip: vendor code 5 is ZBIT on ORV20-K1 but BY on
// ORV20-M2, and 4MB is code 1 on the first and 2 on the second. A vendor code without a name, such
// as 7 here, leaves the brackets empty but keeps the entry.
TEST_F(IdentityTest, EmbeddedFlashEntries) {
    auto k1 = chip("orv20k1");
    set(*k1->def().EFUSE_BLOCK1_ADDR, 3, 29, 27, 1);
    set(*k1->def().EFUSE_BLOCK1_ADDR, 4, 2, 0, 7);
    EXPECT_EQ(k1->get_chip_features().back(), "Embedded Flash 4MB ()");
    set(*k1->def().EFUSE_BLOCK1_ADDR, 4, 2, 0, 5);
    EXPECT_EQ(k1->get_chip_features().back(), "Embedded Flash 4MB (ZBIT)");

    rom.regs.clear();
    auto m2 = chip("orv20m2");
    const ChipDef& d = m2->def();
    set(*d.EFUSE_BLOCK1_ADDR, 3, 29, 27, 2);
    set(*d.EFUSE_BLOCK1_ADDR, 4, 2, 0, 5);
    set(*d.EFUSE_BLOCK1_ADDR, 5, 19, 19, 1);  // PSRAM capacity 4 + 0
    set(*d.EFUSE_BLOCK1_ADDR, 4, 8, 7, 2);
    // Flash comes before PSRAM at the end of the list, so the last two entries are compared as an
    // ordered pair.
    const auto features = m2->get_chip_features();
    EXPECT_EQ(std::vector<std::string>(features.end() - 2, features.end()),
              (std::vector<std::string>{"Embedded Flash 4MB (BY)", "Embedded PSRAM 4MB (AP_1v8)"}));
}

// Bits 24..21 and 31..28 of word 3 are looked up as a pair. The codes 2 and 0 have the name suffix
// F4; 0 and 3 have none, which gives the Unknown prefix. The revision is appended either way.
TEST_F(IdentityTest, Orv20m1DescriptionKeysOnBothCapacities) {
    auto m1 = chip("orv20m1");
    const uint32_t b1 = *m1->def().EFUSE_BLOCK1_ADDR;
    set(b1, 3, 24, 21, 2);
    EXPECT_EQ(m1->get_chip_description(), "ORV20-M1F4 (revision v0.0)");
    set(b1, 3, 24, 21, 0);
    set(b1, 3, 31, 28, 3);
    EXPECT_EQ(m1->get_chip_description(), "Unknown ORV20-M1 (revision v0.0)");
}

// The estimate is snapped to 26, 40 or 48 MHz. Divider 343 gives 39.51, close enough to stay
// silent; 321 gives 36.98, still snapped to 40 but about 3 MHz off, so a warning is logged; 395
// gives 45.50 and snaps up to 48.
TEST_F(IdentityTest, CrystalEstimateIsNormalised) {
    auto k0 = chip("orv20k0");
    const uint32_t reg = *k0->def().UART_CLKDIV_REG;
    struct Case {
        uint32_t divider;
        int mhz;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {347, 40, nullptr},
        {226, 26, nullptr},
        {343, 40, nullptr},  // 39.51
        {321, 40,
         "Detected crystal freq 36.98 MHz is quite different to normalized freq 40 MHz. "
         "Unsupported crystal in use?"},
        {395, 48,
         "Detected crystal freq 45.50 MHz is quite different to normalized freq 48 MHz. "
         "Unsupported crystal in use?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.divider);
        // Captured warnings pile up, so without this the 395 case would also see the one from 321.
        log_capture->warnings.clear();
        rom.regs[reg] = c.divider | 0xFFF00000;  // bits above the divider mask are ignored
        EXPECT_EQ(k0->get_crystal_freq(), c.mhz);
        EXPECT_EQ(log_capture->warnings,
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

TEST_F(IdentityTest, Orv10MacPrefixAndChipId) {
    auto orv = chip("orv10");
    const ChipDef& d = orv->def();
    rom.regs[*d.ORV_OTP_MAC0] = 0x12000000;
    rom.regs[*d.ORV_OTP_MAC1] = 0x00013456;
    // Code 1 above the low half of ORV_OTP_MAC1 picks the prefix ac:d0:74. That low half adds
    // 34:56, and the top byte of ORV_OTP_MAC0 adds 12.
    EXPECT_EQ(mac_text(orv->read_mac()), "ac:d0:74:34:56:12");
    // The ID is the low 24 bits of ORV_OTP_MAC1 shifted up by 8, with the same top byte below:
    // 0x013456 and 0x12 make 0x01345612.
    EXPECT_EQ(orv->chip_id(), 0x01345612u);
    rom.regs[*d.ORV_OTP_MAC3] = 0x00A1B2C3;
    // A non-zero ORV_OTP_MAC3 supplies the first three bytes itself, and the prefix code is not
    // used.
    EXPECT_EQ(mac_text(orv->read_mac()), "a1:b2:c3:34:56:12");
    // Back to zero, or the unknown code 2 below would not be looked up.
    rom.regs[*d.ORV_OTP_MAC3] = 0;
    rom.regs[*d.ORV_OTP_MAC1] = 0x00020000;
    try {
        orv->read_mac();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Unknown OUI");
    }
}

TEST_F(IdentityTest, Orv10EmbeddedFlashVariant) {
    auto orv = chip("orv10");
    const ChipDef& d = orv->def();
    rom.regs[*d.ORV_OTP_MAC0] = 1u << 4;  // bit 4: embedded flash, size code 1
    EXPECT_TRUE(orv->get_chip_description().starts_with("ORV11"));
    EXPECT_EQ(orv->get_chip_features(),
              (std::vector<std::string>{"Wi-Fi", "160MHz", "Embedded Flash"}));
    // The size comes from the four OTP words joined into one 128-bit number, ORV_OTP_MAC0 lowest.
    // The cast is applied before the shift because a plain int cannot be shifted by 121. A bit
    // combination that stands for no size gives -1.
    EXPECT_EQ(ORV10ROM::_get_flash_size((unsigned __int128)1 << 4), 1);
    EXPECT_EQ(ORV10ROM::_get_flash_size((unsigned __int128)1 << 121), 2);
    EXPECT_EQ(ORV10ROM::_get_flash_size((unsigned __int128)1 << 121 | (unsigned __int128)1 << 122),
              4);
    EXPECT_EQ(ORV10ROM::_get_flash_size((unsigned __int128)1 << 123 | 1u << 4), -1);
    // Bit 4 with a size code of -1 is still the embedded-flash variant.
    rom.regs[*d.ORV_OTP_MAC3] = 1u << 27;
    // Bit 27 of ORV_OTP_MAC3 is bit 96 + 27 = 123 of the joined number, so this is the -1 case
    // from above, and the description carries no size suffix.
    EXPECT_EQ(orv->get_chip_description(), "ORV11");
}

TEST_F(IdentityTest, ChipIdOnlyOnOrv10) {
    try {
        chip("orv20k1")->chip_id();
        FAIL();
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Function chip_id is not supported by ORV20-K1.");
    }
}

}  // namespace
}  // namespace zelkor
