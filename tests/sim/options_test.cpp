// The options, as sim:// URLs and as values, and what they change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

TEST(SimUrl, ParsesChipAndKeys) {
    SimOptions o = parse_sim_url(
        "sim://ORV20-K2?flash-size=8MB&mac=12:34:56:78:9a:bc&secure-boot"
        "&rev=1.3&drop=0.25&latency=0.001");
    EXPECT_EQ(o.chip, "orv20k2");
    EXPECT_EQ(o.flash_size, 8u << 20);
    EXPECT_EQ(*o.mac, "12:34:56:78:9a:bc");
    EXPECT_TRUE(o.secure_boot);
    EXPECT_EQ(*o.major, 1u);
    EXPECT_EQ(*o.minor, 3u);
    EXPECT_DOUBLE_EQ(o.drop, 0.25);
    EXPECT_TRUE(o.emulates_timing());
    EXPECT_TRUE(o.injects_faults());
}

TEST(SimUrl, RefusesWhatItCannotUse) {
    // Some entries fail only as a combination: stub-running and secure-download are each accepted
    // alone on orv20k1, but not together.
    for (const char* url :
         {"sim://orv99", "sim://orv20k1?flash-size=3MB", "sim://orv20k1?nope=1",
          "sim://orv20k1?mac=12:34", "sim://orv20k1?drop=2", "socket://x:1",
          "sim://orv20w1?stub-running", "sim://orv20k1?stub-running&secure-download",
          "sim://orv10?rev=1.0", "sim://orv20k1?efuse=0x3:1"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(parse_sim_url(url), OptionError);
    }
    // This block checks only the message text. A parse that did not throw would pass here, but the
    // loop above already tries the same URL and reports that.
    try {
        parse_sim_url("sim://orv20k1?flash-size=3MB");
    } catch (const OptionError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid value '3MB' for option 'flash-size': a power of two between 64KB and "
                     "256MB");
    }
}

TEST(SimUrl, UsbIdsFollowThePortKind) {
    EXPECT_EQ(usb_ids(parse_sim_url("sim://orv20k1")),
              (std::pair<uint16_t, uint16_t>{0x10C4, 0xEA60}));
    EXPECT_EQ(usb_ids(parse_sim_url("sim://orv20k1?usb=usb-jtag")),
              (std::pair<uint16_t, uint16_t>{0x303A, 0x1001}));
    EXPECT_EQ(usb_ids(parse_sim_url("sim://orv20m2?usb=usb-otg")),
              (std::pair<uint16_t, uint16_t>{0x303A, 0x0009}));
    // Explicit vid and pid values decide the result without any usb key.
    EXPECT_EQ(usb_ids(parse_sim_url("sim://orv20m2?vid=0x1a86&pid=0x55d4")),
              (std::pair<uint16_t, uint16_t>{0x1A86, 0x55D4}));
}

TEST(Options, EfuseOverrideReplacesAWord) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"efuse", "0x60008850:0x00200000,0x60008854:7"}}));
    EXPECT_EQ(h.command(0x0A, words({0x60008850})).value, 0x00200000u);
    EXPECT_EQ(h.command(0x0A, words({0x60008854})).value, 7u);
}

TEST(Options, FlashFileKeepsTheContentsForTheNextChip) {
    std::string path = testing::TempDir() + "/zelkor_sim_flash_test.bin";
    // A file left by an earlier run would give the first chip old contents, so the test starts
    // without one.
    std::remove(path.c_str());
    {
        // The inner scope destroys this harness before the file is measured and opened by the
        // second chip.
        ChipHarness h(
            ChipHarness::opts("orv20k1", {{"flash-file", path.c_str()}, {"flash-size", "1MB"}}));
        h.chip->flash().program(0x1000, Bytes{1, 2, 3, 4});
    }
    // The file holds the whole 1MB image, although only four bytes were programmed.
    EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);
    {
        ChipHarness h(
            ChipHarness::opts("orv20k1", {{"flash-file", path.c_str()}, {"flash-size", "1MB"}}));
        // The fifth byte was never programmed and reads as erased flash, 0xFF.
        EXPECT_EQ(h.chip->flash().read(0x1000, 5), (Bytes{1, 2, 3, 4, 0xFF}));
    }
    std::remove(path.c_str());
}

TEST(Options, JedecIdDefaultsToTheFlashSize) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"flash-size", "16MB"}}));
    // The top byte is the capacity as a power of two: 0x18 is 24, and 2^24 bytes are 16MB.
    EXPECT_EQ(h.chip->flash().jedec_id(), 0x1840EFu);
}

}  // namespace
}  // namespace zelkor::sim::test
