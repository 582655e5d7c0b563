// The oldest chip's image formats: version 1 (two files), version 2 (bootloader, with CRC) and
// version 3 (one image without an extended header).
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

// Flash offset of the flash-resident segment: its distance from the instruction window.
uint32_t irom_flash_offset(const BaseFirmwareImage& image, const ImageSegment* irom) {
    // A null segment gives offset 0, so callers pass the result of get_irom_segment() on without
    // checking it first.
    return irom ? irom->addr - image.ROM_LOADER().IROM_MAP_START : 0;
}

// Only the last extension goes and the directory stays: "build/app.v2.elf" becomes "build/app.v2".
std::string without_extension(const std::string& name) {
    return std::filesystem::path(name).replace_extension("").string();
}

}  // namespace

// Adjusts the ordinary CRC-32 by its top bit. If the bit is set, every bit is inverted: 0x80000001
// gives 0x7FFFFFFE. Otherwise one is added: 0x00000005 gives 0x00000006. That sum cannot overflow,
// because c is then at most 0x7FFFFFFF.
uint32_t orv10_crc32(ByteView data) {
    const uint32_t c = crc32(data);
    return (c & 0x80000000u) ? c ^ 0xFFFFFFFFu : c + 1;
}

// --- version 1 ---

ORV10ROMFirmwareImage::ORV10ROMFirmwareImage()
    : BaseFirmwareImage(::zelkor::image::image_class("ORV10ROMFirmwareImage"),
                        ::zelkor::image::image_class("ORV10ROMFirmwareImage").rom_loader(), 0) {
    version = 1;
}

// The reader advances with each call, so the order here is the file layout: header, segments,
// checksum. Only the main file is parsed; the flash-resident part that save() returns separately
// is not part of this input.
ORV10ROMFirmwareImage::ORV10ROMFirmwareImage(ByteView data) : ORV10ROMFirmwareImage() {
    ImageReader r{data};
    const std::size_t count = load_common_header(r, ORV_IMAGE_MAGIC);
    for (std::size_t i = 0; i < count; ++i) load_segment(r);
    checksum = read_checksum(r);
    verify();
}

std::string ORV10ROMFirmwareImage::default_output_name(const std::string& input_file) const {
    return input_file + "-";
}

// Builds both files in memory. The flash-resident segment is returned as bare data, without any
// header, and takes no part in the segment count or the checksum.
ImageBytes ORV10ROMFirmwareImage::save() {
    begin_save();
    const ImageSegment* irom = get_irom_segment();
    const std::vector<ImageSegment> normal = get_non_irom_segments();
    Bytes out;
    write_common_header(out, segment_count_byte(normal.size()));
    // The seed makes save_segment hand back a running value, which each call passes to the next;
    // that is why it can be dereferenced below. This local hides the member of the same name.
    std::optional<uint8_t> checksum = ORV_CHECKSUM_MAGIC;
    for (const auto& s : normal) checksum = save_segment(out, s, checksum);
    append_checksum(out, *checksum);
    check_elf_sha256_placed();
    std::optional<Bytes> flash_part;
    if (irom) flash_part = irom->data;
    return {std::move(out), std::move(flash_part)};
}

// Writes up to two files whose names carry their flash offsets. The offset is padded to five hex
// digits: prefix "app-" with offset 0x10000 gives "app-0x10000.bin" beside "app-0x00000.bin".
// Without a flash-resident segment only the latter is written.
void ORV10ROMFirmwareImage::save(const std::string& prefix) {
    const ImageSegment* irom = get_irom_segment();
    const uint32_t offset = irom_flash_offset(*this, irom);
    const ImageBytes built = save();
    if (built.flash_part)
        write_file(fmt::format("{}{:#07x}.bin", prefix, offset), *built.flash_part);
    write_file(fmt::format("{}0x00000.bin", prefix), built.image);
}

// --- version 2 ---

ORV10V2FirmwareImage::ORV10V2FirmwareImage()
    : BaseFirmwareImage(::zelkor::image::image_class("ORV10V2FirmwareImage"),
                        ::zelkor::image::image_class("ORV10V2FirmwareImage").rom_loader(), 0) {
    version = 2;
}

// The file holds two headers. The first is followed by the flash-resident segment, the second by
// the ordinary segments and the checksum. Both are read into the same members, so the second one's
// values are those that remain.
ORV10V2FirmwareImage::ORV10V2FirmwareImage(ByteView data) : ORV10V2FirmwareImage() {
    ImageReader r{data};
    const std::size_t count = load_common_header(r, IMAGE_V2_MAGIC);
    // In this first header the field holds a fixed marker, not a number of segments, so a
    // different value only causes a warning and exactly one segment is read next.
    if (count != IMAGE_V2_SEGMENT)
        log.warning(
            fmt::format("V2 header has unexpected \"segment\" count {} (usually 4)", count));
    // save() stores this segment with address 0 and without feeding it to the checksum. Loading
    // has to mirror both, or the checksum computed over the segments would not match the stored
    // one.
    ImageSegment& irom = load_segment(r, true);
    irom.addr = 0;
    irom.include_in_checksum = false;
    // The next header load overwrites these members, so the first header's values are copied for
    // the comparisons below.
    const uint8_t first_mode = flash_mode, first_size_freq = flash_size_freq;
    const uint32_t first_entry = entrypoint;
    const std::size_t normal_count = load_common_header(r, ORV_IMAGE_MAGIC);
    if (first_mode != flash_mode)
        log.warning(
            fmt::format("Flash mode value in first header ({:#04x}) disagrees with second "
                        "({:#04x}). Using second value.",
                        first_mode, flash_mode));
    if (first_size_freq != flash_size_freq)
        log.warning(
            fmt::format("Flash size/freq value in first header ({:#04x}) disagrees with "
                        "second ({:#04x}). Using second value.",
                        first_size_freq, flash_size_freq));
    if (first_entry != entrypoint)
        log.warning(
            fmt::format("Entrypoint address in first header ({:#010x}) disagrees with "
                        "second header ({:#010x}). Using second value.",
                        first_entry, entrypoint));
    for (std::size_t i = 0; i < normal_count; ++i) load_segment(r);
    checksum = read_checksum(r);
    verify();
}

