// ELFFile: just enough of a 32-bit little-endian ELF executable to build a firmware image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/image_segment.h"
#include "zelkor/image_source.h"

namespace zelkor::image {

class ELFFile {
  public:
    static constexpr std::size_t LEN_FILE_HEADER = 52;
    static constexpr std::size_t LEN_SEC_HEADER = 40;
    static constexpr std::size_t LEN_SEG_HEADER = 32;
    static constexpr uint32_t SEG_TYPE_LOAD = 1;
    static constexpr uint16_t EM_XTENSA = 94;
    static constexpr uint16_t EM_RISCV = 243;

    // Reads the whole file; structural problems fail with FatalError.
    explicit ELFFile(const ImageSource& input);
    ELFFile(Bytes data, std::optional<std::string> name);

    Bytes data;                       // the whole file
    std::optional<std::string> name;  // source name, none for byte data
    uint32_t entrypoint = 0;
    uint16_t machine = 0;
    std::vector<ELFSection> sections;         // program data at a non-zero address
    std::vector<ELFSection> nobits_sections;  // NOBITS at a non-zero address, no data
    std::vector<ELFSection> segments;         // LOAD program headers, named "PHDR"

    // The first section with that name; fails with "No section {name} in ELF file".
    const ELFSection& get_section(std::string_view section_name) const;
    std::array<uint8_t, 32> sha256() const;

  private:
    void read();
    void read_sections(uint32_t shoff, uint16_t shnum, uint16_t shstrndx);
    void read_segments(uint32_t phoff, uint16_t phnum);
    std::string source() const;
};

}  // namespace zelkor::image
