/*
 * Writes data through UF2Writer, cuts the result back into 512-byte blocks and checks each field,
 * the data, the checksum part and the zero fill. The expected sizes follow from the block layout:
 * a 32-byte header, the data, an optional 24-byte checksum part and a final magic at byte 508.
 * Limits on chunk size and address range are tested at their edges.
 */
#include <gtest/gtest.h>

#include "image/digest.h"
#include "image_test_util.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/uf2_writer.h"

namespace zelkor::image {
namespace {

// The nine fields are copied out of the block, but raw points into the parsed buffer, so that
// buffer must outlive the blocks.
struct Block {
    uint32_t magic0, magic1, flags, addr, size, number, count, family, final_magic;
    const uint8_t* raw;
};

std::vector<Block> parse_blocks(const Bytes& file) {
    std::vector<Block> blocks;
    // A wrong length is recorded as a failure but parsing goes on; the loop condition keeps an
    // incomplete last block from being read.
    EXPECT_EQ(file.size() % 512, 0u);
    for (std::size_t off = 0; off + 512 <= file.size(); off += 512) {
        const uint8_t* p = file.data() + off;
        blocks.push_back({le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16),
                          le32(p + 20), le32(p + 24), le32(p + 28), le32(p + 508), p});
    }
    return blocks;
}

Bytes sample(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 5);
    return b;
}

TEST(UF2Writer, CutsAFileIntoNumberedBlocks) {
    // The sizes add up to the 1000 bytes of input: 452 + 452 + 96, 476 + 476 + 48, and 3 * 256 +
    // 232. An unset chunk selects the largest size that fits.
    const struct {
        const char* name;
        bool md5;
        std::optional<uint32_t> chunk;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"md5", true, std::nullopt, {452, 452, 96}},
        {"no md5", false, std::nullopt, {476, 476, 48}},
        {"chunk 256", true, 256, {256, 256, 256, 232}},
    };
    const Bytes data = sample(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zelkor::testing::TempDir tmp;
        const auto path = (tmp / "out.uf2").string();
        {
            UF2Writer writer(0xD42BA06C, path, c.chunk, c.md5);
            writer.add_file(0x10000, data);
            // The file is read after the writer has been closed and destroyed, so no data can
            // still be waiting in a buffer.
            writer.close();
        }
        const Bytes file = zelkor::testing::read_file(path);
        const auto blocks = parse_blocks(file);
        ASSERT_EQ(blocks.size(), c.sizes.size());
        uint32_t addr = 0x10000;
        std::size_t data_off = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            const Block& b = blocks[i];
            EXPECT_EQ(b.magic0, 0x0A324655u);
            EXPECT_EQ(b.magic1, 0x9E5D5157u);
            EXPECT_EQ(b.final_magic, 0x0AB16F30u);
            // The checksum part is announced by an additional flag bit, 0x4000.
            EXPECT_EQ(b.flags, c.md5 ? 0x6000u : 0x2000u);
            EXPECT_EQ(b.addr, addr);
            EXPECT_EQ(b.size, c.sizes[i]);
            EXPECT_EQ(b.number, i);
            EXPECT_EQ(b.count, blocks.size());
            EXPECT_EQ(b.family, 0xD42BA06Cu);
            EXPECT_TRUE(std::equal(b.raw + 32, b.raw + 32 + b.size, data.begin() + data_off));
            std::size_t end = 32 + b.size;
            if (c.md5) {
                // The checksum part sits right behind the data.
                EXPECT_EQ(le32(b.raw + end), addr);
                EXPECT_EQ(le32(b.raw + end + 4), b.size);
                const auto digest = md5(ByteView(data).subspan(data_off, b.size));
                EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.raw + end + 8));
                // The part takes 4 bytes of address, 4 of size and 16 of digest. With 452 bytes of
                // data it ends at 32 + 452 + 24 = 508, right at the final magic.
                end += 24;
            }
            EXPECT_TRUE(std::all_of(b.raw + end, b.raw + 508, [](uint8_t v) { return v == 0; }));
            addr += b.size;
            data_off += b.size;
        }
    }
}

TEST(UF2Writer, NumbersEachFileFromZeroAndWritesNoBlockForEmptyFile) {
    const Bytes a = sample(452), b = sample(500);
    const Bytes blocks_a = UF2Writer::blocks(7, 452, true, 0x0, a);
    ASSERT_EQ(blocks_a.size(), 512u);
    EXPECT_EQ(le32(blocks_a.data() + 16), 452u);  // exactly one full block, no zero fill
    // With a full block the checksum part starts at byte 32 + 452 = 484, address first and then
    // the size at 488.
    EXPECT_EQ(le32(blocks_a.data() + 32 + 452), 0u);
    EXPECT_EQ(le32(blocks_a.data() + 32 + 456), 452u);
    const Bytes blocks_b = UF2Writer::blocks(7, 452, true, 0x8000, b);
    ASSERT_EQ(blocks_b.size(), 1024u);
    EXPECT_EQ(le32(blocks_b.data() + 20), 0u);
    EXPECT_EQ(le32(blocks_b.data() + 512 + 20), 1u);
    EXPECT_TRUE(UF2Writer::blocks(7, 452, true, 0, {}).empty());
}

TEST(UF2Writer, RejectsChunkSizesThatDoNotFitABlock) {
    zelkor::testing::TempDir tmp;
    const auto path = (tmp / "x.uf2").string();
    // Zero is not positive, 456 and 480 are the first multiples of 4 above their limits, and 6 is
    // within the limit but not a multiple of 4.
    const struct {
        uint32_t chunk;
        bool md5;
        const char* message;
    } cases[] = {
        {0, true,
         "Invalid UF2 chunk size 0: it has to be a positive multiple of 4 of at most 452 with "
         "MD5."},
        {456, true,
         "Invalid UF2 chunk size 456: it has to be a positive multiple of 4 of at most 452 with "
         "MD5."},
        {480, false,
         "Invalid UF2 chunk size 480: it has to be a positive multiple of 4 of at most 476."},
        {6, false,
         "Invalid UF2 chunk size 6: it has to be a positive multiple of 4 of at most 476."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        try {
            UF2Writer writer(0, path, c.chunk, c.md5);
            ADD_FAILURE();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    UF2Writer largest(0, path, 476, false);
    EXPECT_EQ(largest.CHUNK_SIZE, 476u);
}

TEST(UF2Writer, RefusesDataWhoseBlockAddressesWouldWrap) {
    zelkor::testing::TempDir tmp;
    UF2Writer writer(0, (tmp / "x.uf2").string());
    try {
        // The end would be 0xFFFFFF00 + 0x101 = 0x100000001, one byte past what a 32-bit address
        // can reach.
        writer.add_file(0xFFFFFF00, sample(0x101));
        ADD_FAILURE() << "written";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "UF2 data at 0xffffff00 (0x101 bytes) reaches past 4 GiB.");
    }
    // The same writer still accepts data after the refusal.
    writer.add_file(0xFFFFFF00, sample(0x100));  // ends exactly at 4 GiB
}

}  // namespace
}  // namespace zelkor::image
