// ELF to image conversion with the compiler-built fixtures, checked from outside: the headers,
// the layout, the checksum and the digests are recomputed here without the image code.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "image_capture_log.h"
#include "image_elf_builder.h"
#include "image_layout_check.h"
#include "image_test_util.h"
#include "util/helpers.h"
#include "zelkor/ops_image.h"

namespace zelkor {
namespace {

using zelkor::testing::fixture;
using zelkor::testing::LogCapture;
using zelkor::testing::read_file;
using zelkor::testing::TempDir;
using zelkor::testing::walk_image;

// Runs whole ELF to image conversions and inspects the resulting bytes, log lines and files.
// convert handles the common case of a fixture with no output path, where elf2image returns the
// image; if nothing comes back it records a failure and returns empty bytes, and a FatalError
// passes through to the test. walk_image then parses the bytes into segments, checksum and digest
// state, and its ok flag is asserted before segments are indexed. Log checks go by line position,
// so tests that convert repeatedly clear the captured lines before reading a later run.
Bytes convert(const std::string& elf, Elf2ImageOptions options) {
    auto result = elf2image(ImageSource(std::filesystem::path(fixture(elf))), options);
    EXPECT_TRUE(result);
    return result ? result->image : Bytes{};
}

// Hashes with OpenSSL directly, so the expected ELF digest does not depend on the converter's own
// hashing.
std::array<uint8_t, 32> file_sha256(const Bytes& data) {
    std::array<uint8_t, 32> md;
    SHA256(data.data(), data.size(), md.data());
    return md;
}

TEST(Elf2Image, ConvertsTheApplicationAndStoresTheElfDigestInItsDescriptor) {
    LogCapture capture;
    const Bytes out =
        convert("app_k1.elf", {.chip = "orv20k1", .flash_mode = "dio", .flash_size = "4MB"});
    EXPECT_EQ(capture->lines,
              (std::vector<std::string>{"Creating ORV20-K1 image...", "Merged 1 ELF section.",
                                        "Successfully created ORV20-K1 image."}));
    // Read in order: the magic, 5 segments, the codes for dio and 4MB, and the entry address
    // 0x4037C000 in little-endian order.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8),
              (Bytes{0xE9, 5, 2, 0x20, 0x00, 0xC0, 0x37, 0x40}));
    EXPECT_EQ(le16(out.data() + 12), 5);
    EXPECT_EQ(le16(out.data() + 17), 0xFFFF);
    // Byte 23 is the last of the 24 header bytes and says that a SHA-256 digest follows the
    // checksum.
    EXPECT_EQ(out[23], 1);
    const auto w = walk_image(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.stored_checksum, w.computed_checksum);
    EXPECT_TRUE(w.digest_valid);
    // Descriptor (with the constants merged behind it) first, its data at 0x20.
    EXPECT_EQ(w.segments[0].addr, 0x3C000020u);
    // With its data at 0x20, the first segment ends at 0x20 + 0x13C = 0x15C. The digest field
    // checked below, bytes 176 to 207, lies inside it.
    EXPECT_EQ(w.segments[0].data.size(), 0x13Cu);
    const auto elf_sha = file_sha256(read_file(fixture("app_k1.elf")));
    EXPECT_TRUE(std::equal(elf_sha.begin(), elf_sha.end(), out.begin() + 176));
    // Flash is mapped in whole 64 KB pages, so the data of a flash code segment needs the same
    // offset within a page in the file as in memory. Adding 8 steps over the segment header to the
    // data.
    for (const auto& s : w.segments) {
        if (s.addr >= 0x42000000) {
            EXPECT_EQ((s.header_offset + 8) % 65536, s.addr % 65536);
        }
    }
}

TEST(Elf2Image, ExplicitDigestOffsetOfTheDescriptorFieldChangesNothing) {
    LogCapture capture;
    const Bytes plain = convert("app_k1.elf", {.chip = "orv20k1"});
    // 0xB0 is 176, the place where the digest goes without this option, hence identical images.
    // 0x40 also lies in the first segment but holds non-zero descriptor bytes, so the second
    // attempt must throw.
    const Bytes with = convert("app_k1.elf", {.chip = "orv20k1", .elf_sha256_offset = 0xB0});
    EXPECT_EQ(plain, with);
    try {
        convert("app_k1.elf", {.chip = "orv20k1", .elf_sha256_offset = 0x40});
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Contents of segment at SHA256 digest offset 0x40 are not zero. "
                     "Refusing to overwrite.");
    }
}

