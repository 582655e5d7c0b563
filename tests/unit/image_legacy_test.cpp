// The oldest chip's formats: version 1 (two files), version 2 (embedded flash part, CRC) and
// version 3 (one image, ORV20's constants).
#include <gtest/gtest.h>
#include <zlib.h>

#include "image_capture_log.h"
#include "image_layout_check.h"
#include "image_test_util.h"
#include "util/helpers.h"
#include "zelkor/image.h"

namespace zelkor::image {
namespace {

using zelkor::testing::walk_image;

// The step of 5 is odd, so values repeat only after 256 bytes. The buffers here are shorter than
// that, which makes each byte in one distinct and a shift or loss visible.
Bytes filled(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 5);
    return b;
}

// Builds the same three segments for whichever image class is asked for. The flash-resident one at
// 0x40210000 sits in the middle, so taking it out must leave the segments on both sides in order.
template <class Image>
Image with_segments() {
    Image image;
    image.entrypoint = 0x40100004;
    image.flash_mode = 2;
    image.flash_size_freq = 0x40;
    image.segments.emplace_back(0x40100000, filled(0x40, 1));
    image.segments.emplace_back(0x40210000, filled(0x30, 2));
    image.segments.emplace_back(0x3FFE8000, filled(0x14, 3));
    return image;
}

TEST(Orv10Crc32, IsTheStandardCrcAdjusted) {
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(::crc32(0, abc.data(), 3), 0x352441C2u);
    // The standard CRC of "abc" has bit 31 clear and comes out one higher. With bit 31 set, as in
    // the last case, the value is inverted instead: 0xA505DF1B becomes 0x5AFA20E4. Empty input has
    // CRC 0 and so gives 1.
    EXPECT_EQ(orv10_crc32(abc), 0x352441C3u);
    EXPECT_EQ(orv10_crc32({}), 1u);
    const Bytes high = {0x01};  // standard CRC-32 0xA505DF1B has bit 31 set
    EXPECT_EQ(orv10_crc32(high), 0xA505DF1Bu ^ 0xFFFFFFFFu);
}

TEST(Orv10V1Image, WritesTheFlashPartToItsOwnFile) {
    zelkor::testing::TempDir tmp;
    auto image = with_segments<ORV10ROMFirmwareImage>();
    const std::string prefix = (tmp / "app-").string();
    image.save(prefix);
    // The file name suffix is the segment's offset in the flash window: 0x40210000 - 0x40200000 is
    // 0x10000. The main image goes to offset 0.
    const Bytes flash = zelkor::testing::read_file(prefix + "0x10000.bin");
    const Bytes main = zelkor::testing::read_file(prefix + "0x00000.bin");
    // The flash part is written raw, with no header or checksum around it.
    EXPECT_EQ(flash, filled(0x30, 2));
    // The count byte is 2 although the image holds three segments, because the flash-resident one
    // lives in the other file. The last four bytes are the entry point, low byte first.
    EXPECT_EQ(Bytes(main.begin(), main.begin() + 8),
              (Bytes{0xE9, 2, 2, 0x40, 0x04, 0, 0x10, 0x40}));
    const auto w = walk_image(main, 8, false);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.segments.size(), 2u);
    EXPECT_EQ(w.segments[0].addr, 0x40100000u);
    EXPECT_EQ(w.segments[1].addr, 0x3FFE8000u);
    EXPECT_EQ(w.stored_checksum, w.computed_checksum);
    // Nothing follows the checksum. Headers and data end at 8 + 72 + 28 = 108, the checksum goes
    // to 108 | 15 = 111, and the file is 112 bytes long.
    EXPECT_EQ(w.checksum_offset + 1, main.size());

    // Read back: version 1, checksum valid.
    auto back = LoadFirmwareImage("orv10", main);
    EXPECT_EQ(back->version, 1);
    EXPECT_EQ(back->class_name(), "ORV10ROMFirmwareImage");
    EXPECT_EQ(back->checksum, back->calculate_checksum());

