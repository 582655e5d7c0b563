/*
 * Checks how a chip's security information is requested, parsed, remembered and printed. A test
 * gives the fake ROM a long or a short answer, builds a loader for some model and then looks at
 * either the parsed structure or the lines that report() collects from the log. A loader remembers
 * its answer, so tests that change the answer in a loop build a new loader on each pass.
 */
#include <gtest/gtest.h>

#include <memory>

#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

// The values have gaps on purpose: a purpose missing from the table, such as 12, must be reported
// as UNKNOWN.
constexpr KeyPurpose TEST_PURPOSES[] = {
    {0, "USER"}, {4, "XTS_AES_128_KEY"}, {9, "SECURE_BOOT_DIGEST0"}};

// A model with a key-purpose table and five key blocks (0 to 4).
inline constexpr ChipDef KEYED_DEF = [] {
    // Starts from a real model's definition, so apart from the two fields set below the loader
    // behaves like that model.
    ChipDef d = ORV20K1_DEF;
    d.KEY_PURPOSES = TEST_PURPOSES;
    d.EFUSE_MAX_KEY = 4;
    return d;
}();

class KeyedChip : public ORVLoader {
  public:
    using ORVLoader::ORVLoader;
    // The report takes its key table and last key number from here; returning a namespace-scope
    // constant keeps the reference valid.
    const ChipDef& def() const override { return KEYED_DEF; }
};

struct SecurityTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    FakeRom rom{*port};
    testing::LogCapture log_capture;

    // Clears the log first and returns a copy, so the result holds the lines of this one report
    // and is not changed by later logging.
    std::vector<std::string> report(ORVLoader& orv) {
        log_capture->lines.clear();
        get_security_info(orv);
        return log_capture->lines;
    }
};

TEST_F(SecurityTest, LongAnswerParsesEveryFieldAndFlag) {
    // The arguments are flags, chip ID, crypt count, seven key purposes and API version. Flags 0x5
    // sets bits 0 and 2, which are the two names expected in the loop below.
    rom.security_info = FakeRom::long_security_info(0x5, 5, 0x7, {1, 2, 3, 4, 5, 6, 7}, 3);
    auto orv = find_chip("orv20k1")->make(port, 115200, false);
    const SecurityInfo& info = orv->get_security_info();
    EXPECT_EQ(info.flags, 0x5u);
    EXPECT_EQ(info.flash_crypt_cnt, 7);
    EXPECT_EQ(info.key_purposes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(info.chip_id, 5u);
    EXPECT_EQ(info.api_version, 3u);
    ASSERT_EQ(info.parsed_flags.size(), 11u);
    for (const auto& [name, set] : info.parsed_flags) {
        SCOPED_TRACE(std::string(name));
        // Checks both directions: the two named flags must be set and the other nine must be
        // clear.
        EXPECT_EQ(set, name == "SECURE_BOOT_EN" || name == "SECURE_DOWNLOAD_ENABLE");
    }
    EXPECT_EQ(orv->get_chip_id(), 5u);
}

TEST_F(SecurityTest, AnswerIsReadOncePerConnectionUnlessAskedAgain) {
    rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = find_chip("orv20k1")->make(port, 115200, false);
    orv->get_security_info();
    // Served from the answer already held, so the request count stays at 1.
    orv->get_chip_id();
    EXPECT_EQ(rom.count(cmd::GET_SECURITY_INFO), 1);
    // Passing false skips the stored answer and sends the command again.
    orv->get_security_info(false);
    EXPECT_EQ(rom.count(cmd::GET_SECURITY_INFO), 2);
}

TEST_F(SecurityTest, ShortAnswerHasNoChipIdAndIsAskedForTwice) {
    rom.security_info = FakeRom::short_security_info(0x4);
    auto orv = find_chip("orv20m1")->make(port, 115200, false);
    const SecurityInfo& info = orv->get_security_info();
    // The long form is tried first and the short one after it fails, so a single call costs two
    // requests.
    EXPECT_EQ(rom.count(cmd::GET_SECURITY_INFO), 2);
    EXPECT_FALSE(info.chip_id);
    EXPECT_FALSE(info.api_version);
    EXPECT_TRUE(info.flag("SECURE_DOWNLOAD_ENABLE"));
    try {
        // Without an ID in the answer this throws, so a caller cannot mistake a missing ID for a
        // real one.
        orv->get_chip_id();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Security info command does not contain chip ID. This is expected for "
                     "ORV20-M1 which doesn't support chip ID in security info.");
    }
    // The report leaves out the lines for absent fields; it does not print them empty or fail.
    const auto lines = report(*orv);
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("Chip ID")) << line;
        EXPECT_FALSE(line.starts_with("API Version")) << line;
    }
}

