// Resetting into the bootloader end to end, over the ports zelkor-sim serves: RFC 2217 (whose
// DTR/RTS drive the virtual board's reset circuit), a raw TCP socket (no lines at all) and a
// pseudo-terminal (lines the host cannot set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/sim_server.h"

namespace zelkor::e2e {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string NOT_RESET = "Chip was NOT reset. Setting RTS/DTR lines is not supported";
const std::string SOCKET_NOTE =
    "Note: It's not possible to reset the chip over a TCP socket. Automatic resetting to "
    "bootloader has been disabled, reset the chip manually.\n";

class ConnectOverServer : public ::testing::Test {
  protected:
    RunResult run(const std::string& port, std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", port});
        return zelkor(args, {.cwd = dir.path(), .timeout_s = 20});
    }
    ConfigDir dir{fast_link_settings()};
};

TEST_F(ConnectOverServer, Rfc2217DefaultResetBringsARunningChipIntoDownloadMode) {
    // The chip runs its program in flash until the host's reset sequence straps it for download.
    SimServer sim("orv20k1", {"--listen", "rfc2217://127.0.0.1:0", "--start", "flash"});
    const auto r = run(sim.port(), {"--after", "no-reset", "--connect-attempts", "1", "read-mac"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Connected to ORV20-K1 on " + sim.port() + ":\n")) << r.out;
    EXPECT_FALSE(has(r.out, NOT_RESET)) << r.out;
    // A hard reset at the end puts the chip back into its program; the next run resets it into
    // download mode again.
    const auto hard = run(sim.port(), {"read-mac"});
    ASSERT_EQ(hard.code, 0) << hard.out << hard.err;
    const auto again = run(sim.port(), {"--connect-attempts", "1", "read-mac"});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
}

TEST_F(ConnectOverServer, Rfc2217ChipStrappedToBootFromFlashIsWrongBootModeAfterTheAttempts) {
    SimServer sim("orv20k1", {"--listen", "rfc2217://127.0.0.1:0", "--boot", "flash"});
    const auto r = run(sim.port(), {"--connect-attempts", "2", "read-mac"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(has(r.err,
                    "A fatal error occurred: Failed to connect to Quilvane device: Wrong boot mode "
                    "detected (0x13)! The chip needs to be in download mode.\nFor troubleshooting "
                    "steps visit: "))
        << r.err;
    // Five synchronisations per attempt, a dot for each that failed.
    std::string ten_dots(12, '.');
    ten_dots.front() = ten_dots.back() = '\n';
    EXPECT_TRUE(has(r.out, ten_dots)) << r.out;
    EXPECT_FALSE(has(r.out, std::string(11, '.'))) << r.out;
}

TEST_F(ConnectOverServer, Rfc2217UsbResetReachesDownloadModeOnAUsbSerialJtagPort) {
    // The chip's own USB logic ignores the bridge sequences; its own sequence gets through.
    SimServer sim("orv20k1",
                  {"--listen", "rfc2217://127.0.0.1:0", "--usb", "usb-jtag", "--start", "flash"});
    const auto bridge = run(sim.port(), {"--connect-attempts", "2", "read-mac"});
    EXPECT_EQ(bridge.code, 2) << bridge.out;
    EXPECT_TRUE(has(bridge.err, "Wrong boot mode detected (0x13)!")) << bridge.err;
    const auto usb =
        run(sim.port(), {"--before", "usb-reset", "--connect-attempts", "1", "read-mac"});
    EXPECT_EQ(usb.code, 0) << usb.out << usb.err;
    EXPECT_TRUE(has(usb.out, "Connected to ORV20-K1 on " + sim.port() + ":\n")) << usb.out;
}

TEST_F(ConnectOverServer, Rfc2217NoResetNoSyncSendsTheSecurityInfoCommandFirst) {
    SimServer sim("orv20k1", {"--listen", "rfc2217://127.0.0.1:0"});
    const auto r = run(sim.port(), {"--before", "no-reset-no-sync", "--after", "no-reset",
                                    "--trace", "get-security-info"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "Note: Pre-connection option \"no-reset-no-sync\" was selected. "
                    "Connection may fail if the chip is not in bootloader or flasher stub "
                    "mode.\n"))
        << r.out;
    const auto first_write = r.out.find("Write ");
    const auto first_command = r.out.find("--- Cmd ");
    ASSERT_NE(first_command, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(first_command, 37, "--- Cmd GET_SECURITY_INFO (0x14) | da"), 0)
        << r.out;
    EXPECT_GT(first_write, first_command) << r.out;
    EXPECT_FALSE(has(r.out, "Cmd SYNC")) << r.out;
    EXPECT_TRUE(
        has(r.out, "Security Information:\n=====================\nFlags: 0x00000000 (0b0)\n"))
        << r.out;
}

TEST_F(ConnectOverServer, SocketPortIsNeverResetAndSaysSo) {
    SimServer sim("orv20k1", {"--listen", "socket://127.0.0.1:0"});
    const auto asked = run(sim.port(), {"--before", "no-reset", "--after", "no-reset", "read-mac"});
    ASSERT_EQ(asked.code, 0) << asked.out << asked.err;
    EXPECT_TRUE(has(asked.out,
                    "Note: Pre-connection option \"no-reset\" was selected. Connection may fail if "
                    "the chip is not in bootloader or flasher stub mode.\n" +
                        SOCKET_NOTE))
        << asked.out;
    EXPECT_FALSE(has(asked.out, NOT_RESET)) << asked.out;

    // Asked to reset, it still does not touch the lines: no warning about them.
    const auto reset =
        run(sim.port(), {"--before", "default-reset", "--after", "no-reset", "read-mac"});
    ASSERT_EQ(reset.code, 0) << reset.out << reset.err;
    EXPECT_EQ(count(reset.out, SOCKET_NOTE), 1u) << reset.out;
    EXPECT_FALSE(has(reset.out, "Pre-connection option")) << reset.out;
    EXPECT_FALSE(has(reset.out, NOT_RESET)) << reset.out;
}

TEST_F(ConnectOverServer, PseudoTerminalWarnsOnceAndConnectsToAChipInItsBootloader) {
    SimServer sim("orv20k1", {"--listen", "pty"});
    ASSERT_EQ(sim.port().rfind("/dev/", 0), 0u) << sim.port();
    // Reset before and after: both find the lines unusable, one warning between them.
    const auto r = run(sim.port(), {"read-mac"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out + r.err, "Warning: " + NOT_RESET + " for port '" + sim.port() +
                                       "'. Set --before and --after arguments to 'no-reset' and "
                                       "switch to bootloader manually to avoid this warning.\n"),
              1u)
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Connected to ORV20-K1 on " + sim.port() + ":\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nHard resetting via RTS pin...\n")) << r.out;
}

}  // namespace
}  // namespace zelkor::e2e
