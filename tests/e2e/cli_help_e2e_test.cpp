// The help texts, compared with golden files so that a changed panel shows as a diff.
// ZELKOR_UPDATE_GOLDEN=1 rewrites the files from the current program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/process.h"

namespace zelkor::e2e {
namespace {

// The path starts at ZELKOR_SOURCE_DIR and not at the working directory, so update mode rewrites
// the golden files in the source tree.
std::string golden_path(const std::string& name) {
    return std::string(ZELKOR_SOURCE_DIR) + "/tests/e2e/golden/" + name + ".txt";
}

// Returns void because ASSERT_TRUE needs it. A missing golden file ends this call alone, and the
// caller's loop goes on with the next case.
void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = golden_path(name);
    // Being set is enough, even to an empty value. Nothing is compared in this mode, so look at
    // the diff of the golden files afterwards.
    if (std::getenv("ZELKOR_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    // Binary mode on reading and writing keeps line ends as they are, so the comparison is byte
    // for byte.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path << " (run with ZELKOR_UPDATE_GOLDEN=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "help differs from " << path;
}

TEST(HelpGolden, TopLevelAndCommandHelpAtBothWidths) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "help"},
        {{"write-flash", "--help"}, "write-flash"},
        {{"read-flash", "-h"}, "read-flash"},
        {{"merge-bin", "--help"}, "merge-bin"},
        {{"elf2image", "--help"}, "elf2image"},
        {{"write-mem", "--help"}, "write-mem"},
    };
    for (const auto& c : cases) {
        // The width becomes part of the file name, as in write-flash-120.txt.
        for (const char* width : {"80", "120"}) {
            SCOPED_TRACE(c.name + " at " + width);
            // The output is captured, so the width is passed in through COLUMNS.
            const auto r = zelkor(c.args, {.env = {{"COLUMNS", width}}});
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.err, "");
            expect_golden(c.name + "-" + width, r.out);
        }
    }
}

TEST(HelpGolden, NoArgumentsPrintsTheSameHelpAsHelp) {
    const auto plain = zelkor({}, {.env = {{"COLUMNS", "80"}}});
    const auto help = zelkor({"-h"}, {.env = {{"COLUMNS", "80"}}});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.out, help.out);
}

TEST(UsageE2E, UsageErrorsExitWithTwoAndNameTheParameter) {
    // The port does not exist on purpose: if it were opened before the options are checked, a port
    // error would appear instead of the usage error.
    const auto r = zelkor({"--port", "/dev/zelkor-no-such-port", "read-flash", "--flash-type",
                           "nand", "0", "4096", "out.bin"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Error: --spi-connection is required for NAND flash operations."),
              std::string::npos);
    // Nothing tried to open the (missing) port.
    EXPECT_EQ(r.err.find("Could not open"), std::string::npos);

    // No port is given, so the size has to be refused while the arguments are parsed.
    const auto size = zelkor({"read-flash", "0", "1m", "out.bin"});
    EXPECT_EQ(size.code, 2);
    EXPECT_NE(size.err.find("Error: Invalid value for 'SIZE': '1m' is not a valid integer."),
              std::string::npos);
}

TEST(CompletionE2E, ScriptsAndBaudRateSuggestions) {
    const auto script = zelkor({"completion", "bash"});
    EXPECT_EQ(script.code, 0);
    EXPECT_NE(script.out.find("complete"), std::string::npos);
    // The empty last argument is a word not yet begun, so no prefix narrows the list of rates.
    const auto rates = zelkor({"__complete", "bash", "--", "--baud", ""});
    EXPECT_EQ(rates.code, 0);
    EXPECT_EQ(rates.out, "9600\n115200\n230400\n460800\n576000\n921600\n");
    // A banner line would reach the shell as one more suggestion.
    EXPECT_EQ(rates.out.find("zelkor v"), std::string::npos);
}

}  // namespace
}  // namespace zelkor::e2e
