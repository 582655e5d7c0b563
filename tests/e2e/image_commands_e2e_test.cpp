// The offline image commands through the real program: elf2image writes what image-info reads
// back, merge-bin lays files out in each format, and bad input ends with its message and code 2.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/process.h"

namespace zelkor::e2e {
namespace {

namespace fs = std::filesystem;

// A scratch directory removed on scope exit, also when a failed ASSERT leaves the test early. The
// name is the same for each instance in a process, so keep one alive at a time; the next test then
// starts with an empty directory.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zelkor-e2e-image-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string fixture(const std::string& name) {
    return std::string(ZELKOR_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// A file that cannot be opened gives an empty string, not a failure, so callers first check that
// the program succeeded.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before, and closes it before returning, so a program started next
// reads the complete data.
void write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds an image with explicit flash settings and expects image-info to report the same ones. No
// chip is given for the second run: the type has to be detected from the image.
TEST(ImageCommandsE2E, Elf2ImageOutputIsReadBackByImageInfo) {
    TempDir dir;
    const auto image = dir.file("app.bin");
    const auto made = zelkor({"--chip", "orv20k1", "elf2image", fixture("app_k1.elf"), "-o", image,
                              "--flash-mode", "dio", "--flash-size", "4MB", "--flash-freq", "80m",
                              "--min-rev-full", "101"});
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    EXPECT_EQ(made.out,
              "zelkor v5.3.1\nCreating ORV20-K1 image...\nMerged 1 ELF section.\n"
              "Successfully created ORV20-K1 image.\n");

    const auto info = zelkor({"image-info", image});
    ASSERT_EQ(info.code, 0) << info.out << info.err;
    EXPECT_TRUE(has(info.out, "zelkor v5.3.1\nImage size: " + std::to_string(fs::file_size(image)) +
                                  " bytes\nDetected image type: ORV20-K1\n\n"
                                  "ORV20-K1 Image Header\n=====================\n"
                                  "Image version: 1\nEntry point: 0x4037c000\nSegments: 5\n"
                                  "Flash size: 4MB\nFlash freq: 80m\nFlash mode: DIO\n\n"
                                  "ORV20-K1 Extended Image Header\n"
                                  "==============================\n"
                                  "WP pin: 0xee (disabled)\n"))
        << info.out;
    // Revisions are major times 100 plus minor: the 101 passed above reads back as v1.1. No
    // maximum was passed, and v655.35 stands for 65535, the highest value the option takes.
    EXPECT_TRUE(has(info.out,
                    "Chip ID: 5 (ORV20-K1)\n"
                    "Minimal chip revision: v1.1, (legacy min_rev = 0)\n"
                    "Maximal chip revision: v655.35\n\n"
                    "Segments Information\n====================\n"
                    "Segment   Length   Load addr   File offs  Memory types\n"
                    "-------  -------  ----------  ----------  ------------\n"
                    "      0  0x0013c  0x3c000020  0x00000018  DROM\n"))
        << info.out;
    EXPECT_TRUE(has(info.out, "\nApplication Information\n=======================\n"
                              "Project name: fixture_app\nApp version: 1.2.3\n"))
        << info.out;
    EXPECT_TRUE(has(info.out, "Checksum: ")) << info.out;
    // Catches a bad checksum too, since the line above only proves that a checksum is printed.
    EXPECT_FALSE(has(info.out, "invalid")) << info.out;
    EXPECT_EQ(info.err, "");
}

TEST(ImageCommandsE2E, ImageInfoEndsWithTheDocumentedErrorOnBadFiles) {
    TempDir dir;
    const std::string app = read(fixture("app_k1.elf"));
    const auto good = dir.file("good.bin");
    ASSERT_EQ(zelkor({"--chip", "orv20k1", "elf2image", fixture("app_k1.elf"), "-o", good}).code,
              0);
    // A good image is needed as the source for the truncated case below.
    const std::string image = read(good);
    // Binary data starting with a zero byte needs the explicit length, or the string would end up
    // empty. The magic number reported is simply the first byte, so "garbage" gives 0x67, the
    // letter g. Cutting the image to 0x100 = 256 bytes leaves 224 of the first segment's 316
    // (0x13c), as 32 bytes precede its data. The HEX case holds just an end-of-file record, which
    // decodes to no bytes.
    const struct {
        const char* name;
        std::string data;
        std::string message;
    } cases[] = {
        {"zero length", "", "Image is empty."},
        {"wrong magic", std::string("\x00\x04\x02\x20", 4),
         "This is not a valid image (invalid magic number: 0x0)."},
        {"garbage", "garbage that is no image",
         "This is not a valid image (invalid magic number: 0x67)."},
        {"truncated", image.substr(0, 0x100),
         "End of file reading segment 0x3c000020, length 316 (actual length 224)"},
        {"HEX without data", ":00000001FF\n", "Image is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves all the cases. It ends in .bin even for the HEX text, so that format has
        // to be recognised by content.
        const auto path = dir.file("bad.bin");
        write(path, c.data);
        const auto r = zelkor({"image-info", path});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "\nA fatal error occurred: " + c.message + "\n");
    }
}

// HEX records carry addresses, so the three inputs can be told apart again after merging. The
// middle one is no firmware image: its error goes to standard error, the third is still processed,
// and the run ends with 0.
TEST(ImageCommandsE2E, MergedHexIsInspectedPartByPart) {
    TempDir dir;
    const auto boot = dir.file("boot.bin"), app = dir.file("app.bin"), hex = dir.file("all.hex");
    ASSERT_EQ(zelkor({"--chip", "orv20k1", "elf2image", fixture("boot_k1.elf"), "-o", boot}).code,
              0);
    ASSERT_EQ(zelkor({"--chip", "orv20k1", "elf2image", fixture("app_k1.elf"), "-o", app}).code, 0);
    // Four bytes whose first, 0xaa, is the invalid magic number expected below.
    write(dir.file("table.bin"), std::string("\xAA\x50\x01\x02", 4));
    const auto merged = zelkor({"--chip", "orv20k1", "merge-bin", "-f", "hex", "-o", hex, "0x0",
                                boot, "0x8000", dir.file("table.bin"), "0x10000", app});
    ASSERT_EQ(merged.code, 0) << merged.out << merged.err;
    // The size reported is that of the HEX text file on disk, not of the binary data it encodes.
    EXPECT_EQ(merged.out, "zelkor v5.3.1\nWrote " +
                              fmt::format("{:#x}", fs::file_size(hex)) + " bytes to file '" + hex +
                              "', ready to flash to offset 0x0.\n");

    const auto r = zelkor({"image-info", hex});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Kept as a string because the rules of equals signs around the heading are exactly as long as
    // it is.
    const std::string first = "Processing file 1/3, offset: 0x0, size: " +
                              std::to_string(fs::file_size(boot)) + " bytes";
    EXPECT_TRUE(has(r.out, "Merged binary image detected. Processing each file individually.\n\n" +
                               std::string(first.size(), '=') + "\n" + first + "\n" +
                               std::string(first.size(), '=') +
                               "\nDetected image type: ORV20-K1\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Bootloader Information")) << r.out;
    EXPECT_TRUE(has(r.out, "Processing file 2/3, offset: 0x8000, size: 4 bytes")) << r.out;
    EXPECT_TRUE(has(r.err,
                    "Error processing file 2/3: This is not a valid image (invalid magic number: "
                    "0xaa).\nProbably not a valid firmware image (e.g. partition table).\n"))
        << r.err;
    EXPECT_TRUE(has(r.out, "Processing file 3/3, offset: 0x10000")) << r.out;
    EXPECT_TRUE(has(r.out, "Application Information")) << r.out;
    // The search starts at the second part, so the detected type may appear for the first part
    // only, even though the third is valid. The check on the 2/3 heading above ensures that this
    // starting point exists.
    EXPECT_EQ(r.out.find("Detected image type", r.out.find("Processing file 2/3")),
              std::string::npos);
}

// The inputs are listed highest address first, so placement has to follow the offsets and not the
// argument order.
TEST(ImageCommandsE2E, MergeBinRawPlacesFilesFromTheTargetOffset) {
    TempDir dir;
    write(dir.file("a.bin"), std::string(0x10, 'a'));
    write(dir.file("b.bin"), std::string(0x20, 'b'));
    const auto out = dir.file("merged.bin");
    const auto r = zelkor({"--chip", "orv20k1", "merge-bin", "-o", out, "-t", "0x1000",
                           "--pad-to-size", "256KB", "0x10000", dir.file("b.bin"), "0x1000",
                           dir.file("a.bin")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Padding counts from flash address 0, while the file starts at the target offset: 256KB is
    // 0x40000, less 0x1000 leaves 0x3f000.
    EXPECT_EQ(r.out, "zelkor v5.3.1\nWrote 0x3f000 bytes to file '" + out +
                         "', ready to flash to offset 0x1000.\n");
    const std::string merged = read(out);
    // Stops here on a short file, because `substr` throws when its start lies past the end.
    ASSERT_EQ(merged.size(), 0x3F000u);
    EXPECT_EQ(merged.substr(0, 0x10), std::string(0x10, 'a'));
    // The second input lands at 0x10000 - 0x1000 = 0xF000 in the file. The gap from the end of the
    // first, at 0x10, up to there is filled with 0xFF.
    EXPECT_EQ(merged.substr(0x10, 0xF000 - 0x10), std::string(0xF000 - 0x10, '\xFF'));
    EXPECT_EQ(merged.substr(0xF000, 0x20), std::string(0x20, 'b'));

    // An input below the target offset would need a negative position in the file, so it is
    // refused.
    const auto before = zelkor({"--chip", "orv20k1", "merge-bin", "-o", out, "-t", "0x1000", "0x0",
                                dir.file("a.bin")});
    EXPECT_EQ(before.code, 2);
    EXPECT_EQ(before.err,
              "\nA fatal error occurred: Output data target offset is 0x1000. Input data offset "
              "0x0 is before this.\n");
}

TEST(ImageCommandsE2E, CommandsWithoutAChipOrWithBadOptionsRefuse) {
    TempDir dir;
    // The message is compared whole, so a chip added, removed or moved in the program's list has
    // to be changed here as well.
    const std::string names =
        "orv10, orv20, orv20m1, orv20m2, orv20k1, orv20k0, orv20k2, orv20k21, orv20k3, orv20w1, "
        "orv20t1, orv20t11, orv20r1, orv20t2, orv20m3";
    write(dir.file("a.bin"), "data");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"elf2image", fixture("app_k1.elf")},
             {"merge-bin", "-o", dir.file("m.bin"), "0x0", dir.file("a.bin")}}) {
        SCOPED_TRACE(args[0]);
        const auto r = zelkor(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err,
                  "\nA fatal error occurred: Specify the --chip argument (choose from " + names +
                      ").\n");
    }
    // 65536 is one more than fits in 16 bits; the highest accepted revision, 65535, is the v655.35
    // shown by image-info.
    const auto rev = zelkor(
        {"--chip", "orv20k1", "elf2image", fixture("app_k1.elf"), "--max-rev-full", "65536"});
    EXPECT_EQ(rev.code, 2);
    EXPECT_TRUE(has(rev.err, "--max-rev-full")) << rev.err;
    const auto keep =
        zelkor({"--chip", "orv20k1", "elf2image", fixture("app_k1.elf"), "--flash-size", "keep"});
    EXPECT_EQ(keep.code, 2);
    EXPECT_FALSE(fs::exists(dir.file("app_k1.bin")));
}

// Covers the default names and an explicit prefix. The orv20k1 image replaces the extension. The
// orv10 one by default appends an offset to the full ELF name and makes two files; with `-e 2` it
// makes one, named from the stem and offset; with `-e 1` the `-o` value is put before each offset.
TEST(ImageCommandsE2E, Elf2ImageNamesItsOutputAfterTheElfFile) {
    TempDir dir;
    // Copies keep the outputs out of the fixture directory and allow short relative names, which
    // `.cwd` below resolves.
    fs::copy_file(fixture("app_orv10.elf"), dir.file("fw.elf"));
    fs::copy_file(fixture("app_k1.elf"), dir.file("app.elf"));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> outputs;
    } cases[] = {
        {{"--chip", "orv20k1", "elf2image", "app.elf"}, {"app.bin"}},
        {{"--chip", "orv10", "elf2image", "fw.elf"}, {"fw.elf-0x00000.bin", "fw.elf-0x10000.bin"}},
        {{"--chip", "orv10", "elf2image", "-e", "2", "fw.elf"}, {"fw-0x10000.bin"}},
        {{"--chip", "orv10", "elf2image", "-e", "1", "-o", "out-", "fw.elf"},
         {"out-0x00000.bin", "out-0x10000.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs.front());
        const auto r = zelkor(c.args, {.cwd = dir.path.string()});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        // Files from earlier cases stay in the directory, so this proves something only while no
        // two cases share an output name.
        for (const auto& name : c.outputs) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    }
}

}  // namespace
}  // namespace zelkor::e2e
