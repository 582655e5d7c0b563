// The application image format: header fields, segment placement on flash pages, padding,
// secure padding, the RAM-only header, checksum and digest, for chips of every header family.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "image_capture_log.h"
#include "image_layout_check.h"
#include "util/helpers.h"
#include "zelkor/image.h"
#include "zelkor/targets.h"

namespace zelkor::image {
namespace {

using zelkor::testing::walk_image;

// Builds the image with the chip's own format class. The class pointer is used unchecked, so the
// name must belong to a chip that has one. With append_digest the saved file carries 32 extra
// bytes.
std::unique_ptr<ORV20FirmwareImage> new_image(std::string_view chip, bool append_digest = true,
                                              bool ram_only_header = false) {
    const ChipDef* def = chip_def_by_name(chip);
    const ImageClass* cls = image_class_for(*def);
    return std::make_unique<ORV20FirmwareImage>(*cls, cls->rom_loader(), append_digest,
                                                ram_only_header);
}

// Makes test data whose bytes depend on their position, so a piece that lands in the wrong place
// shows up. The i >> 7 term breaks the 256-byte period of i * 3: byte 256 is seed + 2, not seed
// again.
Bytes filled(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 3 + (i >> 7));
    return b;
}

uint32_t region_start(const ChipDef& def, std::string_view name) {
    for (const auto& r : def.MEMORY_MAP)
        if (r.name == name) return r.start;
    // Marks the test as failed but lets it run on with 0, since the fatal form cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "no region " << name;
    return 0;
}

// The 24 bytes of headers, 7 zeros, the checksum byte and a 32-byte digest make 64. The zeros put
// the checksum at the end of a 16-byte row, and with no data it keeps its starting value 0xEF.
// Byte 1 is the segment count and byte 23 the digest flag.
TEST(AppImage, EmptyImageIsHeadersChecksumAndDigest) {
    const Bytes out = new_image("orv20k1")->save().image;
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[8], 0xEE);
    EXPECT_EQ(le16(out.data() + 12), 5);
    EXPECT_EQ(out[23], 1);
    EXPECT_TRUE(std::all_of(out.begin() + 24, out.begin() + 31, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(out[31], 0xEF);
    const auto w = walk_image(out);
    EXPECT_TRUE(w.digest_valid);
}

TEST(AppImage, ExtendedHeaderFieldsRoundTrip) {
    auto image = new_image("orv20m2", false);
    image->wp_pin = 7;
    image->clk_drv = 1, image->q_drv = 2, image->d_drv = 3, image->cs_drv = 4;
    image->hd_drv = 5, image->wp_drv = 6;
    image->min_rev = 3;
    image->min_rev_full = 301;
    image->max_rev_full = 0xFFFF;
    image->flash_mode = 2;
    image->flash_size_freq = 0x2F;
    image->entrypoint = 0x40380000;
    const Bytes out = image->save().image;
    // Each drive setting takes four bits, the first of a pair in the low half: clk_drv 1 and q_drv
    // 2 make 0x21. Wider fields are little-endian, so min_rev_full 301 = 0x012D is stored as 2D
    // 01. Byte 12 starts the chip ID, 9.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 24),
              (Bytes{0xE9, 0, 2, 0x2F, 0x00, 0x00, 0x38, 0x40, 7, 0x21, 0x43, 0x65,
                     9,    0, 3, 0x2D, 0x01, 0xFF, 0xFF, 0,    0, 0,    0,    0}));
    auto back = LoadFirmwareImage("orv20m2", out);
    const auto& app = dynamic_cast<const ORV20FirmwareImage&>(*back);
    EXPECT_EQ(std::tuple(app.wp_pin, app.clk_drv, app.q_drv, app.d_drv, app.cs_drv, app.hd_drv,
                         app.wp_drv, app.min_rev, app.min_rev_full, app.max_rev_full),
              std::tuple(7, 1, 2, 3, 4, 5, 6, 3, 301, 0xFFFF));
    EXPECT_FALSE(app.stored_digest);
}

TEST(AppImage, FirstFlashSegmentNeedsNoFillAfterTheHeaders) {
    auto image = new_image("orv20k1");
    image->segments.emplace_back(0x3C000020, filled(0x40, 1));
    const auto w = walk_image(image->save().image);
    ASSERT_EQ(w.segments.size(), 1u);
    EXPECT_EQ(w.segments[0].header_offset + 8, 0x20u);
}

// The second flash segment needs its data at 0x10020, so its header starts at 0x10018. The fill
// has its own header at 0x120 and data from 0x128, which leaves 0x10018 - 0x128 = 0xFEF0 bytes.
// The RAM segment is long enough to supply them, so it is cut in two and no zeros are written.
TEST(AppImage, GapBeforeAFlashSegmentIsFilledFromRam) {
    auto image = new_image("orv20k1");
    image->segments.emplace_back(0x3C000020, filled(0x100, 1));  // ends at file position 0x120
    image->segments.emplace_back(0x42000020, filled(0x80, 2));
    image->segments.emplace_back(0x3FC88000, filled(0x12000, 3));
    const Bytes out = image->save().image;
    const auto w = walk_image(out);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.segments.size(), 4u);
    EXPECT_EQ(w.segments[1].addr, 0x3FC88000u);  // the piece split off the RAM segment
    EXPECT_EQ(w.segments[1].data.size(), 0xFEF0u);
    EXPECT_EQ(w.segments[2].header_offset, 0x10018u);
    EXPECT_EQ(w.segments[2].addr, 0x42000020u);
    EXPECT_EQ(w.segments[3].addr, 0x3FC88000u + 0xFEF0);  // the rest follows the flash part
    EXPECT_EQ(w.count, 4);
    EXPECT_EQ(w.stored_checksum, w.computed_checksum);
    // The object's own segments are left as they were.
    EXPECT_EQ(image->segments.size(), 3u);
    EXPECT_EQ(image->segments[2].data.size(), 0x12000u);
}