    ORV10ROMFirmwareImage ram_only;
    ram_only.segments.emplace_back(0x40100000, filled(8, 1));
    ram_only.save((tmp / "ram-").string());
    EXPECT_TRUE(std::filesystem::exists(tmp / "ram-0x00000.bin"));
    // Two files from the first save plus one from this save: without a flash-resident segment no
    // second file is created, not even an empty one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 3);
    EXPECT_FALSE(ram_only.save().flash_part);
    // For version 1 the default name is a prefix, to which save() adds the offset and ".bin".
    EXPECT_EQ(ram_only.default_output_name("fw.elf"), "fw.elf-");
}

TEST(Orv10V1Image, TwoFlashResidentSegmentsAreRefused) {
    auto image = with_segments<ORV10ROMFirmwareImage>();
    // Also lies in the flash window, and version 1 has room for one such segment only.
    image.segments.emplace_back(0x40220000, filled(4, 9));
    try {
        image.save();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Found 2 segments that could be irom0. Bad ELF file?");
    }
}

TEST(Orv10V1Image, WarnsAboutSuspiciousSegmentsWhenReading) {
    zelkor::testing::LogCapture capture;
    ORV10ROMFirmwareImage image;
    image.segments.emplace_back(0x40100000, filled(8, 1));
    image.segments.emplace_back(0x50000000, filled(8, 1));
    LoadFirmwareImage("orv10", image.save().image);
    // Comparing the whole list also proves that the segment at 0x40100000 gives no warning and
    // that saving adds none.
    EXPECT_EQ(capture->warnings,
              std::vector<std::string>{"Suspicious segment 0x50000000, length 8"});
}

TEST(Orv10V2Image, EmbedsTheFlashPartPaddedTo16AndEndsWithTheCrc) {
    ORV10V2FirmwareImage image;
    image.flash_mode = 3;
    image.flash_size_freq = 0x20;
    image.entrypoint = 0x40100000;
    // An address that is not page aligned, to show the rounding in the default name: offset
    // 0x11234 becomes 0x11000.
    image.segments.emplace_back(0x40211234, filled(20, 1));
    image.segments.emplace_back(0x40100000, filled(0x10, 2));
    const Bytes out = image.save().image;
    // The 4 in the count position is fixed and does not count segments; the real count is in the
    // second header, which is 1 here.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0xEA, 4, 3, 0x20, 0, 0, 0x10, 0x40}));
    // The embedded part is stored with address 0, not 0x40211234, and its length field holds the
    // padded size: 20 bytes become 32.
    EXPECT_EQ(le32(out.data() + 8), 0u);
    EXPECT_EQ(le32(out.data() + 12), 32u);
    Bytes flash_part = filled(20, 1);
    flash_part.resize(32, 0);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 48), flash_part);
    EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 56),
              (Bytes{0xE9, 1, 3, 0x20, 0, 0, 0x10, 0x40}));
    // The CRC covers everything before its own four bytes, including the checksum byte, so it has
    // to be computed last.
    EXPECT_EQ(le32(out.data() + out.size() - 4), orv10_crc32(ByteView(out).first(out.size() - 4)));
    // The checksum covers the normal segments only, at a position counted from the file start.
    const std::size_t checksum_at = (56 + 8 + 0x10) | 15;
    // The second header ends at 56, and 56 + 8 + 16 is 80, so the checksum is at 95. With the four
    // CRC bytes the file has 100 bytes.
    EXPECT_EQ(out.size(), checksum_at + 1 + 4);
    uint8_t c = 0xEF;
    for (uint8_t b : filled(0x10, 2)) c ^= b;
    EXPECT_EQ(out[checksum_at], c);
    EXPECT_EQ(image.default_output_name("fw.elf"), "fw-0x11000.bin");

    auto back = LoadFirmwareImage("orv10", out);
    EXPECT_EQ(back->version, 2);
    ASSERT_EQ(back->segments.size(), 2u);
    EXPECT_EQ(back->segments[0].addr, 0u);
    // The reader has to keep the embedded part out of the sum, otherwise calculate_checksum()
    // would not match the stored byte.
    EXPECT_FALSE(back->segments[0].include_in_checksum);
    EXPECT_EQ(back->checksum, back->calculate_checksum());
    EXPECT_EQ(back->flash_mode, 3);
}

