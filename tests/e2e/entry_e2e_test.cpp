/*
 * Runs the real command line program with one argument list at a time and checks its exit code,
 * standard output and standard error separately. Together the cases fix how startup behaves: the
 * banner, option and environment checks, the optional configuration file, and what is reported
 * when the serial link fails. Usage and configuration errors end with 2, serial failures with 1.
 * Each test starts its own process, so they need no order; those that need a chip use a simulated
 * port.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e/process.h"

namespace zelkor::e2e {
namespace {

TEST(Entry, NoArgumentsPrintsHelp) {
    const auto r = zelkor({});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage: zelkor [OPTIONS] COMMAND [ARGS]..."), std::string::npos);
    EXPECT_NE(r.out.find("zelkor v5.3.1 - serial utility for flashing"), std::string::npos);
}

TEST(Entry, VersionPrintsBannerAndVersion) {
    const auto r = zelkor({"version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "zelkor v5.3.1\n5.3.1\n");
}

// Only the shared start of the message is compared, because the first option it names differs
// between the two argument lists.
TEST(Entry, ConflictingOutputOptionsFailBeforeBanner) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--trace", "--silent", "version"}, {"--verbose", "--silent", "version"}}) {
        const auto r = zelkor(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out.find("zelkor v5.3.1"), std::string::npos);
        EXPECT_NE(r.err.find("A fatal error occurred: Cannot use both --"), std::string::npos);
    }
}

TEST(Entry, SilentHidesBanner) {
    const auto r = zelkor({"--silent", "version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("zelkor v5.3.1"), std::string::npos);
}

// The last case supplies its bad value through the environment. It is rejected even though
// `version` never connects.
TEST(Entry, UsageErrorsExitWithTwo) {
    EXPECT_EQ(zelkor({"--baud", "fast", "version"}).code, 2);
    EXPECT_EQ(zelkor({"no-such-command"}).code, 2);
    EXPECT_EQ(zelkor({"--before", "sometimes", "version"}).code, 2);
    EXPECT_EQ(zelkor({"version"}, {.env = {{"ZELKOR_CONNECT_ATTEMPTS", "many"}}}).code, 2);
}

TEST(Entry, SilentDoesNotHideUsageErrors) {
    // The NAND rule is checked after the group callback has made the output silent.
    const auto r = zelkor({"--silent", "read-nand-spare", "0"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Error: --spi-connection is required for NAND flash operations."),
              std::string::npos);
    EXPECT_EQ(r.out, "");
}

// The shell joins both streams into one, so positions in `r.out` give the order of writing. Output
// held back until exit would put the error first.
TEST(Entry, ErrorFollowsTheOutputBeforeItInOneStream) {
    const auto r = run("/bin/sh",
                       {"-c", std::string(ZELKOR_BIN) +
                                  " --port 'sim://orv20k1?disconnect-after=100' read-mac 2>&1"},
                       {.env = {{"TERM", "dumb"}, {"HOME", "/nonexistent"}}});
    EXPECT_EQ(r.code, 1);
    const auto report = r.out.find("Connected to ORV20-K1");
    const auto error = r.out.find("A serial exception error occurred");
    // Both texts must be found before they are compared: `npos` is the largest value, so a missing
    // error would otherwise pass as coming later.
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(report, error);
}

TEST(Entry, MissingArgumentFileIsAUsageError) {
    const auto r = zelkor({"@/nonexistent/zelkor-args"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("/nonexistent/zelkor-args"), std::string::npos);
}

// "2.5" and "3x" begin with digits, so a parser that stops at the first bad character would let
// them through. The exit code is 1 here, not the 2 of a bad ZELKOR_CONNECT_ATTEMPTS.
TEST(Entry, NonIntegerOpenPortAttemptsExitsWithOne) {
    for (const char* value : {"abc", "", "2.5", "3x"}) {
        SCOPED_TRACE(value);
        const auto r = zelkor({"--port", "sim://orv20k1", "read-mac"},
                              {.env = {{"ZELKOR_OPEN_PORT_ATTEMPTS", value}}});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS."), std::string::npos);
        EXPECT_EQ(r.out.find("Connected to"), std::string::npos);
    }
}

TEST(Entry, SerialPortFailureExitsWithOne) {
    // The virtual chip drops the line while the connected-chip report reads its eFuses.
    const auto r = zelkor({"--port", "sim://orv20k1?disconnect-after=100", "read-mac"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\nA serial exception error occurred: Device disconnected"),
              std::string::npos);
    // The error itself goes to standard error, but the advice that follows it goes to standard
    // output.
    EXPECT_NE(r.out.find("This error originates from the serial port layer"), std::string::npos);
    EXPECT_NE(r.out.find("For troubleshooting steps visit: https://"), std::string::npos);
}

TEST(Entry, DeprecatedResetModeSpellingAccepted) {
    EXPECT_EQ(zelkor({"--before", "default_reset", "version"}).code, 0);
}

}  // namespace
}  // namespace zelkor::e2e

namespace zelkor::e2e {
namespace {

// Holds a zelkor.cfg for as long as the object lives. The path depends only on the process id, so
// two objects alive in one process would share the directory and the first destroyed would delete
// it for both.
struct ConfigDir {
    std::string path = "/tmp/zelkor-e2e-cfg-" + std::to_string(::getpid());
    ConfigDir(const std::string& text) {
        std::filesystem::create_directories(path);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the program starts.
        std::ofstream(path + "/zelkor.cfg") << text;
    }
    ~ConfigDir() { std::filesystem::remove_all(path); }
};

// The file is found through the working directory. Comparing the whole output fixes the order:
// banner, announcement, command result.
TEST(EntryConfig, LoadedFileIsAnnouncedAfterBanner) {
    ConfigDir dir("[zelkor]\ntimeout = 5\n");
    const auto r = zelkor({"version"}, {.cwd = dir.path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "zelkor v5.3.1\nLoaded custom configuration from " + dir.path +
                         "/zelkor.cfg\n5.3.1\n");
}

TEST(EntryConfig, NonNumericValueStopsTheRunNamingTheKey) {
    ConfigDir dir("[zelkor]\nsync_timeout = soon\n");
    const auto r = zelkor({"version"}, {.cwd = dir.path});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("sync_timeout"), std::string::npos);
}

}  // namespace
}  // namespace zelkor::e2e