// The first segment ends at 0xFFFC. The next header belongs at 0x10008, and the fill's own 8-byte
// header reaches 0x10004, so only 4 bytes are missing. A fill this short is written as zeros at
// address 0, and the RAM segment stays whole.
TEST(AppImage, SmallGapTakesAPaddingSegmentEvenWithRamLeft) {
    auto image = new_image("orv20k1");
    image->segments.emplace_back(0x3C000020, filled(0xFFDC, 1));  // ends 4 bytes before the page
    image->segments.emplace_back(0x42000010, filled(0x20, 2));
    image->segments.emplace_back(0x3FC88000, filled(0x100, 3));
    const auto w = walk_image(image->save().image);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.segments.size(), 4u);
    EXPECT_EQ(w.segments[1].addr, 0u);
    EXPECT_EQ(w.segments[1].data, Bytes(4, 0));
    EXPECT_EQ(w.segments[2].header_offset + 8, 0x10010u);
    EXPECT_EQ(w.segments[3].data.size(), 0x100u);
}

// The zero fill takes nothing from RAM, so the empty segment is still written, with length 0, in
// its place among the RAM segments after the flash ones.
TEST(AppImage, PaddingFillLeavesAnEmptyRamSegmentInTheImage) {
    auto image = new_image("orv20k1", false);
    image->segments.emplace_back(0x3C000020, filled(0xFFDC, 1));  // a 4-byte fill follows
    image->segments.emplace_back(0x42000010, filled(0x20, 2));
    image->segments.emplace_back(0x3FC88000, Bytes{});
    image->segments.emplace_back(0x3FC90000, filled(0x100, 3));
    const auto w = walk_image(image->save().image, 24, false);
    ASSERT_TRUE(w.ok);
    std::vector<std::pair<uint32_t, std::size_t>> layout;
    for (const auto& s : w.segments) layout.emplace_back(s.addr, s.data.size());
    EXPECT_EQ(layout, (std::vector<std::pair<uint32_t, std::size_t>>{{0x3C000020, 0xFFDC},
                                                                    {0, 4},
                                                                    {0x42000010, 0x20},
                                                                    {0x3FC88000, 0},
                                                                    {0x3FC90000, 0x100}}));
}

