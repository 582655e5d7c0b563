// image-info on images of every chip's format, merged files, descriptors and bad input.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "image_capture_log.h"
#include "image_test_util.h"
#include "util/helpers.h"
#include "zelkor/intel_hex.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using zelkor::testing::fixture;
using zelkor::testing::LogCapture;
using zelkor::testing::read_file;

// Converts an ELF fixture to a flash image. The local capture takes the log output of the
// conversion and ends on return, so a test that opens its own capture afterwards sees only what
// image_info prints.
Bytes image_of(const std::string& elf, const std::string& chip) {
    LogCapture quiet;
    return elf2image(ImageSource(std::filesystem::path(fixture(elf))),
                     {.chip = chip, .flash_mode = "dio", .flash_size = "4MB"})
        ->image;
}

// Hashes only the first len bytes, which lets callers leave out a digest stored at the end.
std::string sha256_hex(const Bytes& data, std::size_t len) {
    unsigned char md[32];
    SHA256(data.data(), len, md);
    return hexify(ByteView(md, 32), false);
}

TEST(ImageInfo, PrintsAnApplicationImage) {
    const Bytes app = image_of("app_k1.elf", "orv20k1");
    LogCapture capture;
    image_info(ImageSource(app));
    // The last 32 bytes are the digest, and the checksum is the byte just before it, at len - 1.
    const std::size_t len = app.size() - 32;
    // File offsets in the table point at the 8-byte segment headers. Segment 0 starts at 0x18,
    // after 24 bytes of image header, so segment 1 starts at 0x18 + 8 + 0x13c = 0x15c. The padding
    // segment moves the IROM data to file offset 0x10020, which matches its load address
    // 0x42010020 in the low 16 bits. A maximal revision of 65535 is printed as v655.35, in
    // hundreds and remainder.
    const std::string expected = fmt::format(
        R"(Image size: {} bytes
Detected image type: ORV20-K1

ORV20-K1 Image Header
=====================
Image version: 1
Entry point: 0x4037c000
Segments: 5
Flash size: 4MB
Flash freq: 40m
Flash mode: DIO

ORV20-K1 Extended Image Header
==============================
WP pin: 0xee (disabled)
Flash pins drive settings: clk_drv: 0x0, q_drv: 0x0, d_drv: 0x0, cs0_drv: 0x0, hd_drv: 0x0, wp_drv: 0x0
Chip ID: 5 (ORV20-K1)
Minimal chip revision: v0.0, (legacy min_rev = 0)
Maximal chip revision: v655.35

Segments Information
====================
Segment   Length   Load addr   File offs  Memory types
-------  -------  ----------  ----------  ------------
      0  0x0013c  0x3c000020  0x00000018  DROM
      1  0x00004  0x3fc88000  0x0000015c  DRAM, BYTE_ACCESSIBLE
      2  0x00040  0x4037c000  0x00000168  IRAM
      3  0x0fe60  0x00000000  0x000001b0  PADDING
      4  0x0001c  0x42010020  0x00010018  IROM

ORV20-K1 Image Footer
=====================
Checksum: {:#04x} (valid)
Validation hash: {} (valid)

Application Information
=======================
Project name: fixture_app
App version: 1.2.3
Compile time: Jan  1 2024 12:34:56
ELF file SHA256: {}
Tavrin: tavrin-v5.1
Minimal eFuse block revision: 0.1
Maximal eFuse block revision: 1.99
Secure version: 3
)",
        app.size(), app[len - 1], sha256_hex(app, len),
        sha256_hex(read_file(fixture("app_k1.elf")), read_file(fixture("app_k1.elf")).size()));
    // The whole text is compared, so a change of wording, spacing or order in the output needs the
    // same change above.
    EXPECT_EQ(capture->text(), expected);
}

