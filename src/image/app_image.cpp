// The application image format: extended header, flash-page placement, secure padding, digest.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "image/digest.h"
#include "image/layout.h"
#include "util/helpers.h"
#include "zelkor/image.h"
#include "zelkor/logger.h"

namespace zelkor::image {
namespace {

// Reads and writes application images whose flash-mapped segments must sit in the file at the same
// offset within a page as their load address. load() takes the common header, the extended header,
// the segments, the checksum and an optional digest in file order. save() splits the segments into
// flash and RAM lists, pads so that each flash segment lands on its page offset, then adds the
// checksum, corrects the segment count and appends the digest, an order that matters because the
// digest covers all bytes before it. The arithmetic here keeps padding lengths from going
// negative, as % alone could.
int64_t positive_mod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Splits sorted copies of the segments into flash-mapped and RAM segments, with the
// application descriptor and the bootloader descriptor at the front of their lists.
void split_segments(const ORV20FirmwareImage& image, std::deque<ImageSegment>& flash,
                    std::deque<ImageSegment>& ram) {
    // Works on a copy, so saving leaves the image's own segments unsplit and in their order.
    std::vector<ImageSegment> sorted = image.segments;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ImageSegment& a, const ImageSegment& b) { return a.addr < b.addr; });
    for (auto& s : sorted) (image.is_flash_addr(s.addr) ? flash : ram).push_back(std::move(s));
    // Moves the first segment with the given name to the front and keeps the others in order.
    // Nothing happens when the name is absent or already first, and an unnamed segment does not
    // match.
    auto to_front = [](std::deque<ImageSegment>& list, std::string_view name) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const ImageSegment& s) { return s.name == name; });
        if (it == list.end() || it == list.begin()) return;
        ImageSegment s = std::move(*it);
        list.erase(it);
        list.push_front(std::move(s));
    };
    to_front(flash, ".flash.appdesc");
    to_front(ram, ".dram0.bootdesc");
}

// Fill needed before a flash-mapped segment's header so that its data lands on its address
// modulo the page size, or none when the header can go right here. The fill is itself a
// segment with an 8-byte header, so a fill of 0 data bytes is a real one: when the header is
// 8 bytes short of its place, an empty padding segment's header is what moves it there.
std::optional<uint64_t> alignment_fill_needed(const ImageSegment& segment, uint64_t pos,
                                              uint32_t page) {
    const int64_t A = page;
    // The header precedes the data by 8 bytes, so it belongs 8 bytes before the address's page
    // offset. This goes negative for an offset below 8, which is why the arithmetic is signed.
    const int64_t x = int64_t(segment.addr % page) - 8;
    int64_t n = A - int64_t(pos % page) + x;
    if (n == 0 || n == A) return std::nullopt;
    // The padding segment's own header takes 8 bytes of the gap. With 64 KB pages, a position
    // 65528 into its page and an address 8 into its page, x is 0 and n is 8, so the fill is 0: the
    // empty segment's header ends on the page boundary and the next header starts there.
    n -= 8;
    if (n < 0) n += A;
    return uint64_t(n);
}

}  // namespace

// Two flash-mapped segments in one page cannot both be mapped.
void check_flash_pages(const std::deque<ImageSegment>& flash, uint32_t page) {
    // Compares neighbours in list order, so an empty list or a single segment passes. With 64 KB
    // pages, 0x42000020 and 0x4200ff00 both divide to 0x4200 and are refused.
    for (std::size_t i = 1; i < flash.size(); ++i)
        if (flash[i].addr / page == flash[i - 1].addr / page)
            throw FatalError(fmt::format(
                "Segment loaded at {:#010x} lands in same {} KB flash mapping as segment loaded at "
                "{:#010x}. Can't generate binary. Suggest changing linker script or ELF to merge "
                "sections.",
                flash[i].addr, page / 1024, flash[i - 1].addr));
}

ORV20FirmwareImage::ORV20FirmwareImage(bool append_digest_, bool ram_only_header_)
    : ORV20FirmwareImage(::zelkor::image::image_class("ORV20FirmwareImage"),
                         ::zelkor::image::image_class("ORV20FirmwareImage").rom_loader(),
                         append_digest_, ram_only_header_) {}

ORV20FirmwareImage::ORV20FirmwareImage(ByteView data)
    : ORV20FirmwareImage(::zelkor::image::image_class("ORV20FirmwareImage"),
                         ::zelkor::image::image_class("ORV20FirmwareImage").rom_loader(), data) {}

ORV20FirmwareImage::ORV20FirmwareImage(const ImageClass& cls, const ChipDef& rom_loader,
                                       bool append_digest_, bool ram_only_header_)
    : BaseFirmwareImage(cls, rom_loader, DEFAULT_IROM_ALIGN),
      ram_only_header(ram_only_header_),
      append_digest(append_digest_) {}