// The fill before a flash-mapped segment at every turn of the arithmetic: the first flash
// segment ends at file position p, the next one loads at 0x3C010000 + y.
TEST(AppImage, FillBeforeAFlashSegmentPutsItsDataOnItsPageOffset) {
    // The expected fill runs from p to the end of its page, then on to offset y, less 16 bytes for
    // two segment headers. For p = 0x120 and y = 0x1000 that is 0xFEE0 + 0x1000 - 0x10 = 0x10ED0.
    // For p = 0xFFF4 and y = 0 it is 0xC - 0x10 = -4; a fill cannot be negative, so a whole page
    // is added and it becomes 0xFFFC.
    const struct {
        const char* name;
        uint32_t p, y;
        std::optional<uint32_t> fill;  // none: the header goes right at p
    } cases[] = {
        {"header fits at p (n = A)", 0x120, 0x128, std::nullopt},
        {"header fits at p (n = 0)", 0xFFFC, 4, std::nullopt},
        {"8 bytes short: an empty padding segment", 0xFFF0, 0, 0},
        {"4 bytes short: wraps into the next page", 0xFFF4, 0, 0xFFFC},
        {"fill longer than a page", 0x120, 0x1000, 0x10ED0},
        {"ordinary gap", 0x120, 0x20, 0xFEF0},
    };
    for (const bool with_ram : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_ram ? ", with RAM" : ""));
            auto image = new_image("orv20k1", false);
            // File data starts at 0x20, so this length makes the segment end exactly at p.
            image->segments.emplace_back(0x3C000020, filled(c.p - 0x20, 1));
            image->segments.emplace_back(0x3C010000 + c.y, filled(0x40, 2));
            if (with_ram) image->segments.emplace_back(0x3FC88000, filled(0x20000, 3));
            const auto w = walk_image(image->save().image, 24, false);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.count, w.segments.size());
            EXPECT_EQ(w.stored_checksum, w.computed_checksum);
            const std::size_t f = c.fill ? 2 : 1;
            ASSERT_GT(w.segments.size(), f);
            EXPECT_EQ(w.segments[f].addr, 0x3C010000 + c.y);
            EXPECT_EQ((w.segments[f].header_offset + 8) % 0x10000, c.y);
            if (c.fill) {
                EXPECT_EQ(w.segments[1].header_offset, c.p);
                EXPECT_EQ(w.segments[1].data.size(), *c.fill);
                // Only a fill of more than 8 bytes is taken from a RAM segment.
                EXPECT_EQ(w.segments[1].addr, with_ram && *c.fill > 8 ? 0x3FC88000u : 0u);
            } else {
                EXPECT_EQ(w.segments[1].header_offset, c.p);
            }
        }
    }
}

// With 64 KB pages, 0x3C000020 and 0x3C008000 fall in one page, which the image cannot map twice.
// With 16 KB pages they are in pages 0 and 2, so the same two segments can be saved.
TEST(AppImage, FlashSegmentsInOnePageAreRefusedUnlessPagesAreSmaller) {
    auto k1 = new_image("orv20k1");
    k1->segments.emplace_back(0x3C000020, filled(0x40, 1));
    k1->segments.emplace_back(0x3C008000, filled(0x40, 2));
    try {
        k1->save();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Segment loaded at 0x3c008000 lands in same 64 KB flash mapping as segment "
                     "loaded at 0x3c000020. Can't generate binary. Suggest changing linker script "
                     "or ELF to merge sections.");
    }
    auto k0 = new_image("orv20k0");
    k0->set_mmu_page_size(16384);
    k0->segments = k1->segments;
    const auto w = walk_image(k0->save().image);
    ASSERT_EQ(w.segments.size(), 3u);  // flash, fill, flash
    EXPECT_EQ((w.segments[2].header_offset + 8) % 16384, 0x8000u % 16384);
}