TEST(Elf2Image, DigestOptions) {
    LogCapture capture;
    const Bytes no_digest = convert("app_k1.elf", {.chip = "orv20k1", .append_digest = false});
    EXPECT_EQ(no_digest[23], 0);
    // The last argument tells walk_image not to expect a digest. The checksum must then be the
    // final byte of the file.
    const auto w = walk_image(no_digest, 24, false);
    EXPECT_EQ(w.checksum_offset + 1, no_digest.size());

    // The capture keeps lines from all conversions so far. Without clearing, index 1 would still
    // refer to the first one.
    capture->lines.clear();
    const Bytes ram_only = convert("app_k1.elf", {.chip = "orv20k1", .ram_only_header = true});
    // A RAM-only header switches the digest off although the options did not ask for that, and the
    // segment count covers just the visible RAM segments.
    EXPECT_EQ(ram_only[23], 0);
    EXPECT_EQ(ram_only[1], 2);  // IRAM and DRAM
    EXPECT_EQ(capture->lines[1],
              "Image has only RAM segments visible. ROM segments are hidden and "
              "SHA256 digest is not appended.");
}

TEST(Elf2Image, SecurePaddingVersionOneIsForOrv20Only) {
    LogCapture capture;
    const Bytes plain = convert("app_k1.elf", {.chip = "orv20m2"});
    // For this chip the first padding scheme is accepted but has no effect, so the bytes must
    // match the plain image.
    EXPECT_EQ(convert("app_k1.elf", {.chip = "orv20m2", .secure_pad = true}), plain);
    const Bytes v2 = convert("app_k1.elf", {.chip = "orv20m2", .secure_pad_v2 = true});
    // The second scheme pads the whole file to a 64 KB multiple. The first one, below, counts
    // differently: the length without the 32-byte digest, plus 112, has to reach the multiple. A
    // file of 65456 bytes would fit, as 65456 - 32 + 112 = 65536.
    EXPECT_EQ(v2.size() % 65536, 0u);
    const Bytes orv20 = convert("app_orv20.elf", {.chip = "orv20", .secure_pad = true});
    EXPECT_EQ((orv20.size() - 32 + 112) % 65536, 0u);
}

TEST(Elf2Image, PageSizeComesFromTheDescriptor) {
    LogCapture capture;
    // Field 0: the largest allowed page size that the descriptor's address allows.
    const Bytes k2 = convert("app_k2.elf", {.chip = "orv20k2"});
    EXPECT_EQ(capture->lines[1], "MMU page size not specified, set to 64 KB");
    // Field 14: 16 KB pages, so the code segment only needs to line up on 16 KB.
    capture->lines.clear();
    const Bytes k2_16k = convert("app_k2_16k.elf", {.chip = "orv20k2"});
    EXPECT_EQ(capture->lines[1], "Merged 1 ELF section.");
    const auto w = walk_image(k2_16k);
    ASSERT_TRUE(w.ok);
    // Data aligned to 64 KB is aligned to 16 KB too, so the modulo check alone would not show that
    // smaller pages were used. Data at file offset 0x4020 for address 0x42000020 fits 16 KB pages
    // but not 64 KB ones; at least one segment has to be like that.
    bool any_off_64k = false;
    for (const auto& s : w.segments)
        if (s.addr >= 0x42000000 && s.addr < 0x43000000) {
            EXPECT_EQ((s.header_offset + 8) % 16384, s.addr % 16384);
            any_off_64k |= (s.header_offset + 8) % 65536 != s.addr % 65536;
        }
    EXPECT_TRUE(any_off_64k);
    // Looser alignment needs less padding between segments, so the image has to shrink.
    EXPECT_LT(k2_16k.size(), k2.size());
    // An explicit size wins; one the chip does not allow fails.
    EXPECT_EQ(convert("app_k2.elf", {.chip = "orv20k2", .flash_mmu_page_size = "64KB"}), k2);
    // ORV20-K0 takes 16KB, 32KB and 64KB pages, so 8KB is refused even though ORV20-K2 allows it.
    EXPECT_THROW(convert("app_k2.elf", {.chip = "orv20k0", .flash_mmu_page_size = "8KB"}),
                 FatalError);
}