TEST_F(SecurityTest, RomWithoutTheCommandRaisesUnsupportedCommand) {
    // No security_info is set, so the fake answers like a ROM that does not know the command.
    auto orv = find_chip("orv20")->make(port, 115200, false);
    try {
        get_security_info(*orv);
        // FAIL() records the failure and returns from the test. The handler below takes this one
        // error type, so any other exception also fails the test.
        FAIL();
    } catch (const UnsupportedCommandError& e) {
        EXPECT_STREQ(e.what(), "Invalid (unsupported) command 0x14");
    }
}

TEST_F(SecurityTest, ReportLinesForACommonChip) {
    rom.security_info = FakeRom::long_security_info(0x5, 5, 0x3);
    auto orv = find_chip("orv20k1")->make(port, 115200, false);
    // Encryption counts as enabled when the crypt count has an odd number of set bits; 0x3 has
    // two, so it is disabled. The secure download bit in 0x5 has no line of its own and shows only
    // in the flags.
    EXPECT_EQ(report(*orv), (std::vector<std::string>{
                                "Security Information:",
                                "=====================",
                                "Flags: 0x00000005 (0b101)",
                                "Chip ID: 5",
                                "API Version: 3",
                                "Secure Boot: Enabled",
                                "Flash Encryption: Disabled",
                                "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x3",
                            }));
}

TEST_F(SecurityTest, ReportOfEveryOptionalLine) {
    // Secure boot with aggressive revocation, keys 0 and 2 revoked, both caches off, JTAG off
    // for good, USB off, odd crypt count.
    rom.security_info = FakeRom::long_security_info(
        0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400, 9, 0x7);
    auto orv = find_chip("orv20k1")->make(port, 115200, false);
    // The flags add up to 0x7EB. Bit 0x10, between the two revocation bits, is clear, so Key1 gets
    // no line. Both JTAG bits, 0x40 and 0x80, are set, and only the permanent state is printed.
    // The count 0x7 has three set bits, so encryption is enabled. The newlines in the revocation
    // entries are part of the logged text.
    EXPECT_EQ(report(*orv), (std::vector<std::string>{
                                "Security Information:",
                                "=====================",
                                "Flags: 0x000007eb (0b11111101011)",
                                "Chip ID: 9",
                                "API Version: 3",
                                "Secure Boot: Enabled",
                                "Secure Boot Aggressive key revocation: Enabled",
                                "Secure Boot Key Revocation Status:\n",
                                "\tSecure Boot Key0 is Revoked\n",
                                "\tSecure Boot Key2 is Revoked\n",
                                "Flash Encryption: Enabled",
                                "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x7",
                                "Dcache in UART download mode: Disabled",
                                "Icache in UART download mode: Disabled",
                                "JTAG: Permanently Disabled",
                                "USB Access: Disabled",
                            }));
}

TEST_F(SecurityTest, ReportEdgeLines) {
    struct Case {
        uint32_t flags;
        const char* chip;
        std::vector<std::string> expected_subset;
    };
    // Zero flags must still print one binary digit, 0x40 alone gives the weaker JTAG line, and the
    // last model uses a different name for its crypt counter.
    const std::vector<Case> cases = {
        {0, "orv20k1", {"Flags: 0x00000000 (0b0)", "Secure Boot: Disabled"}},
        {0x40, "orv20k1", {"JTAG: Software Access Disabled"}},
        {0, "orv20", {"Flash Crypt Count (FLASH_CRYPT_CNT): 0x0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        // The fake answers the same way whatever the model, so even a chip whose ROM lacks the
        // command can have its report wording checked.
        rom.security_info = FakeRom::long_security_info(c.flags, 0);
        auto orv = find_chip(c.chip)->make(port, 115200, false);
        const auto lines = report(*orv);
        for (const auto& want : c.expected_subset)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

TEST_F(SecurityTest, KeyBlocksListedUpToTheChipsLastKey) {
    // Seven purposes are sent but the last key is number 4, so the final two values appear in the
    // summary line and get no block line.
    rom.security_info = FakeRom::long_security_info(0, 5, 0, {0, 4, 9, 12, 0, 0, 4});
    KeyedChip orv(port, 115200, false);
    const auto lines = report(orv);
    // Skips the title, the rule and the flags line, then takes the summary and the five block
    // lines, entries 3 to 8.
    const std::vector<std::string> keys(lines.begin() + 3, lines.begin() + 9);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "Key Purposes: (0, 4, 9, 12, 0, 0, 4)",
                        "  BLOCK_KEY0 - USER",
                        "  BLOCK_KEY1 - XTS_AES_128_KEY",
                        "  BLOCK_KEY2 - SECURE_BOOT_DIGEST0",
                        "  BLOCK_KEY3 - UNKNOWN",
                        "  BLOCK_KEY4 - USER",
                    }));
    // The chip ID following directly shows that no line for a sixth key block was printed.
    EXPECT_EQ(lines[9], "Chip ID: 5");
}

}  // namespace
}  // namespace zelkor
