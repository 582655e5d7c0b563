// The parts every image format shares: headers, segments, checksum, digest insertion, merging.
#include <fmt/format.h>

#include <algorithm>

#include "util/helpers.h"
#include "zelkor/image.h"
#include "zelkor/logger.h"

namespace zelkor::image {

// Holds the header, segment and checksum steps that image formats build on, in matching pairs for
// reading and writing. The load functions advance one ImageReader, so they must be called in file
// order, while the save functions append to one byte buffer whose current size serves as the file
// position. A running checksum is passed into each segment write and returned updated; an empty
// one means the segment is not counted. The ELF digest is slipped into whichever segment covers
// its file offset, and a later check confirms that this happened. The class and chip descriptions
// are held by pointer and must outlive the image.
BaseFirmwareImage::BaseFirmwareImage(const ImageClass& cls, const ChipDef& rom_loader,
                                     uint32_t irom_align)
    : IROM_ALIGN(irom_align), class_(&cls), rom_loader_(&rom_loader) {}

std::vector<std::string> ImageSegment::get_memory_type(const BaseFirmwareImage& image) const {
    return get_memory_type(image.ROM_LOADER().MEMORY_MAP);
}

std::size_t BaseFirmwareImage::load_common_header(ImageReader& r, uint8_t expected_magic) {
    const ByteView h = r.read(8);
    // A short read is how the reader reports the end of the data, so the size is checked before
    // any byte is used.
    if (h.size() < 8)
        throw TruncatedHeaderError(
            fmt::format("Image header is truncated: {} of 8 bytes", h.size()));
    if (h[0] != expected_magic)
        throw FatalError(fmt::format("Invalid firmware image magic={:#x}", h[0]));
    flash_mode = h[2];
    flash_size_freq = h[3];
    entrypoint = le32(h.data() + 4);
    // The segment count is returned rather than stored, because the caller needs it to know how
    // many times to call load_segment().
    return h[1];
}

ImageSegment& BaseFirmwareImage::load_segment(ImageReader& r, bool is_irom_segment) {
    // Taken before the header is read, so the recorded offset is that of the segment's header and
    // not of its data.
    const uint32_t file_offs = uint32_t(r.pos);
    const ByteView h = r.read(8);
    if (h.size() < 8)
        throw FatalError(
            fmt::format("End of file reading segment header at offset {:#x}", file_offs));
    const uint32_t offset = le32(h.data()), size = le32(h.data() + 4);
    warn_if_unusual_segment(offset, size, is_irom_segment);
    // The length comes from the file: never read or allocate more than the file holds.
    const ByteView data = r.read(size);
    if (data.size() < size)
        throw FatalError(
            fmt::format("End of file reading segment {:#x}, length {} (actual length {})", offset,
                        size, data.size()));
    segments.emplace_back(offset, Bytes(data.begin(), data.end()), file_offs);
    // The reference points into the segments vector, so loading another segment may invalidate it.
    return segments.back();
}

void BaseFirmwareImage::warn_if_unusual_segment(uint32_t offset, uint32_t size,
                                                bool is_irom_segment) {
    // Only a warning: the segment is still loaded. Segments marked as irom are exempt from both
    // the address and the size limits.
    if (!is_irom_segment && (offset > 0x40200000 || offset < 0x3FFE0000 || size > 65536))
        log.warning(fmt::format("Suspicious segment {:#x}, length {}", offset, size));
}

uint8_t BaseFirmwareImage::read_checksum(ImageReader& r) {
    // Matches the layout append_checksum() writes: from position 0x35 the checksum is at 0x3f, and
    // a position already ending in 0xf stays put. The bytes skipped are not examined.
    const std::size_t target = r.pos | 15;  // the next position that is 15 mod 16
    if (target >= r.data.size())
        throw FatalError(
            fmt::format("End of file reading the image checksum at offset {:#x}", target));
    r.pos = target;
    return r.read(1)[0];
}

void BaseFirmwareImage::verify() const {
    if (segments.size() > 16)
        throw FatalError(
            fmt::format("Invalid segment count {} (max 16). Usually this indicates a "
                        "linker script problem.",
                        segments.size()));
}

uint8_t BaseFirmwareImage::calculate_checksum() const {
    uint8_t c = ORV_CHECKSUM_MAGIC;
    // XORs the data bytes only; addresses and lengths are not covered. The result does not depend
    // on the order of the segments.
    for (const auto& s : segments)
        if (s.include_in_checksum)
            for (uint8_t b : s.data) c ^= b;
    return c;
}

std::optional<uint8_t> BaseFirmwareImage::save_segment(Bytes& out, ImageSegment segment,
                                                       std::optional<uint8_t> checksum,
                                                       std::string_view segment_name) {
    // P is where this segment's header will start in the file, so the digest offset can be
    // compared with it. Nothing may be appended to the buffer before the digest step is done.
    const uint64_t P = out.size();
    const uint64_t L = segment.data.size();
    const uint64_t O = elf_sha256_offset;
    // The digest goes into this segment's data when the offset falls inside the segment: an
    // offset inside the header, or one whose 32 bytes run past the data, cannot be honoured.
    if (O != 0 && elf_sha256 && P <= O && O < P + SEG_HEADER_LEN + L) {
        // The first test also protects the second, whose unsigned subtraction would wrap for an
        // offset inside the header. With P = 24 and O = 176 the data starts at 32, the digest goes
        // 144 bytes into it, and the segment needs at least 176 bytes of data.
        if (O < P + SEG_HEADER_LEN || O - P - SEG_HEADER_LEN + SHA256_DIGEST_LEN > L)
            throw FatalError(
                fmt::format("Cannot place SHA256 digest on segment boundary"
                            "(elf_sha256_offset={}, file_pos={}, segment_size={})",
                            O, P, L));
        if (elf_sha256->size() != SHA256_DIGEST_LEN)
            throw FatalError(fmt::format("The ELF file's SHA-256 digest to insert has {} bytes, "
                                         "not {}.",
                                         elf_sha256->size(), SHA256_DIGEST_LEN));
        const std::size_t at = std::size_t(O - P - SEG_HEADER_LEN);
        auto first = segment.data.begin() + std::ptrdiff_t(at);
        // The linked program must have left 32 zero bytes here; anything else is taken as real
        // content and the save stops.
        if (!std::all_of(first, first + SHA256_DIGEST_LEN, [](uint8_t b) { return b == 0; }))
            throw FatalError(
                fmt::format("Contents of segment at SHA256 digest offset {:#x} are not "
                            "zero. Refusing to overwrite.",
                            O));
        // Written into this call's own copy of the segment and before the XOR below, so the
        // checksum covers the digest and the caller's data is not changed.
        std::copy(elf_sha256->begin(), elf_sha256->begin() + SHA256_DIGEST_LEN, first);
        elf_sha256_placed_ = true;
    }
    if (L % 4)
        throw FatalError(fmt::format("Invalid {} segment length {:#x}. It has to be multiple of 4.",
                                     segment_name, L));
    // A length of exactly 16 MB is refused too.
    if (L >= 0x1000000)
        throw FatalError(
            fmt::format("Invalid {} segment length {:#x}. The 16 MB limit has been exceeded.",
                        segment_name, L));
    put_le32(out, segment.addr);
    put_le32(out, uint32_t(L));
    out.insert(out.end(), segment.data.begin(), segment.data.end());
    // Without a running checksum the segment is written but not counted, and the caller gets an
    // empty value back.
    if (!checksum) return std::nullopt;
    uint8_t c = *checksum;
    for (uint8_t b : segment.data) c ^= b;
    return c;
}

std::optional<uint8_t> BaseFirmwareImage::save_flash_segment(Bytes& out, ImageSegment segment,
                                                             std::optional<uint8_t> checksum) {
    if (ROM_LOADER().CHIP_NAME == "ORV20" && IROM_ALIGN) {
        // This chip's ROM reads past the end of a flash segment's page data; keep at least 36
        // bytes of the page behind it.
        const uint64_t end = out.size() + SEG_HEADER_LEN + segment.data.size();
        const uint64_t r = end % IROM_ALIGN;
        // A segment ending 0 to 35 bytes past a page boundary grows with zeros until it ends 36
        // bytes past it: an end at offset 4 gains 32 bytes, an end exactly on the boundary gains
        // 36. The zeros become part of the segment, so its length and checksum include them.
        if (r < 36) segment.data.resize(segment.data.size() + std::size_t(36 - r), 0);
    }
    // Copied out first because the next line moves the segment away, and save_segment() takes the
    // name only as a view for its messages.
    const std::string name = segment.name.value_or("");
    return save_segment(out, std::move(segment), checksum, name);
}

void BaseFirmwareImage::append_checksum(Bytes& out, uint8_t checksum_byte) const {
    // Zero-fills up to the next position that is 15 mod 16, so the checksum ends a 16-byte block.
    // A size of 40 grows to 47 and then 48; a size of 48 already needs a whole new block and ends
    // at 64.
    out.resize(out.size() | 15, 0);
    out.push_back(checksum_byte);
}

void BaseFirmwareImage::write_common_header(Bytes& out, std::size_t segment_count) const {
    out.push_back(ORV_IMAGE_MAGIC);
    // Narrowed to a byte without a check; segment_count_byte() is the variant that refuses counts
    // above 255.
    out.push_back(uint8_t(segment_count));
    out.push_back(flash_mode);
    out.push_back(flash_size_freq);
    put_le32(out, entrypoint);
}

void BaseFirmwareImage::check_elf_sha256_placed() const {
    // Useful only after the segments are written, since save_segment() sets the flag. An offset of
    // 0 or an absent digest means nothing was asked for.
    if (elf_sha256_offset != 0 && elf_sha256 && !elf_sha256_placed_)
        throw FatalError(
            fmt::format("Cannot place SHA256 digest at elf_sha256_offset={:#x}: no "
                        "segment of the image holds that file offset.",
                        elf_sha256_offset));
}

uint8_t BaseFirmwareImage::segment_count_byte(std::size_t count) {
    if (count > 255)
        throw FatalError(
            fmt::format("The image has {} segments; its header can count 255.", count));
    return uint8_t(count);
}

bool BaseFirmwareImage::is_irom_addr(uint32_t addr) const {
    return ROM_LOADER().IROM_MAP_START <= addr && addr < ROM_LOADER().IROM_MAP_END;
}

const ImageSegment* BaseFirmwareImage::get_irom_segment() const {
    std::vector<const ImageSegment*> found;
    for (const auto& s : segments)
        if (is_irom_addr(s.addr)) found.push_back(&s);
    // Two matches are an error rather than a choice of the first, because callers treat the irom
    // segment as unique.
    if (found.size() > 1)
        throw FatalError(
            fmt::format("Found {} segments that could be irom0. Bad ELF file?", found.size()));
    // Points into the segments vector, so it must not be kept across a change to that vector. Null
    // means no segment lies in the range.
    return found.empty() ? nullptr : found[0];
}

std::vector<ImageSegment> BaseFirmwareImage::get_non_irom_segments() const {
    const ImageSegment* irom = get_irom_segment();
    std::vector<ImageSegment> out;
    for (const auto& s : segments)
        if (&s != irom) out.push_back(s);
    return out;
}

void BaseFirmwareImage::sort_segments() {
    // Stable, so segments with equal addresses keep their relative order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const ImageSegment& a, const ImageSegment& b) { return a.addr < b.addr; });
}

void BaseFirmwareImage::merge_adjacent_segments() {
    if (segments.empty()) return;
    // A run of contiguous segments of one memory type collapses into its first segment. Each
    // pair is judged by the earlier segment as it was (its end, its name), so walking forwards
    // and appending to the run gives the same result as folding the pairs from the back, without
    // copying the growing run again for every segment.
    std::vector<ImageSegment> merged;
    merged.reserve(segments.size());
    merged.push_back(std::move(segments[0]));
    // The name, memory types and checksum flag of the preceding segment are kept apart from the
    // run, whose own fields remain those of its first segment.
    std::string previous_name = merged.back().name.value_or("");
    std::vector<std::string> previous_types = merged.back().get_memory_type(*this);
    bool previous_in_checksum = merged.back().include_in_checksum;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        ImageSegment& a = merged.back();
        ImageSegment& b = segments[i];
        if (pads_for_ram_only_header()) {
            const uint64_t e = a.end_addr_if_aligned(b.align);
            // Pads only when the aligned end is exactly where the next segment starts. If the run
            // ends at 0x104 and both e and b.addr are 0x110, 12 bytes are added, and the two then
            // count as contiguous below.
            if (e != a.end_addr() && e == b.addr) {
                log.note(fmt::format("Inserting {} bytes padding between {} and {}",
                                     b.addr - a.end_addr(), previous_name, b.name.value_or("")));
                a.pad_until_addr(e);
            }
        }
        std::vector<std::string> types = b.get_memory_type(*this);
        // Evaluated after the padding, which may just have closed the gap. Only neighbours in list
        // order are compared, so segments that touch in memory but are apart in the list are not
        // joined.
        const bool joins = types == previous_types &&
                           b.include_in_checksum == previous_in_checksum && a.end_addr() == b.addr;
        // These are updated before the branch below, because it may move b away.
        previous_name = b.name.value_or("");
        previous_types = std::move(types);
        previous_in_checksum = b.include_in_checksum;
        if (joins)
            a.data.insert(a.data.end(), b.data.begin(), b.data.end());
        else
            merged.push_back(std::move(b));
    }
    segments = std::move(merged);
}

