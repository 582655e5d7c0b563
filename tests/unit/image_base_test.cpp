// The model shared by every image format: checksum, segment reading, digest insertion, merging,
// page sizes and loading by chip name.
#include <gtest/gtest.h>

#include <map>

#include "image_capture_log.h"
#include "util/helpers.h"
#include "zelkor/image.h"
#include "zelkor/targets.h"

namespace zelkor::image {
namespace {

// Checks the in-memory image model on small hand-made images, either raw bytes from app_bytes
// passed to LoadFirmwareImage or segments added straight to an image object. Expected failures are
// compared by their whole message, so rewording an error breaks a test. The header helper supplies
// the first 8 bytes, ending in the little-endian entry address 0x40080000, and app_bytes adds the
// extended header, segments and checksum. Tests that look at log output hold a LogCapture, which
// must exist before the call that logs because it replaces the current logger until it goes out of
// scope.
Bytes header(uint8_t magic, uint8_t count) {
    return {magic, count, 2, 0x20, 0, 0, 0x08, 0x40};
}

// An application image of the given chip, as bytes, without a digest.
Bytes app_bytes(uint8_t count, const std::vector<std::pair<uint32_t, Bytes>>& segs,
                uint8_t hash_byte = 0) {
    // The plain header fills bytes 0 to 7 and the extended one bytes 8 to 23. That puts the chip
    // ID at offset 12, the append_digest byte at 23 and the first segment header at 24, offsets
    // that the tests below rely on.
    Bytes out = header(0xE9, count);
    Bytes ext(16, 0);
    ext[0] = 0xEE;
    ext[4] = 5;  // ORV20-K1
    ext[15] = hash_byte;
    out.insert(out.end(), ext.begin(), ext.end());
    uint8_t c = 0xEF;
    for (const auto& [addr, data] : segs) {
        put_le32(out, addr);
        put_le32(out, uint32_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        // Only data bytes enter the checksum; the address and length words written just before
        // them do not.
        for (uint8_t b : data) c ^= b;
    }
    // Setting the low four bits pads to a size that is 15 mod 16, so the checksum becomes the last
    // byte of a 16-byte row. One 4-byte segment gives 24 + 8 + 4 = 36 bytes, 36 | 15 is 47, and
    // the checksum lands at 0x2F of a 48-byte image. A size already at 15 mod 16 gets no padding.
    out.resize(out.size() | 15, 0);
    out.push_back(c);
    return out;
}

TEST(ImageChecksum, XorsSegmentDataFromTheMagicSeed) {
    ORV20K1FirmwareImage image;
    image.segments.emplace_back(0x40080000, Bytes{1, 2, 3, 4});
    // 1 ^ 2 ^ 3 is 0, so only the 4 changes the seed: 0xEF ^ 4 = 0xEB. With the segment excluded
    // below, the bare seed remains.
    EXPECT_EQ(image.calculate_checksum(), 0xEB);
    image.segments.back().include_in_checksum = false;
    EXPECT_EQ(image.calculate_checksum(), 0xEF);
}

TEST(ImageChecksum, GoesToTheNextPositionThatIs15Mod16) {
    ORV20K1FirmwareImage image;
    // 0x2F is already 15 mod 16, so the checksum is appended without padding. A size of 0x30 is
    // just past such a position and needs 15 zero bytes before the checksum at 0x3F.
    Bytes at_2f(0x2F, 0xAA);
    image.append_checksum(at_2f, 0x5C);
    EXPECT_EQ(at_2f.size(), 0x30u);
    EXPECT_EQ(at_2f[0x2F], 0x5C);
    Bytes at_30(0x30, 0xAA);
    image.append_checksum(at_30, 0x5C);
    ASSERT_EQ(at_30.size(), 0x40u);
    EXPECT_EQ(at_30[0x3F], 0x5C);
    EXPECT_TRUE(
        std::all_of(at_30.begin() + 0x30, at_30.begin() + 0x3F, [](uint8_t b) { return b == 0; }));
}

TEST(ImageVerify, AcceptsSixteenSegmentsAndRejectsSeventeen) {
    ORV20K1FirmwareImage image;
    for (int i = 0; i < 16; ++i) image.segments.emplace_back(0x40800000 + 0x100 * i, Bytes(4));
    EXPECT_NO_THROW(image.verify());
    image.segments.emplace_back(0x40900000, Bytes(4));
    try {
        image.verify();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid segment count 17 (max 16). Usually this indicates a linker script "
                     "problem.");
    }
}

TEST(ImageLoading, BadInputGivesTheDocumentedErrors) {
    const Bytes good = app_bytes(1, {{0x3FC88000, {1, 2, 3, 4}}});
    Bytes lying = good;  // the segment claims 4 GiB
    // These bytes are the length field, which follows the 4-byte address at offset 24. The value
    // is 0xFFFFFFF0; added to the data offset 32 in 32 bits it would wrap to 16 and seem to lie
    // inside the file. The reader has to report the 16 bytes that are really left, 48 - 32.
    lying[24 + 4] = 0xF0, lying[24 + 5] = 0xFF, lying[24 + 6] = 0xFF, lying[24 + 7] = 0xFF;
    Bytes too_many = good;
    // The reader runs on into the padding: the zeros at offset 36 parse as a segment with address
    // 0 and length 0, and the next header at 44 (0x2C) would need 8 bytes where only 4 remain.
    too_many[1] = 255;
    Bytes no_checksum = good;
    // Cuts the image right after the segment data, which removes both padding and checksum. The
    // checksum is still looked for at 36 | 15 = 0x2F.
    no_checksum.resize(36);
    const struct {
        const char* name;
        Bytes data;
        std::string message;
        bool truncated_header;
    } cases[] = {
        {"empty", {}, "Image header is truncated: 0 of 8 bytes", true},
        {"5 bytes", {0xE9, 1, 2, 3, 4}, "Image header is truncated: 5 of 8 bytes", true},
        {"23 bytes", Bytes(good.begin(), good.begin() + 23),
         "Extended image header is truncated: 15 of 16 bytes", true},
        {"wrong magic", Bytes{0xE8, 0, 0, 0, 0, 0, 0, 0}, "Invalid firmware image magic=0xe8",
         false},
        {"lying length", lying,
         "End of file reading segment 0x3fc88000, length 4294967280 (actual length 16)", false},
        {"count past the end", too_many, "End of file reading segment header at offset 0x2c",
         false},
        {"no checksum", no_checksum, "End of file reading the image checksum at offset 0x2f",
         false},
    };
    // Handlers are tried in order, so the one for TruncatedHeaderError must stay ahead of the more
    // general FatalError. The truncated_header flag then proves which type was thrown, since the
    // message alone would not show it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LoadFirmwareImage("orv20k1", c.data);
            ADD_FAILURE() << "loaded";
        } catch (const TruncatedHeaderError& e) {
            EXPECT_TRUE(c.truncated_header);
            EXPECT_EQ(e.what(), c.message);
        } catch (const FatalError& e) {
            EXPECT_FALSE(c.truncated_header);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ImageLoading, HashAppendedByteOtherThanZeroOrOneIsItsOwnError) {
    try {
        // With no segments, the bad byte at offset 23 is the one thing wrong with this image.
        LoadFirmwareImage("orv20k1", app_bytes(0, {}, 2));
        FAIL();
    } catch (const InvalidAppendDigestError& e) {
        EXPECT_STREQ(e.what(), "Invalid value for append_digest field (0x02). Should be 0 or 1.");
    }
}

TEST(ImageLoading, ChipNameFormsSelectTheSameClass) {
    const Bytes data = app_bytes(0, {});
    // The capture also keeps the chip ID mismatch warnings of these loads out of the test output.
    zelkor::testing::LogCapture capture;  // the chip ID is ORV20-K1's
    for (const char* name : {"ORV20-M2", "orv20m2", "ORV20M2", "orv20-m2"})
        EXPECT_EQ(LoadFirmwareImage(name, data)->class_name(), "ORV20M2FirmwareImage") << name;
}

TEST(ImageLoading, ForeignChipIdWarnsAndSavingWritesTheClassId) {
    zelkor::testing::LogCapture capture;
    auto image = LoadFirmwareImage("orv20m2", app_bytes(1, {{0x3FC88000, {1, 2, 3, 4}}}));
    EXPECT_EQ(capture->warnings,
              std::vector<std::string>{"Unexpected chip ID in image. Expected 9 but value was 5. "
                                       "Is this image for a different chip model?"});
    // The loader returns a pointer to the base type. Casting to a reference throws std::bad_cast
    // if the object has another type, so the checks below never run on a wrong one.
    auto& app = dynamic_cast<ORV20FirmwareImage&>(*image);
    // Loading keeps the ID found in the file, 5, while save() writes the 9 of the class, as the
    // last check shows.
    EXPECT_EQ(app.chip_id, 5);
    EXPECT_FALSE(app.append_digest);
    // file_offs is the position of the segment's header; its data starts 8 bytes later, at 32.
    EXPECT_EQ(app.segments[0].file_offs, 24u);
    EXPECT_EQ(app.checksum, app.calculate_checksum());
    EXPECT_EQ(le16(app.save().image.data() + 12), 9);
}

TEST(ElfDigestInsertion, PlacesTheDigestOrRefusesClearly) {
    const Bytes digest(32, 0xA5);
    struct Case {
        const char* name;
        uint32_t offset;
        Bytes data;
        std::string error;  // empty: inserted at offset
    };
    Bytes nonzero(64, 0);
    // Data byte 8 sits at file offset 32 + 8 = 40, inside the range 32 to 63 that the digest would
    // cover.
    nonzero[8] = 1;
    const Case cases[] = {
        // The segment header is at 24, its data at 32.
        {"start of data", 32, Bytes(64, 0), ""},
        {"last fitting offset", 64, Bytes(64, 0), ""},
        {"inside the segment header", 28, Bytes(64, 0),
         "Cannot place SHA256 digest on segment boundary(elf_sha256_offset=28, file_pos=24, "
         "segment_size=64)"},
        {"last bytes of the data", 70, Bytes(64, 0),
         "Cannot place SHA256 digest on segment boundary(elf_sha256_offset=70, file_pos=24, "
         "segment_size=64)"},
        {"non-zero bytes", 32, nonzero,
         "Contents of segment at SHA256 digest offset 0x20 are not zero. Refusing to overwrite."},
        {"past every segment", 0x200, Bytes(64, 0),
         "Cannot place SHA256 digest at elf_sha256_offset=0x200: no segment of the image holds "
         "that file offset."},
    };
    // The 64 data bytes span file offsets 32 to 95 and the digest needs 32 of them. Offset 64 is
    // therefore the last that fits (64 + 32 = 96), while 70 would end at 102.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ORV20K1FirmwareImage image(false);
        image.segments.emplace_back(0x3FC88000, c.data);
        image.elf_sha256 = digest;
        image.elf_sha256_offset = c.offset;
        try {
            const Bytes out = image.save().image;
            // Getting here means save() accepted the offset, which is right only for the cases
            // without an expected error. A case that throws although its error is empty fails in
            // the handler instead.
            EXPECT_TRUE(c.error.empty());
            // The data ends at 0x60, so the checksum read below is at 0x6F. The 32 equal digest
            // bytes cancel in pairs under XOR and the other data is zero, which leaves the seed
            // 0xEF.
            EXPECT_TRUE(std::equal(digest.begin(), digest.end(), out.begin() + c.offset));
            // The digest is part of the checksummed data.
            EXPECT_EQ(out[0x6F], 0xEF);
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(ElfDigestInsertion, RefusesADigestOfTheWrongLength) {
    ORV20K1FirmwareImage image(false);
    image.segments.emplace_back(0x3FC88000, Bytes(64, 0));
    image.elf_sha256 = Bytes(16, 0xA5);
    // The offset is one that a full digest could use, so the length is the only reason to refuse.
    image.elf_sha256_offset = 32;
    try {
        image.save();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "The ELF file's SHA-256 digest to insert has 16 bytes, not 32.");
    }
}

TEST(MergeAdjacentSegments, CollapsesContiguousRunsOfOneMemoryType) {
    ORV20K1FirmwareImage image;
    image.segments.emplace_back(0x3FC88000, Bytes(16, 1));
    image.segments.emplace_back(0x3FC88010, Bytes(8, 2));
    image.segments.emplace_back(0x3FC88018, Bytes(8, 3));
    // This segment ends at 0x4037C008 and the next starts at 0x4037C010. The 8-byte gap keeps the
    // two apart even though they share a memory type.
    image.segments.emplace_back(0x4037C000, Bytes(8, 4));  // IRAM: other memory type
    image.segments.emplace_back(0x4037C010, Bytes(4, 5));  // gap
    image.merge_adjacent_segments();
    ASSERT_EQ(image.segments.size(), 3u);
    EXPECT_EQ(image.segments[0].data.size(), 32u);
    // Byte 16 is the first one taken from the second segment, which shows that data is joined in
    // address order.
    EXPECT_EQ(image.segments[0].data[16], 2);
    EXPECT_EQ(image.segments[1].addr, 0x4037C000u);
    EXPECT_EQ(image.segments[2].addr, 0x4037C010u);

    ORV20K1FirmwareImage empty;
    // Merging has to cope with an image that has no segments at all.
    empty.merge_adjacent_segments();
    EXPECT_TRUE(empty.segments.empty());
}

TEST(MergeAdjacentSegments, PadsToTheNextAlignmentForRamOnlyHeader) {
    zelkor::testing::LogCapture capture;
    ORV20K1FirmwareImage image(false, true);
    image.segments.push_back(ELFSection(".dram0.a", 0x3FC88000, Bytes(12, 1)));
    // The first section ends at 0x3FC8800C and this one, aligned to 16, starts at 0x3FC88010. The
    // 4-byte gap is filled instead of splitting the segments, giving 12 + 4 + 4 = 20 bytes.
    image.segments.push_back(ELFSection(".dram0.b", 0x3FC88010, Bytes(4, 2), 0, 16));
    image.merge_adjacent_segments();
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].data.size(), 20u);
    EXPECT_EQ(capture->lines, std::vector<std::string>{
                                  "Note: Inserting 4 bytes padding between .dram0.a and .dram0.b"});
}

TEST(SetMmuPageSize, ChangesWarnsOrRefuses) {
    zelkor::testing::LogCapture capture;
    ORV20K0FirmwareImage k0;
    k0.set_mmu_page_size(16384);
    EXPECT_EQ(k0.IROM_ALIGN, 16384u);
    try {
        k0.set_mmu_page_size(8192);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "8192 bytes is not a valid ORV20-K0 page size, select from 16KB, 32KB, 64KB.");
    }
    ORV20K1FirmwareImage k1;
    // An unsupported size on this chip is not an error: it logs a warning and the alignment stays
    // at 64 KB. Asking for 65536 afterwards must stay silent, as must the ORV10 call, so exactly
    // one warning is expected at the end.
    k1.set_mmu_page_size(32768);
    EXPECT_EQ(k1.IROM_ALIGN, 65536u);
    k1.set_mmu_page_size(65536);
    ORV10ROMFirmwareImage v1;
    v1.set_mmu_page_size(32768);
    EXPECT_EQ(v1.IROM_ALIGN, 0u);
    EXPECT_EQ(capture->warnings,
              std::vector<std::string>{
                  "Changing MMU page size is not supported on ORV20-K1! Defaulting to 64KB."});
}

