/*
 * Parses a 32-bit ELF image held in memory and copies out the sections and loadable segments that
 * have an address and a size. Both constructors fill data and name and then call read(), which
 * checks the file header and passes the table offsets to read_sections and then read_segments.
 * These two check that a table, and the file range of whatever they copy, lies inside the file,
 * and throw FatalError if not. sha256() hashes the whole file, not just the copied parts.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "image/digest.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/image_elf.h"
#include "zelkor/logger.h"

namespace zelkor::image {
namespace {

// Memory ends at 4 GiB; data beyond it would wrap around to address 0 in an image.
constexpr uint64_t ADDRESS_LIMIT = uint64_t(1) << 32;

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16;

// Types whose bytes are copied from the file. SHT_NOBITS is left out because read_sections stores
// such sections separately, without bytes.
bool is_program_data(uint32_t type) {
    return type == SHT_PROGBITS || type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY ||
           type == SHT_PREINIT_ARRAY;
}

// The first 36 bytes of a section header in file order, which parse_section_header relies on as it
// fills the fields by position.
struct SectionHeader {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign;
};

// The caller must guarantee 36 readable bytes at p, as no length is checked here.
SectionHeader parse_section_header(const uint8_t* p) {
    return {le32(p),      le32(p + 4),  le32(p + 8),  le32(p + 12), le32(p + 16),
            le32(p + 20), le32(p + 24), le32(p + 28), le32(p + 32)};
}

}  // namespace

ELFFile::ELFFile(const ImageSource& input) {
    auto [bytes, source_name] = get_bytes(input);
    data = std::move(bytes);
    // The name has to be set before read(), whose error messages use it through source().
    // In-memory bytes have no name and appear as "Image".
    name = std::move(source_name);
    read();
}

ELFFile::ELFFile(Bytes data_, std::optional<std::string> name_)
    : data(std::move(data_)), name(std::move(name_)) {
    read();
}

std::string ELFFile::source() const {
    return name ? "'" + *name + "'" : "Image";
}

void ELFFile::read() {
    // The fixed-offset reads below go as far as byte 52, so the length has to be checked first.
    if (data.size() < LEN_FILE_HEADER)
        throw FatalError(
            fmt::format("{} does not have a valid ELF header: unpack requires a "
                        "buffer of {} bytes",
                        source(), LEN_FILE_HEADER));
    const uint8_t* h = data.data();
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one.
    if (std::memcmp(h,
                    "\x7f"
                    "ELF",
                    4) != 0)
        throw FatalError(source() + " has invalid ELF magic header");
    machine = le16(h + 18);
    if (machine != EM_XTENSA && machine != EM_RISCV)
        throw FatalError(
            fmt::format("{} does not appear to be an Xtensa or an RISCV ELF image. "
                        "(e_machine = {:#06x})",
                        source(), machine));
    entrypoint = le32(h + 24);
    const uint32_t phoff = le32(h + 28);
    const uint32_t shoff = le32(h + 32);
    const uint16_t phnum = le16(h + 44);
    const uint16_t shentsize = le16(h + 46);
    const uint16_t shnum = le16(h + 48);
    const uint16_t shstrndx = le16(h + 50);
    // read_sections steps through the table by LEN_SEC_HEADER, not by this field, so another entry
    // size would misplace the headers after the first.
    if (shentsize != LEN_SEC_HEADER)
        throw FatalError(
            fmt::format("{} has unexpected section header entry size {:#x} (not {:#x})", source(),
                        shentsize, LEN_SEC_HEADER));
    if (shnum == 0) throw FatalError(source() + " has 0 section headers");
    read_sections(shoff, shnum, shstrndx);
    read_segments(phoff, phnum);
}

void ELFFile::read_sections(uint32_t shoff, uint16_t shnum, uint16_t shstrndx) {
    const std::size_t expected = std::size_t(shnum) * LEN_SEC_HEADER;
    // An offset past the end gives 0 instead of letting the unsigned subtraction wrap: in a
    // 1000-byte file, offset 900 leaves 100 bytes and offset 1200 leaves none.
    const std::size_t available = shoff < data.size() ? data.size() - shoff : 0;
    const std::size_t got = std::min(expected, available);
    if (got == 0)
        throw FatalError(
            fmt::format("No section header found at offset {:#06x} in ELF image.", shoff));
    if (got < expected)
        throw FatalError(
            fmt::format("Only read {:#x} bytes from section header (expected {:#x}). "
                        "Truncated ELF image?",
                        got, expected));
    const uint8_t* table = data.data() + shoff;
    // Has to come before the index is used: with 5 headers the last valid index is 4.
    if (shstrndx >= shnum)
        throw FatalError(fmt::format("ELF file has no STRTAB section at shstrndx {}", shstrndx));

    const SectionHeader strtab =
        parse_section_header(table + std::size_t(shstrndx) * LEN_SEC_HEADER);
    if (strtab.type != SHT_STRTAB)
        log.warning(fmt::format("ELF file has incorrect STRTAB section type {:#04x}", strtab.type));
    // A string table reaching past the end of the file only loses the names beyond it.
    ByteView strings;
    // If the table starts outside the file, strings stays empty and section_name returns empty
    // names.
    if (strtab.offset < data.size())
        strings = ByteView(data).subspan(
            strtab.offset, std::min<std::size_t>(strtab.size, data.size() - strtab.offset));
    auto section_name = [&](uint32_t offset) {
        if (offset >= strings.size()) return std::string();
        const auto begin = strings.begin() + offset;
        // The search stops at the end of the table, so a last name without a terminating zero is
        // still bounded.
        const auto end = std::find(begin, strings.end(), uint8_t(0));
        return std::string(begin, end);
    };

    for (uint16_t i = 0; i < shnum; ++i) {
        const SectionHeader sh = parse_section_header(table + std::size_t(i) * LEN_SEC_HEADER);
        // An ELF section that is not loaded has address 0. This also drops the null header at
        // index 0 before its type could cause a warning.
        if (sh.addr == 0 || sh.size == 0) continue;
        const bool nobits = sh.type == SHT_NOBITS;
        if (!nobits && !is_program_data(sh.type)) {
            if (sh.type != SHT_STRTAB)
                log.warning(fmt::format("Unknown section type {:#04x} in ELF file", sh.type));
            continue;
        }
        std::string sec_name = section_name(sh.name);
        // Such a section takes up memory but no file space, so it is stored with empty data and
        // leaves before the file range check, which its size need not meet.
        if (nobits) {
            nobits_sections.emplace_back(std::move(sec_name), sh.addr, Bytes{}, sh.flags,
                                         sh.addralign);
            continue;
        }
        // A section cut short by the end of the file would silently become a short segment.
        if (uint64_t(sh.offset) + sh.size > data.size())
            throw FatalError(fmt::format(
                "{} section {} (offset {:#x}, size {:#x}) reaches past the end of the file "
                "({:#x} bytes). Truncated ELF image?",
                source(), sec_name, sh.offset, sh.size, data.size()));
        // The sum is formed in 64 bits: address 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is
        // refused, where 32 bits would wrap to 0x10. An end at exactly 4 GiB passes.
        if (uint64_t(sh.addr) + sh.size > ADDRESS_LIMIT)
            throw FatalError(
                fmt::format("{} section {} (address {:#x}, size {:#x}) reaches past 4 GiB.",
                            source(), sec_name, sh.addr, sh.size));
        const auto begin = data.begin() + std::ptrdiff_t(sh.offset);
        sections.emplace_back(std::move(sec_name), sh.addr, Bytes(begin, begin + sh.size), sh.flags,
                              sh.addralign);
    }
}

void ELFFile::read_segments(uint32_t phoff, uint16_t phnum) {
    // Program headers are optional, unlike section headers: without them segments just stays
    // empty.
    if (phnum == 0) return;
    const std::size_t expected = std::size_t(phnum) * LEN_SEG_HEADER;
    const std::size_t available = phoff < data.size() ? data.size() - phoff : 0;
    const std::size_t got = std::min(expected, available);
    if (got == 0)
        throw FatalError(
            fmt::format("No segment header found at offset {:#06x} in ELF image.", phoff));
    if (got < expected)
        throw FatalError(
            fmt::format("Only read {:#x} bytes from segment header (expected {:#x}). "
                        "Truncated ELF image?",
                        got, expected));
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint8_t* p = data.data() + phoff + std::size_t(i) * LEN_SEG_HEADER;
        // The load address is the physical one at byte 12, not the virtual one at byte 8.
        const uint32_t type = le32(p), offset = le32(p + 4), paddr = le32(p + 12);
        // The size in the file is used, not the size in memory at byte 20, so a zero-filled tail
        // is not part of the segment.
        const uint32_t filesz = le32(p + 16), flags = le32(p + 24), align = le32(p + 28);
        // Skipped entries leave before the range checks, so a bad offset in one of them does not
        // reject the file.
        if (type != SEG_TYPE_LOAD || paddr == 0 || filesz == 0) continue;
        if (uint64_t(offset) + filesz > data.size())
            throw FatalError(fmt::format(
                "{} program header {} (offset {:#x}, size {:#x}) reaches past the end of the file "
                "({:#x} bytes). Truncated ELF image?",
                source(), i, offset, filesz, data.size()));
        if (uint64_t(paddr) + filesz > ADDRESS_LIMIT)
            throw FatalError(
                fmt::format("{} program header {} (address {:#x}, size {:#x}) reaches past 4 GiB.",
                            source(), i, paddr, filesz));
        const auto begin = data.begin() + std::ptrdiff_t(offset);
        segments.emplace_back("PHDR", paddr, Bytes(begin, begin + filesz), flags, align);
    }
}

// Looks in sections only, so the name of a SHT_NOBITS section counts as not found. Among equal
// names the first in header order wins. The reference is valid only as long as sections is not
// changed.
const ELFSection& ELFFile::get_section(std::string_view section_name) const {
    for (const auto& s : sections)
        if (s.name && *s.name == section_name) return s;
    throw FatalError(fmt::format("No section {} in ELF file", section_name));
}

std::array<uint8_t, 32> ELFFile::sha256() const {
    // The qualifier is needed, because a plain sha256 would find this member function first.
    return image::sha256(data);
}

}  // namespace zelkor::image
