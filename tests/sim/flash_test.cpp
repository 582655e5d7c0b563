// Flash downloads, MD5, reads and erases, in raw bytes, on ROM and stub loaders.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

constexpr uint8_t FLASH_BEGIN = 0x02, FLASH_DATA = 0x03, FLASH_END = 0x04, SPI_SET_PARAMS = 0x0B,
                  READ_FLASH_SLOW = 0x0E, FLASH_DEFL_BEGIN = 0x10, FLASH_DEFL_DATA = 0x11,
                  FLASH_DEFL_END = 0x12, SPI_FLASH_MD5 = 0x13, ERASE_FLASH = 0xD0,
                  ERASE_REGION = 0xD1, READ_FLASH = 0xD2;
const std::pair<uint8_t, uint8_t> OK{0, 0};

// Makes repeatable test data: the same length and seed give the same bytes. Each seventh byte is
// pseudo-random and the others change only every 64 positions, so byte 130 is 130 / 64 = 2. The
// random bytes keep the compressed stream from shrinking to almost nothing.
Bytes pattern(std::size_t n, uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525 + 1013904223;
        // Compressible, with SLIP's special bytes among the values.
        b[i] = (i % 7 == 0) ? uint8_t(seed >> 24) : uint8_t(i / 64);
    }
    return b;
}

Bytes compress(const Bytes& data) {
    // compressBound gives the largest size the result can have; compress2 then replaces it with
    // the real one, and the buffer is cut to that.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

Bytes md5(const Bytes& data) {
    Bytes digest(16);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
    return digest;
}

std::string hex(const Bytes& data) {
    std::string s;
    // Two digits and the terminating zero.
    char b[3];
    for (uint8_t c : data) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Writes `data` compressed at `offset` in blocks of `block` compressed bytes.
void write_compressed(ChipHarness& h, uint32_t offset, const Bytes& data, uint32_t block,
                      bool stub) {
    Bytes z = compress(data);
    // Rounded up, so a partly filled last block is counted.
    uint32_t blocks = uint32_t((z.size() + block - 1) / block);
    // A stub is told the exact size; a ROM the whole 0x400 blocks that cover it.
    uint32_t size = stub ? uint32_t(data.size()) : uint32_t((data.size() + 0x3FF) / 0x400 * 0x400);
    Response begin = h.command(FLASH_DEFL_BEGIN, words({size, blocks, block, offset, 0}));
    ASSERT_EQ(ChipHarness::status(begin), OK);
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        // The last piece stops at the end of the stream and may be shorter than `block`.
        Bytes piece(z.begin() + seq * block,
                    z.begin() + std::min<std::size_t>(z.size(), (seq + 1) * block));
        h.send(block_request(FLASH_DEFL_DATA, piece, seq));
        auto r = h.read_response();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->op, FLASH_DEFL_DATA);
        ASSERT_EQ(ChipHarness::status(*r), OK) << "block " << seq;
    }
    // The stub answers a block before inflating it, so a failure in the last block would show only
    // in the answer to this command.
    if (stub) {
        EXPECT_EQ(ChipHarness::status(h.command(FLASH_DEFL_END, words({1}))), OK);
    }
}

TEST(FlashWrite, CompressedWriteThenMd5OnRomGivesHexText) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    Bytes data = pattern(20000, 1);
    write_compressed(h, 0x10000, data, 0x400, false);
    // The digest covers the real 20000 bytes, not the rounded size given to the begin command.
    Response r = h.command(SPI_FLASH_MD5, words({0x10000, uint32_t(data.size()), 0, 0}));
    // 32 hex characters and two status bytes, which is why the status is read at offset 32.
    ASSERT_GE(r.data.size(), 34u);
    EXPECT_EQ(std::string(r.data.begin(), r.data.begin() + 32), hex(md5(data)));
    EXPECT_EQ(ChipHarness::status(r, 32), OK);
}

TEST(FlashWrite, CompressedWriteThenMd5OnStubGivesRawDigest) {
    ChipHarness h(ChipHarness::opts("orv20m2", {{"stub-running", "1"}}));
    Bytes data = pattern(100000, 2);
    write_compressed(h, 0x8000, data, 0x4000, true);
    Response r = h.command(SPI_FLASH_MD5, words({0x8000, uint32_t(data.size()), 0, 0}));
    // Here the digest is 16 raw bytes, so the status follows at offset 16.
    ASSERT_GE(r.data.size(), 18u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 16), md5(data));
    EXPECT_EQ(ChipHarness::status(r, 16), OK);
}