std::string page_size_list(std::span<const uint32_t> sizes) {
    std::string out;
    for (uint32_t s : sizes) {
        if (!out.empty()) out += ", ";
        // Whole kilobytes by integer division: 65536 and 32768 give "64KB, 32KB".
        out += std::to_string(s / 1024);
        out += "KB";
    }
    return out;
}

void BaseFirmwareImage::set_mmu_page_size(uint32_t size) {
    const auto allowed = MMU_PAGE_SIZE_CONF();
    // An empty list means the page size is fixed. A different size is then ignored, with a warning
    // unless the current size is 0, and asking for the current size falls through harmlessly.
    if (allowed.empty() && size != IROM_ALIGN) {
        if (IROM_ALIGN != 0)
            log.warning(
                fmt::format("Changing MMU page size is not supported on {}! Defaulting "
                            "to {}KB.",
                            ROM_LOADER().CHIP_NAME, IROM_ALIGN / 1024));
        return;
    }
    // Where there is a choice, an unlisted size is an error rather than ignored, since segment
    // placement depends on it.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), size) == allowed.end()) {
        throw FatalError(fmt::format("{} bytes is not a valid {} page size, select from {}.", size,
                                     ROM_LOADER().CHIP_NAME, page_size_list(allowed)));
    }
    IROM_ALIGN = size;
}

void BaseFirmwareImage::save(const std::string& filename) {
    // The image is built completely in memory first, so a failure while building it leaves the
    // file untouched.
    const ImageBytes built = save();
    write_file(filename, built.image);
}

}  // namespace zelkor::image
