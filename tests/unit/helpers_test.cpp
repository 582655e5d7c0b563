/*
 * Pins down the exact results of the size parser, the padding and number helpers, and the string
 * cleaner. Each test calls its helpers directly with no shared state, so the tests can run in any
 * order. Where many inputs share one check, they sit in a table and SCOPED_TRACE names the entry
 * that failed.
 */
#include "util/helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "zelkor/errors.h"

namespace zelkor {
namespace {

TEST(FlashSizeBytes, AcceptsMegabytesAndKilobytesOnly) {
    EXPECT_EQ(flash_size_bytes("4MB"), 4u * 1048576);
    EXPECT_EQ(flash_size_bytes("256KB"), 256u * 1024);
    for (const char* bad : {"4mb", "MB", "4 MB", "-1MB", "4GB", "", "0x10MB", "4MB-c1"}) {
        SCOPED_TRACE(bad);
        try {
            flash_size_bytes(bad);
            // FAIL returns from the test, so the first bad string that gets accepted ends the
            // loop.
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown size ") + bad);
        }
    }
}

TEST(PadTo, PadsToTheNextMultipleWithTheGivenByte) {
    EXPECT_EQ(pad_to(Bytes{1, 2, 3}, 4), (Bytes{1, 2, 3, 0xFF}));
    EXPECT_EQ(pad_to(Bytes{1, 2, 3, 4}, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(pad_to(Bytes{1}, 3, 0x00), (Bytes{1, 0, 0}));
    EXPECT_EQ(pad_to(Bytes{}, 16), Bytes{});
    // No alignment asked for: nothing to do, and no division by zero.
    EXPECT_EQ(pad_to(Bytes{1, 2}, 0), (Bytes{1, 2}));
}

TEST(SmallHelpers, RoundingShiftsHexAndReverseLookup) {
    EXPECT_EQ(div_roundup(0, 4), 0u);
    EXPECT_EQ(div_roundup(9, 4), 3u);
    EXPECT_EQ(div_roundup(8, 4), 2u);
    // The shift is the position of the lowest set bit: 0xF00 starts at bit 8.
    EXPECT_EQ(mask_to_shift(0x00000F00), 8);
    EXPECT_EQ(mask_to_shift(0x80000000), 31);
    EXPECT_EQ(hexify(Bytes{0x0A, 0xBC}), "0ABC");
    EXPECT_EQ(hexify(Bytes{0x0A, 0xBC}, false), "0abc");
    // Two keys share code 0: the first in table order wins.
    const std::array<std::pair<const char*, int>, 3> freqs{{{"80m", 0}, {"40m", 0}, {"20m", 2}}};
    EXPECT_EQ(std::string(*get_key_from_value(freqs, 0)), "80m");
    EXPECT_FALSE(get_key_from_value(freqs, 7).has_value());
}

TEST(SanitizeString, DropsNulsAndReplacesBrokenUtf8) {
    // A string_view built from a literal stops at the first NUL, so inputs holding one are spelled
    // out as Bytes instead.
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char* name;
        Bytes input;
        std::string expected;
    };
    // 0xE2 0x82 is the valid start of a three-byte character, so both bytes become one U+FFFD;
    // 0xC0 and 0xFF can never start one, so each gets its own.
    const std::vector<Case> cases = {
        {"plain", bytes("app-v1"), "app-v1"},
        {"every NUL removed", Bytes{'a', 0, 'b', 0, 0}, "ab"},
        {"multi-byte kept", bytes("caf\xC3\xA9"), "caf\xC3\xA9"},
        {"stray continuation byte", Bytes{'a', 0x80, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"cut-short sequence is one replacement", Bytes{'a', 0xE2, 0x82}, "a\xEF\xBF\xBD"},
        {"interrupted sequence", Bytes{0xE2, 0x82, 'x'}, "\xEF\xBF\xBDx"},
        {"overlong form", Bytes{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"erased flash", Bytes{0xFF, 0xFF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_string(c.input), c.expected);
    }
}

}  // namespace
}  // namespace zelkor