TEST(ImageInfo, ReportsBadChecksumAndDigestAsInvalid) {
    Bytes app = image_of("app_k1.elf", "orv20k1");
    const std::size_t len = app.size() - 32;
    const uint8_t good = app[len - 1];
    // Flipping the lowest bit of the checksum also changes the bytes that the digest covers.
    app[len - 1] ^= 0x01;
    app[len] ^= 0xFF;  // the stored digest no longer matches either
    LogCapture capture;
    image_info(ImageSource(app), "orv20k1");
    const std::string text = capture->text();
    EXPECT_NE(
        text.find(fmt::format("Checksum: {:#04x} (invalid - calculated {:#04x})", good ^ 1, good)),
        std::string::npos);
    // The hash printed is the one calculated over the damaged image, not the one stored in it, so
    // it is computed here after the bytes were changed.
    EXPECT_NE(text.find("Validation hash: " + sha256_hex(app, len) + " (invalid)"),
              std::string::npos);
    // The chip was passed in, so no detection takes place and its line is missing.
    EXPECT_EQ(text.find("Detected image type"), std::string::npos);
}

TEST(ImageInfo, PrintsTheBootloaderDescriptor) {
    const Bytes boot = image_of("boot_k1.elf", "orv20k1");
    LogCapture capture;
    image_info(ImageSource(boot));
    const std::string text = capture->text();
    EXPECT_NE(text.find("\nBootloader Information\n======================\nBootloader version: 7\n"
                        "Tavrin: tavrin-v5.1\nCompile time: Jan  1 2024 12:34:56\n"),
              std::string::npos);
    // An image shows either the bootloader or the application section. The application test covers
    // the reverse case through its complete expected text.
    EXPECT_EQ(text.find("Application Information"), std::string::npos);
}

TEST(ImageInfo, OldestChipImageHasNoExtendedHeader) {
    const Bytes v1 = image_of("app_orv10.elf", "orv10");
    LogCapture capture;
    image_info(ImageSource(v1));
    const std::string text = capture->text();
    EXPECT_NE(text.find("Detected image type: ORV10\n\nORV10 Image Header\n"), std::string::npos);
    // This format has neither the 16 extra header bytes nor a digest, so both headings must be
    // missing and the checksum stands alone in the footer.
    EXPECT_EQ(text.find("Extended Image Header"), std::string::npos);
    EXPECT_EQ(text.find("Validation hash"), std::string::npos);
    EXPECT_NE(text.find("\nORV10 Image Footer\n==================\nChecksum: "), std::string::npos);
}

// Every chip's format: detected from the image and shown under the chip's own titles.
TEST(ImageInfo, DetectsEveryChipFromItsImage) {
    for (const auto& entry : CHIP_DEFS) {
        SCOPED_TRACE(std::string(entry.name));
        const ChipDef& def = *entry.def;
        std::unique_ptr<image::BaseFirmwareImage> img = image::image_class_for(def)->create();
        // Takes the start of the region named DRAM from the chip's own map, so the segment has a
        // load address that fits each chip. If a map lists several, the last one counts.
        uint32_t dram = 0;
        for (const auto& r : def.MEMORY_MAP)
            if (r.name == "DRAM") dram = r.start;
        img->segments.emplace_back(dram, Bytes(0x40, 0x5A));
        img->flash_size_freq = 0x20;
        const Bytes data = img->save().image;
        LogCapture capture;
        image_info(ImageSource(data));
        const std::string name(def.CHIP_NAME);
        std::string upper = name;
        for (auto& c : upper) c = char(std::toupper(c));
        const std::string text = capture->text();
        EXPECT_NE(text.find("Detected image type: " + upper + "\n"), std::string::npos);
        // The underline is as long as the title: " Image Header" adds 13 characters to the name.
        EXPECT_NE(text.find("\n" + name + " Image Header\n" + std::string(name.size() + 13, '=')),
                  std::string::npos);
        // Compares two truth values: the extended header must be missing for orv10 and present for
        // all other chips.
        EXPECT_EQ(text.find("Extended Image Header") == std::string::npos, entry.name == "orv10");
        EXPECT_NE(text.find("Checksum: "), std::string::npos);
        EXPECT_NE(text.find(" (valid)"), std::string::npos);
        // The check above is met by a single valid result. This one makes sure that neither the
        // checksum nor the digest was reported as wrong.
        EXPECT_EQ(text.find("invalid"), std::string::npos);
        EXPECT_TRUE(capture->warnings.empty());
    }
}