ORV20FirmwareImage::ORV20FirmwareImage(const ImageClass& cls, const ChipDef& rom_loader,
                                       ByteView data)
    : BaseFirmwareImage(cls, rom_loader, DEFAULT_IROM_ALIGN) {
    // The base part is built first because load() asks ROM_LOADER() for the chip. Called from a
    // constructor, load() is this class's version even when a derived class is being built.
    load(data);
}

bool ORV20FirmwareImage::is_flash_addr(uint32_t addr) const {
    const ChipDef& c = ROM_LOADER();
    if (c.IROM_MAP_START <= addr && addr < c.IROM_MAP_END) return true;
    // A chip that lacks either DROM bound is judged by the IROM range alone. Both ranges exclude
    // their end address.
    return c.DROM_MAP_START && c.DROM_MAP_END && *c.DROM_MAP_START <= addr &&
           addr < *c.DROM_MAP_END;
}

void ORV20FirmwareImage::load(ByteView data) {
    ImageReader r{data};
    const std::size_t start = r.pos;
    const std::size_t count = load_common_header(r, ORV_IMAGE_MAGIC);
    // Has to run before the test of append_digest below, since it sets that field from the
    // header's last byte.
    load_extended_header(r);
    for (std::size_t i = 0; i < count; ++i) load_segment(r);
    checksum = read_checksum(r);
    if (append_digest) {
        const std::size_t end = r.pos;
        const ByteView stored = r.read(SHA256_DIGEST_LEN);
        stored_digest = Bytes(stored.begin(), stored.end());
        // Hashes from the start of the image through the checksum byte, leaving out the stored
        // digest itself. Both digests are kept in members; this method does not compare them.
        calc_digest = sha256(data.subspan(start, end - start));
        data_length = end - start;
    }
    verify();
}

void ORV20FirmwareImage::load_extended_header(ImageReader& r) {
    const ByteView h = r.read(EXTENDED_HEADER_LEN);
    if (h.size() < EXTENDED_HEADER_LEN)
        throw TruncatedHeaderError(fmt::format("Extended image header is truncated: {} of {} bytes",
                                               h.size(), EXTENDED_HEADER_LEN));
    wp_pin = h[0];
    clk_drv = h[1] & 0xF;
    q_drv = h[1] >> 4;
    d_drv = h[2] & 0xF;
    cs_drv = h[2] >> 4;
    hd_drv = h[3] & 0xF;
    wp_drv = h[3] >> 4;
    chip_id = le16(h.data() + 4);
    const uint32_t expected = ROM_LOADER().IMAGE_CHIP_ID.value_or(0);
    // A mismatch is only logged and loading goes on. A chip with no IMAGE_CHIP_ID is expected to
    // carry 0, the same value save_extended_header() writes for it.
    if (chip_id != expected)
        log.warning(
            fmt::format("Unexpected chip ID in image. Expected {} but value was {}. Is "
                        "this image for a different chip model?",
                        expected, chip_id));
    min_rev = h[6];
    min_rev_full = le16(h.data() + 7);
    max_rev_full = le16(h.data() + 9);
    const uint8_t hash_appended = h[15];
    if (hash_appended > 1)
        throw InvalidAppendDigestError(fmt::format(
            "Invalid value for append_digest field (0x{:02x}). Should be 0 or 1.", hash_appended));
    append_digest = hash_appended == 1;
}

void ORV20FirmwareImage::save_extended_header(Bytes& out) const {
    out.push_back(wp_pin);
    // Two 4-bit values share a byte, the first in the low half: clk_drv 3 and q_drv 2 give 0x23.
    // load_extended_header() unpacks them the same way, so both must change together.
    out.push_back(uint8_t((clk_drv & 0xF) | (q_drv & 0xF) << 4));
    out.push_back(uint8_t((d_drv & 0xF) | (cs_drv & 0xF) << 4));
    out.push_back(uint8_t((hd_drv & 0xF) | (wp_drv & 0xF) << 4));
    // Writes the chip's own ID, not the chip_id member that a loaded image may have set.
    put_le16(out, uint16_t(ROM_LOADER().IMAGE_CHIP_ID.value_or(0)));
    out.push_back(min_rev);
    put_le16(out, min_rev_full);
    put_le16(out, max_rev_full);
    // Fills bytes 11 to 14 so that the digest flag lands at byte 15, where load_extended_header()
    // reads it.
    out.insert(out.end(), 4, 0);
    out.push_back(append_digest ? 1 : 0);
}

std::string ORV20FirmwareImage::default_output_name(const std::string& input_file) const {
    return std::filesystem::path(input_file).replace_extension(".bin").string();
}