TEST(FlashWrite, PlainBlocksAreErasedFirstAndWrittenInOrder) {
    ChipHarness h(ChipHarness::opts("orv20"));
    // Something in the way: the ROM must erase before writing.
    h.chip->flash().program(0x2000, Bytes(0x1000, 0x00));
    Bytes data = pattern(3000, 3);
    // Pads the 3000 bytes to three whole blocks (0xC00 = 3072) with 0xFF, the value of erased
    // flash.
    data.resize(0xC00, 0xFF);
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0xC00, 3, 0x400, 0x2000}))), OK);
    for (uint32_t seq = 0; seq < 3; ++seq) {
        Bytes block(data.begin() + seq * 0x400, data.begin() + (seq + 1) * 0x400);
        h.send(block_request(FLASH_DATA, block, seq));
        ASSERT_EQ(ChipHarness::status(*h.read_response()), OK);
    }
    EXPECT_EQ(h.chip->flash().read(0x2000, 0xC00), data);
    // The begin command named 0xC00 bytes, but flash is erased in sectors of 0x1000. The rest of
    // the sector, filled with zeros above, must therefore read 0xFF as well.
    EXPECT_EQ(h.chip->flash().read(0x2C00, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FlashWrite, Orv10RomErasesTheSectorsItsEraseRoutineCountsTwice) {
    // Sent 0x2000 for three sectors at 0x1000 (the host's correction), the ROM erases four.
    ChipHarness h(ChipHarness::opts("orv10"));
    h.chip->flash().program(0, Bytes(0x8000, 0x00));
    // 0x2000 bytes are two sectors, yet four are erased: 0x1000 up to 0x5000. The bytes on either
    // side, at 0x0FFF and 0x5000, must keep their zeros.
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x2000, 3, 0x400, 0x1000}))), OK);
    EXPECT_EQ(h.chip->flash().read(0x0FFF, 1), Bytes{0x00});
    EXPECT_EQ(h.chip->flash().read(0x1000, 0x4000), Bytes(0x4000, 0xFF));
    EXPECT_EQ(h.chip->flash().read(0x5000, 1), Bytes{0x00});
}

TEST(FlashWrite, StubAnswersAnEncryptedBeginAndStoresCiphertext) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}}));
    Bytes data = pattern(0x4000, 4);
    // The fifth word is 1 here, where the other five-word begins send 0; it asks for encryption.
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x4000, 1, 0x4000, 0, 1}))), OK);
    h.send(block_request(FLASH_DATA, data, 0));
    ASSERT_EQ(ChipHarness::status(*h.read_response()), OK);
    // Only a difference from the plain data is checked, not a particular ciphertext.
    EXPECT_NE(h.chip->flash().read(0, 0x4000), data);
}

TEST(FlashRead, StubStreamsSectorsAgainstAcknowledgementsThenSendsMd5) {
    ChipHarness h(ChipHarness::opts("orv20k2", {{"stub-running", "1"}}));
    Bytes data = pattern(10000, 5);
    h.chip->flash().program(0x3000, data);
    // At most one packet unacknowledged: the stub must wait for each acknowledgement.
    Response r = h.command(READ_FLASH, words({0x3000, 10000, 0x1000, 1}));
    ASSERT_EQ(r.op, READ_FLASH);
    ASSERT_EQ(ChipHarness::status(r), OK);
    Bytes received;
    // 10000 bytes in packets of 0x1000: 4096 + 4096 + 1808.
    for (std::size_t expected : {4096u, 4096u, 1808u}) {
        auto packet = h.read_frame();
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->size(), expected);
        EXPECT_FALSE(h.read_frame(0.5)) << "sent before the acknowledgement";
        received.insert(received.end(), packet->begin(), packet->end());
        // An acknowledgement carries the running total, not the size of the last packet: 4096,
        // then 8192, then 10000. The digest follows the last one.
        h.send(words({uint32_t(received.size())}));
    }
    auto digest = h.read_frame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5(data));
    EXPECT_EQ(received, data);
}

TEST(FlashRead, AHugeWindowStillWaitsForAcknowledgementsInsteadOfQueueingTheWholeRange) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}, {"flash-size", "4MB"}}));
    Bytes data = pattern(4u << 20, 7);
    h.chip->flash().program(0, data);
    // send() rather than command(), so that the amount queued can be measured before the first
    // answer is read.
    h.send(request(READ_FLASH, words({0, uint32_t(data.size()), 0x1000, 0xFFFFFFFF})));
    h.wait(0.01);
    // The window the host asked for covers everything; what the chip holds ready must not.
    EXPECT_LT(h.chip->bytes_waiting(), 2u << 20);
    auto r = h.read_response();
    ASSERT_TRUE(r);
    ASSERT_EQ(ChipHarness::status(*r), OK);
    Bytes received;
    // Acknowledging after each packet keeps the stream moving; a chip that stops early fails at
    // the ASSERT instead of looping.
    while (received.size() < data.size()) {
        auto packet = h.read_frame();
        ASSERT_TRUE(packet) << "stalled at " << received.size();
        received.insert(received.end(), packet->begin(), packet->end());
        h.send(words({uint32_t(received.size())}));
    }
    EXPECT_EQ(received, data);
    auto digest = h.read_frame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5(data));
}

