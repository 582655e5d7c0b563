#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "e2e/process.h"

namespace zelkor::e2e {
namespace {

// Ctrl-C while zelkor waits for a chip that never answers: the run ends through the normal
// error path with the documented message and exit code, instead of waiting forever.
TEST(Interrupt, CtrlCWhileConnectingEndsTheRun) {
    if (access("/usr/bin/timeout", X_OK) != 0) GTEST_SKIP() << "no timeout(1)";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);

    RunOptions options;
    options.unset_env = {"ZELKOR_PORT", "ZELKOR_CHIP"};
    options.env["HOME"] = "/tmp";
    const auto r = run("/usr/bin/timeout",
                       {"--preserve-status", "-s", "INT", "1", ZELKOR_BIN, "--port", slave,
                        "--chip", "orv20", "--connect-attempts", "0", "read-mac"},
                       options);
    close(master);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("KeyboardInterrupt: Run cancelled by user."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zelkor::e2e