// Placement follows the section name, not the order of adding or the address: .flash.appdesc is
// added second and lies higher, yet is written first. Its data lands at 0x20, its own page offset,
// so it needs no fill.
TEST(AppImage, DescriptorsGoFirstInTheirLists) {
    auto image = new_image("orv20k1", false);
    image->segments.push_back(ELFSection(".flash.rodata", 0x3C000020, filled(0x20, 1)));
    image->segments.push_back(ELFSection(".flash.appdesc", 0x3C020020, filled(0x100, 2)));
    image->segments.push_back(ELFSection(".dram0.data", 0x3FC88000, filled(0x20, 3)));
    image->segments.push_back(ELFSection(".dram0.bootdesc", 0x3FC90000, filled(0x50, 4)));
    const auto w = walk_image(image->save().image, 24, false);
    std::vector<uint32_t> addrs;
    for (const auto& s : w.segments)
        if (s.addr) addrs.push_back(s.addr);
    EXPECT_EQ(addrs.front(), 0x3C020020u);
    EXPECT_EQ(w.segments[0].header_offset, 24u);
    // Fill pieces come from the bootloader descriptor's RAM segment first.
    EXPECT_EQ(w.segments[1].addr, 0x3FC90000u);
}

// The data would end at 0x20 + 0xFFF0 = 0x10010, only 16 bytes into a page. ORV20 images reach at
// least 36, so 20 bytes are added to the segment itself and its stored length grows.
TEST(AppImage, Orv20KeepsRoomBehindFlashSegmentsInTheirPage) {
    auto image = new_image("orv20");
    image->segments.emplace_back(0x3F400020, filled(0xFFF0, 1));  // ends 16 bytes into a page
    const auto w = walk_image(image->save().image);
    ASSERT_EQ(w.segments.size(), 1u);
    EXPECT_EQ(w.segments[0].data.size(), 0xFFF0u + 20);
    EXPECT_EQ((w.segments[0].header_offset + 8 + w.segments[0].data.size()) % 65536, 36u);
    // Other chips leave flash segments as they are.
    auto k1 = new_image("orv20k1");
    k1->segments.emplace_back(0x3C000020, filled(0xFFF0, 1));
    EXPECT_EQ(walk_image(k1->save().image).segments[0].data.size(), 0xFFF0u);
}

TEST(AppImage, SecurePaddingEndsTheSignedImageOnAPage) {
    for (const char* pad : {"1", "2"}) {
        SCOPED_TRACE(pad);
        auto image = new_image("orv20");
        image->secure_pad = pad;
        image->segments.emplace_back(0x3F400020, filled(0x1230, 1));
        image->segments.emplace_back(0x3FFB0000, filled(0x404, 2));
        const Bytes out = image->save().image;
        // Counts the bytes that complete the last page behind the checksum, digest included. With
        // "2" that is just the 32-byte digest, so the file is a whole number of pages; with "1"
        // the file stops 80 bytes short of one.
        const std::size_t t = std::string(pad) == "1" ? 112 : 32;
        EXPECT_EQ((out.size() - 32 + t) % 65536, 0u);
        const auto w = walk_image(out);
        EXPECT_TRUE(w.ok);
        EXPECT_TRUE(w.digest_valid);
        EXPECT_EQ(w.segments.back().addr, 0u);
    }
    auto no_digest = new_image("orv20", false);
    // Secure padding depends on the digest, so asking for it without one is refused.
    no_digest->secure_pad = "2";
    EXPECT_THROW(no_digest->save(), FatalError);
}

TEST(AppImage, PadToSizeFillsWithFF) {
    auto image = new_image("orv20k1");
    // The 4936 data bytes end at 4968; the checksum row rounds that up to 4976, and the digest
    // makes 5008. Rounded up to a multiple of 4096, the padded file is 8192 bytes long.
    image->segments.emplace_back(0x3FC88000, filled(5000 - 64, 1));  // 5008 bytes with digest
    const std::size_t unpadded = image->save().image.size();
    ASSERT_EQ(unpadded, 5008u);
    image->pad_to_size = 4096;
    const Bytes out = image->save().image;
    ASSERT_EQ(out.size(), 8192u);
    EXPECT_TRUE(std::all_of(out.begin() + 5008, out.end(), [](uint8_t b) { return b == 0xFF; }));
    // The fill comes after the digest and is not covered by it, so the digest still holds.
    EXPECT_TRUE(walk_image(out).digest_valid);
}

