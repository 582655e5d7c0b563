// Builds small 32-bit little-endian ELF files in memory, for tests and benchmarks that need
// shapes a compiler will not produce (other machines, broken headers, huge sections).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelkor::testing {

// Describes one section header and its bytes. section() fills it by brace initialization in member
// order, so reordering the members means changing that list too. The align value is only written
// to the header; build() places the bytes at a multiple of 4 whatever it says.
struct ElfSectionSpec {
    std::string name;
    uint32_t type = 1;  // PROGBITS
    uint32_t addr = 0;
    std::vector<uint8_t> data;  // for NOBITS only its size counts
    uint32_t flags = 0;
    uint32_t align = 4;
};

struct ElfSegmentSpec {
    uint32_t type = 1;  // LOAD
    uint32_t paddr = 0;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    uint32_t align = 4;
};

class ElfBuilder {
  public:
    // 243 is RISC-V in the ELF machine numbering.
    uint16_t machine = 243;
    uint32_t entry = 0;
    std::vector<ElfSectionSpec> sections;  // the NULL section and .shstrtab are added
    std::vector<ElfSegmentSpec> segments;

    ElfBuilder& section(std::string name, uint32_t addr, std::vector<uint8_t> data,
                        uint32_t type = 1, uint32_t align = 4) {
        sections.push_back({std::move(name), type, addr, std::move(data), 0, align});
        return *this;
    }
    ElfBuilder& segment(uint32_t paddr, std::vector<uint8_t> data, uint32_t type = 1) {
        segments.push_back({type, paddr, std::move(data), 0, 4});
        return *this;
    }

    // Offsets of the pieces in the last build, for tests that corrupt them.
    uint32_t shoff = 0, phoff = 0;

    // The pieces follow in this order: file header (52 bytes), program headers (32 each), section
    // data, segment data, name table, section headers (40 each). With two segments the data starts
    // at 52 + 2 * 32 = 0x74. Each call starts from an empty buffer and sets shoff and phoff again,
    // so they describe the latest result only.
    std::vector<uint8_t> build() {
        phoff = segments.empty() ? 0 : 52;
        std::vector<uint8_t> out;
        out.reserve(4096);
        out.assign(52 + segments.size() * 32, 0);
        // The leading zero byte makes name offset 0 the empty string, which the NULL section uses.
        // A first section .text then gets offset 1, and the one after it offset 7.
        std::string shstr(1, '\0');
        std::vector<uint32_t> name_offs, data_offs, seg_offs;
        for (auto& s : sections) {
            name_offs.push_back(uint32_t(shstr.size()));
            shstr += s.name + '\0';
        }
        const uint32_t shstr_name = uint32_t(shstr.size());
        shstr += ".shstrtab";
        shstr += '\0';
        for (auto& s : sections) {
            align4(out);
            data_offs.push_back(uint32_t(out.size()));
            // NOBITS takes no room in the file: its offset is recorded, but the next piece can
            // start at the same place.
            if (s.type != 8) out.insert(out.end(), s.data.begin(), s.data.end());
        }
        for (auto& g : segments) {
            align4(out);
            seg_offs.push_back(uint32_t(out.size()));
            out.insert(out.end(), g.data.begin(), g.data.end());
        }
        const uint32_t shstr_off = uint32_t(out.size());
        out.insert(out.end(), shstr.begin(), shstr.end());
        align4(out);
        shoff = uint32_t(out.size());
        // The parameters are not in file order; the list in the loop is. put32 appends, so the
        // calls below must come in the order of the section table.
        auto sh = [&](uint32_t name, uint32_t type, uint32_t addr, uint32_t off, uint32_t size,
                      uint32_t flags, uint32_t align) {
            for (uint32_t v : {name, type, flags, addr, off, size, 0u, 0u, align, 0u})
                put32(out, v);
        };
        sh(0, 0, 0, 0, 0, 0, 0);
        for (std::size_t i = 0; i < sections.size(); ++i) {
            auto& s = sections[i];
            sh(name_offs[i], s.type, s.addr, data_offs[i], uint32_t(s.data.size()), s.flags,
               s.align);
        }
        sh(shstr_name, 3, 0, shstr_off, uint32_t(shstr.size()), 0, 1);
        const uint16_t shnum = uint16_t(sections.size() + 2);
        // File header.
        const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        // These bytes were reserved as zeros at the start because the table offsets are known only
        // now. Fields not set below, such as the flags at offset 36, stay zero.
        std::copy(ident, ident + 16, out.begin());
        set16(out, 16, 2);
        set16(out, 18, machine);
        set32(out, 20, 1);
        set32(out, 24, entry);
        set32(out, 28, phoff);
        set32(out, 32, shoff);
        set16(out, 40, 52);
        set16(out, 42, 32);
        set16(out, 44, uint16_t(segments.size()));
        set16(out, 46, 40);
        set16(out, 48, shnum);
        // The name table is the last section, so two added sections give a count of 4 and index 3
        // here.
        set16(out, 50, uint16_t(shnum - 1));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            auto& g = segments[i];
            const std::size_t p = 52 + i * 32;
            const uint32_t size = uint32_t(g.data.size());
            // Virtual and physical address are equal, and so are file size and memory size, so no
            // segment has a zero-filled tail.
            const uint32_t fields[8] = {g.type, seg_offs[i], g.paddr, g.paddr,
                                        size,   size,        g.flags, g.align};
            for (int k = 0; k < 8; ++k) set32(out, p + std::size_t(k) * 4, fields[k]);
        }
        return out;
    }

    // Overwrites in place, low byte first. Both bytes must already exist in the buffer, unlike
    // put32, which grows it.
    static void set16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    static void set32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = uint8_t(v >> (8 * i));
    }

  private:
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    static void align4(std::vector<uint8_t>& b) {
        while (b.size() % 4) b.push_back(0);
    }
};

}  // namespace zelkor::testing
