/*
 * Checks Intel HEX text in both directions and the step that turns an image source into address
 * and file pairs. Text goes through IntelHex::from_text into runs, which are joined stretches of
 * bytes with a start address, and to_text writes them back. Expected bytes come from pattern(),
 * and runs_of() makes the runs comparable with a literal list. External tools act as a second
 * opinion: srec_cat and objcopy read what to_text writes, and their own HEX output goes into
 * intel_hex_to_bin. The files they need live in a TempDir for the length of one test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>

#include "image_capture_log.h"
#include "image_test_util.h"
#include "zelkor/intel_hex.h"

namespace zelkor::image {
namespace {

using zelkor::testing::have_tool;
using zelkor::testing::read_file;
using zelkor::testing::run;
using zelkor::testing::TempDir;
using zelkor::testing::write_bytes;

// The i >> 8 term stops the pattern from repeating every 256 bytes, so data shifted by a whole
// 256-byte block still compares unequal. With seed 1, index 0 gives 1 and index 256 gives 1 + 1792
// + 1, which is 2 in a byte.
Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// Copies the runs into a vector, so a comparison covers the addresses, the bytes and the order of
// the runs at once.
std::vector<std::pair<uint32_t, Bytes>> runs_of(const IntelHex& hex) {
    return {hex.runs().begin(), hex.runs().end()};
}

TEST(IntelHex, ReadsRecordsOfEveryAddressingKind) {
    // Extended segment (02) and extended linear (04) addresses, a start record, and lower-case
    // digits with CRLF line ends.
    const std::string text =
        ":020000021000EC\r\n"      // segment 0x1000 -> base 0x10000
        ":0400100001020304E2\r\n"  // 0x10010
        ":020000043C00BE\r\n"      // linear 0x3C00 -> base 0x3C000000
        ":04002000aabbccddce\r\n"  // 0x3C000020
        ":0400000540380000 7F\r\n";
    EXPECT_THROW(IntelHex::from_text(text), HexRecordError);  // the blank inside the last record
    std::string fixed = text;
    // Closing the gap gives a valid record: 04 + 05 + 40 + 38 is 0x81, and 0x7F brings the sum to
    // 0x100.
    fixed.replace(fixed.find("40380000 7F"), 11, "403800007F");
    // The record after the end has a wrong checksum too (0x98 would fit), so a reader that went on
    // parsing would throw here.
    fixed += ":00000001FF\n:0400000099999999FF\n";  // after the end record: ignored
    const IntelHex hex = IntelHex::from_text(fixed);
    // The linear base replaces the segment base. If the two added up, the second run would start
    // at 0x3C010020.
    EXPECT_EQ(runs_of(hex), (std::vector<std::pair<uint32_t, Bytes>>{
                                {0x10010, {1, 2, 3, 4}}, {0x3C000020, {0xAA, 0xBB, 0xCC, 0xDD}}}));
    EXPECT_EQ(hex.start_linear, 0x40380000u);
}

TEST(IntelHex, RejectsMalformedRecords) {
    // The rows for the false length, the unknown type, the short extended record, the 4 GiB limit
    // and the overlap carry matching checksums, so the named fault is the only one. For example 05
    // + 01 + 02 + 03 + 04 is 0x0F, which needs F1. The overlap message has an address in place of
    // a line number.
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"bad checksum", ":0400000001020304F1\n", "line 1: record checksum is wrong"},
        {"no start code", "0400000001020304F2\n", "line 1: record does not start with ':'"},
        {"odd digits", ":0400000001020304F\n", "line 1: record has an invalid length"},
        {"length lies", ":0500000001020304F1\n", "line 1: record length does not match its data"},
        {"non-hex", ":04000000010203G4F2\n", "line 1: record holds a non-hex character"},
        {"unknown type", ":00000006FA\n", "line 1: unknown record type 06"},
        {"bad extended record", ":03000004000000F9\n",
         "line 1: extended address record is malformed"},
        {"past 4 GiB", ":02000004FFFFFC\n:04FFFE0001020304F5\n",
         "line 2: data record reaches past 4 GiB"},
        {"overlap", ":0400000001020304F2\n:020002000506F1\n",
         "data for address 0x2 is given twice"},
        {"binary bytes", ":\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\n",
         "line 1: record holds a non-hex character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IntelHex::from_text(c.text);
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const HexRecordError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(IntelHex, AcceptsEveryLineEndAndCountsCrLfAsOneLine) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(eol == "\r" ? "CR" : eol == "\n" ? "LF" : "CRLF");
        const std::string good = ":0400000001020304F2" + eol + ":020004000506EF" + eol +
                                 ":00000001FF" + eol;
        EXPECT_EQ(runs_of(IntelHex::from_text(good)),
                  (std::vector<std::pair<uint32_t, Bytes>>{{0, {1, 2, 3, 4, 5, 6}}}));
        const std::string bad = ":0400000001020304F2" + eol + ":020004000506EE" + eol;
        try {
            IntelHex::from_text(bad);
            ADD_FAILURE() << "accepted";
        } catch (const HexRecordError& e) {
            EXPECT_STREQ(e.what(), "line 2: record checksum is wrong");
        }
    }
}

TEST(IntelHex, TouchingRecordsFormOneRun) {
    const IntelHex hex = IntelHex::from_text(":020000000100FD\n:020002000203F7\n:00000001FF\n");
    EXPECT_EQ(runs_of(hex), (std::vector<std::pair<uint32_t, Bytes>>{{0, {1, 0, 2, 3}}}));
}

TEST(IntelHex, RecordsOutOfOrderAreSortedAndJoined) {
    // The higher address comes first, so appending each record to the latest run would not be
    // enough.
    const IntelHex hex = IntelHex::from_text(":020002000203F7\n:020000000100FD\n:00000001FF\n");
    EXPECT_EQ(runs_of(hex), (std::vector<std::pair<uint32_t, Bytes>>{{0, {1, 0, 2, 3}}}));
}

TEST(IntelHex, PutRejectsOverlapsAndJoinsNeighbours) {
    IntelHex hex;
    hex.put(0x100, {1, 2});
    hex.put(0x104, {5, 6});
    // Fills 0x102 to 0x103 exactly, so it has to join the run below and the run above in one call.
    hex.put(0x102, {3, 4});
    EXPECT_EQ(runs_of(hex), (std::vector<std::pair<uint32_t, Bytes>>{{0x100, {1, 2, 3, 4, 5, 6}}}));
    // The three refusals are an overlap from below (0xFF and 0x100), an overlap with the last byte
    // held, and data that would run past the 32-bit address range.
    EXPECT_THROW(hex.put(0xFF, {0, 0}), std::invalid_argument);
    EXPECT_THROW(hex.put(0x105, {0}), std::invalid_argument);
    EXPECT_THROW(hex.put(0xFFFFFFFF, {0, 0}), std::invalid_argument);
    // One byte at the very last address is legal, although the address after it no longer fits in
    // 32 bits.
    hex.put(0xFFFFFFFF, {0xAB});
}

TEST(IntelHex, WrittenTextReadsBackIdentically) {
    IntelHex hex;
    hex.put(0x0, pattern(100, 1));
    hex.put(0xFFF0, pattern(0x40, 2));      // crosses a 64 KiB boundary
    hex.put(0x3C000020, pattern(3000, 3));  // needs an extended linear address record
    hex.start_linear = 0x40380000;
    // 1 and 255 are the extremes, because a record stores its data length in one byte.
    for (std::size_t len : {1u, 16u, 32u, 255u}) {
        SCOPED_TRACE(len);
        const std::string text = hex.to_text(len);
        const IntelHex back = IntelHex::from_text(text);
        EXPECT_EQ(runs_of(back), runs_of(hex));
        EXPECT_EQ(back.start_linear, hex.start_linear);
        EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    }
    // No data record crosses a 64 KiB boundary.
    const std::string text = hex.to_text(32);
    // At 32 bytes per record, only 16 bytes remain between 0xFFF0 and 0x10000, so that record is
    // cut to 0x10 bytes. The rest follows an extended linear record with upper half 0001.
    EXPECT_NE(text.find(":10FFF000"), std::string::npos);
    EXPECT_NE(text.find(":020000040001F9"), std::string::npos);
}

TEST(IntelHex, FindSubsequences) {
    EXPECT_TRUE(_find_subsequences({}).empty());
    // Both ends of a pair are inclusive, so the lone 7 becomes {7, 7}. This also lets a range end
    // at 0xFFFFFFFF, where an exclusive end would overflow.
    EXPECT_EQ(_find_subsequences({1, 2, 3, 7, 9, 10}),
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {7, 7}, {9, 10}}));
    EXPECT_EQ(_find_subsequences({0xFFFFFFFE, 0xFFFFFFFF}),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFFFFFE, 0xFFFFFFFF}}));
}

// Runs a tool that converts from-hex to a binary covering [lo, hi) with 0xFF in the gaps.
Bytes hex_to_bin_with(const std::string& tool, const std::filesystem::path& hex, uint32_t lo,
                      uint32_t hi, const TempDir& tmp) {
    const auto out = tmp / (tool + ".bin");
    std::string cmd;
    // srec_cat fills the whole range and then moves it down by lo, so the file starts with the
    // byte for lo. objcopy starts its binary at the lowest address with data and gets neither
    // bound, so lo and hi must match the extent of the data.
    if (tool == "srec_cat")
        cmd = fmt::format("srec_cat {} -intel -fill 0xFF {:#x} {:#x} -offset -{:#x} -o {} -binary",
                          hex.string(), lo, hi, lo, out.string());
    else
        cmd = fmt::format("objcopy -I ihex -O binary --gap-fill 0xFF {} {}", hex.string(),
                          out.string());
    // An empty result differs from the caller's non-empty expectation, so a failed command shows
    // up as a mismatch.
    if (!run(cmd)) return {};
    return read_file(out);
}

TEST(IntelHex, OutputIsReadBySrecCatAndObjcopy) {
    TempDir tmp;
    IntelHex hex;
    const Bytes a = pattern(0x1234, 9), b = pattern(0x20010, 4);
    hex.put(0x1000, a);
    hex.put(0x10000 - 8, b);  // crosses two 64 KiB boundaries
    const auto path = tmp / "out.hex";
    const std::string text = hex.to_text();
    write_bytes(path, Bytes(text.begin(), text.end()));
    // Covers 0x1000 up to 0x30008, prefilled with 0xFF. Only the gap from 0x2234 to 0xFFF8 keeps
    // that value once both blocks are copied in.
    Bytes expected(0x10000 - 8 + b.size() - 0x1000, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin());
    std::copy(b.begin(), b.end(), expected.begin() + (0x10000 - 8 - 0x1000));
    for (const std::string tool : {"srec_cat", "objcopy"}) {
        SCOPED_TRACE(tool);
        if (!have_tool(tool)) {
            ADD_FAILURE() << tool << " missing";  // reported, the other tool still runs
            continue;
        }
        EXPECT_EQ(hex_to_bin_with(tool, path, 0x1000, uint32_t(0x1000 + expected.size()), tmp),
                  expected);
    }
}

TEST(IntelHexToBin, SplitsToolMadeHexIntoRuns) {
    if (!have_tool("srec_cat") || !have_tool("objcopy")) GTEST_SKIP() << "srec_cat/objcopy missing";
    TempDir tmp;
    const Bytes first = pattern(4096, 1), second = pattern(256, 2), far = pattern(600, 3);
    write_bytes(tmp / "a.bin", first);
    write_bytes(tmp / "b.bin", second);
    write_bytes(tmp / "c.bin", far);
    const auto srec_hex = tmp / "srec.hex";
    // The last block starts 0x100 bytes below a 64 KiB boundary and is 600 bytes long, so its data
    // is split around an extended address record and must still come back as one run.
    ASSERT_TRUE(run(
        fmt::format("cd {} && srec_cat a.bin -binary -offset 0x1000 b.bin -binary -offset 0x8000 "
                    "c.bin -binary -offset 0x3C00FF00 -o {} -intel",
                    tmp.path().string(), srec_hex.string())));
    // objcopy writes one binary at a far address: extended linear address records.
    const auto objcopy_hex = tmp / "objcopy.hex";
    ASSERT_TRUE(run(fmt::format("objcopy -I binary -O ihex --change-addresses 0x3C00FF00 {} {}",
                                (tmp / "c.bin").string(), objcopy_hex.string())));
    // srec_cat in 16-bit mode: extended segment address records.
    const auto segment_hex = tmp / "segment.hex";
    ASSERT_TRUE(run(fmt::format("srec_cat {} -binary -offset 0x8000 -o {} -intel -address-length=2",
                                (tmp / "a.bin").string(), segment_hex.string())));

    const struct {
        std::filesystem::path file;
        std::vector<std::pair<uint32_t, Bytes>> expected;
    } cases[] = {
        {srec_hex, {{0x1000, first}, {0x8000, second}, {0x3C00FF00, far}}},
        {objcopy_hex, {{0x3C00FF00, far}}},
        {segment_hex, {{0x8000, first}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // The given address is ignored: a HEX file lands at its own addresses.
        auto parts = intel_hex_to_bin(ImageSource(c.file), 0x10000);
        // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(parts.size(), c.expected.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].first, c.expected[i].first);
            const SourceBytes got = get_bytes(parts[i].second);
            EXPECT_EQ(got.data, c.expected[i].second);
            ASSERT_TRUE(got.name);
            EXPECT_TRUE(got.name->ends_with(".bin"));
        }
    }
}

TEST(IntelHexToBin, TemporaryFilesGoWithTheirLastReference) {
    std::string name;
    {
        auto parts = intel_hex_to_bin(ImageSource(
            Bytes{':', '0', '1', '0', '0', '0', '0', '0', '0', 'A', 'B', '5', '4', '\n'}));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].first, 0u);
        // Copies only the name. Holding the OpenFile itself would keep a reference past the block
        // and the file would still exist at the last check.
        name = std::get<OpenFile>(parts[0].second).name;
        EXPECT_TRUE(std::filesystem::exists(name));
        EXPECT_EQ(get_bytes(parts[0].second).data, Bytes{0xAB});
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(IntelHexToBin, NonHexInputIsOnePairAtTheGivenAddress) {
    zelkor::testing::LogCapture capture;
    TempDir tmp;
    // A raw binary whose first byte happens to be ':'.
    const Bytes raw = {':', 0x00, 0xFF, 0x10, 0x20};
    write_bytes(tmp / "raw.bin", raw);
    auto parts = intel_hex_to_bin(ImageSource(tmp / "raw.bin"), 0x2000);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].first, 0x2000u);
    EXPECT_EQ(get_bytes(parts[0].second).data, raw);
    // The fallback gives exactly one warning. The same count is checked again at the end to show
    // that the plain binary added none.
    ASSERT_EQ(capture->warnings.size(), 1u);
    EXPECT_EQ(capture->warnings[0],
              "'" + (tmp / "raw.bin").string() +
                  "' begins with ':' but is not a valid Intel HEX file (line 1: record has an "
                  "invalid length), so it is used as a raw binary.");

    // An open file keeps its position; an ordinary binary gives no warning.
    write_bytes(tmp / "plain.bin", {1, 2, 3});
    OpenFile f = open_file(tmp / "plain.bin");
    auto plain = intel_hex_to_bin(ImageSource(f), std::nullopt);
    ASSERT_EQ(plain.size(), 1u);
    // With no address given, the pair has none either; it is not turned into 0.
    EXPECT_FALSE(plain[0].first);
    // Detecting the format must not leave the caller's file at a moved position.
    EXPECT_EQ(std::ftell(f.file.get()), 0);
    EXPECT_EQ(get_bytes(plain[0].second).data, (Bytes{1, 2, 3}));
    EXPECT_EQ(capture->warnings.size(), 1u);
}

TEST(IntelHexToBin, HexWithoutDataGivesNoPairs) {
    // An end record alone is valid HEX, so the result is an empty list and not one pair with an
    // empty file.
    EXPECT_TRUE(intel_hex_to_bin(
                    ImageSource(Bytes{':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\n'}))
                    .empty());
}

}  // namespace
}  // namespace zelkor::image
