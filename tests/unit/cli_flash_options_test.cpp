/*
 * Checks which flash ranges check_flash_size accepts and the exact message it throws for the
 * others. Two limits are involved, a fixed one at 16MB that depends on chip and stub, and the
 * detected flash size, which the tests supply through a callback. A fake port and loader stand in
 * for hardware, with chip, stub and secure download state set directly.
 */
#include <gtest/gtest.h>

#include "cli/flash_options.h"
#include "unit/cli_test_support.h"
#include "zelkor/errors.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeChipLoader;
using testing::FakeChipPort;

TEST(CheckFlashSize, LimitsRangesTo16MbExceptOnLargeFlashStubsAndToTheDetectedSize) {
    struct Case {
        const char* chip;
        bool stub;
        uint64_t address, size;
        std::optional<std::string> detected;
        std::string error;  // empty: the range passes
    };
    // The range ends at 0xFFF000 + 0x2000 = 0x1001000, which is 0x1000 beyond 16MB (0x1000000).
    const std::string past_16mb =
        "Can't access flash regions larger than 16MB (set size 0x2000 from address 0x00fff000 "
        "goes past 16MB by 0x1000 bytes).";
    // A range may end exactly on a limit: 0x1000000 bytes from 0 pass, one more fails by 0x1. For
    // the 4MB row, 0x100000 + 0x380000 = 0x480000, which is 0x80000 past 0x400000.
    const std::vector<Case> cases = {
        {"orv20m2", true, 0xFFF000, 0x2000, "32MB", ""},
        {"orv20r1", true, 0xFFF000, 0x2000, "32MB", ""},
        {"orv20k3", true, 0xFFF000, 0x2000, "32MB", ""},
        {"orv20k21", true, 0xFFF000, 0x2000, "32MB", ""},
        {"orv20", true, 0xFFF000, 0x2000, "32MB", past_16mb},
        // Only the stub reaches past 16MB.
        {"orv20m2", false, 0xFFF000, 0x2000, "32MB", past_16mb},
        {"orv20k1", true, 0, 0x1000000, "16MB", ""},
        {"orv20k1", true, 0x100000, 0x380000, "4MB",
         "Can't access flash regions larger than detected flash size (set size 0x380000 from "
         "address 0x00100000 goes past 4MB by 0x80000 bytes)."},
        // An unknown flash ID leaves only the 16MB limit.
        {"orv20m2", true, 0, 0x2000000, std::nullopt, ""},
        {"orv20k1", true, 0, 0x1000001, std::nullopt,
         "Can't access flash regions larger than 16MB (set size 0x1000001 from address "
         "0x00000000 goes past 16MB by 0x1 bytes)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} stub={} {:#x}+{:#x}", c.chip, c.stub, c.address, c.size));
        auto port = std::make_shared<FakeChipPort>("/dev/ttyFAKE0");
        FakeChipLoader orv(port);
        orv.chip = chip_def_by_name(c.chip);
        orv.IS_STUB = c.stub;
        // Stays empty when nothing is thrown, so one comparison covers both passing and failing
        // rows.
        std::string error;
        try {
            check_flash_size(orv, c.address, c.size, [&](ORVLoader&) { return c.detected; });
        } catch (const FatalError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(CheckFlashSize, SecureDownloadModeAsksTheFlashNothing) {
    auto port = std::make_shared<FakeChipPort>("/dev/ttyFAKE0");
    FakeChipLoader orv(port);
    orv.chip = chip_def_by_name("orv20k1");
    orv.IS_STUB = true;
    orv.secure_download_mode = true;
    bool asked = false;
    const auto detect = [&](ORVLoader&) -> std::optional<std::string> {
        asked = true;
        return "1MB";
    };
    // 2MB is more than the 1MB the callback would report, so passing shows that the detected size
    // played no part.
    EXPECT_NO_THROW(check_flash_size(orv, 0, 0x200000, detect));
    EXPECT_FALSE(asked);
    // The 16MB limit needs no answer from the flash and still holds in this mode.
    EXPECT_THROW(check_flash_size(orv, 0xFFF000, 0x2000, detect), FatalError);
}

}  // namespace
}  // namespace zelkor
