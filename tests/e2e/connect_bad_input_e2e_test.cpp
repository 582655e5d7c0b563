// A chip that misbehaves while the host connects: garbage, silence in the middle of a
// synchronisation, a crash report, answers under the wrong opcode, a dropped connection. Each
// ends in its documented error after the documented retries, within the configured timeouts.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/sim_server.h"

namespace zelkor::e2e {
namespace {

const std::string FAILED = "A fatal error occurred: Failed to connect to Quilvane device: ";
const std::string TROUBLESHOOTING = "\nFor troubleshooting steps visit: ";

struct Misbehaviour {
    const char* name;
    const char* chip;    // sim:// URL
    const char* before;  // --before
    const char* reason;  // regular expression for the reason after FAILED
};

// Two attempts of five synchronisations each.
const Misbehaviour CASES[] = {
    {"GarbageInsteadOfFrames", "sim://orv20k1?corrupt-bytes=1&fault-dir=to-host", "no-reset",
     R"(Invalid head of packet \(0x[0-9A-F]{2}\): Possible serial noise or corruption\.)"},
    // The boot message is garbled too, so nothing replaces the framing error.
    {"GarbageAfterAReset", "sim://orv20k1?corrupt-bytes=1&fault-dir=to-host", "default-reset",
     R"(Invalid head of packet \(0x[0-9A-F]{2}\): Possible serial noise or corruption\.)"},
    {"SilentAfterThreeSyncAnswers", "sim://orv20k1?drop=1&fault-dir=to-host&faults-after=3",
     "no-reset", R"(No serial data received\.)"},
    // After a reset the chip said it waits for a download, then fell silent.
    {"SilentAfterItsBootMessage", "sim://orv20k1?drop=1&fault-dir=to-host&faults-after=3",
     "default-reset",
     R"(Download mode successfully detected, but getting no sync reply: The serial TX path seems to be down\.)"},
    {"CrashReport", "sim://orv20k1?start=flash&app-crash=LoadProhibited", "no-reset",
     R"(Guru Meditation Error detected \(LoadProhibited\)\.)"},
    {"CrashingProgramStrappedForFlash",
     "sim://orv20k1?start=flash&boot=flash&app-crash=IllegalInstruction", "default-reset",
     R"(Wrong boot mode detected \(0x13\)! The chip needs to be in download mode\.)"},
    {"WrongOpcode", "sim://orv20k1?wrong-op=1", "no-reset",
     R"(Serial data stream stopped: Possible serial noise or corruption\.)"},
};

void PrintTo(const Misbehaviour& m, std::ostream* os) {
    *os << m.chip << " --before " << m.before;
}

class BadInput : public ::testing::TestWithParam<Misbehaviour> {
  protected:
    ConfigDir dir{fast_link_settings()};
};

TEST_P(BadInput, EndsInItsErrorAfterEveryRetryWithoutHanging) {
    const Misbehaviour& c = GetParam();
    // timeout_s only guards against a hang: the run ends in well under a second.
    const auto r =
        zelkor({"--port", c.chip, "--before", c.before, "--connect-attempts", "2", "read-mac"},
               {.cwd = dir.path(), .timeout_s = 20});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(FAILED + c.reason + TROUBLESHOOTING))) << r.err;
    // "Connecting..." and a dot for each failed synchronisation.
    EXPECT_NE(r.out.find("\nConnecting" + std::string(13, '.') + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(r.out.find("Chip type:") != std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Connect, BadInput, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInputAfterSync, WrongOpcodesAfterTheSyncFailTheChipCheckAndTheDetection) {
    ConfigDir dir(fast_link_settings());
    const std::string port = "sim://orv20k1?wrong-op=1&faults-after=8";
    // The security-info answer goes astray and leaves the packet reader finished, so the
    // magic-value read that follows fails at once.
    const auto named = zelkor({"--port", port, "--chip", "orv20k1", "read-mac"},
                              {.cwd = dir.path(), .timeout_s = 20});
    EXPECT_EQ(named.code, 2) << named.out;
    EXPECT_TRUE(named.err.find("A fatal error occurred: No more data to read from the serial port. "
                               "This can have many causes, for troubleshooting steps visit: ") !=
                std::string::npos)
        << named.err;
    // Detection connects once more before it gives up; by then the sync answers go astray too.
    const auto detected = zelkor({"--port", port, "--connect-attempts", "1", "read-mac"},
                                 {.cwd = dir.path(), .timeout_s = 20});
    EXPECT_EQ(detected.code, 2) << detected.out;
    EXPECT_TRUE(detected.out.find("Detecting chip type... Autodetection failed, trying again...\n"
                                  "Connecting........\n") != std::string::npos)
        << detected.out;
    EXPECT_TRUE(detected.err.find(FAILED + "Download mode successfully detected, but getting no "
                                           "sync reply: The serial TX path seems to be down.") !=
                std::string::npos)
        << detected.err;
}

TEST(BadInputAfterSync, DroppedConnectionEndsAtOnceAsASerialError) {
    ConfigDir dir(fast_link_settings());
    // The chip's port goes away in the middle of the first SYNC: no retries, exit code 1.
    const auto r = zelkor({"--port", "sim://orv20k1?disconnect-after=20", "read-mac"},
                          {.cwd = dir.path(), .timeout_s = 20});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.find("A serial exception error occurred: ") != std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Connecting..."), r.out.rfind("Connecting...")) << r.out;
    EXPECT_EQ(r.out.find("Connecting...."), std::string::npos) << r.out;

    // Over a server the connection itself closes: the same end, no hang.
    SimServer sim("orv20k1", {"--listen", "socket://127.0.0.1:0", "--disconnect-after", "20"});
    const auto tcp = zelkor({"--port", sim.port(), "--connect-attempts", "2", "read-mac"},
                            {.cwd = dir.path(), .timeout_s = 20});
    EXPECT_EQ(tcp.code, 1) << tcp.out << tcp.err;
    EXPECT_TRUE(tcp.err.find("A serial exception error occurred: Connection to " + sim.port() +
                             " closed by the remote end.") != std::string::npos)
        << tcp.err;
    EXPECT_EQ(tcp.out.find("Chip type:"), std::string::npos) << tcp.out;
}

}  // namespace
}  // namespace zelkor::e2e
