/*
 * Tests whole command runs, from finding and opening a serial port, through the connection report
 * and the command, to the final reset and cleanup, with fake chips instead of hardware. One
 * fixture hands main a ready loader on a port the caller owns, which must stay open; the other
 * registers a fake port scheme, so the run opens ports itself and must close them. A last test
 * repeats the port scan on virtual chips with chip detection. The checks read what the fakes
 * record: log lines, port events, line changes and received commands. The logger, port enumerator
 * and port schemes are process-wide, so tests install their fakes before a run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cli/entry.h"
#include "cli/run_flow.h"
#include "unit/cli_test_support.h"
#include "util/helpers.h"
#include "zelkor/ops.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::FakeChipLoader;
using testing::FakeChipPort;
using testing::FakeRom;
using Args = std::vector<std::string>;

// Records progress bars besides the lines.
struct ProgressLogger : testing::CaptureLogger {
    std::vector<std::string> bars;
    void progress_bar(uint64_t cur, uint64_t total, const std::string& prefix,
                      const std::string& suffix, int) override {
        // The bar character marks where the prefix ends and the suffix begins, so the expected
        // strings show both parts.
        bars.push_back(fmt::format("{}/{} {}|{}", cur, total, prefix, suffix));
    }
};

// Fixture for runs on a loader supplied by the caller. The port is shared between the fixture and
// the loader, so a test can prepare registers before a run and read the recorded traffic
// afterwards.
struct LibraryRun : ::testing::Test {
    testing::NoSleeps no_sleeps;
    std::shared_ptr<FakeChipPort> port = std::make_shared<FakeChipPort>("/dev/ttyFAKE0");
    std::unique_ptr<FakeChipLoader> orv;
    std::shared_ptr<ProgressLogger> logger = std::make_shared<ProgressLogger>();
    std::shared_ptr<testing::FakeEnumerator> enumerator =
        std::make_shared<testing::FakeEnumerator>();
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("zelkor-run-flow-" + std::to_string(::getpid()));

    void SetUp() override {
        // The port is opened before the loader is built on it, as a library caller would hand it
        // over.
        port->open();
        orv = std::make_unique<FakeChipLoader>(port);
        set_logger(logger);
        // The enumerator lists the same device path that the loader's port carries.
        PortInfo info;
        info.device = "/dev/ttyFAKE0";
        info.name = "ttyFAKE0";
        enumerator->ports.push_back(info);
        set_port_enumerator(enumerator);
        fs::create_directories(dir);
    }
    // The logger and enumerator are global, so they are put back here; otherwise the next test
    // would still use this fixture's objects.
    void TearDown() override {
        reset_logger();
        set_port_enumerator(nullptr);
        fs::remove_all(dir);
    }
    // Runs one command line on the loader handed in; returns the FatalError text, if any.
    std::string run(const Args& args) {
        // Forgets the previous run so that one test can issue several commands and check each
        // alone. Warnings, progress bars and register writes are not cleared here; a test that
        // reuses those must clear them itself.
        port->clear_events();
        port->rom.received.clear();
        logger->lines.clear();
        try {
            // Only FatalError becomes a return value, and an empty string means success. Any
            // unrelated exception reaches the test.
            main(args, orv.get());
        } catch (const FatalError& e) {
            return e.what();
        }
        return {};
    }
    std::string text() const { return logger->text(); }
    bool sent(uint8_t op) const { return port->rom.count(op) > 0; }
    // Compares the whole event text, so "close" does not match a longer event that contains it.
    bool has_event(const std::string& event) const {
        return std::find(port->events().begin(), port->events().end(), event) !=
               port->events().end();
    }
};

TEST_F(LibraryRun, ReportsTheChipRunsTheCommandResetsAndLeavesThePortOpen) {
    // Seeds the register that the command reads back, giving the value line in the expected text.
    port->rom.regs[0x3FF00000] = 0x12345678;
    EXPECT_EQ(run({"read-mem", "0x3ff00000"}), "");
    // The full text is compared, blank lines included, so this also fixes the order: report,
    // command output, then reset.
    EXPECT_EQ(text(),
              "zelkor v5.3.1\n"
              "Connected to Quilvane device on /dev/ttyFAKE0:\n"
              "Chip type:          Fake chip (revision v1.0)\n"
              "Features:           Wi-Fi, BLE\n"
              "Crystal frequency:  40MHz\n"
              "MAC:                24:0a:c4:01:02:03\n"
              "\n"
              "\n"
              "0x3ff00000 = 0x12345678\n"
              "\n"
              "Hard resetting via RTS pin...\n");
    // The port came in with the loader, so the run must neither close it nor leave it closed.
    EXPECT_FALSE(has_event("close"));
    EXPECT_TRUE(port->is_open());
}

TEST_F(LibraryRun, ChipWithEui64PrintsThreeMacLines) {
    // The long address is the base address with the extension put in its middle: 24:0a:c4, then
    // ff:fe, then 01:02:03.
    orv->has_eui64 = true;
    EXPECT_EQ(run({"--after", "no-reset", "read-mac"}), "");
    EXPECT_TRUE(contains(text(),
                         "MAC:                24:0a:c4:ff:fe:01:02:03\n"
                         "BASE MAC:           24:0a:c4:01:02:03\n"
                         "MAC_EXT:            ff:fe\n"));
}

TEST_F(LibraryRun, EveryAfterModeEndsTheRunItsWay) {
    // One row per way to end a run: the mode, whether the stub is running, the line logged, and
    // the traces the reset leaves on the port.
    struct Case {
        std::string mode;
        bool stub;
        std::string line;
        bool rts_pulse;
        int flash_ends;  // FLASH_END commands sent by the reset
    };
    // The mode no-reset appears twice because the stub matters: with the stub running one
    // FLASH_END is sent to get back to the bootloader, without it there is nothing to leave. The
    // mode no-reset-stub keeps the stub and sends none. The watchdog row ends in a classic reset,
    // hence its pulse.
    const std::vector<Case> cases = {
        {"hard-reset", false, "Hard resetting via RTS pin...", true, 0},
        {"soft-reset", false, "Soft resetting...", false, 1},
        {"no-reset", false, "Staying in bootloader.", false, 0},
        {"no-reset", true, "Staying in bootloader.", false, 1},
        {"no-reset-stub", true, "Staying in flasher stub.", false, 0},
        {"watchdog-reset", false,
         "Note: Watchdog hard reset is not supported on Quilvane device, attempting classic hard "
         "reset instead.",
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.stub ? " (stub)" : ""));
        // The loader is reused for all rows, so the flag is set each time rather than only for the
        // stub rows.
        orv->IS_STUB = c.stub;
        EXPECT_EQ(run({"--after", c.mode, "read-mem", "0"}), "");
        EXPECT_TRUE(contains(text(), "\n" + c.line + "\n")) << text();
        // A hard reset shows up as changes on the control lines; the other modes must leave those
        // lines alone.
        EXPECT_EQ(!port->line_events().empty(), c.rts_pulse);
        EXPECT_EQ(port->rom.count(cmd::FLASH_END), c.flash_ends);
        EXPECT_FALSE(has_event("close"));
    }
}

TEST(ResetChip, WatchdogInSecureDownloadModeFallsBackAndUnknownModesFail) {
    testing::NoSleeps no_sleeps;
    testing::LogCapture capture;
    auto port = std::make_shared<FakeChipPort>("/dev/ttyFAKE0");
    port->open();
    FakeChipLoader orv(port);
    // Secure Download Mode has its own reason text, different from the note for a chip that has no
    // watchdog reset.
    orv.secure_download_mode = true;
    // Calls the reset directly, without a command run around it. The fallback must both warn and
    // really toggle the lines, as the next two checks show.
    reset_chip(orv, "watchdog-reset");
    EXPECT_EQ(capture->warnings,
              Args{"Watchdog hard reset is not supported in Secure Download Mode, attempting "
                   "classic hard reset instead."});
    EXPECT_FALSE(port->line_events().empty());
    try {
        // An unknown mode is an error and does not fall back to a hard reset. If nothing is
        // thrown, FAIL leaves the test at once.
        reset_chip(orv, "sideways");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Invalid reset mode: sideways");
    }
}

TEST_F(LibraryRun, WriteMemWritesWithTheFullMaskByDefault) {
    EXPECT_EQ(run({"write-mem", "0x3FF00000", "0x5"}), "");
    ASSERT_EQ(port->rom.reg_writes.size(), 1u);
    // The first three words of a recorded write are address, value and mask. With no mask on the
    // command line all 32 bits are written.
    EXPECT_EQ(port->rom.reg_writes[0], (std::array<uint32_t, 4>{0x3FF00000, 5, 0xFFFFFFFF, 0}));
    EXPECT_TRUE(contains(text(), "\nWrote 0x00000005 with mask 0xffffffff to 0x3ff00000.\n"));
    // The run helper does not clear register writes, so without this line index 0 would still be
    // the first write.
    port->rom.reg_writes.clear();
    EXPECT_EQ(run({"write-mem", "0x3FF00000", "0x50", "0xF0"}), "");
    EXPECT_EQ(port->rom.reg_writes.at(0), (std::array<uint32_t, 4>{0x3FF00000, 0x50, 0xF0, 0}));
}

TEST_F(LibraryRun, DumpMemReadsWholeWordsOnly) {
    // Three words are seeded although only two may be read: 10 bytes hold two whole words, and the
    // remaining 2 bytes are dropped. Bytes from the third word in the file would show that the
    // size was rounded up.
    port->rom.regs[0x3FF00000] = 0x04030201;
    port->rom.regs[0x3FF00004] = 0x08070605;
    port->rom.regs[0x3FF00008] = 0x0C0B0A09;
    const std::string out = (dir / "out.bin").string();
    EXPECT_EQ(run({"dump-mem", "0x3FF00000", "10", out}), "");
    EXPECT_EQ(port->rom.count(cmd::READ_REG), 2);
    std::ifstream in(out, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    // Each word is stored lowest byte first, so 0x04030201 becomes 01 02 03 04. None of the bytes
    // is zero, so building the expected string from a literal keeps all eight.
    EXPECT_EQ(data, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    // The opening line gives the size asked for, 10, and the closing line the size really written,
    // 8.
    EXPECT_TRUE(contains(text(), "Dumping 10 bytes from 0x3ff00000 to file '" + out + "'...\n"));
    EXPECT_TRUE(contains(text(), "Dumped 8 bytes from 0x3ff00000 in ")) << text();
    EXPECT_TRUE(contains(text(), " to '" + out + "'.\n"));
}

TEST_F(LibraryRun, DumpMemDrawsTheProgressEveryKilobyte) {
    EXPECT_EQ(run({"dump-mem", "0x3FF00000", "4k", (dir / "big.bin").string()}), "");
    // The size 4k is 4096 bytes, or 1024 words, with one bar per 1024 bytes. The address is that
    // of the last word read, so the first bar shows 0x3ff00000 + 1024 - 4 = 0x3ff003fc.
    EXPECT_EQ(logger->bars, (Args{"1024/4096 Dumping from 0x3ff003fc | 1024/4096 bytes...",
                                  "2048/4096 Dumping from 0x3ff007fc | 2048/4096 bytes...",
                                  "3072/4096 Dumping from 0x3ff00bfc | 3072/4096 bytes...",
                                  "4096/4096 Dumping from 0x3ff00ffc | 4096/4096 bytes..."}));
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 4096u);
}

// An ORV20-K1 image of two segments (one larger than a RAM block) entering at 0x40380000.
Bytes two_segment_image() {
    // The image starts with four header bytes and the entry address, followed by 16 bytes of
    // extended header that carry the chip ID. The ID comes from the chip definition, so the image
    // fits the chip the test selects.
    Bytes image = {0xE9, 2, 0x02, 0x20};
    put_le32(image, 0x40380000);
    Bytes extended(16, 0);
    extended[4] = uint8_t(*chip_def_by_name("orv20k1")->IMAGE_CHIP_ID);
    image.insert(image.end(), extended.begin(), extended.end());
    // Each segment is its load address, its size and then that many bytes. The fill byte is the
    // low byte of the size: 0x00 for 0x2000 and 0x10 for 0x10.
    for (auto [addr, size] :
         {std::pair<uint32_t, uint32_t>{0x40380000, 0x2000}, {0x3FC88000, 0x10}}) {
        put_le32(image, addr);
        put_le32(image, size);
        image.insert(image.end(), size, uint8_t(size));
    }
    // Even-length runs of one byte cancel out of the checksum, which stays at its seed.
    while (image.size() % 16 != 15) image.push_back(0);
    // The checksum has to be the last byte of a 16-byte block. Headers and segments come to 8248
    // bytes, seven zeros make 8255, and this byte completes 8256, which is 516 blocks.
    image.push_back(0xEF);
    return image;
}

TEST_F(LibraryRun, LoadRamLoadsEverySegmentStartsItAndDoesNotReset) {
    // Gives the loader the chip that the image was built for, in place of the fake's own.
    orv->chip = chip_def_by_name("orv20k1");
    const std::string path = (dir / "app.bin").string();
    write_file(path, two_segment_image());
    EXPECT_EQ(run({"load-ram", path}), "");
    // One MEM_BEGIN is sent per segment, while data blocks depend on size: two for the large
    // segment and one for the small.
    EXPECT_EQ(port->rom.count(cmd::MEM_BEGIN), 2);
    EXPECT_EQ(port->rom.count(cmd::MEM_DATA), 3);  // 0x2000 bytes take two blocks of 0x1800
    ASSERT_EQ(port->rom.count(cmd::MEM_END), 1);
    // The start command must be the last thing the chip receives, since from then on the loaded
    // program runs.
    const auto& end = port->rom.received.back();
    EXPECT_EQ(end.op, cmd::MEM_END);
    // The end command carries two little-endian words: zero first, then the entry address from the
    // image header.
    EXPECT_EQ(le32(end.data.data()), 0u);
    EXPECT_EQ(le32(end.data.data() + 4), 0x40380000u);
    // These bars count segments, not bytes, unlike those of a memory dump.
    EXPECT_EQ(logger->bars, (Args{"1/2 Downloading 8192 bytes at 0x40380000 |...",
                                  "2/2 Downloading 16 bytes at 0x3fc88000 |..."}));
    EXPECT_TRUE(
        contains(text(), "Loaded 2 segments from '" + path +
                             "' to RAM, executing at 0x40380000.\n\nExiting immediately.\n"))
        << text();
    // Any change on the control lines could reset the chip and stop the program that was just
    // started.
    EXPECT_TRUE(port->line_events().empty());
}

TEST_F(LibraryRun, ChipIdFallsBackToTheMacOnChipsWithout) {
    EXPECT_EQ(run({"chip-id"}), "");
    // The warning is recorded on its own and also as a log line; the next check shows that the MAC
    // address follows it directly.
    EXPECT_EQ(logger->warnings,
              Args{"Quilvane device has no chip ID. Reading MAC address instead."});
    EXPECT_TRUE(contains(
        text(),
        "has no chip ID. Reading MAC address instead.\nMAC:                24:0a:c4:01:02:03\n"));
}

TEST_F(LibraryRun, SecureDownloadModeAllowsOnlyThreeCommandsAndShowsOnlyTheChipType) {
    orv->secure_download_mode = true;
    // The refusal comes from the run itself, after the connection report has been printed, as the
    // next check shows.
    EXPECT_EQ(run({"read-mac"}),
              "The 'read-mac' command is not available in Secure Download Mode.");
    // The report stops after the chip type: no features, crystal or MAC lines follow in this mode.
    EXPECT_TRUE(contains(text(),
                         "Connected to Quilvane device on /dev/ttyFAKE0:\n"
                         "Chip type:          Quilvane device in Secure Download Mode\n\n"));
    EXPECT_FALSE(contains(text(), "MAC:"));
    // Nothing was prepared, so nothing is reset; the caller's port stays open.
    EXPECT_TRUE(port->line_events().empty());
    EXPECT_TRUE(port->is_open());
    // Allowed: it gets past the check.
    EXPECT_EQ(run({"erase-region", "0", "4096"}),
              "The 'erase-region' command is not available in this build yet.");
}

TEST_F(LibraryRun, TeardownRunsWhenTheCommandFails) {
    const std::string a = (dir / "a.bin").string();
    write_file(a, Bytes(16, 1));
    // Counted after the input file has been written, so a higher number at the end can only come
    // from something the run left open.
    const std::size_t before = testing::open_descriptors();
    EXPECT_EQ(run({"write-flash", "0", a}),
              "The 'write-flash' command is not available in this build yet.");
    // The command failed after the run had been prepared, so the closing reset still happens,
    // unlike a refusal in Secure Download Mode.
    EXPECT_TRUE(contains(text(), "Hard resetting via RTS pin..."));
    EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(LibraryRun, PluginCommandsRefuseNoStub) {
    // This command needs a plugin whatever its options are; read-flash in the next check needs one
    // only because of the nand flash type.
    EXPECT_EQ(run({"--no-stub", "read-nand-spare", "--spi-connection", "SPI", "3"}),
              "Plugin commands require the stub flasher. Remove --no-stub to use plugins.");
    EXPECT_EQ(run({"--no-stub", "read-flash", "--flash-type", "nand", "--spi-connection", "SPI",
                   "0", "16", "x"}),
              "Plugin commands require the stub flasher. Remove --no-stub to use plugins.");
    // The flash type given last is the one in force.
    EXPECT_EQ(run({"--no-stub", "read-flash", "--flash-type", "nand", "--flash-type", "nor", "0",
                   "16", (dir / "x").string()}),
              "The 'read-flash' command is not available in this build yet.");
}

TEST_F(LibraryRun, BadOpenPortAttemptsEndsTheRunWithExitCodeOne) {
    ::setenv("ZELKOR_OPEN_PORT_ATTEMPTS", "often", 1);
    // Calls main directly, because the run helper is made for FatalError and this test needs the
    // exit code too.
    try {
        main({"read-mac"}, orv.get());
        // ADD_FAILURE records the failure but does not return, so the environment variable is
        // still removed below and cannot affect later tests.
        ADD_FAILURE();
    } catch (const ExitRequest& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS.");
    }
    ::unsetenv("ZELKOR_OPEN_PORT_ATTEMPTS");
}

// Ports "fakechip://NAME": a chip answers unless the name holds "dead"; a "flakyN" port answers
// from its (N+1)th opening on.
struct PortScan : ::testing::Test {
    testing::NoSleeps no_sleeps;
    std::shared_ptr<testing::FakeEnumerator> enumerator =
        std::make_shared<testing::FakeEnumerator>();
    // Port events by URL, in order. They are static because the run creates and destroys the ports
    // itself: the record has to outlive them, and the factory can reach it without holding a
    // pointer to a fixture.
    static inline std::map<std::string, std::vector<std::string>> events;
    // How many times each URL was opened. The flaky ports decide by this number whether to answer.
    static inline std::map<std::string, int> opens;
    fs::path dir = fs::temp_directory_path() / ("zelkor-port-scan-" + std::to_string(::getpid()));

    void SetUp() override {
        // The maps are static and keep their content between tests, so each test has to start by
        // emptying them.
        events.clear();
        opens.clear();
        // The factory makes a new fake port for each opening, so nothing is remembered in the port
        // itself between attempts. It captures nothing and uses only the static maps, which lets
        // it stay registered after a fixture is gone.
        register_port_scheme("fakechip", [](const std::string& url) -> std::unique_ptr<SerialPort> {
            auto port = std::make_unique<FakeChipPort>(url);
            // The URL is captured by value because the callback is used long after the factory has
            // returned.
            port->on_event = [url](RecordingPort&, const std::string& e) {
                events[url].push_back(e);
            };
            // Counts this opening before the flaky test looks at it, so the first opening is
            // number 1.
            const int opened = ++opens[url];
            if (url.find("dead") != std::string::npos) port->rom.ignore_syncs = -1;
            // The digits after "flaky" say how many openings stay silent: with flaky11, openings 1
            // to 11 ignore the sync and the 12th answers. Such a name needs digits there, or
            // std::stoi throws.
            if (const auto flaky = url.find("flaky"); flaky != std::string::npos &&
                                                      opened <= std::stoi(url.substr(flaky + 5)))
                port->rom.ignore_syncs = -1;
            // An ORV20-K1 by its security information, in Secure Download Mode for "sdm" ports.
            const uint32_t flags = url.find("sdm") != std::string::npos ? 0x4 : 0;
            port->rom.security_info =
                FakeRom::long_security_info(flags, *chip_def_by_name("orv20k1")->IMAGE_CHIP_ID);
            return port;
        });
        set_port_enumerator(enumerator);
        fs::create_directories(dir);
    }
    void TearDown() override {
        set_port_enumerator(nullptr);
        fs::remove_all(dir);
    }
    void list(const std::vector<std::pair<std::string, std::optional<uint16_t>>>& ports) {
        for (const auto& [device, vid] : ports) {
            PortInfo info;
            info.device = device;
            info.name = device.substr(device.find("://") + 3);
            info.vid = vid;
            enumerator->ports.push_back(info);
        }
    }
    static bool closed(const std::string& url) {
        // The last event must be the close, so a port closed and then opened again does not count.
        // The lookup adds an empty entry for an unknown URL, so check events.count for a port
        // before asking this about it.
        const auto& e = events[url];
        return !e.empty() && e.back() == "close";
    }
};

TEST_F(PortScan, TriesThePortsFromTheLikeliestAndSkipsOneThatFails) {
    // Neither port has a USB vendor to rank it by. The later one, b-dead, is tried first, so the
    // run has to get past a failure before it reaches the good port.
    list({{"fakechip://a-chip", std::nullopt}, {"fakechip://b-dead", std::nullopt}});
    // A single connection attempt keeps the dead port from being tried again before the scan moves
    // on.
    const auto run =
        testing::run_group({"--chip", "orv20k1", "--connect-attempts", "1", "read-mac"});
    const std::string& t = run.text;
    EXPECT_TRUE(contains(t, "Found 2 serial ports...\nSerial port fakechip://b-dead:\n")) << t;
    EXPECT_TRUE(
        contains(t, "fakechip://b-dead failed to connect: Failed to connect to ORV20-K1: "));
    EXPECT_TRUE(contains(t, "Serial port fakechip://a-chip:\n"));
    EXPECT_TRUE(contains(t, "Connected to ORV20-K1 on fakechip://a-chip:")) << t;
    EXPECT_TRUE(closed("fakechip://b-dead"));
    // Whatever the command's fate, the port it opened is closed at the end.
    EXPECT_TRUE(closed("fakechip://a-chip"));
}

TEST_F(PortScan, PortFilterNarrowsTheCandidates) {
    // Only the first port meets both conditions: the second has neither the vendor nor the name,
    // and the third has the name but the wrong vendor.
    list({{"fakechip://ACM-chip", 0x303A},
          {"fakechip://USB-other", 0x10C4},
          {"fakechip://ACM-dead", 0x10C4}});
    const auto run = testing::run_group({"--chip", "orv20k1", "--port-filter", "vid=0x303A",
                                         "name=ACM", "--connect-attempts", "1", "read-mac"});
    EXPECT_TRUE(contains(run.text, "Found 1 serial ports...\nSerial port fakechip://ACM-chip:\n"))
        << run.text;
    // No recorded events means that the port was not even opened, not merely that it failed to
    // connect.
    EXPECT_EQ(events.count("fakechip://USB-other"), 0u);
    EXPECT_EQ(events.count("fakechip://ACM-dead"), 0u);
    // A filter key that is not known ends the run with an error; it is not ignored.
    const auto bad = testing::run_group({"--port-filter", "port=COM3", "read-mac"});
    EXPECT_EQ(bad.error, "Option --port-filter argument key not recognized.");
}

TEST_F(PortScan, NoPortConnectingEndsWithTheCount) {
    list({{"fakechip://a-dead", std::nullopt}, {"fakechip://b-dead", std::nullopt}});
    const auto run =
        testing::run_group({"--chip", "orv20k1", "--connect-attempts", "1", "chip-id"});
    // The count covers the ports that were tried, and both have to be closed although neither
    // connected.
    EXPECT_EQ(run.error,
              "Could not connect to an Quilvane device on any of the 2 available serial ports.");
    EXPECT_TRUE(closed("fakechip://a-dead"));
    EXPECT_TRUE(closed("fakechip://b-dead"));
}

TEST_F(PortScan, AFailedConnectionClosesThePortAndTheFilesButDoesNotReset) {
    const std::string a = (dir / "a.bin").string();
    write_file(a, Bytes(16, 1));
    const std::size_t before = testing::open_descriptors();
    // The command takes an input file, so the descriptor count below also covers files opened
    // before the connection failed. No reset may follow, because no chip was ever connected.
    const auto run = testing::run_group({"--port", "fakechip://dead", "--chip", "orv20k1",
                                         "--connect-attempts", "1", "write-flash", "0", a});
    EXPECT_TRUE(contains(run.error, "Failed to connect to ORV20-K1: ")) << run.text;
    EXPECT_FALSE(contains(run.text, "Hard resetting"));
    EXPECT_TRUE(closed("fakechip://dead"));
    EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(PortScan, AFailureAfterConnectingClosesThePortWithoutReset) {
    // The security flags of this port put the chip in Secure Download Mode, so the connection
    // succeeds and the refusal comes afterwards.
    const auto run =
        testing::run_group({"--port", "fakechip://sdm", "--chip", "orv20k1", "read-mac"});
    EXPECT_EQ(run.error, "The 'read-mac' command is not available in Secure Download Mode.")
        << run.text;
    EXPECT_FALSE(contains(run.text, "Hard resetting"));
    // In the library tests the same refusal leaves the port open; here the run opened it and so
    // has to close it.
    EXPECT_TRUE(closed("fakechip://sdm"));
}

TEST_F(PortScan, LibraryCallersNameTheChipInAnyFormAndAnUnknownNameOpensNothing) {
    testing::LogCapture capture;
    // The display name with hyphen and capitals works as well as orv20k1, the form used on the
    // command line.
    auto orv = get_default_connected_device({"fakechip://lib"}, std::nullopt, 1, 115200,
                                            "ORV20-K1");
    ASSERT_NE(orv, nullptr);
    EXPECT_EQ(orv->chip_name(), "ORV20-K1");
    // The caller gets a connected device with its port open, and closing that port is up to the
    // caller.
    orv->port().close();
    // Forgets the successful opening, so the final check covers only the calls that must fail.
    opens.clear();
    // The name is checked before any port is touched; otherwise a typing error would open, and
    // perhaps reset, a device.
    EXPECT_THROW(get_default_connected_device({"fakechip://lib"}, std::nullopt, 1, 115200,
                                              "orv20k9"),
                 FatalError);
    // A fixed-chip loop needs a chip, not detection.
    EXPECT_THROW(connect_loop("fakechip://lib", 115200, "auto", 1), FatalError);
    EXPECT_TRUE(opens.empty());
}

TEST_F(PortScan, OpenPortAttemptsRetryTheGivenPortWithADotEveryTenthFailure) {
    struct Env {
        // Sets the variable for one block; the destructor removes it even when an ASSERT leaves
        // the test early, so the setting cannot leak into other tests.
        explicit Env(const char* value) { ::setenv("ZELKOR_OPEN_PORT_ATTEMPTS", value, 1); }
        ~Env() { ::unsetenv("ZELKOR_OPEN_PORT_ATTEMPTS"); }
    };
    {
        // Without a limit the port is tried until the chip answers.
        Env env("0");
        const auto run =
            testing::run_group({"--port", "fakechip://flaky11", "--chip", "orv20k1", "read-mac"});
        EXPECT_EQ(run.code, 0) << run.text;
        // Eleven silent openings and the twelfth that answers.
        EXPECT_EQ(opens["fakechip://flaky11"], 12);
        const std::string& t = run.text;
        // The retry notice must appear exactly once however many attempts fail, and the first
        // failure must be printed ahead of it.
        const auto retry = t.find("Retrying failed connection");
        ASSERT_NE(retry, std::string::npos) << t;
        EXPECT_EQ(t.find("Retrying failed connection", retry + 1), std::string::npos);
        EXPECT_TRUE(contains(t.substr(0, retry), "Failed to connect to ORV20-K1: ")) << t;
        EXPECT_TRUE(contains(t, "\n.\n")) << t;  // one dot, after the tenth failure
        EXPECT_TRUE(contains(t, "Connected to ORV20-K1 on fakechip://flaky11:")) << t;
    }
    {
        // A limit ends the run with the last failure, the port closed.
        Env env("3");
        const auto run =
            testing::run_group({"--port", "fakechip://dead", "--chip", "orv20k1", "read-mac"});
        // The limit counts all openings, including the first, so 3 means three tries and not three
        // retries.
        EXPECT_EQ(opens["fakechip://dead"], 3);
        EXPECT_TRUE(contains(run.error, "Failed to connect to ORV20-K1: ")) << run.text;
        EXPECT_TRUE(closed("fakechip://dead"));
        EXPECT_FALSE(contains(run.text, "Hard resetting"));
    }
    {
        // With --chip auto the setting only warns; the port is tried the usual way.
        Env env("3");
        const auto run = testing::run_group({"--port", "fakechip://dead", "read-mac"});
        // The port is opened four times, not the three the variable asks for, so the setting did
        // not control the attempts.
        EXPECT_EQ(opens["fakechip://dead"], 4);
        EXPECT_EQ(run.warnings,
                  std::vector<std::string>{
                      "The ZELKOR_OPEN_PORT_ATTEMPTS (open_port_attempts) option can only be used "
                      "with --port and --chip arguments."});
    }
}

TEST_F(PortScan, TheBaudRateIsRaisedAfterConnectingUnlessTheChipListensAtItAlready) {
    struct Case {
        Args options;
        std::string first_baud;  // the rate the port was first set to
        bool changed;            // whether the rate was changed after connecting
    };
    // Connecting normally happens at 115200 at most: 921600 is reached by a change afterwards,
    // while 9600 is used from the start. With no-reset-no-sync the port is set to the requested
    // rate at once, so there is nothing to change.
    const std::vector<Case> cases = {
        {{"--baud", "921600"}, "baud 115200", true},
        {{"--before", "no-reset-no-sync", "--baud", "921600"}, "baud 921600", false},
        {{"--baud", "9600"}, "baud 9600", false},
        {{}, "baud 115200", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.options, " ")));
        // All rows use the same URL, so the events of the row before would otherwise supply the
        // first rate.
        events.clear();
        Args args = {"--port", "fakechip://baud", "--chip", "orv20k1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("read-mac");
        const auto run = testing::run_group(args);
        EXPECT_EQ(run.code, 0) << run.text;
        const auto& e = events["fakechip://baud"];
        const auto first = std::find_if(e.begin(), e.end(),
                                        [](const std::string& x) { return x.starts_with("baud "); });
        // Stops here if no rate was ever set, because the next line reads through the iterator.
        ASSERT_NE(first, e.end());
        EXPECT_EQ(*first, c.first_baud);
        EXPECT_EQ(contains(run.text, "Changing baud rate to 921600"), c.changed) << run.text;
        // The high rate must appear among the events if it was used first or changed to later, and
        // must be missing in the other rows.
        EXPECT_EQ(std::count(e.begin(), e.end(), "baud 921600") > 0,
                  c.changed || c.first_baud == "baud 921600");
    }
}

// Discovery over a faked port list whose ports are virtual chips, with chip detection.
TEST(VirtualChipScan, FiltersThePortsAndSkipsTheFirstTriedWhenItFails) {
    auto enumerator = std::make_shared<testing::FakeEnumerator>();
    // Uses the whole device string as the name as well, since this test filters by vendor only.
    const auto port = [](std::string device, std::optional<uint16_t> vid) {
        PortInfo info;
        info.device = std::move(device);
        info.name = info.device;
        info.vid = vid;
        return info;
    };
    // The maker's port is tried first, but its chip is running its program; the adapter's port
    // comes next; the port without a USB vendor is filtered out.
    enumerator->ports = {port("sim://orv20k1", 0x10C4),
                         port("sim://orv20k2?start=flash&boot=flash", QUILVANE_VID),
                         port("sim://orv20m2", std::nullopt)};
    set_port_enumerator(enumerator);
    // Two values for the same key widen the filter: a port passes with either vendor, hence two
    // ports found. No chip is named, so it has to be detected.
    const auto run = testing::run_group({"--port-filter", "vid=0x303A", "vid=0x10C4",
                                         "--connect-attempts", "1", "read-mac"});
    // There is no fixture to clean up here, so the global enumerator is reset right after the run,
    // before any check.
    set_port_enumerator(nullptr);
    const std::string& t = run.text;
    EXPECT_EQ(run.code, 0) << t;
    EXPECT_TRUE(contains(t, "Found 2 serial ports...\nSerial port sim://orv20k2?start=flash&boot=flash:\n"))
        << t;
    EXPECT_TRUE(contains(t, "sim://orv20k2?start=flash&boot=flash failed to connect: ")) << t;
    EXPECT_TRUE(contains(t, "Serial port sim://orv20k1:\n")) << t;
    EXPECT_TRUE(contains(t, "Connected to ORV20-K1 on sim://orv20k1:")) << t;
    // The port that was filtered out must not be mentioned anywhere in the output.
    EXPECT_FALSE(contains(t, "sim://orv20m2")) << t;
    EXPECT_TRUE(contains(t, "Hard resetting via RTS pin...")) << t;
}

}  // namespace
}  // namespace zelkor