TEST(AppImage, RamOnlyHeaderHidesFlashSegmentsBehindTheChecksum) {
    // ORV20-K3 keeps its bootloader at 0x2000: flash segments sit where they map in flash.
    auto image = new_image("orv20k3", false, true);
    image->segments.emplace_back(0x42000020, filled(0x300, 1));
    image->segments.emplace_back(0x42030100, filled(0x80, 2));
    image->segments.emplace_back(0x40800000, filled(0x200, 3));
    image->segments.emplace_back(0x40810000, filled(0x40, 4));
    const Bytes out = image->save().image;
    // Only the RAM segments are counted in the header, so a reader that goes by the count stops at
    // the checksum and does not see the flash segments.
    EXPECT_EQ(out[1], 2);
    const auto w = walk_image(out, 24, false);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.stored_checksum, w.computed_checksum);
    EXPECT_EQ(w.checksum_offset + 1, out.size() - (out.size() - (w.checksum_offset + 1)));
    // Walk on behind the checksum: padding, flash segment, padding, flash segment (reversed).
    std::size_t pos = w.checksum_offset + 1;
    std::vector<uint32_t> flash_addrs;
    // Four entries are expected: a fill and a flash segment, twice. Each has the usual 8-byte
    // header, address then length, both little-endian.
    for (int i = 0; i < 4; ++i) {
        const uint32_t addr = le32(out.data() + pos), len = le32(out.data() + pos + 4);
        if (addr) {
            flash_addrs.push_back(addr);
            // The image itself is stored at 0x2000 in flash, so file position plus 0x2000 has to
            // match the address within its page.
            EXPECT_EQ((pos + 8 + 0x2000) % 65536, addr % 65536);
        }
        pos += 8 + len;
    }
    EXPECT_EQ(pos, out.size());
    EXPECT_EQ(flash_addrs, (std::vector<uint32_t>{0x42030100, 0x42000020}));
}