TEST(ImageInfo, BadFilesGiveTheDocumentedErrors) {
    Bytes garbage(300);
    // A repeatable pattern instead of random bytes, so that the numbers in the expected message
    // are fixed. Bytes 24 to 27 become 0x25, 0x86, 0xe7 and 0x48, which read as the load address
    // 0x48e78625.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 97 + 13);
    // These three bytes get the garbage past detection: the image magic, no digest, and chip ID 5
    // (ORV20-K1). Parsing then fails at the first segment, where 300 - 32 = 268 bytes are left.
    garbage[0] = 0xE9;
    garbage[23] = 0;
    garbage[12] = 5;
    Bytes truncated = image_of("app_k1.elf", "orv20k1");
    // Keeps 256 bytes. The first segment's data starts at 32 and should have 316 bytes, but 224
    // remain.
    truncated.resize(0x100);
    const struct {
        const char* name;
        Bytes data;
        std::string message;
    } cases[] = {
        {"empty", {}, "Image is empty."},
        {"zero magic", {0x00, 1, 2, 3}, "This is not a valid image (invalid magic number: 0x0)."},
        {"text",
         {'h', 'e', 'l', 'l', 'o'},
         "This is not a valid image (invalid magic number: 0x68)."},
        {"short header", {0xE9, 1, 2}, "Image header is truncated: 3 of 8 bytes"},
        {"truncated", truncated,
         "End of file reading segment 0x3c000020, length 316 (actual length 224)"},
        {"garbage", garbage,
         "End of file reading segment 0x48e78625, length 3429567145 (actual length 268)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        try {
            image_info(ImageSource(c.data));
            // Records the failure without leaving the loop, so the other inputs are still tried.
            ADD_FAILURE() << "printed";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ImageInfoHeader, DetectionRules) {
    // The steps below change this one header bit by bit, so each check depends on the assignments
    // before it. Byte 12 holds the chip ID and byte 23 the digest flag.
    Bytes data(24, 0);
    data[0] = 0xE9;
    data[12] = 9;
    EXPECT_EQ(_parse_image_info_header(data, std::nullopt), "ORV20-M2");
    // The digest flag can only be 0 or 1. Another value means that these bytes are not an extended
    // header, so the image is taken for the oldest format although the chip ID is still 9.
    data[23] = 2;
    EXPECT_EQ(_parse_image_info_header(data, std::nullopt), "ORV10");
    data[23] = 1;
    data[12] = 0xFE;  // no chip has it
    EXPECT_EQ(_parse_image_info_header(data, std::nullopt), "ORV10");
    // A chip given by the caller is returned as written, without a look at the header.
    EXPECT_EQ(_parse_image_info_header(data, "orv20k1"), "orv20k1");
    // Two bytes are enough here: this magic number leads to ORV10 with no extended header to read.
    EXPECT_EQ(_parse_image_info_header(Bytes{0xEA, 4}, std::nullopt), "ORV10");
}

TEST(ImageInfo, MergedFileShowsEachPartAndSkipsWhatIsNoImage) {
    const Bytes boot = image_of("boot_k1.elf", "orv20k1");
    const Bytes app = image_of("app_k1.elf", "orv20k1");
    // The three pieces lie apart in the address space, and each gap starts a new part when the
    // text is converted back. That gives three parts with offsets 0x0, 0x8000 and 0x10000.
    image::IntelHex hex;
    hex.put(0x0, boot);
    hex.put(0x8000, Bytes{0xAA, 0x50, 0x01, 0x02});  // a partition table
    hex.put(0x10000, app);
    const std::string text = hex.to_text();
    auto parts = image::intel_hex_to_bin(ImageSource(Bytes(text.begin(), text.end())));
    ASSERT_EQ(parts.size(), 3u);
    LogCapture capture;
    image_info(parts);
    const std::string out = capture->text();
    const std::string first =
        fmt::format("Processing file 1/3, offset: 0x0, size: {} bytes", boot.size());
    // The position must be 0, so this also proves that nothing is printed before the banner. The
    // rulers are as long as the line between them, whose length depends on the image size.
    EXPECT_EQ(out.find("Merged binary image detected. Processing each file individually.\n\n" +
                       std::string(first.size(), '=') + "\n" + first + "\n" +
                       std::string(first.size(), '=') + "\nDetected image type: ORV20-K1\n"),
              0u);
    EXPECT_NE(out.find("Processing file 2/3, offset: 0x8000, size: 4 bytes"), std::string::npos);
    EXPECT_EQ(
        capture->errors,
        (std::vector<std::string>{
            "Error processing file 2/3: This is not a valid image (invalid magic number: 0xaa).",
            "Probably not a valid firmware image (e.g. partition table)."}));
    // The error in part 2 is logged and does not end the run, so the application behind the
    // partition table is still shown.
    EXPECT_NE(out.find("Processing file 3/3, offset: 0x10000"), std::string::npos);
    // The chip is detected once, on the first part.
    EXPECT_EQ(out.find("Detected image type", out.find("Processing file 2/3")), std::string::npos);
    EXPECT_NE(out.find("Application Information"), std::string::npos);
    EXPECT_NE(out.find("Bootloader Information"), std::string::npos);

    LogCapture unknown;
    // A list with a single entry is still treated as a merged file, and a part without an offset
    // is shown as "unknown".
    image_info({{std::nullopt, ImageSource(boot)}}, "orv20k1");
    EXPECT_NE(unknown->text().find("Processing file 1/1, offset: unknown"), std::string::npos);
}

TEST(AppDescriptor, ParsesFieldsAndRejectsOtherData) {
    Bytes d(256, 0);
    // The descriptor magic 0xABCD5432, stored low byte first.
    d[0] = 0x32, d[1] = 0x54, d[2] = 0xCD, d[3] = 0xAB;
    d[4] = 7;
    // The explicit length keeps the zero byte inside the text; without it the string would end
    // after "v1".
    const std::string version("v1\0.2", 5);
    std::copy(version.begin(), version.end(), d.begin() + 16);
    d[16 + 2] = 0;
    // Revisions are 16-bit numbers of the form major * 100 + minor, so 1 reads as 0.1 and 100 as
    // 1.0.
    d[176] = 1;
    d[178] = 100;
    // The page size is stored as a power of two: 2^16 bytes are 64 KB. A stored 0 means that no
    // size is given, which the check further down expects as an empty value.
    d[180] = 16;
    const auto desc = _parse_app_info(d);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->version, "v1.2");  // every zero byte is removed
    EXPECT_EQ(desc->secure_version, 7u);
    EXPECT_EQ(desc->min_efuse_blk_rev_full, "0.1");
    EXPECT_EQ(desc->max_efuse_blk_rev_full, "1.0");
    EXPECT_EQ(desc->mmu_page_size, "64 KB");
    EXPECT_EQ(desc->app_elf_sha256, std::string(64, '0'));
    d[180] = 0;
    EXPECT_FALSE(_parse_app_info(d)->mmu_page_size);
    // One byte less than the 256-byte descriptor is rejected even though the magic is right.
    EXPECT_FALSE(_parse_app_info(ByteView(d).first(255)));
    d[0] = 0;
    EXPECT_FALSE(_parse_app_info(d));
    // The bootloader descriptor needs 80 bytes that start with 0x50. The first input has the
    // length but not the start, the second the start but not the length.
    EXPECT_FALSE(_parse_bootloader_info(Bytes(80, 0)));
    EXPECT_FALSE(_parse_bootloader_info(Bytes(79, 0x50)));
}

TEST(ImageInfo, FirstDataFlashSegmentWithoutMagicShowsNoDescriptorSection) {
    image::ORV20K1FirmwareImage img;
    // This address is in the data flash region (DROM), where an application keeps its descriptor,
    // but the 0x11 bytes do not carry the magic. The parser must then show nothing, instead of
    // trying the DRAM segment as a bootloader descriptor.
    img.segments.emplace_back(0x3C000020, Bytes(0x100, 0x11));
    img.segments.emplace_back(0x3FC88000,
                              Bytes(0x100, 0x50));  // would pass as a bootloader descriptor
    LogCapture capture;
    image_info(ImageSource(img.save().image));
    EXPECT_EQ(capture->text().find("Application Information"), std::string::npos);
    EXPECT_EQ(capture->text().find("Bootloader Information"), std::string::npos);
}

}  // namespace
}  // namespace zelkor
