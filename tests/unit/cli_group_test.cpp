#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/app.h"
#include "unit/cli_test_support.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::probe_opens;
using testing::run_group;
using Args = std::vector<std::string>;

// A scratch directory that lives as long as the object. Its name depends only on the process id,
// so two of these alive at once in one process would share the directory, and the first to go
// would delete the other's files.
struct Files {
    fs::path dir = fs::temp_directory_path() / ("zelkor-cli-group-" + std::to_string(::getpid()));
    Files() { fs::create_directories(dir / "subdir"); }
    ~Files() { fs::remove_all(dir); }
    // The stream is a temporary and closes before the path is returned, so the command under test
    // sees the full size.
    std::string make(const std::string& name, std::size_t size) {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
        return (dir / name).string();
    }
    // Only builds the name and creates nothing, which is how tests get paths that don't exist.
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines inside the text are kept, and panel_commands depends on them to find the end of
    // a panel. A final newline adds no extra entry.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command names listed under a panel title of the top-level help.
std::vector<std::string> panel_commands(const std::string& help, const std::string& title) {
    std::vector<std::string> names;
    bool in_panel = false;
    for (const auto& line : lines_of(help)) {
        if (line == title + ":") {
            in_panel = true;
            continue;
        }
        if (!in_panel) continue;
        // A blank line closes the panel; without this stop, commands of the next panel would be
        // added to this one.
        if (line.empty()) break;
        // A name sits behind exactly two spaces, while a third space marks the wrapped rest of a
        // description. For "  read-mac  ..." the next space is at 10, so 10 - 2 = 8 characters
        // from position 2 give "read-mac". If the name ends the line, find returns npos and substr
        // takes what is left.
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The panel titles of a help text, in order.
std::vector<std::string> panel_titles(const std::string& help) {
    std::vector<std::string> titles;
    // A title starts in the first column and ends with a colon. The "Usage: ..." line has its
    // colon in the middle and so isn't taken for one.
    for (const auto& line : lines_of(help))
        if (!line.empty() && line[0] != ' ' && line.back() == ':')
            titles.push_back(line.substr(0, line.size() - 1));
    return titles;
}

TEST(GroupHelp, ListsTheTwentyOneCommandsInTheirPanelsAtBothWidths) {
    const Args basic = {"write-flash", "read-flash", "erase-flash", "erase-region", "read-mac",
                        "flash-id",    "elf2image",  "image-info",  "merge-bin",    "version"};
    const Args advanced = {"verify-flash",
                           "load-ram",
                           "dump-mem",
                           "read-mem",
                           "write-mem",
                           "read-flash-status",
                           "write-flash-status",
                           "read-flash-sfdp",
                           "get-security-info",
                           "chip-id",
                           "run"};
    // Ten basic and eleven advanced names make up the twenty-one. Vectors are compared in order,
    // so moving a command within its panel fails the test as much as dropping it.
    Group group;
    for (int width : {80, 120}) {
        SCOPED_TRACE(width);
        const std::string help = group.help(width);
        EXPECT_EQ(panel_titles(help), (Args{"Options", "Basic commands", "Advanced commands"}));
        EXPECT_EQ(panel_commands(help, "Basic commands"), basic);
        EXPECT_EQ(panel_commands(help, "Advanced commands"), advanced);
        for (const auto& line : lines_of(help)) EXPECT_LE(int(line.size()), width) << line;
        // These names can still be used, as other tests here do with dump-bbm and --stub-version;
        // they are merely left out of the listing.
        for (const char* hidden :
             {"read-nand-spare", "write-nand-spare", "dump-bbm", "--stub-version"})
            EXPECT_FALSE(contains(help, hidden)) << hidden;
        EXPECT_TRUE(
            contains(help, "zelkor v5.3.1 - serial utility for flashing, provisioning, and"));
    }
}

TEST(GroupHelp, EachCommandShowsItsPanelsAndHidesItsHiddenOptions) {
    // panels must match completely and in order, while shown and hidden are pieces of text looked
    // for anywhere in the help. The flash size rows show that the choices depend on the command:
    // read-flash offers detect and keep, elf2image starts at 256KB. The space at the end of
    // "--min-rev " keeps the check from matching a longer option that begins the same way.
    struct Case {
        std::string command;
        Args panels;
        Args shown;
        Args hidden;
    };
    const std::vector<Case> cases = {
        {"write-flash",
         {"Arguments", "Options", "Flash options"},
         {"-ff, --flash-freq", "-fm, --flash-mode", "-fs, --flash-size", "-sc, --spi-connection",
          "--diff-with [<filename(s)> or 'skip']", "--encrypt-files [<address> <filename>]"},
         {"--flash-type", "--nand-end-address"}},
        {"read-flash",
         {"Arguments", "Options", "Flash options"},
         {"-fs, --flash-size [detect|keep|256KB"},
         {"--flash-freq", "--flash-mode", "--flash-type"}},
        {"merge-bin",
         {"Arguments", "Options", "UF2 options", "RAW options", "Flash options"},
         {"--chunk-size", "--md5-disable", "-t, --target-offset", "--pad-to-size"},
         {"detect"}},
        {"elf2image",
         {"Arguments", "Options", "Flash options"},
         {"--flash-size [256KB|"},
         {"--min-rev ", "keep"}},
        {"dump-bbm",
         {"Arguments", "Options", "Flash options"},
         {"-sc, --spi-connection"},
         {"--block-count"}},
        {"read-mem", {"Arguments", "Options"}, {"ADDRESS"}, {}},
        {"version", {"Options"}, {"-h, --help"}, {}},
    };
    Group group;
    for (const auto& c : cases) {
        // The same texts must be found at both widths, so wrapping must not break up the pieces
        // listed above.
        for (int width : {80, 120}) {
            SCOPED_TRACE(c.command + " at " + std::to_string(width));
            const std::string help = group.command_help(c.command, width);
            EXPECT_EQ(panel_titles(help), c.panels);
            for (const auto& text : c.shown)
                EXPECT_TRUE(contains(help, text)) << text << "\n" << help;
            for (const auto& text : c.hidden) EXPECT_FALSE(contains(help, text)) << text;
            for (const auto& line : lines_of(help)) EXPECT_LE(int(line.size()), width) << line;
        }
    }
}

TEST(GroupHelp, HelpOptionOfAHiddenCommandShowsItsHelp) {
    // The required OUTPUT is left out on purpose: -h must win over the check for absent arguments
    // and end with code 0.
    const auto run = run_group({"dump-bbm", "-h"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(contains(run.text, "Usage: zelkor dump-bbm [OPTIONS] OUTPUT"));
}

TEST(GroupUsage, MalformedArgumentsAreUsageErrorsThatOpenNoPort) {
    Files files;
    // One byte each, yet the table expects an overlap between 0x0 and 0x800, so the overlap check
    // must count more than the bytes in the file.
    const std::string a = files.make("a.bin", 1), b = files.make("b.bin", 1);
    // Two kinds of unusable path, a directory and a name that doesn't exist, since the commands
    // report them differently.
    const std::string dir = files.path("subdir"), missing = files.path("missing.bin");
    struct Case {
        Args args;
        std::string message;  // the "Error: " line, or a part of it
    };
    // A message may be only the start of the real line, and a bare "Error: " just asks that some
    // error is printed. Number rules differ by option: addresses take hex, but '010' is refused
    // for its form, and --baud and --block-count refuse hex altogether. Several rows use valid
    // file arguments so that the one bad value is the sole reason to fail.
    const std::vector<Case> cases = {
        {{"read-flash", "--flash-type", "nand", "0", "4096", "out.bin"},
         "Error: --spi-connection is required for NAND flash operations."},
        {{"read-nand-spare", "5"},
         "Error: --spi-connection is required for NAND flash operations."},
        {{"read-flash", "0", "1m", "out.bin"},
         "Error: Invalid value for 'SIZE': '1m' is not a valid integer."},
        {{"read-flash", "0", "4K", "out.bin"},
         "Error: Invalid value for 'SIZE': '4K' is not a valid integer."},
        {{"dump-mem", "0", "all", "out.bin"},
         "Error: Invalid value for 'SIZE': 'all' is not a valid integer."},
        {{"read-mem", "010"}, "Error: Invalid value for 'ADDRESS': '010' is not a valid integer."},
        {{"write-mem", "0", "5", "0x1_0000_0000"}, "Error: Invalid value for 'MASK': "},
        {{"--baud", "0x1C200", "read-mac"},
         "Error: Invalid value for '--baud': '0x1C200' is not a valid baud rate. Use a positive "
         "decimal number."},
        {{"--before", "no_such_mode", "read-mac"},
         "Error: Invalid value for '--before': no_such_mode is not a valid reset mode."},
        {{"--chip", "orv99", "read-mac"},
         "Error: Invalid value for '--chip': 'orv99' is not a valid chip type."},
        {{"write-flash", "0x0", a, "0x1000"},
         "Error: Invalid value for 'ADDR-FILENAME': Must be pairs of an address and the binary "
         "filename to write there."},
        {{"write-flash", "0x0", a, "0x800", b},
         "Error: Invalid value for 'ADDR-FILENAME': Detected overlap at address: 0x800 for file: " +
             b + "."},
        {{"write-flash", "zero", a},
         "Error: Invalid value for 'ADDR-FILENAME': Address \"zero\" must be a number."},
        {{"write-flash", "0", missing},
         "Error: Invalid value for 'ADDR-FILENAME': No such file or directory: '" + missing + "'"},
        {{"write-flash", "0", dir},
         "Error: Invalid value for 'ADDR-FILENAME': Is a directory: '" + dir + "'"},
        {{"write-flash", "-z", "-u", "0", a},
         "Error: Illegal usage: --no-compress is mutually exclusive with arguments: --compress."},
        {{"write-flash", "--skip-flashed", "0", a, "--diff-with", "skip"},
         "Error: Illegal usage: --skip-flashed is mutually exclusive with arguments: --diff-with, "
         "--trust-flash-content."},
        {{"write-flash", "0", a, "--diff-with", missing},
         "Error: Invalid value for '--diff-with': "},
        {{"write-flash", "--spi-connection", "6,17,8,11", "0", a},
         "Error: Invalid value for '--spi-connection': 6,17,8,11 is not a valid list of "
         "comma-separated pin "
         "numbers. Must be 5 numbers - CLK,Q,D,HD,CS."},
        {{"write-flash", "-ff", "81m", "0", a}, "Error: Invalid value for '--flash-freq'"},
        {{"load-ram", missing},
         "Error: Invalid value for 'FILENAME': No such file or directory: '" + missing + "'"},
        {{"load-ram", dir}, "Error: Invalid value for 'FILENAME': "},
        {{"image-info", dir}, "Error: "},
        {{"--chip", "orv20k1", "elf2image", "--flash-size", "keep", a},
         "Error: Invalid value for '--flash-size'"},
        {{"--chip", "orv20k1", "merge-bin", "--chunk-size", "6", "-o", "x", "0", a},
         "Error: Invalid value for '--chunk-size': Chunk size should be a 4-byte aligned number."},
        {{"no-such-command"}, "Error: "},
        {{"--connect-attempts", "many", "read-mac"},
         "Error: Invalid value for '--connect-attempts'"},
        {{"--port-filter"}, "Error: "},
        // Hidden options are named like any other.
        {{"--stub-version", "3", "read-mac"}, "Error: Invalid value for '--stub-version': "},
        {{"read-flash", "--flash-type", "nandx", "0", "1", "out.bin"},
         "Error: Invalid value for '--flash-type': "},
        {{"write-flash", "--nand-end-address", "zz", "0", a},
         "Error: Invalid value for '--nand-end-address': 'zz' is not a valid integer."},
        {{"dump-bbm", "--block-count", "0x10", "-sc", "SPI", "out.bin"},
         "Error: Invalid value for '--block-count': '0x10' is not a valid integer."},
        {{"--chip", "orv20k1", "elf2image", "--min-rev", "300", a},
         "Error: Invalid value for '--min-rev': "},
        // An output file that could never be written is refused before the chip is read.
        {{"dump-mem", "0", "16", dir},
         "Error: Invalid value for 'OUTPUT': File '" + dir + "' is a directory."},
        {{"read-flash", "0", "16", files.path("nowhere/out.bin")},
         "Error: Invalid value for 'OUTPUT': Directory '" + files.path("nowhere") +
             "' does not exist."},
        {{"dump-bbm", "-sc", "SPI", dir}, "Error: Invalid value for 'OUTPUT': File '"},
    };
    for (const auto& c : cases) {
        // --port belongs to the group and has to come before the command name. Rows starting with
        // group options of their own, such as --chip, simply continue the list. Naming a probe
        // port matters, since an attempt to connect would then be recorded.
        Args args = {"--port", "probe://usage"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
        // Without this, an open left by an earlier run would make the last check of this row fail.
        probe_opens().clear();
        const auto run = run_group(args);
        // Exit code 2 marks a usage error, and the usage line has to be printed along with the
        // message.
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(contains(run.text, c.message)) << run.text;
        EXPECT_TRUE(contains(run.text, "Usage: zelkor ")) << run.text;
        // Bad arguments must be found before connecting, because opening a port can already
        // disturb the device.
        EXPECT_TRUE(probe_opens().empty());
    }
}

TEST(GroupUsage, ConvertsEnvironmentDefaultsLikeTypedValues) {
    // Cleared once for the three runs, as the check at the end covers them together.
    probe_opens().clear();
    ::setenv("ZELKOR_CONNECT_ATTEMPTS", "many", 1);
    // The variable is removed right after the run and before the checks, so it can't change the
    // defaults of later tests in this process.
    const auto bad_attempts = run_group({"--port", "probe://env", "read-mac"});
    ::unsetenv("ZELKOR_CONNECT_ATTEMPTS");
    EXPECT_EQ(bad_attempts.code, 2);

    ::setenv("ZELKOR_FS", "keep", 1);
    // /dev/null exists and isn't a directory, so it passes as an input file and the flash size
    // from the environment is what gets refused. "keep" is refused here just as it is when typed
    // for elf2image.
    const auto no_keep = run_group({"--chip", "orv20k1", "elf2image", "/dev/null"});
    ::setenv("ZELKOR_FS", "4MB", 1);
    const auto size_ok = run_group({"--chip", "orv20k1", "elf2image", "/dev/null"});
    ::unsetenv("ZELKOR_FS");
    EXPECT_EQ(no_keep.code, 2);
    EXPECT_TRUE(contains(no_keep.text, "--flash-size")) << no_keep.text;
    // Accepted: the run reaches the conversion, which finds no ELF file.
    EXPECT_FALSE(contains(size_ok.text, "Usage: zelkor")) << size_ok.text;
    // The failure is now an error from the command itself, which proves the value 4MB got through
    // parsing.
    EXPECT_FALSE(size_ok.error.empty());
    EXPECT_TRUE(probe_opens().empty());
}

TEST(GroupDeprecated, OldSpellingsWarnOnceAndRun) {
    Files files;
    const std::string a = files.make("a.bin", 16);
    // The warnings are compared as a complete list, so order and number both count. A spelling
    // used twice, like --flash_size or the choice default_reset, warns once per run. A renamed
    // option, command and choice each have their own wording, and options of a command are
    // reported before the command's old name.
    struct Case {
        Args args;
        Args warnings;
    };
    const std::vector<Case> cases = {
        {{"--port", "probe://old", "write_flash", "--flash_size=4MB", "0", a},
         {"Deprecated: Option '--flash_size' is deprecated. Use '--flash-size' instead.",
          "Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead."}},
        {{"--port", "probe://old", "write-flash", "--flash_size", "4MB", "--flash_mode", "dio",
          "--flash_size", "4MB", "0", a},
         {"Deprecated: Option '--flash_size' is deprecated. Use '--flash-size' instead.",
          "Deprecated: Option '--flash_mode' is deprecated. Use '--flash-mode' instead."}},
        {{"--port", "probe://old", "--before", "default_reset", "read_mac"},
         {"Deprecated: Command 'read_mac' is deprecated. Use 'read-mac' instead.",
          "Deprecated: Choice 'default_reset' for option '--before' is deprecated. Use "
          "'default-reset' instead."}},
        {{"--port", "probe://old", "--before", "default_reset", "--before", "default_reset",
          "read-mac"},
         {"Deprecated: Choice 'default_reset' for option '--before' is deprecated. Use "
          "'default-reset' instead."}},
        {{"--port", "probe://old", "write-flash", "--no-diff-verify", "0", a, "--diff-with",
          "skip"},
         {"Deprecated: Option '--no-diff-verify' is deprecated. Use '--trust-flash-content' "
          "instead."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        probe_opens().clear();
        const auto run = run_group(c.args);
        EXPECT_EQ(run.warnings, c.warnings);
        // The command ran as far as connecting.
        EXPECT_EQ(probe_opens(), Args{"probe://old"}) << run.text;
    }

    // merge-bin works on files alone, so unlike the rows above it can run to the end and its
    // result can be checked.
    const auto merged = run_group({"--chip", "orv20k1", "merge-bin", "--fill-flash-size", "4MB",
                                   "-o", files.path("4mb.bin"), "0", a});
    EXPECT_EQ(
        merged.warnings,
        Args{"Deprecated: Option '--fill-flash-size' is deprecated. Use '--pad-to-size' instead."});
    EXPECT_EQ(merged.code, 0) << merged.text;
    // 4 << 20 is 4194304 bytes. The input has just 16, so the size proves that the old spelling
    // really did reach the padding option.
    EXPECT_EQ(fs::file_size(files.path("4mb.bin")), 4u << 20);
}

TEST(GroupParse, EatAllAndMultiLetterOptionsReachTheirOptions) {
    {
        // The capture is set up before the group runs so that it receives the version output, and
        // the block ends it before run_group is used below.
        testing::LogCapture capture;
        Group group;
        // --port-filter takes several words, yet it must stop at "version", which has to be
        // recognised as the command and not swallowed as a third filter.
        group({"--port-filter", "vid=0x303A", "name=ACM", "version"});
        EXPECT_EQ(group.context().port_filter, (Args{"vid=0x303A", "name=ACM"}));
        EXPECT_EQ(group.context().invoked_subcommand, "version");
        EXPECT_TRUE(contains(capture->text(), "5.3.1"));
    }
    Files files;
    const std::string a = files.make("a.bin", 16);
    // The chip name is accepted in capitals and with a dash. -ff, -fm and -fs must each be read as
    // one option, with the value in the next word or joined by "=", and not as a group of
    // single-letter flags.
    const auto run = run_group({"--chip", "ORV20-K1", "merge-bin", "-o", files.path("m.bin"), "-ff",
                                "80m", "-fm=dio", "-fs", "4MB", "0", a});
    EXPECT_EQ(run.code, 0) << run.text;
    // 16 bytes placed at address 0 need no padding in front, so the output is 0x10 bytes long.
    EXPECT_TRUE(contains(run.text, "Wrote 0x10 bytes to file")) << run.text;
}

TEST(GroupParse, OptionsWithoutCommandAreAUsageError) {
    // The port option is valid by itself, so the absent command is the only thing left to complain
    // about.
    const auto run = run_group({"--port", "probe://x"});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(contains(run.text, "Error: Missing command."));
}

TEST(GroupParse, ImageCommandsNeedAChip) {
    const auto run = run_group({"elf2image", "/dev/null"});
    EXPECT_EQ(run.code, 2);
    // The message is compared in full, so adding, removing or reordering a chip in the list of
    // choices means updating this text.
    EXPECT_EQ(
        run.error,
        "Specify the --chip argument (choose from orv10, orv20, orv20m1, orv20m2, orv20k1, "
        "orv20k0, "
        "orv20k2, orv20k21, orv20k3, orv20w1, orv20t1, orv20t11, orv20r1, orv20t2, orv20m3).");
}

TEST(GroupParse, ConflictingOutputOptionsFailBeforeTheBanner) {
    const auto run = run_group({"--trace", "--silent", "version"});
    EXPECT_EQ(run.error, "Cannot use both --trace and --silent options at the same time.");
    // The version command would normally print the banner, so its absence shows that the conflict
    // was found before any regular output.
    EXPECT_FALSE(contains(run.text, "zelkor v5.3.1"));
}

}  // namespace
}  // namespace zelkor