std::string ORV10V2FirmwareImage::default_output_name(const std::string& input_file) const {
    // Clearing the low 12 bits rounds down to a 4096-byte boundary: offset 0x1010 becomes 0x1000,
    // and "app.elf" gives "app-0x01000.bin".
    const uint32_t offset = irom_flash_offset(*this, get_irom_segment()) & ~uint32_t(4095);
    return fmt::format("{}-{:#07x}.bin", without_extension(input_file), offset);
}

// Writes the layout that the reading constructor expects: first header, flash-resident segment,
// second header, ordinary segments, checksum and finally the CRC.
ImageBytes ORV10V2FirmwareImage::save() {
    begin_save();
    const ImageSegment* irom = get_irom_segment();
    // The reader takes the first segment as the flash-resident one: an image without one
    // could be written but never read back.
    if (!irom)
        throw FatalError(
            fmt::format("A version 2 image needs a segment in the flash instruction window "
                        "({:#010x}-{:#010x}); "
                        "the ELF file has none.",
                        ROM_LOADER().IROM_MAP_START, ROM_LOADER().IROM_MAP_END));
    Bytes out;
    // These five fields repeat the layout of the common header, since the constructor reads both
    // headers with load_common_header. They are written by hand because the second byte is the
    // marker rather than a segment count.
    out.push_back(IMAGE_V2_MAGIC);
    out.push_back(IMAGE_V2_SEGMENT);
    out.push_back(flash_mode);
    out.push_back(flash_size_freq);
    put_le32(out, entrypoint);
    // Works on a copy, so the loaded segment keeps its real address. Address 0 also turns off the
    // constructor's padding to 4 bytes, which leaves the padding to the next call: 100 bytes grow
    // to 112.
    ImageSegment flash_copy = irom->copy_with_new_addr(0);
    flash_copy.pad_to_alignment(16);
    save_segment(out, std::move(flash_copy));
    const std::vector<ImageSegment> normal = get_non_irom_segments();
    write_common_header(out, segment_count_byte(normal.size()));
    std::optional<uint8_t> checksum = ORV_CHECKSUM_MAGIC;
    for (const auto& s : normal) checksum = save_segment(out, s, checksum);
    append_checksum(out, *checksum);
    check_elf_sha256_placed();
    // The CRC covers all bytes so far, both headers and the checksum included, so nothing may be
    // written between this step and the end. It is computed before its own four bytes are
    // appended.
    put_le32(out, orv10_crc32(out));
    return {std::move(out), std::nullopt};
}

// --- version 3 ---

ORV10V3FirmwareImage::ORV10V3FirmwareImage()
    : ORV20FirmwareImage(::zelkor::image::image_class("ORV10V3FirmwareImage"),
                         ::zelkor::image::image_class("ORV10V3FirmwareImage").rom_loader()) {}

// Writes non-empty segments in address order, the flash-mapped ones ahead of those in RAM. It
// works on copies, so trimming and moving data leaves the loaded segments as they were.
ImageBytes ORV10V3FirmwareImage::save() {
    begin_save();
    constexpr uint32_t FLASH_ABOVE = 0x40200000;
    Bytes out;
    // The count written here is provisional, because empty segments are dropped below; the real
    // one replaces it once all segments are out.
    write_common_header(out, segments.size());
    std::optional<uint8_t> checksum = ORV_CHECKSUM_MAGIC;
    std::vector<ImageSegment> sorted;
    for (const auto& s : segments)
        if (!s.data.empty()) sorted.push_back(s);
    // A stable sort keeps segments with equal addresses in their original order, so the same input
    // gives the same image.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ImageSegment& a, const ImageSegment& b) { return a.addr < b.addr; });
    std::deque<ImageSegment> flash, ram;
    // Splitting the sorted list keeps both groups in address order, which the check of consecutive
    // flash segments relies on. The comparison is strict: only addresses above 0x40200000 count as
    // flash.
    for (auto& s : sorted) (s.addr > FLASH_ABOVE ? flash : ram).push_back(std::move(s));
    check_flash_pages(flash, IROM_ALIGN);
    std::size_t written = 0;
    // Trimming comes before save_segment, so the checksum covers just the bytes that are written.
    // A constants section of 8 bytes or fewer ends up empty, yet is still written and counted.
    for (auto& s : flash) {
        // The image leaves out the first 8 bytes of the constants section; its address stays.
        if (s.name == ".flash.rodata")
            s.data.erase(s.data.begin(), s.data.begin() + std::min<std::ptrdiff_t>(
                                                              8, std::ptrdiff_t(s.data.size())));
        checksum = save_segment(out, std::move(s), checksum);
        ++written;
    }
    for (auto& s : ram) {
        checksum = save_segment(out, std::move(s), checksum);
        ++written;
    }
    append_checksum(out, *checksum);
    check_elf_sha256_placed();
    // Byte 1 of the header is the segment count. It has to be patched before the digest is taken,
    // because the digest covers the header too. The checksum is unaffected, as it is built from
    // the segments alone.
    out[1] = segment_count_byte(written);
    if (append_digest) {
        const auto digest = sha256(out);
        out.insert(out.end(), digest.begin(), digest.end());
    }
    return {std::move(out), std::nullopt};
}

}  // namespace zelkor::image