TEST(Elf2Image, UseSegmentsTakesTheProgramHeaders) {
    LogCapture capture;
    const Bytes out = convert("app_k1.elf", {.chip = "orv20k1", .use_segments = true});
    const auto w = walk_image(out);
    ASSERT_TRUE(w.ok);
    // Address and size equal those of the section-based conversion, so both routes give the same
    // first segment.
    EXPECT_EQ(w.segments[0].addr, 0x3C000020u);
    EXPECT_EQ(w.segments[0].data.size(), 0x13Cu);
    // The descriptor is found among the sections, but only a segment named after it gets the
    // ELF digest: program headers are all named PHDR.
    EXPECT_TRUE(
        std::all_of(out.begin() + 176, out.begin() + 208, [](uint8_t b) { return b == 0; }));
}

TEST(Elf2Image, OldestChipFormats) {
    LogCapture capture;
    const auto path = ImageSource(std::filesystem::path(fixture("app_orv10.elf")));
    const auto v1 = elf2image(path, {.chip = "orv10"});
    // The first format gives two outputs, the image and a separate flash part. Both are checked
    // here because the lines below dereference them.
    ASSERT_TRUE(v1 && v1->flash_part);
    EXPECT_EQ(v1->flash_part->size() % 4, 0u);
    EXPECT_EQ(v1->image[0], 0xE9);
    EXPECT_EQ(v1->image[1], 2);  // .text and .data
    const auto v2 = elf2image(path, {.chip = "orv10", .version = 2});
    ASSERT_TRUE(v2 && !v2->flash_part);
    EXPECT_EQ(v2->image[0], 0xEA);
    // The second format ends in a little-endian CRC over everything before it, so the last 4 bytes
    // are left out of the recomputation.
    EXPECT_EQ(le32(v2->image.data() + v2->image.size() - 4),
              image::orv10_crc32(ByteView(v2->image).first(v2->image.size() - 4)));
    const auto v3 = elf2image(path, {.chip = "orv10", .flash_size = "4MB", .version = 3});
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->image[3], 0x20);  // ORV20's code for 4MB
    // The third format has no extended header: its segments start at offset 8 instead of 24.
    EXPECT_TRUE(walk_image(v3->image, 8).digest_valid);

    TempDir tmp;
    // For this format the output is a prefix, to which the flash address and .bin are added: one
    // file for the flash part at 0x10000 and one for the image at 0x00000.
    elf2image(path, {.chip = "orv10", .output = (tmp / "fw-").string()});
    EXPECT_EQ(read_file(tmp / "fw-0x10000.bin"), *v1->flash_part);
    EXPECT_EQ(read_file(tmp / "fw-0x00000.bin"), v1->image);
}

TEST(Elf2Image, AutoOutputNameFollowsTheElfFile) {
    LogCapture capture;
    TempDir tmp;
    // The automatic name is placed next to the ELF file, so the fixture is copied to keep output
    // out of the fixture directory.
    std::filesystem::copy_file(fixture("app_k1.elf"), tmp / "app.elf");
    // When elf2image writes a file it returns no image, so the result has to be read back from
    // disk.
    EXPECT_FALSE(elf2image(ImageSource(tmp / "app.elf"), {.chip = "orv20k1", .output = "auto"}));
    EXPECT_EQ(read_file(tmp / "app.bin"), convert("app_k1.elf", {.chip = "orv20k1"}));
    std::filesystem::copy_file(fixture("app_orv10.elf"), tmp / "old.elf");
    elf2image(ImageSource(tmp / "old.elf"), {.chip = "orv10", .output = "auto", .version = 2});
    EXPECT_TRUE(std::filesystem::exists(tmp / "old-0x10000.bin"));
}