ImageBytes ORV20FirmwareImage::save() {
    begin_save();
    const uint32_t A = IROM_ALIGN;
    Bytes out;
    // The count is provisional, since padding and splitting change it; byte 1 is overwritten once
    // the segments are written.
    write_common_header(out, segments.size());
    save_extended_header(out);
    // This local hides the member of the same name, so saving leaves the checksum read by load()
    // alone.
    std::optional<uint8_t> checksum = ORV_CHECKSUM_MAGIC;

    std::deque<ImageSegment> flash, ram;
    split_segments(*this, flash, ram);
    check_flash_pages(flash, A);
    std::size_t total = 0;
    for (const auto& s : segments) total += s.data.size();
    out.reserve(total + 2 * A + 4096);

    std::size_t written = 0;
    const std::size_t ram_count = ram.size();
    if (!ram_only_header) {
        while (!flash.empty()) {
            if (const auto fill = alignment_fill_needed(flash.front(), out.size(), A)) {
                // Fill the gap with the start of a RAM segment where one is left, so the space
                // is not wasted; a gap of 8 bytes or less only fits a padding segment.
                std::optional<ImageSegment> piece;
                if (!ram.empty() && *fill > 8) {
                    // The piece may not close the gap when the RAM segment is shorter than the
                    // fill. The loop therefore computes the fill again from the new position and
                    // writes the flash segment only when none is needed.
                    piece = ram.front().split_image(std::size_t(*fill));
                    if (ram.front().data.empty()) ram.pop_front();
                } else {
                    piece.emplace(0, Bytes(std::size_t(*fill), 0));
                }
                checksum = save_segment(out, std::move(*piece), checksum);
                ++written;
                continue;
            }
            checksum = save_flash_segment(out, std::move(flash.front()), checksum);
            flash.pop_front();
            ++written;
        }
        for (auto& s : ram) {
            checksum = save_segment(out, std::move(s), checksum);
            ++written;
        }
    } else {
        for (auto& s : ram) {
            checksum = save_segment(out, std::move(s), checksum);
            ++written;
        }
        // The checksum closes the part the header counts, so it covers the RAM segments alone. The
        // segments saved below are passed no checksum.
        append_checksum(out, *checksum);
        // Behind the checksum, where the ROM loader does not look, the flash-mapped segments
        // still sit at their page offsets as the image lies in flash.
        const int64_t offset = ROM_LOADER().BOOTLOADER_FLASH_OFFSET;
        for (auto it = flash.rbegin(); it != flash.rend(); ++it) {
            // The 16 bytes are two headers, the padding segment's and the flash segment's. With 64
            // KB pages, address offset 32, position 256 and flash offset 4096, n starts as 65296
            // and ends as 61200; the data then begins at 61472, which is 65568 in flash, or 32
            // into a page.
            int64_t n = positive_mod(int64_t(it->addr) - int64_t(out.size()) - 16, A);
            // Adds a page so that subtracting the flash offset does not make the length negative.
            if (n < offset) n += A;
            n -= offset;
            save_segment(out, ImageSegment(0, Bytes(std::size_t(n), 0)));
            save_flash_segment(out, std::move(*it));
            written += 2;
        }
    }

    if (secure_pad) {
        if (!append_digest)
            throw FatalError(
                "secure_pad only applies if a SHA-256 digest is also appended to the image");
        const int64_t q = int64_t((out.size() + 8) % A);
        const int64_t c = 16;
        const int64_t t = *secure_pad == "1" ? 112 : 32;
        // Sized so that padding, the 16-byte checksum block and the t bytes after it end on a page
        // boundary. With 64 KB pages, size 1024 and t = 32, q is 1032 and pad is 64456: the data
        // ends at 65488, the checksum at 65504 and the 32-byte digest at 65536.
        const int64_t pad = positive_mod(int64_t(A) - q - c - t, A);
        checksum = save_segment(out, ImageSegment(0, Bytes(std::size_t(pad), 0)), checksum);
        ++written;
    }
    if (!ram_only_header) append_checksum(out, *checksum);
    check_elf_sha256_placed();

    // Must come before the digest, which covers this byte. With ram_only_header, only the RAM
    // segments are counted, not those behind the checksum.
    out[1] = segment_count_byte(ram_only_header ? ram_count : written);
    const std::size_t data_len = out.size();
    if (append_digest) {
        const auto digest = sha256(ByteView(out).first(data_len));
        out.insert(out.end(), digest.begin(), digest.end());
    }
    // Rounds the file up to a multiple of pad_to_size, with 0 meaning no padding. The fill comes
    // after the digest and is not covered by it.
    if (pad_to_size && out.size() % pad_to_size)
        out.resize(out.size() + pad_to_size - out.size() % pad_to_size, 0xFF);
    return {std::move(out), std::nullopt};
}

}  // namespace zelkor::image
