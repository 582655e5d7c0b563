/*
 * Checks the segment type that carries a load address and its data: padding on construction,
 * splitting, copying to a new address, alignment, text output and lookup in a memory map. Sections
 * built as ELFSection go through the same methods, so many checks use them to show what happens to
 * name, flags and alignment.
 */
#include "zelkor/image_segment.h"

#include <gtest/gtest.h>

namespace zelkor::image {
namespace {

TEST(ImageSegment, PadsDataToWordsOnlyAtNonZeroAddresses) {
    EXPECT_EQ(ImageSegment(0x40080000, {1, 2, 3, 4, 5}).data, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    // At address 0 the length stays 5; elsewhere it is rounded up to 8 with zero bytes.
    EXPECT_EQ(ImageSegment(0, {1, 2, 3, 4, 5}).data.size(), 5u);
    EXPECT_EQ(ELFSection(".x", 0x40080000, {1}).data.size(), 4u);
}

TEST(ImageSegment, SplitMovesTheRestUp) {
    ELFSection s(".dram0.data", 0x3FFB0000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 6, 16);
    s.file_offs = 0x18;
    const ImageSegment head = s.split_image(8);
    EXPECT_EQ(head.addr, 0x3FFB0000u);
    EXPECT_EQ(head.data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(head.name, ".dram0.data");
    EXPECT_EQ(head.flags, 6u);
    // Neither half keeps the file offset, as it described the unsplit data.
    EXPECT_FALSE(head.file_offs);
    EXPECT_EQ(s.addr, 0x3FFB0008u);
    EXPECT_EQ(s.data, (Bytes{9, 10, 11, 12}));
    EXPECT_FALSE(s.file_offs);

    ImageSegment shorter(0x1000, {1, 2, 3, 4});
    const ImageSegment all = shorter.split_image(8);
    EXPECT_EQ(all.data.size(), 4u);
    EXPECT_TRUE(shorter.data.empty());
    // The address moves by the requested 8 even though there were just 4 bytes to take.
    EXPECT_EQ(shorter.addr, 0x1008u);
}

TEST(ImageSegment, CopyWithNewAddrIsAPlainSegment) {
    ELFSection s(".flash.text", 0x42000000, {1, 2, 3, 4}, 5, 64);
    const ImageSegment c = s.copy_with_new_addr(0);
    EXPECT_EQ(c.addr, 0u);
    EXPECT_EQ(c.data, s.data);
    EXPECT_FALSE(c.name);
    EXPECT_EQ(c.file_offs, 0u);
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.align, 4u);
}

TEST(ImageSegment, AlignmentHelpers) {
    ImageSegment s(0x1000, Bytes(6));  // 8 bytes after padding
    EXPECT_EQ(s.end_addr_if_aligned(16), 0x1010u);
    EXPECT_EQ(s.end_addr_if_aligned(0), 0x1008u);
    // The data already ends at 0x1008, so a lower target changes nothing and cuts nothing.
    s.pad_until_addr(0x1004);
    EXPECT_EQ(s.data.size(), 8u);
    s.pad_until_addr(0x1010);
    EXPECT_EQ(s.data.size(), 16u);
    s.pad_to_alignment(32);
    EXPECT_EQ(s.data.size(), 32u);
    // The end of a segment near the top of the address space does not wrap.
    ImageSegment top(0xFFFFFFF0, Bytes(32));
    // The sum needs more than 32 bits: 0xFFFFFFF0 + 0x20 = 0x100000010.
    EXPECT_EQ(top.end_addr(), 0x100000010u);
}

TEST(ImageSegment, TextForm) {
    ImageSegment s(0x40080000, Bytes(0x10));
    EXPECT_EQ(s.to_string(), "len 0x00010 load 0x40080000");
    s.file_offs = 0x18;
    EXPECT_EQ(s.to_string(), "len 0x00010 load 0x40080000 file_offs 0x00000018");
    EXPECT_EQ(ELFSection(".iram0.text", 0x40080000, Bytes(0x123456)).to_string(),
              ".iram0.text len 0x123458 load 0x40080000");
}

TEST(ImageSegment, MemoryTypesInTableOrderByStartAddressOnly) {
    const MemoryRegion map[] = {{0x50000000, 0x50002000, "RTC_IRAM"},
                                {0x50000000, 0x50002000, "RTC_DRAM"},
                                {0x3FC80000, 0x3FCE0000, "DRAM"}};
    // The segment runs far past 0x50002000 but still matches both regions.
    EXPECT_EQ(ImageSegment(0x50000000, Bytes(0x10000)).get_memory_type(map),
              (std::vector<std::string>{"RTC_IRAM", "RTC_DRAM"}));
    // The end of a region is exclusive, so its end address lies outside.
    EXPECT_TRUE(ImageSegment(0x3FCE0000, Bytes(4)).get_memory_type(map).empty());
}

}  // namespace
}  // namespace zelkor::image
