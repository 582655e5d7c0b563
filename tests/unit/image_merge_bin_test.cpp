// merge-bin in its three formats, the bootloader patching on the way, and what it refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image_capture_log.h"
#include "image_test_util.h"
#include "util/helpers.h"
#include "util/urls.h"
#include "zelkor/ops_image.h"

namespace zelkor {
namespace {

using zelkor::testing::have_tool;
using zelkor::testing::LogCapture;
using zelkor::testing::read_file;
using zelkor::testing::run;
using zelkor::testing::TempDir;
using zelkor::testing::write_bytes;

// Builds inputs in memory or in a temporary directory, passes them to merge_bin as address and
// source pairs, and compares the resulting bytes, log lines and error texts with fixed
// expectations. Test data comes from a seeded formula, so bytes that are shifted, swapped or
// missing show up in a comparison: with seed 7 the first two bytes are 7 and 24, and the i >> 9
// term changes the repeating 256-byte run every 512 bytes. A saved bootloader image serves
// wherever patching matters, since a patch needs a real header and digest. A log capture is set up
// before the merge whose messages are checked.
Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed ^ (i * 31) ^ (i >> 9));
    return b;
}

// An ORV20 bootloader image (it lives at 0x1000) in dio mode.
Bytes bootloader() {
    image::ORV20FirmwareImage image;
    // This value ends up in byte 2 of the saved image, which is where the patching test looks for
    // it. It must differ from the value for qio (0), or a patch could not be told from no patch.
    image.flash_mode = 2;
    image.segments.emplace_back(0x3FFF0000, pattern(0x100, 1));
    return image.save().image;
}

using Pairs = std::vector<std::pair<uint32_t, ImageSource>>;