// Every chip's format (the header families: ORV20 with its flash-segment room, shared and
// separate flash windows, fixed and selectable page sizes) and every page size it allows.
TEST(AppImage, PlacesFlashSegmentsOnTheirPagesForEveryChipAndPageSize) {
    for (const auto& entry : CHIP_DEFS) {
        if (entry.name == "orv10") continue;
        const ChipDef& def = *entry.def;
        const ImageClass& cls = *image_class_for(def);
        std::vector<uint32_t> pages(cls.MMU_PAGE_SIZE_CONF.begin(), cls.MMU_PAGE_SIZE_CONF.end());
        // A chip that lists no page sizes is tested with 64 KB alone.
        if (pages.empty()) pages.push_back(65536);
        for (uint32_t page : pages) {
            SCOPED_TRACE(std::string(entry.name) + " page " + std::to_string(page));
            auto image = new_image(entry.name);
            image->set_mmu_page_size(page);
            const uint32_t drom = *def.DROM_MAP_START, irom = def.IROM_MAP_START;
            // The segments start in pages 0, 2 and 5 of their windows, so none share a page even
            // where both windows begin at one address. 0x1000 % page keeps the second start inside
            // page 2: with 16 KB pages it loads at drom + 0x9040.
            std::map<uint32_t, Bytes> flash = {
                {drom + 0x20, filled(0x100, 1)},
                {drom + 2 * page + 0x1000 % page + 0x40, filled(0x2344, 2)},
                {irom + 5 * page + 0x124, filled(0x777 * 4, 3)},
            };
            const uint32_t dram = region_start(def, "DRAM"), iram = region_start(def, "IRAM");
            // The second address works out as iram + 0x8000. The first segment ends at offset
            // 0x6100, so the two stay apart even if both regions begin at one address.
            std::map<uint32_t, Bytes> ram = {{dram + 0x100, filled(0x6000, 4)},
                                             {iram + 0x20000 % 0x10000 + 0x8000, filled(0x84, 5)}};
            for (auto& [a, d] : flash) image->segments.emplace_back(a, d);
            for (auto& [a, d] : ram) image->segments.emplace_back(a, d);
            image->flash_size_freq = 0x20;
            const Bytes out = image->save().image;

            const auto w = walk_image(out);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.count, w.segments.size());
            EXPECT_EQ(w.stored_checksum, w.computed_checksum);
            EXPECT_TRUE(w.digest_valid);
            EXPECT_EQ(le16(out.data() + 12), def.IMAGE_CHIP_ID.value_or(0));
            std::map<uint32_t, Bytes> ram_seen;
            for (const auto& s : w.segments) {
                const std::size_t data_off = s.header_offset + 8;
                if (image->is_flash_addr(s.addr)) {
                    EXPECT_EQ(data_off % page, s.addr % page) << std::hex << s.addr;
                    // Flash segments are not split, so each address must be one of the originals;
                    // at() throws otherwise.
                    Bytes expected = flash.at(s.addr);
                    // ORV20 segments may have grown to reach 36 bytes into their last page, so the
                    // expected data is extended with zeros to match.
                    if (def.CHIP_NAME == "ORV20") {
                        EXPECT_GE((data_off + s.data.size()) % page, 36u);
                        expected.resize(s.data.size(), 0);
                    }
                    EXPECT_EQ(s.data, expected);
                } else if (s.addr != 0) {
                    // RAM pieces join up again into the original segments.
                    auto prev =
                        ram_seen.empty() ? ram_seen.end() : std::prev(ram_seen.upper_bound(s.addr));
                    if (prev != ram_seen.end() && prev->first + prev->second.size() == s.addr)
                        prev->second.insert(prev->second.end(), s.data.begin(), s.data.end());
                    else
                        ram_seen[s.addr] = s.data;
                } else {
                    EXPECT_TRUE(std::all_of(s.data.begin(), s.data.end(),
                                            [](uint8_t b) { return b == 0; }));
                }
            }
            // Equality with the original map shows that cutting RAM segments up for fill neither
            // lost nor changed a byte.
            EXPECT_EQ(ram_seen, ram);

            // Our own reader agrees.
            auto back = LoadFirmwareImage(entry.name, out);
            const auto& app = dynamic_cast<const ORV20FirmwareImage&>(*back);
            EXPECT_EQ(app.segments.size(), w.segments.size());
            EXPECT_EQ(app.checksum, app.calculate_checksum());
            // The length runs through the checksum byte and leaves out the digest.
            EXPECT_EQ(app.data_length, w.checksum_offset + 1);
            EXPECT_EQ(*app.stored_digest, Bytes(app.calc_digest->begin(), app.calc_digest->end()));
        }
    }
}

TEST(AppImage, DefaultOutputNameReplacesTheExtension) {
    auto image = new_image("orv20k1");
    EXPECT_EQ(image->default_output_name("build/app.elf"), "build/app.bin");
    // The dot in build.d belongs to a directory, so nothing is cut off and .bin is appended.
    EXPECT_EQ(image->default_output_name("build.d/app"), "build.d/app.bin");
    EXPECT_EQ(image->default_output_name("orv20k1_image"), "orv20k1_image.bin");
}

TEST(AppImage, TruncatedDigestIsReadAsTheBytesThatAreThere) {
    auto image = new_image("orv20k1");
    image->segments.emplace_back(0x3FC88000, filled(0x40, 1));
    Bytes out = image->save().image;
    // Cuts the 32-byte digest to 22 bytes. The header still announces a digest, and the checksum
    // stays where it was, so data_length is the shortened size less those 22 bytes.
    out.resize(out.size() - 10);
    auto back = LoadFirmwareImage("orv20k1", out);
    const auto& app = dynamic_cast<const ORV20FirmwareImage&>(*back);
    EXPECT_EQ(app.stored_digest->size(), 22u);
    EXPECT_EQ(*app.data_length, out.size() - 22);
}

}  // namespace
}  // namespace zelkor::image
