/*
 * Checks how ELFFile turns a file into sections, NOBITS sections and load segments, and which
 * errors it raises. A compiler-built fixture is compared with fixed addresses and with objcopy
 * output; the other tests mostly assemble tiny files with ElfBuilder, whose layout is predictable
 * to the byte. Tests of damaged input call build() first, since that sets shoff, then overwrite
 * single header fields and hand the bytes to the parser. Many expected messages contain offsets
 * and sizes that follow from the builder's layout, so a change there changes these texts.
 */
#include "zelkor/image_elf.h"

#include <gtest/gtest.h>

#include <optional>

#include "image/digest.h"
#include "image_capture_log.h"
#include "image_elf_builder.h"
#include "image_test_util.h"
#include "zelkor/errors.h"

namespace zelkor::image {
namespace {

using zelkor::testing::ElfBuilder;
using zelkor::testing::fixture;

// Reduces a section list to its names, in file order, for a compact comparison. The name is an
// optional that is dereferenced here, so it must be set in every entry passed in.
std::vector<std::string> names(const std::vector<ELFSection>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(*s.name);
    return out;
}

TEST(ELFFile, ReadsCompilerBuiltApplication) {
    const ELFFile elf(std::filesystem::path(fixture("app_k1.elf")));
    EXPECT_EQ(elf.entrypoint, 0x4037C000u);
    EXPECT_EQ(elf.machine, ELFFile::EM_RISCV);
    EXPECT_EQ(names(elf.sections),
              (std::vector<std::string>{".flash.appdesc", ".flash.rodata", ".flash.text",
                                        ".iram0.text", ".dram0.data"}));
    EXPECT_EQ(names(elf.nobits_sections), std::vector<std::string>{".dram0.bss"});
    // A NOBITS section is listed for its name and address but carries no bytes.
    EXPECT_TRUE(elf.nobits_sections[0].data.empty());
    const auto& desc = elf.get_section(".flash.appdesc");
    EXPECT_EQ(desc.addr, 0x3C000020u);
    EXPECT_EQ(desc.data.size(), 256u);
    // Every LOAD header with bytes becomes a PHDR segment; the attributes header is skipped.
    ASSERT_EQ(elf.segments.size(), 4u);
    for (const auto& s : elf.segments) EXPECT_EQ(*s.name, "PHDR");
    EXPECT_EQ(elf.segments[0].addr, 0x3C000020u);
    EXPECT_EQ(elf.segments[0].data.size(), 0x13Cu);  // 0x139 bytes, padded to 4
    // The hash covers the whole file as stored on disk, not just the parts that were parsed out of
    // it.
    EXPECT_EQ(elf.sha256(), sha256(zelkor::testing::read_file(fixture("app_k1.elf"))));
}

// The section bytes must be exactly what the binutils of the cross toolchain extract.
TEST(ELFFile, SectionBytesMatchObjcopy) {
    const std::string objcopy = "riscv64-unknown-elf-objcopy";
    // GTEST_SKIP returns from the test, so nothing below runs on a machine without the cross
    // toolchain.
    if (!zelkor::testing::have_tool(objcopy)) GTEST_SKIP() << objcopy << " not installed";
    zelkor::testing::TempDir tmp;
    const ELFFile elf(std::filesystem::path(fixture("app_k1.elf")));
    for (const auto& section : elf.sections) {
        SCOPED_TRACE(*section.name);
        const auto out = tmp / "section.bin";
        // Each round writes the same output file. Stopping the test when the command fails keeps
        // the bytes of the previous section from being compared with this one.
        ASSERT_TRUE(zelkor::testing::run(objcopy + " -O binary --only-section=" + *section.name +
                                         " " + fixture("app_k1.elf").string() + " " +
                                         out.string()));
        auto expected = zelkor::testing::read_file(out);
        // ELFFile pads section data with zeros to a multiple of 4 and objcopy does not, so the
        // expected bytes are padded the same way: 0x139 bytes become (0x139 + 3) / 4 * 4 = 0x13C.
        expected.resize((expected.size() + 3) / 4 * 4, 0);
        EXPECT_EQ(section.data, expected);
    }
}

// One section for each rule: address 0 is dropped even with data, PROGBITS and type 14
// (INIT_ARRAY) are kept, type 8 (NOBITS) goes to its own list, and a section with an address but
// no bytes is dropped.
TEST(ELFFile, SkipsSectionsAtAddressZeroAndCollectsNobitsApart) {
    ElfBuilder b;
    b.section(".debug_info", 0, {1, 2, 3, 4});
    b.section(".iram0.text", 0x40080000, {1, 2, 3, 4, 5, 6, 7, 8});
    b.section(".init_array", 0x3FFB0000, {9, 9, 9, 9}, 14);
    b.section(".bss", 0x3FFB1000, std::vector<uint8_t>(64), 8);
    b.section(".empty", 0x3FFB2000, {}, 1);
    b.segment(0, {1, 2, 3, 4});
    const ELFFile elf(b.build(), std::nullopt);
    EXPECT_EQ(names(elf.sections), (std::vector<std::string>{".iram0.text", ".init_array"}));
    EXPECT_EQ(names(elf.nobits_sections), std::vector<std::string>{".bss"});
    EXPECT_TRUE(elf.segments.empty());  // LOAD with physical address 0
}

TEST(ELFFile, WarnsAboutUnknownSectionTypesAndWrongStrtabType) {
    zelkor::testing::LogCapture capture;
    ElfBuilder b;
    b.section(".note", 0x40080000, {1, 2, 3, 4}, 7);
    b.section(".text", 0x40090000, {1, 2, 3, 4});
    auto data = b.build();
    // Header 0 is the NULL section and the two added ones are 1 and 2, so the name table has
    // header 3. The type is the second 32-bit field, at offset 4 of the 40-byte header.
    ElfBuilder::set32(data, b.shoff + 3 * 40 + 4, 2);  // .shstrtab claims to be SYMTAB
    const ELFFile elf(data, std::nullopt);
    // The wrong type of the name table only causes a warning; names are still read from it. The
    // section of unknown type is left out of the list.
    EXPECT_EQ(names(elf.sections), std::vector<std::string>{".text"});
    EXPECT_EQ(capture->warnings,
              (std::vector<std::string>{"ELF file has incorrect STRTAB section type 0x02",
                                        "Unknown section type 0x07 in ELF file"}));
}

TEST(ELFFile, MissingSectionLookupNamesIt) {
    ElfBuilder b;
    b.section(".text", 0x40090000, {1, 2, 3, 4});
    const ELFFile elf(b.build(), std::nullopt);
    try {
        elf.get_section(".flash.appdesc");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "No section .flash.appdesc in ELF file");
    }
}

// One way to spoil a good file. The function gets the finished bytes and the builder that made
// them, so it can find the section table through shoff.
struct BrokenElf {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const ElfBuilder&)> damage;
    std::string message;
};

