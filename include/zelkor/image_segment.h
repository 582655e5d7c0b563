// One loadable segment of a firmware image, and an ELF section (a segment with a name).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zelkor/chip_def.h"
#include "zelkor/image_source.h"

namespace zelkor::image {

class BaseFirmwareImage;

// A load address and the bytes that go there.
class ImageSegment {
  public:
    // Data of a segment at a non-zero address is zero-padded to a multiple of 4.
    ImageSegment(uint32_t addr, Bytes data, std::optional<uint32_t> file_offs = std::nullopt,
                 uint32_t flags = 0, uint32_t align = 4);

    uint32_t addr;
    Bytes data;
    std::optional<uint32_t> file_offs;  // file position of the segment header it was read from
    uint32_t flags;                     // ELF flags, carried along
    uint32_t align;                     // alignment the ELF file asked for
    bool include_in_checksum = true;
    std::optional<std::string> name;  // the ELF section name ("PHDR" for a program header)

    // A plain segment (no name) with the same data at new_addr and file offset 0.
    ImageSegment copy_with_new_addr(uint32_t new_addr) const;
    // Cuts the first split_len bytes off into a copy; this segment keeps the rest and moves up.
    ImageSegment split_image(std::size_t split_len);
    // Names of every memory-map region holding addr, in table order.
    std::vector<std::string> get_memory_type(const BaseFirmwareImage& image) const;
    std::vector<std::string> get_memory_type(std::span<const MemoryRegion> memory_map) const;
    void pad_to_alignment(std::size_t alignment);
    // addr + length, rounded up to a multiple of alignment (0 is taken as 1).
    uint64_t end_addr_if_aligned(uint32_t alignment) const;
    // Appends zero bytes until the segment ends at end_addr.
    void pad_until_addr(uint64_t end_addr);
    uint64_t end_addr() const { return uint64_t(addr) + data.size(); }

    // "len 0x00010 load 0x40080000[ file_offs 0x00000018]", preceded by the name for sections.
    std::string to_string() const;
};

// A segment taken from an ELF file, with its section name.
class ELFSection : public ImageSegment {
  public:
    ELFSection(std::string section_name, uint32_t addr, Bytes data, uint32_t flags = 0,
               uint32_t align = 4);
};

}  // namespace zelkor::image