TEST(MergeBin, RawFillsGapsFromTheTargetOffset) {
    LogCapture capture;
    const Bytes boot = bootloader(), app = pattern(0x2345, 7);
    // The pairs are given in descending address order, so the merge has to sort them before it
    // lays them out.
    const auto merged = merge_bin(Pairs{{0x10000, app}, {0x1000, boot}},
                                  {.chip = "orv20", .target_offset = 0x1000});
    ASSERT_TRUE(merged);
    // The file begins at the target offset, so the app at 0x10000 lands at 0x10000 - 0x1000 =
    // 0xF000, and the total is 0xF000 + 0x2345 = 0x11345 bytes.
    ASSERT_EQ(merged->size(), 0xF000u + app.size());
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), merged->begin()));
    // The gap runs from the end of the bootloader to the app and has to read as 0xFF, like erased
    // flash.
    EXPECT_TRUE(std::all_of(merged->begin() + long(boot.size()), merged->begin() + 0xF000,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(app.begin(), app.end(), merged->begin() + 0xF000));
    // The whole log is compared, which also shows that no patching message appears when no flash
    // setting is given.
    EXPECT_EQ(capture->lines,
              std::vector<std::string>{fmt::format(
                  "Merged {:#x} bytes, ready to flash to offset 0x1000.", merged->size())});

    // Without a target offset the file starts at address 0, so the same content is preceded by
    // 0x1000 bytes of 0xFF.
    const auto from_zero = merge_bin(Pairs{{0x1000, boot}, {0x10000, app}}, {.chip = "orv20"});
    EXPECT_TRUE(std::all_of(from_zero->begin(), from_zero->begin() + 0x1000,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(merged->begin(), merged->end(), from_zero->begin() + 0x1000));
}

TEST(MergeBin, RawPadsToTheFlashSize) {
    LogCapture capture;
    TempDir tmp;
    const auto out = (tmp / "merged.bin").string();
    // With an output path the data goes to the file and the returned value is empty; without one,
    // as further down, the caller gets the bytes.
    EXPECT_FALSE(
        merge_bin(Pairs{{0x1000, bootloader()}},
                  {.chip = "orv20", .output = out, .target_offset = 0x1000, .pad_to_size = "4MB"}));
    // The padding counts from flash address 0, not from the start of the file: 4 MB is 0x400000,
    // less the target offset 0x1000 gives 0x3FF000.
    EXPECT_EQ(std::filesystem::file_size(out), 0x3FF000u);
    EXPECT_EQ(capture->lines.back(),
              "Wrote 0x3ff000 bytes to file '" + out + "', ready to flash to offset 0x1000.");
    // A size already passed adds nothing.
    const auto small =
        merge_bin(Pairs{{0x0, pattern(0x50000, 1)}}, {.chip = "orv20k1", .pad_to_size = "256KB"});
    // 256KB is 0x40000, below the 0x50000 bytes of input, so the size stays as it was and nothing
    // is cut off.
    EXPECT_EQ(small->size(), 0x50000u);
}

TEST(MergeBin, PatchesOnlyTheBootloaderAtItsOffset) {
    LogCapture capture;
    const Bytes boot = bootloader();
    // The same image is placed twice, so any difference between the two copies comes from the
    // address alone.
    const auto merged = merge_bin(Pairs{{0x1000, boot}, {0x8000, boot}},
                                  {.chip = "orv20", .flash_mode = "qio", .target_offset = 0x1000});
    EXPECT_EQ((*merged)[2], 0);           // patched at 0x1000
    // The second copy sits at 0x8000 - 0x1000 = 0x7000 in the merged data and keeps the dio value
    // 2.
    EXPECT_EQ((*merged)[0x7000 + 2], 2);  // the copy elsewhere is left alone
    EXPECT_EQ(capture->lines[0], "Flash parameters set to 0x0000.");
    // The changed header byte invalidates the digest stored in the image, so it has to be computed
    // again after the patch.
    EXPECT_EQ(capture->lines[1], "SHA digest in image updated.");
}

TEST(MergeBin, RefusesBadRequestsBeforeReadingAnything) {
    LogCapture capture;
    // This path cannot be opened. If an input were read before the options are checked, the error
    // would be about the file and not the message expected in the table.
    const ImageSource missing(std::filesystem::path("/nonexistent/input.bin"));
    // Each row breaks one rule and gives the exact text. In the chunk size row 456 is a multiple
    // of 4 but above 452, and the output directory does not exist either, so the size has to be
    // checked before the output is opened.
    const struct {
        const char* name;
        Pairs pairs;
        MergeBinOptions options;
        std::string message;
    } cases[] = {
        {"format",
         {{0, missing}},
         {.chip = "orv20", .format = "elf"},
         "Invalid format: 'elf', choose from 'raw', 'uf2', 'hex'."},
        {"uf2 without output",
         {{0, missing}},
         {.chip = "orv20", .format = "uf2"},
         "Output file must be specified with UF2 format."},
        {"hex without output",
         {{0, missing}},
         {.chip = "orv20", .format = "hex"},
         "Output file must be specified with HEX format."},
        {"chip",
         {{0, missing}},
         {.chip = "orv30"},
         "Invalid chip choice: 'orv30' (choose from orv10, orv20, orv20m1, orv20m2, orv20k1, "
         "orv20k0, orv20k2, orv20k21, orv20k3, orv20w1, orv20t1, orv20t11, orv20r1, orv20t2, "
         "orv20m3)."},
        {"no input", {}, {.chip = "orv20"}, "No input data."},
        {"uf2 chunk size",
         {{0, missing}},
         {.chip = "orv20", .output = "/nonexistent/out.uf2", .format = "uf2", .chunk_size = 456},
         "Invalid UF2 chunk size 456: it has to be a positive multiple of 4 of at most 452 with "
         "MD5."},
        {"before target",
         {{0, missing}},
         {.chip = "orv20", .target_offset = 0x1000},
         "Output data target offset is 0x1000. Input data offset 0x0 is before this."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            merge_bin(c.pairs, c.options);
            // Reached when nothing was thrown; without it a request that is wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << "merged";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Overlapping inputs would shift data in a raw file and collide in the others.
TEST(MergeBin, RejectsOverlappingInputsInEveryFormat) {
    LogCapture capture;
    TempDir tmp;
    for (const std::string format : {"raw", "uf2", "hex"}) {
        SCOPED_TRACE(format);
        const auto out = (tmp / ("out." + format)).string();
        try {
            // The first input covers 0x1000 up to, but not including, 0x2001, so it shares exactly
            // one byte with the input at 0x2000. This is the smallest possible overlap.
            merge_bin(Pairs{{0x1000, pattern(0x1001, 1)}, {0x2000, pattern(16, 2)}},
                      {.chip = "orv20k1", .output = out, .format = format});
            ADD_FAILURE() << "merged";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(),
                         "Input data at 0x1000 (ending at 0x2001) overlaps input data at 0x2000.");
        }
        // The output may be missing or may have been created empty, but no merged data may have
        // reached it.
        EXPECT_FALSE(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0);
    }
}

TEST(MergeBin, Uf2CarriesTheChipFamilyAndAbsoluteAddresses) {
    LogCapture capture;
    TempDir tmp;
    const auto app_path = tmp / "app.bin";
    write_bytes(app_path, pattern(1000, 3));
    const auto out = (tmp / "merged.uf2").string();
    // One input is a path and the other is a byte buffer, listed in descending order. The log
    // names the first by its path and the second just as bytes.
    merge_bin(Pairs{{0x10000, app_path}, {0x0, pattern(8, 4)}},
              {.chip = "orv20k1", .output = out, .format = "uf2", .chunk_size = 256});
    const Bytes uf2 = read_file(out);
    // The 8 bytes take one block and the 1000 bytes take four (3 * 256 + 232), so five blocks of
    // 512 bytes, the 0xa00 in the last log line.
    ASSERT_EQ(uf2.size(), 5u * 512);
    // In a block header the address is at byte 12, the data size at 16, the block number at 20 and
    // the family ID at 28.
    EXPECT_EQ(le32(uf2.data() + 12), 0u);
    EXPECT_EQ(le32(uf2.data() + 28), 0xD42BA06Cu);
    EXPECT_EQ(le32(uf2.data() + 512 + 12), 0x10000u);
    EXPECT_EQ(le32(uf2.data() + 512 + 16), 256u);
    EXPECT_EQ(le32(uf2.data() + 512 + 20), 0u);  // each file numbers its blocks from 0
    EXPECT_EQ(capture->lines,
              (std::vector<std::string>{"Adding bytes at 0x0...",
                                        "Adding '" + app_path.string() + "' at 0x10000...",
                                        "Wrote 0xa00 bytes to file '" + out +
                                            "', ready to be flashed with any ORV USB Bridge."}));
}

TEST(MergeBin, Uf2BlocksCarryEachChipsFamilyId) {
    // The IDs need not be unique: orv20w1 has the same one as orv20.
    const std::pair<const char*, uint32_t> families[] = {
        {"orv10", 0x7EAB61ED},   {"orv20", 0x1C5F21B0},    {"orv20m1", 0xBFDD4EEE},
        {"orv20m2", 0xC47E5767}, {"orv20k1", 0xD42BA06C},  {"orv20k0", 0x2B88D29C},
        {"orv20k2", 0x540DDF62}, {"orv20k21", 0x77D850C4}, {"orv20k3", 0xF71C0343},
        {"orv20w1", 0x1C5F21B0}, {"orv20t1", 0x332726F6},  {"orv20t11", 0xB6DD00AF},
        {"orv20r1", 0x3D308E94}, {"orv20t2", 0x9E0BAA8A},  {"orv20m3", 0x3101F7C1},
    };
    TempDir tmp;
    // The path is reused for each chip, so every merge must replace the earlier file; appending
    // would break the size check below.
    const auto out = (tmp / "merged.uf2").string();
    for (const auto& [chip, family] : families) {
        SCOPED_TRACE(chip);
        // Created anew in each round, so the warning check at the end covers one chip alone.
        LogCapture capture;
        merge_bin(Pairs{{0x20000, pattern(600, 1)}}, {.chip = chip, .output = out, .format = "uf2"});
        const Bytes uf2 = read_file(out);
        // With the default chunk of 452 bytes, 600 bytes split into 452 + 148, which makes two
        // blocks, and both must carry the family ID.
        ASSERT_EQ(uf2.size(), 1024u);
        EXPECT_EQ(le32(uf2.data() + 28), family);
        EXPECT_EQ(le32(uf2.data() + 512 + 28), family);
        EXPECT_TRUE(capture->warnings.empty());
    }
}

// Each "Adding" line comes before the messages of that file's patching.
TEST(MergeBin, Uf2NamesEachFileBeforePatchingIt) {
    LogCapture capture;
    TempDir tmp;
    const auto out = (tmp / "merged.uf2").string();
    // The bootloader is listed second but has the lower address, so its messages come first. Each
    // input fits in one block, hence 2 * 512 = 0x400 bytes.
    merge_bin(Pairs{{0x10000, pattern(16, 3)}, {0x1000, bootloader()}},
              {.chip = "orv20", .output = out, .flash_mode = "qio", .format = "uf2"});
    EXPECT_EQ(capture->lines,
              (std::vector<std::string>{"Adding bytes at 0x1000...",
                                        "Flash parameters set to 0x0000.",
                                        "SHA digest in image updated.", "Adding bytes at 0x10000...",
                                        "Wrote 0x400 bytes to file '" + out +
                                            "', ready to be flashed with any ORV USB Bridge."}));
}

// The HEX output read by two other tools must give exactly the raw merge's bytes.
TEST(MergeBin, HexOutputMatchesTheRawMergeWhenReadBySrecCatAndObjcopy) {
    LogCapture capture;
    TempDir tmp;
    const Pairs inputs = {
        {0x1000, bootloader()}, {0x8000, pattern(0xC00, 5)}, {0x10000, pattern(0x23456, 6)}};
    const Bytes raw = *merge_bin(inputs, {.chip = "orv20", .target_offset = 0x1000});
    const auto hex = (tmp / "merged.hex").string();
    merge_bin(inputs, {.chip = "orv20", .output = hex, .format = "hex", .target_offset = 0x1000});
    // The size reported here is that of the HEX text file, not of the data it encodes.
    EXPECT_EQ(capture->lines.back(),
              fmt::format("Wrote {:#x} bytes to file '{}', ready to flash to offset 0x1000.",
                          std::filesystem::file_size(hex), hex));
    // The raw merge covers 0x1000 up to 0x33456 (0x10000 + 0x23456). srec_cat needs both ends to
    // know which gaps to fill.
    const uint32_t lo = 0x1000, hi = uint32_t(lo + raw.size());
    int tools = 0;
    if (have_tool("srec_cat")) {
        ++tools;
        const auto bin = (tmp / "srec.bin").string();
        // HEX records hold absolute addresses, so the data is moved down by lo; otherwise the
        // binary would start with 0x1000 extra bytes.
        ASSERT_TRUE(run(
            fmt::format("srec_cat {} -intel -fill 0xFF {:#x} {:#x} -offset -{:#x} -o {} -binary",
                        hex, lo, hi, lo, bin)));
        EXPECT_EQ(read_file(bin), raw);
    }
    if (have_tool("objcopy")) {
        ++tools;
        const auto bin = (tmp / "objcopy.bin").string();
        // No shift is needed here, because objcopy starts a binary at the lowest address that
        // holds data.
        ASSERT_TRUE(run(fmt::format("objcopy -I ihex -O binary --gap-fill 0xFF {} {}", hex, bin)));
        EXPECT_EQ(read_file(bin), raw);
    }
    // One tool is enough for the comparison. With none the test is reported as skipped and not as
    // passed.
    if (tools == 0) GTEST_SKIP() << "neither srec_cat nor objcopy installed";
}

TEST(MergeBin, HexWithOneInputWarnsAboutPadding) {
    LogCapture capture;
    TempDir tmp;
    merge_bin(Pairs{{0x0, pattern(64, 1)}},
              {.chip = "orv20k1", .output = (tmp / "one.hex").string(), .format = "hex"});
    // Comparing the whole list also proves that the warning is given exactly once.
    EXPECT_EQ(capture->warnings,
              std::vector<std::string>{std::string("Only one input file specified, output may "
                                                   "include additional padding if input file was "
                                                   "previously merged. Please refer to the "
                                                   "documentation for more information: ") +
                                       DOCUMENTATION_URL});
}

}  // namespace
}  // namespace zelkor