TEST(SegmentSaving, RejectsLengthsTheRomCannotLoad) {
    ORV20K1FirmwareImage image;
    Bytes out;
    try {
        // The last argument is the segment name used in the message. The second call leaves it
        // out, which is why that expected text has two spaces after "Invalid".
        image.save_segment(out, ImageSegment(0, Bytes(6)), std::nullopt, "padding");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Invalid padding segment length 0x6. It has to be multiple of 4.");
    }
    try {
        // 0x1000000 is exactly 16 MB, so the limit itself is already refused. It is a multiple of
        // 4 and thus passes the other length rule.
        image.save_segment(out, ImageSegment(0x40800000, Bytes(0x1000000)));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid  segment length 0x1000000. The 16 MB limit has been exceeded.");
    }
    // Both lengths are rejected before anything is written to the output.
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace zelkor::image

namespace zelkor::image {
namespace {

TEST(ImageClasses, EveryChipNamesAClassBoundToItselfWithItsPageSizes) {
    // Lists just the chips with a choice of page sizes. A chip that is absent here is expected to
    // have an empty MMU_PAGE_SIZE_CONF, so a new chip with selectable sizes needs an entry.
    const std::map<std::string_view, std::vector<uint32_t>> page_sizes = {
        {"orv20k0", {16384, 32768, 65536}},          {"orv20k2", {8192, 16384, 32768, 65536}},
        {"orv20k21", {8192, 16384, 32768, 65536}},   {"orv20t1", {8192, 16384, 32768, 65536}},
        {"orv20t11", {8192, 16384, 32768, 65536}},   {"orv20t2", {8192, 16384, 32768, 65536}},
        {"orv20m3", {32768, 65536, 131072, 262144}},
    };
    for (const auto& entry : CHIP_DEFS) {
        SCOPED_TRACE(std::string(entry.name));
        const ImageClass* cls = image_class_for(*entry.def);
        ASSERT_TRUE(cls);
        // Compares addresses, not contents: going from chip to class and back must end at the same
        // definition object.
        EXPECT_EQ(&cls->rom_loader(), entry.def);
        EXPECT_EQ(cls->name, entry.def->BOOTLOADER_IMAGE);
        const auto it = page_sizes.find(entry.name);
        EXPECT_EQ(
            std::vector<uint32_t>(cls->MMU_PAGE_SIZE_CONF.begin(), cls->MMU_PAGE_SIZE_CONF.end()),
            it == page_sizes.end() ? std::vector<uint32_t>{} : it->second);
        auto image = cls->create();
        EXPECT_EQ(image->class_name(), cls->name);
        EXPECT_EQ(image->IROM_ALIGN, entry.name == "orv10" ? 0u : 65536u);
    }
    // The third ORV10 image format is bound to the ORV20 loader, so the class name does not tell
    // which chip definition is used.
    EXPECT_EQ(image_class("ORV10V3FirmwareImage").rom_loader().CHIP_NAME, "ORV20");
    EXPECT_EQ(image_class("ORV20M3FirmwareImage").parent, "ORV20K3FirmwareImage");
}

}  // namespace
}  // namespace zelkor::image