TEST(Orv10V2Image, HeadersThatDisagreeWarnAndTheSecondWins) {
    zelkor::testing::LogCapture capture;
    ORV10V2FirmwareImage image;
    image.flash_mode = 2;
    image.segments.emplace_back(0x40210000, filled(16, 1));
    Bytes out = image.save().image;
    // Changes only the first header. The second one follows the 16 bytes of flash data and still
    // holds mode 2, which is the value that must survive.
    out[2] = 0;  // first header says qio
    out[1] = 5;
    auto back = LoadFirmwareImage("orv10", out);
    EXPECT_EQ(back->flash_mode, 2);
    EXPECT_EQ(capture->warnings,
              (std::vector<std::string>{
                  "V2 header has unexpected \"segment\" count 5 (usually 4)",
                  "Flash mode value in first header (0x00) disagrees with second (0x02). Using "
                  "second value."}));
}

TEST(Orv10V2Image, WithoutAFlashResidentSegmentIsNotWritten) {
    ORV10V2FirmwareImage image;
    image.segments.emplace_back(0x40100000, filled(16, 1));
    // The name can be asked for without a flash-resident segment and falls back to offset 0; only
    // saving is refused.
    EXPECT_EQ(image.default_output_name("dir/fw.elf"), "dir/fw-0x00000.bin");
    try {
        image.save();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "A version 2 image needs a segment in the flash instruction window "
                     "(0x40200000-0x40300000); the ELF file has none.");
    }
}

TEST(Orv10V3Image, PlacesEverySegmentWithoutExtendedHeader) {
    ORV10V3FirmwareImage image;
    image.flash_size_freq = 0x20;  // ORV20's 4MB code
    image.segments.push_back(ELFSection(".flash.rodata", 0x40280000, filled(100, 1)));
    image.segments.push_back(ELFSection(".irom0.text", 0x40210000, filled(0x40, 2)));
    // A segment without data must disappear from the output, which is why the header counts three
    // of the four.
    image.segments.push_back(ELFSection(".empty", 0x40290000, {}));
    image.segments.push_back(ELFSection(".data", 0x3FFE8000, filled(0x10, 3)));
    const Bytes out = image.save().image;
    const auto w = walk_image(out, 8);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.segments.size(), 3u);
    EXPECT_EQ(w.count, 3);
    // Flash segments are written in address order, not in the order they were added.
    EXPECT_EQ(w.segments[0].addr, 0x40210000u);
    EXPECT_EQ(w.segments[1].addr, 0x40280000u);
    // The .flash.rodata segment loses its first 8 bytes, as many as a segment header takes up,
    // while its address stays the same: 100 - 8 = 92.
    EXPECT_EQ(w.segments[1].data.size(), 92u);
    const Bytes rodata = filled(100, 1);
    EXPECT_EQ(w.segments[1].data, Bytes(rodata.begin() + 8, rodata.end()));
    EXPECT_EQ(w.segments[2].addr, 0x3FFE8000u);
    EXPECT_EQ(w.stored_checksum, w.computed_checksum);
    EXPECT_TRUE(w.digest_valid);
    EXPECT_EQ(out.size(), w.checksum_offset + 1 + 32);

    zelkor::testing::LogCapture capture;  // version 1 reading warns about flash addresses
    auto back = LoadFirmwareImage("ORV10", out);
    // A version 3 file starts like a version 1 file, so it loads as version 1. The upper-case chip
    // name is accepted as well.
    EXPECT_EQ(back->version, 1);
    EXPECT_EQ(back->class_name(), "ORV10ROMFirmwareImage");
    EXPECT_EQ(image.default_output_name("fw.elf"), "fw.bin");
}