TEST(ELFFile, RejectsMalformedFilesWithTheirMessages) {
    // Offsets below 52 address the file header. Past shoff, header 1 (.text) starts at shoff + 40,
    // with its address at +12, file offset at +16 and size at +20. Program header i starts at 52 +
    // i * 32, with its physical address at +12 and file size at +16.
    const std::vector<BrokenElf> cases = {
        {"51 bytes", [](auto& d, auto&) { d.resize(51); },
         "Image does not have a valid ELF header: unpack requires a buffer of 52 bytes"},
        {"magic", [](auto& d, auto&) { d[1] = 'X'; }, "Image has invalid ELF magic header"},
        {"ARM machine", [](auto& d, auto&) { ElfBuilder::set16(d, 18, 40); },
         "Image does not appear to be an Xtensa or an RISCV ELF image. (e_machine = 0x0028)"},
        {"section entry size", [](auto& d, auto&) { ElfBuilder::set16(d, 46, 64); },
         "Image has unexpected section header entry size 0x40 (not 0x28)"},
        {"no sections", [](auto& d, auto&) { ElfBuilder::set16(d, 48, 0); },
         "Image has 0 section headers"},
        {"section table past end", [](auto& d, auto&) { ElfBuilder::set32(d, 32, 0x100000); },
         "No section header found at offset 0x100000 in ELF image."},
        {"section table truncated", [](auto& d, const ElfBuilder& b) { d.resize(b.shoff + 100); },
         "Only read 0x64 bytes from section header (expected 0xa0). Truncated ELF image?"},
        {"shstrndx out of range", [](auto& d, auto&) { ElfBuilder::set16(d, 50, 9); },
         "ELF file has no STRTAB section at shstrndx 9"},
        {"program headers past end", [](auto& d, auto&) { ElfBuilder::set32(d, 28, 0x7FFFFFF0); },
         "No segment header found at offset 0x7ffffff0 in ELF image."},
        {"program headers truncated",
         [](auto& d, auto&) { ElfBuilder::set32(d, 28, uint32_t(d.size() - 40)); },
         "Only read 0x28 bytes from segment header (expected 0x40). Truncated ELF image?"},
        // Data that the file does not hold must not turn into a shorter image.
        {"section data past end",
         [](auto& d, const ElfBuilder& b) { ElfBuilder::set32(d, b.shoff + 40 + 20, 0x10000); },
         "Image section .text (offset 0x74, size 0x10000) reaches past the end of the file "
         "(0x144 bytes). Truncated ELF image?"},
        {"section offset past 4 GiB",
         [](auto& d, const ElfBuilder& b) { ElfBuilder::set32(d, b.shoff + 40 + 16, 0xFFFFFFF0); },
         "Image section .text (offset 0xfffffff0, size 0x8) reaches past the end of the file "
         "(0x144 bytes). Truncated ELF image?"},
        // Data past the top of memory would wrap around to address 0 in an image.
        {"section past 4 GiB",
         [](auto& d, const ElfBuilder& b) { ElfBuilder::set32(d, b.shoff + 40 + 12, 0xFFFFFFFC); },
         "Image section .text (address 0xfffffffc, size 0x8) reaches past 4 GiB."},
        {"segment past 4 GiB", [](auto& d, auto&) { ElfBuilder::set32(d, 52 + 32 + 12, 0xFFFFFFFF); },
         "Image program header 1 (address 0xffffffff, size 0x4) reaches past 4 GiB."},
        {"segment data past end", [](auto& d, auto&) { ElfBuilder::set32(d, 52 + 16, 0x1000); },
         "Image program header 0 (offset 0x80, size 0x1000) reaches past the end of the file "
         "(0x144 bytes). Truncated ELF image?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same file: .text data at 0x74, .data at 0x7C, segments at
        // 0x80 and 0x88, names at 0x8C. The 23 name bytes end at 0xA3, so the section table starts
        // at 0xA4, and its four headers end the file at 0x144.
        ElfBuilder b;
        b.section(".text", 0x40080000, {1, 2, 3, 4, 5, 6, 7, 8});
        b.section(".data", 0x3FFB0000, {1, 2, 3, 4});
        b.segment(0x40080000, {1, 2, 3, 4, 5, 6, 7, 8});
        b.segment(0x3FFB0000, {1, 2, 3, 4});
        auto data = b.build();
        c.damage(data, b);
        try {
            ELFFile elf(data, std::nullopt);
            // ADD_FAILURE does not return, so the remaining cases still run after one that was
            // accepted.
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Input from a path puts the quoted path where messages for unnamed bytes say "Image".
TEST(ELFFile, NamesTheFileInMessages) {
    zelkor::testing::TempDir tmp;
    const auto path = tmp / "short.elf";
    zelkor::testing::write_bytes(path, std::vector<uint8_t>(10, 0x7F));
    try {
        // The braces matter: with parentheses this line would declare a function that takes a
        // parameter called path, and nothing would be parsed.
        ELFFile elf{ImageSource(path)};
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + path.string() +
                                             "' does not have a valid ELF header: unpack requires "
                                             "a buffer of 52 bytes");
    }
}

}  // namespace
}  // namespace zelkor::image
