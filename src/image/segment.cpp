/*
 * Holds a block of bytes with its load address and provides the operations that cut, pad and
 * describe it. Padding appends zeros at the end and never moves the start address. Ends are
 * computed in 64 bits, so a segment that reaches the top of the 32-bit address space does not wrap
 * to 0.
 */
#include <fmt/format.h>

#include <algorithm>

#include "zelkor/image_segment.h"

namespace zelkor::image {

// Data with a real address is padded with zeros to a multiple of 4: 5 bytes become 8. Address 0
// marks data without a load address, which keeps its exact length.
ImageSegment::ImageSegment(uint32_t addr_, Bytes data_, std::optional<uint32_t> file_offs_,
                           uint32_t flags_, uint32_t align_)
    : addr(addr_), data(std::move(data_)), file_offs(file_offs_), flags(flags_), align(align_) {
    if (addr != 0 && data.size() % 4) data.resize(data.size() + 4 - data.size() % 4, 0);
}

// Carries over only the data; name, flags and alignment are not passed on, and the file offset
// becomes 0.
ImageSegment ImageSegment::copy_with_new_addr(uint32_t new_addr) const {
    return ImageSegment(new_addr, data, 0);
}

// Returns the front part and keeps the rest in this object. Splitting 100 bytes at 0x1000 after 64
// returns 64 bytes at 0x1000 and leaves 36 at 0x1040. Both parts lose their file offset.
ImageSegment ImageSegment::split_image(std::size_t split_len) {
    ImageSegment head = *this;
    const std::size_t n = std::min(split_len, data.size());
    head.data.assign(data.begin(), data.begin() + std::ptrdiff_t(n));
    data.erase(data.begin(), data.begin() + std::ptrdiff_t(n));
    addr += uint32_t(split_len);
    head.file_offs.reset();
    file_offs.reset();
    return head;
}

// Tests only the start address, with each region's end excluded. Overlapping regions all
// contribute a name; no match gives an empty list.
std::vector<std::string> ImageSegment::get_memory_type(
    std::span<const MemoryRegion> memory_map) const {
    std::vector<std::string> types;
    for (const auto& region : memory_map)
        if (region.start <= addr && addr < region.end) types.emplace_back(region.name);
    return types;
}

void ImageSegment::pad_to_alignment(std::size_t alignment) {
    if (alignment > 1 && data.size() % alignment)
        data.resize(data.size() + alignment - data.size() % alignment, 0);
}

// Rounds the end up: 0x1001 with alignment 0x1000 gives 0x2000, while 0x2000 stays. Alignment 0
// counts as 1.
uint64_t ImageSegment::end_addr_if_aligned(uint32_t alignment) const {
    const uint64_t a = alignment ? alignment : 1;
    const uint64_t end = end_addr();
    return (end + a - 1) / a * a;
}

void ImageSegment::pad_until_addr(uint64_t end_addr_) {
    const uint64_t end = end_addr();
    if (end_addr_ > end) data.resize(data.size() + std::size_t(end_addr_ - end), 0);
}

std::string ImageSegment::to_string() const {
    std::string text = fmt::format("len {:#07x} load {:#010x}", data.size(), addr);
    if (file_offs) text += fmt::format(" file_offs {:#010x}", *file_offs);
    if (name) return *name + " " + text;
    return text;
}

ELFSection::ELFSection(std::string section_name, uint32_t addr_, Bytes data_, uint32_t flags_,
                       uint32_t align_)
    : ImageSegment(addr_, std::move(data_), std::nullopt, flags_, align_) {
    name = std::move(section_name);
}

}  // namespace zelkor::image