TEST(Orv10V3Image, ASegmentAtTheWindowStartIsARamSegment) {
    ORV10V3FirmwareImage image;
    image.append_digest = false;
    image.segments.emplace_back(0x40200000, filled(8, 1));
    // Gives 0x40210004, the only one of the three treated as flash. It is written first, followed
    // by the RAM segments sorted by address, so 0x40200000 ends up last.
    image.segments.emplace_back(0x40200004 + 0x10000, filled(8, 2));
    image.segments.emplace_back(0x3FFE8000, filled(8, 3));
    const auto w = walk_image(image.save().image, 8, false);
    ASSERT_TRUE(w.ok);
    std::vector<uint32_t> order;
    for (const auto& s : w.segments) order.push_back(s.addr);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x40210004, 0x3FFE8000, 0x40200000}));
}

TEST(Orv10V3Image, FlashSegmentsInOnePageAreRefused) {
    ORV10V3FirmwareImage image;
    // Both addresses lie in the 64 KiB page from 0x40210000 to 0x4021FFFF.
    image.segments.emplace_back(0x40210000, filled(4, 1));
    image.segments.emplace_back(0x40218000, filled(4, 1));
    EXPECT_THROW(image.save(), FatalError);
}

// The header counts segments in one byte: a count it cannot hold must not wrap into a header
// that announces a handful of segments in front of hundreds.
TEST(Orv10Images, MoreSegmentsThanTheHeaderCanCountAreRefused) {
    std::vector<ImageSegment> many;
    many.emplace_back(0x40210000, filled(16, 1));  // flash-resident, not counted by 1 and 2
    // Together with the flash-resident segment this makes 257. The 4-byte segments start 0x10
    // apart, so no two of them touch.
    for (uint32_t i = 0; i < 256; ++i) many.emplace_back(0x3FFE8000 + 0x10 * i, filled(4, 2));
    ORV10ROMFirmwareImage v1;
    ORV10V2FirmwareImage v2;
    ORV10V3FirmwareImage v3;
    for (BaseFirmwareImage* image : {static_cast<BaseFirmwareImage*>(&v1),
                                     static_cast<BaseFirmwareImage*>(&v2),
                                     static_cast<BaseFirmwareImage*>(&v3)}) {
        SCOPED_TRACE(std::string(image->class_name()));
        // 255 counted is fine; version 3 counts the flash-resident segment too.
        image->segments.assign(many.begin(), many.end() - (image == &v3 ? 2 : 1));
        // In version 2 the real count is in the second header, behind the first header (8), a
        // segment header (8) and the 16 flash bytes, which puts it at offset 33.
        EXPECT_EQ(image->save().image[image == &v2 ? 8 + 8 + 16 + 1 : 1], 255);
        // Now one or two segments over the limit: cut to a byte, 256 would read as 0 and 257 as 1.
        image->segments = many;
        try {
            image->save();
            ADD_FAILURE() << "saved";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), image == &v3
                                       ? "The image has 257 segments; its header can count 255."
                                       : "The image has 256 segments; its header can count 255.");
        }
    }
}

TEST(Orv10Loading, UnknownFirstByteAndEmptyInput) {
    try {
        // Three bytes are too few for a header, yet the error names the first byte, so that byte
        // is judged before the length. Only input without a first byte reports a truncated header.
        LoadFirmwareImage("orv10", Bytes{0x00, 1, 2});
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Invalid image magic number: 0");
    }
    EXPECT_THROW(LoadFirmwareImage("orv10", Bytes{}), TruncatedHeaderError);
}

}  // namespace
}  // namespace zelkor::image