TEST(FlashRead, AHostThatAcknowledgesWithoutReadingCannotMakeTheChipQueueWithoutLimit) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}, {"flash-size", "16MB"}}));
    h.send(request(READ_FLASH, words({0, 16u << 20, 0x10000, 16})));
    // Claims 1 MB, 2 MB and so on up to 15 MB received, while nothing is read. The queue must
    // still stay under 6 MB.
    for (uint32_t mb = 1; mb < 16; ++mb) {
        h.send(words({mb << 20}));
        h.wait(0.001);
    }
    EXPECT_LT(h.chip->bytes_waiting(), 6u << 20);
    // The overflowed stream is lost, the chip is not: a new command ends the stream.
    h.chip->purge_to_host();
    // Eight answers mean a complete sync, so the chip has left the read and takes commands again.
    EXPECT_EQ(h.sync().size(), 8u);
}

TEST(FlashRead, RomReadsSixtyFourBytesPerSlowRead) {
    ChipHarness h(ChipHarness::opts("orv20m1"));
    Bytes data = pattern(128, 6);
    h.chip->flash().program(0x100, data);
    // 36 bytes are asked for, but the data part stays 64 bytes long. Four more bytes follow it,
    // and the status is read at offset 64.
    Response r = h.command(READ_FLASH_SLOW, words({0x100, 36}));
    ASSERT_EQ(r.data.size(), 64u + 4u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 64), Bytes(data.begin(), data.begin() + 64));
    EXPECT_EQ(ChipHarness::status(r, 64), OK);
    // 65 is one more than a slow read can return, so it is refused, not shortened.
    EXPECT_EQ(ChipHarness::status(h.command(READ_FLASH_SLOW, words({0, 65}))),
              (std::pair<uint8_t, uint8_t>{1, 0x0A}));
}

TEST(FlashErase, StubErasesRegionAndWholeChip) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}}));
    h.chip->flash().program(0, Bytes(0x3000, 0x11));
    EXPECT_EQ(ChipHarness::status(h.command(ERASE_REGION, words({0x1000, 0x1000}))), OK);
    EXPECT_EQ(h.chip->flash().read(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(h.chip->flash().read(0x0, 1), Bytes{0x11});
    // 0x800 is not on a sector boundary. The stub must refuse it rather than erase the sectors
    // around it; only the first status byte is compared.
    EXPECT_EQ(ChipHarness::status(h.command(ERASE_REGION, words({0x800, 0x1000}))).first, 0xC0);
    EXPECT_EQ(ChipHarness::status(h.command(ERASE_FLASH)), OK);
    EXPECT_EQ(h.chip->flash().read(0x0, 0x3000), Bytes(0x3000, 0xFF));
}

TEST(FlashParams, SetParamsSizeBoundsTheLoadersRange) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"flash-size", "4MB"}}));
    // 0x3FF000 + 0x1000 is exactly 4 MB, the last range that fits.
    EXPECT_EQ(ChipHarness::status(h.command(SPI_FLASH_MD5, words({0x3FF000, 0x1000, 0, 0})), 32),
              OK);
    // The second word sets the size to 0x200000, 2 MB. The simulated flash is still 4 MB, so the
    // refusal below comes from the loader's own limit.
    ASSERT_EQ(ChipHarness::status(
                  h.command(SPI_SET_PARAMS, words({0, 0x200000, 0x10000, 0x1000, 0x100, 0xFFFF}))),
              OK);
    EXPECT_EQ(ChipHarness::status(h.command(SPI_FLASH_MD5, words({0x3FF000, 0x1000, 0, 0}))),
              (std::pair<uint8_t, uint8_t>{1, 0x09}));
}

TEST(FlashTiming, NorTimingDelaysTheRomsEraseAnswer) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"nor-timing", "1"}}));
    // Time is taken from the harness clock, so the erase delay is measured in simulated seconds.
    // The answer must wait for the erase: 64 blocks of 0x400 are 0x10000 bytes.
    double start = h.clock->now();
    ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0x10000, 64, 0x400, 0, 0}))), OK);
    // One aligned 64 KB block.
    EXPECT_NEAR(h.clock->now() - start, 0.150, 0.01);
}

}  // namespace
}  // namespace zelkor::sim::test