TEST(Elf2Image, FailuresWriteNothing) {
    LogCapture capture;
    TempDir tmp;
    // The flash code section claims bytes beyond the end of the file.
    Bytes truncated = read_file(fixture("app_k1.elf"));
    // Offset 32 of a 32-bit ELF header holds the position of the section table. Entries are 40
    // bytes long with the data offset at byte 16, so this changes section 3. It now starts 8 bytes
    // before the end of the file but claims 0x1A bytes.
    const std::size_t shoff = le32(truncated.data() + 32);
    zelkor::testing::ElfBuilder::set32(truncated, shoff + 3 * 40 + 16,
                                       uint32_t(truncated.size() - 8));
    const auto out = (tmp / "out.bin").string();
    // The pad sizes probe both integer widths. 5000MB cut to 32 bits would become 904MB, and
    // 17592186044417MB is 2^64 bytes plus 1MB, which would wrap to 1MB in 64 bits. Both have to be
    // refused, not used in their shortened form.
    const struct {
        const char* name;
        ImageSource input;
        Elf2ImageOptions options;
        std::string message;
    } cases[] = {
        {"chip",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv99", .output = out},
         "Invalid chip choice: 'orv99' (choose from orv10, orv20, orv20m1, orv20m2, orv20k1, "
         "orv20k0, orv20k2, orv20k21, orv20k3, orv20w1, orv20t1, orv20t11, orv20r1, orv20t2, "
         "orv20m3)."},
        {"flash size",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv20k1", .output = out, .flash_size = "2MB-c1"},
         "Flash size '2MB-c1' is not supported by this chip type. Supported sizes: 1MB, 2MB, 4MB, "
         "8MB, 16MB, 32MB, 64MB, 128MB"},
        {"pad size",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv20k1", .output = out, .pad_to_size = "3XB"},
         "Unknown size 3XB"},
        // Sizes that would pad to nothing, or to a multiple cut down to 32 bits.
        {"pad size zero",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv20k1", .output = out, .pad_to_size = "0KB"},
         "Invalid pad size 0KB: it has to be at least 1KB and below 4096MB."},
        {"pad size past 4 GiB",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv20k1", .output = out, .pad_to_size = "5000MB"},
         "Invalid pad size 5000MB: it has to be at least 1KB and below 4096MB."},
        {"pad size that wraps",
         ImageSource(fixture("app_k1.elf")),
         {.chip = "orv20k1", .output = out, .pad_to_size = "17592186044417MB"},
         "Unknown size 17592186044417MB"},
        {"truncated",
         ImageSource(truncated),
         {.chip = "orv20k1", .output = out},
         "Image section .flash.text (offset 0x4470, size 0x1a) reaches past the end of the file "
         "(0x4478 bytes). Truncated ELF image?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            elf2image(c.input, c.options);
            ADD_FAILURE() << "converted";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The cases share one output path, so a file left by one of them would make the later ones
        // fail too.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(Elf2Image, MergesContiguousSectionsOfOneMemoryType) {
    LogCapture capture;
    zelkor::testing::ElfBuilder b;
    b.entry = 0x40080000;
    b.section(".iram0.vectors", 0x40080000, Bytes(0x400, 1));
    // Starts exactly where the vectors end, 0x40080000 + 0x400. The three DRAM sections follow
    // each other in the same way at steps of 0x20.
    b.section(".iram0.text", 0x40080400, Bytes(0x100, 2));
    b.section(".dram0.data", 0x3FFB0000, Bytes(0x20, 3));
    b.section(".dram0.more", 0x3FFB0020, Bytes(0x20, 4));
    b.section(".dram0.rodata", 0x3FFB0040, Bytes(0x20, 5));
    const auto result = elf2image(ImageSource(b.build()), {.chip = "orv20"});
    // The number counts joins, not resulting segments: five sections become two segments, which
    // takes 5 - 2 = 3 merges.
    EXPECT_EQ(capture->lines[1], "Merged 3 ELF sections.");
    EXPECT_EQ(result->image[1], 2);
}

}  // namespace
}  // namespace zelkor
