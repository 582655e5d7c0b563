// The device commands end to end: the built zelkor against the virtual chip (sim:// ports).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/process.h"

namespace zelkor::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The port goes in front of the command, so {"read-mac"} becomes --port <url> read-mac. The vector
// is taken by value because it is changed here.
RunResult on_chip(const std::string& url, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", url});
    return zelkor(args);
}

// The process ID keeps test processes that run side by side out of each other's files. Within one
// process the name is the same for all objects, so hold one at a time: the first destructor would
// delete the directory under the other.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zelkor-e2e-device-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

TEST(DeviceE2E, ReadMacPrintsTheReportAndTheMacThenResets) {
    const auto r = on_chip("sim://orv20k1?mac=24:0a:c4:12:34:56", {"read-mac"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "Connected to ORV20-K1 on sim://orv20k1?mac=24:0a:c4:12:34:56:\n"
                    "Chip type:          ORV20-K1 (QFN32) (revision v"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Crystal frequency:  40MHz\n"));
    // Once in the report, once by the command.
    const std::string line = "MAC:                24:0a:c4:12:34:56\n";
    // find gives the first occurrence and rfind the last, so they differ when the line is printed
    // at least twice. If it is missing, both are npos and the check fails as well.
    EXPECT_NE(r.out.find(line), r.out.rfind(line));
    EXPECT_TRUE(has(r.out, "\nHard resetting via RTS pin...\n"));
}

TEST(DeviceE2E, ChipIdWarnsAndReadsTheMacOnEveryChipButTheOldest) {
    const auto old = on_chip("sim://orv10", {"chip-id"});
    ASSERT_EQ(old.code, 0) << old.err;
    EXPECT_TRUE(std::regex_search(old.out, std::regex("\nChip ID: 0x[0-9a-f]{8}\n"))) << old.out;
    // The oldest chip answers with a real ID, so the fallback message used for the chips below
    // must not appear.
    EXPECT_FALSE(has(old.out, "has no chip ID"));
    for (const char* chip : {"orv20", "orv20m2", "orv20k1", "orv20k2", "orv20t2"}) {
        SCOPED_TRACE(chip);
        const auto r = on_chip(std::string("sim://") + chip, {"chip-id"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Warning: ")) << r.out;
        EXPECT_TRUE(has(r.out, " has no chip ID. Reading MAC address instead.\nMAC:  ")) << r.out;
    }
    // A chip with an EUI-64 prints three lines.
    const auto three = on_chip("sim://orv20k2", {"read-mac"});
    // The widths follow from the byte counts: an EUI-64 has 8 bytes, 8 * 2 digits + 7 colons = 23
    // characters, and a base MAC has 6, 6 * 2 + 5 = 17.
    EXPECT_TRUE(std::regex_search(
        three.out, std::regex("\n\nMAC: +[0-9a-f:]{23}\nBASE MAC: +[0-9a-f:]{17}\nMAC_EXT: "
                              "+[0-9a-f]{2}:[0-9a-f]{2}\n")))
        << three.out;
}

TEST(DeviceE2E, ReadAndWriteMemoryWords) {
    const auto read = on_chip("sim://orv20k1", {"read-mem", "0x3ff00000"});
    ASSERT_EQ(read.code, 0) << read.err;
    // The leading newline ties the match to the start of a line, and {8} demands the value padded
    // to a full word.
    EXPECT_TRUE(std::regex_search(read.out, std::regex("\n0x3ff00000 = 0x[0-9a-f]{8}\n")))
        << read.out;
    const auto write = on_chip("sim://orv20k1", {"write-mem", "0x3FF00000", "0x5"});
    ASSERT_EQ(write.code, 0) << write.err;
    // The address was typed in upper case and comes back in lower case, the value is padded to
    // eight digits, and with no mask argument all 32 bits are written.
    EXPECT_TRUE(has(write.out, "\nWrote 0x00000005 with mask 0xffffffff to 0x3ff00000.\n"));
}

TEST(DeviceE2E, DumpMemWritesWholeWordsToTheFile) {
    TempDir dir;
    const auto r = on_chip("sim://orv20k1", {"dump-mem", "0x3FF00000", "10", dir.file("ten.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    // 10 bytes hold two whole 4-byte words, so 8 bytes are written and the odd 2 are dropped. The
    // opening message still quotes the 10 asked for, while the closing one counts the 8.
    EXPECT_EQ(fs::file_size(dir.file("ten.bin")), 8u);
    EXPECT_TRUE(
        has(r.out, "Dumping 10 bytes from 0x3ff00000 to file '" + dir.file("ten.bin") + "'...\n"));
    EXPECT_TRUE(has(r.out, "Dumped 8 bytes from 0x3ff00000 in ")) << r.out;
    const auto big =
        on_chip("sim://orv20k1", {"dump-mem", "0x3FF00000", "4k", dir.file("big.bin")});
    ASSERT_EQ(big.code, 0) << big.err;
    // The k suffix multiplies by 1024: 4k is 4096 bytes, and the progress display has to reach
    // that full count.
    EXPECT_EQ(fs::file_size(dir.file("big.bin")), 4096u);
    EXPECT_TRUE(has(big.out, "4096/4096 bytes...")) << big.out;
}

TEST(DeviceE2E, LoadRamRunsTheProgramWithoutReset) {
    TempDir dir;
    // Two segments of an ORV20-K1 image entering at 0x40380000.
    std::string image = {'\xE9', 2, 2, 0x20, 0, 0, 0x38, 0x40};
    // Eight bytes above and sixteen zeros make a 24-byte header, so index 12 set below lies in the
    // zero part. Bytes 4 to 7 are the entry address, lowest byte first: 00 00 38 40 is 0x40380000.
    image += std::string(16, '\0');
    image[12] = 5;  // the ORV20-K1's image chip ID
    // A segment is its load address and its size, both as little-endian words, followed by that
    // many bytes of data.
    for (auto [addr, size] :
         {std::pair<uint32_t, uint32_t>{0x40380000, 0x2000}, {0x3FC88000, 0x10}}) {
        for (uint32_t v : {addr, size})
            for (int i = 0; i < 4; ++i) image += char(v >> (8 * i));
        // char(size) keeps the low byte of the size, so the 0x2000 segment is filled with zeros
        // and the 0x10 segment with sixteen bytes of 0x10.
        image += std::string(size, char(size));
    }
    // Even-length runs of one byte cancel out of the checksum, which stays at its seed.
    while (image.size() % 16 != 15) image += '\0';
    // The checksum has to be the last byte of a 16-byte block, which is why the padding stops at
    // remainder 15. Here 24 + (8 + 8192) + (8 + 16) = 8248 bytes leave remainder 8, so seven zeros
    // are added and the file ends at 8256.
    image += char(0xEF);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // zelkor opens the file.
    std::ofstream(dir.file("app.bin"), std::ios::binary) << image;
    const auto r = on_chip("sim://orv20k1", {"load-ram", dir.file("app.bin")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Loading '" + dir.file("app.bin") + "' to RAM...\n"));
    EXPECT_TRUE(has(r.out, "Downloading 8192 bytes at 0x40380000 "));
    EXPECT_TRUE(has(r.out, "Loaded 2 segments from '" + dir.file("app.bin") +
                               "' to RAM, executing at 0x40380000.\n\nExiting immediately.\n"))
        << r.out;
    // A reset would stop the program that was just started in RAM.
    EXPECT_FALSE(has(r.out, "resetting"));
}

TEST(DeviceE2E, RunLeavesTheLoaderForTheFlashProgram) {
    const auto r = on_chip("sim://orv20k1", {"--after", "no-reset", "run"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

TEST(DeviceE2E, EveryAfterModeEndsTheRunItsWay) {
    // The last row spells the mode with an underscore, which must be accepted and act like
    // hard-reset.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hard-reset", "\nHard resetting via RTS pin...\n"},
        {"soft-reset", "\nSoft resetting...\n"},
        {"no-reset", "\nStaying in bootloader.\n"},
        {"no-reset-stub", "\nStaying in flasher stub.\n"},
        {"watchdog-reset", "\nHard resetting with a watchdog...\n"},
        {"hard_reset", "\nHard resetting via RTS pin...\n"},
    };
    for (const auto& [mode, line] : cases) {
        SCOPED_TRACE(mode);
        const auto r = zelkor({"--port", "sim://orv20k1", "--after", mode, "read-mac"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, line)) << r.out;
    }
}

TEST(DeviceE2E, SecureDownloadModeShowsTheChipTypeOnlyAndRefusesOtherCommands) {
    const auto r = on_chip("sim://orv20k1?secure-download", {"read-mac"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has(r.out, "Chip type:          ORV20-K1 in Secure Download Mode\n\n")) << r.out;
    EXPECT_FALSE(has(r.out, "MAC:"));
    EXPECT_TRUE(has(r.err,
                    "A fatal error occurred: The 'read-mac' command is not available in Secure "
                    "Download Mode."));
    // Nothing was prepared, so the chip is not reset.
    EXPECT_FALSE(has(r.out, "resetting"));
    const auto info = on_chip("sim://orv20k1?secure-download", {"get-security-info"});
    EXPECT_EQ(info.code, 0) << info.err;
    // This command still works in Secure Download Mode, and it prints the same value 4 in
    // hexadecimal and in binary.
    EXPECT_TRUE(has(info.out, "Flags: 0x00000004 (0b100)\n")) << info.out;
}

TEST(DeviceE2E, NotYetBuiltCommandsConnectAndSaySo) {
    const auto r = on_chip("sim://orv20k1", {"flash-id"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(
        has(r.err,
            "A fatal error occurred: The 'flash-id' command is not available in this build yet."));
    // The chip was prepared, so the teardown still resets it.
    EXPECT_TRUE(has(r.out, "Hard resetting via RTS pin...")) << r.out;
}

TEST(DeviceE2E, AFailedConnectionEndsWithoutReset) {
    // The virtual chip starts in its flash program and a reset takes it back there, so
    // synchronising cannot succeed; one attempt keeps the test short. Naming the chip puts
    // ORV20-K1 into the error text in place of the general device name.
    const auto r = zelkor({"--port", "sim://orv20k1?start=flash&boot=flash", "--chip", "orv20k1",
                           "--connect-attempts", "1", "read-mac"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(has(r.err, "A fatal error occurred: Failed to connect to ORV20-K1: ")) << r.err;
    EXPECT_FALSE(has(r.out, "resetting"));
}

TEST(DeviceE2E, AFasterBaudRateIsSetAfterConnectingOrKeptWhereTheRomCannot) {
    const auto fast = on_chip("sim://orv20k1", {"--baud", "921600", "read-mac"});
    ASSERT_EQ(fast.code, 0) << fast.err;
    EXPECT_TRUE(has(fast.out, "Changing baud rate to 921600")) << fast.out;
    // This chip's ROM cannot switch rates, so the run goes on at 115200 and must still succeed
    // with a warning.
    const auto old = on_chip("sim://orv10", {"--baud", "921600", "read-mac"});
    ASSERT_EQ(old.code, 0) << old.err;
    EXPECT_TRUE(has(old.out,
                    "Warning: ROM doesn't support changing baud rate. Keeping initial baud rate "
                    "115200.\n"))
        << old.out;
}

// One Intel HEX data record.
std::string hex_record(uint16_t address, const std::string& data) {
    // A record is a colon, the byte count, a 16-bit address, the type 00 and the data. The count
    // has two digits, so data may hold at most 255 bytes.
    std::string line = fmt::format(":{:02X}{:04X}00", data.size(), address);
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF);
    for (unsigned char c : data) {
        line += fmt::format("{:02X}", c);
        sum += c;
    }
    // The checksum is the two's complement of the low byte of the sum, so that all bytes of the
    // record add up to 0 modulo 256. Sixteen 'a' (0x61) at address 0 give 0x10 + 0x610 = 0x620,
    // low byte 0x20, checksum 0xE0. The last mask turns 0x100 into 00 when the low byte is already
    // zero.
    return line + fmt::format("{:02X}\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

TEST(DeviceE2E, LoadRamRefusesAMergedHexFileBeforeConnecting) {
    TempDir dir;
    // Two runs of bytes with a gap between them.
    std::ofstream(dir.file("merged.hex"))
        << hex_record(0x0000, std::string(16, 'a')) << hex_record(0x4000, std::string(16, 'b'))
        << ":00000001FF\n";
    const auto r = on_chip("sim://orv20k1", {"load-ram", dir.file("merged.hex")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has(r.err,
                    "A fatal error occurred: Merged binary image detected. Only one file can be "
                    "specified for the load-ram command."))
        << r.err;
    // The port message is missing because the file is judged before the port is opened.
    EXPECT_FALSE(has(r.out, "Serial port")) << r.out;
}

}  // namespace
}  // namespace zelkor::e2e
