/*
 * Tests for the command-line pre-pass, which rewrites an argument list before the real parser
 * reads it: old option names are replaced, underscored command names resolved, and the values of
 * eat-all options folded into attached form. The PrepareArgs tests mostly go through one helper
 * that pairs a small hand-written command shape with a warning collector, then compare the
 * rewritten arguments and the warnings. The other tests call the smaller pieces directly: the
 * rename step, the warning filter, the help placeholder, the name conversions and the mutual
 * exclusion check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace zelkor {
namespace {

using Args = std::vector<std::string>;
using Kind = OptionShape::Kind;

// The group and two commands, as far as the pre-pass sees them.
CommandLineShape test_shape() {
    CommandLineShape shape;
    // The kind tells the scan how many arguments belong to an option: VALUE takes one, FLAG none,
    // EAT_ALL a run of them. Without it a value could be mistaken for the command name.
    shape.group_options = {
        {{"--chip", "-c"}, Kind::VALUE},       {{"--port", "-p"}, Kind::VALUE},
        {{"--baud", "-b"}, Kind::VALUE},       {{"--before"}, Kind::VALUE},
        {{"--port-filter"}, Kind::EAT_ALL},    {{"--trace", "-t"}, Kind::FLAG},
        {{"--no-stub"}, Kind::FLAG},
    };
    // Only names listed here resolve as commands, which is why flash_all stays unresolved below.
    shape.commands = {"write-flash", "read-flash", "run", "read-mac"};
    // Only write-flash gets options of its own, so read-flash can show that --diff-with means
    // nothing special after another command.
    shape.command_options["write-flash"] = {
        {{"--diff-with"}, Kind::EAT_ALL},
        {{"--encrypt-files"}, Kind::EAT_ALL},
        {{"--flash-size", "-fs"}, Kind::VALUE},
        {{"--compress", "-z"}, Kind::FLAG},
    };
    return shape;
}

// Keeps the warnings next to the rewritten arguments so that a test can check both from one call.
struct Prepared {
    PreparedArgs result;
    std::vector<std::string> warnings;
};

Prepared prepare(Args args) {
    Prepared p;
    // The collector stores every warning it is handed, without filtering, so a repeated warning
    // would show up in the tests.
    p.result = prepare_args(std::move(args), test_shape(), [&](const std::string& w) { p.warnings.push_back(w); });
    return p;
}

TEST(PrepareArgs, ReplacesOldOptionNamesWithOneWarning) {
    const auto spaced = prepare({"write-flash", "--flash_size", "4MB", "0", "a.bin"});
    EXPECT_EQ(spaced.result.args, (Args{"write-flash", "--flash-size", "4MB", "0", "a.bin"}));
    EXPECT_EQ(spaced.warnings, (Args{"Deprecated: Option '--flash_size' is deprecated. Use '--flash-size' instead."}));

    // Both occurrences are rewritten but warn only once. The collector does not filter, so the
    // repeat is dropped inside prepare_args.
    const auto joined = prepare({"write-flash", "--flash_size=4MB", "--flash_size=2MB", "0", "a.bin"});
    EXPECT_EQ(joined.result.args, (Args{"write-flash", "--flash-size=4MB", "--flash-size=2MB", "0", "a.bin"}));
    EXPECT_EQ(joined.warnings.size(), 1u);
}

TEST(RewriteDeprecatedOptions, ReplacesOnlyWholeNamesAnywhere) {
    Args warnings;
    // A name must match in full: --flash_sizes has a letter too many and -flash_size a dash too
    // few, so both stay. The name ends at the first equals sign, which is why dio=x survives as
    // the value.
    const auto args = rewrite_deprecated_options(
        {"--fill-flash-size=4MB", "merge-bin", "--no-diff-verify", "--flash_sizes", "-flash_size", "--flash_mode=dio=x",
         "--ignore_flash_encryption_efuse_setting"},
        [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(args, (Args{"--pad-to-size=4MB", "merge-bin", "--trust-flash-content", "--flash_sizes", "-flash_size",
                          "--flash-mode=dio=x", "--ignore-flash-enc-efuse"}));
    EXPECT_EQ(warnings, (Args{
                            "Deprecated: Option '--fill-flash-size' is deprecated. Use '--pad-to-size' instead.",
                            "Deprecated: Option '--no-diff-verify' is deprecated. Use '--trust-flash-content' instead.",
                            "Deprecated: Option '--flash_mode' is deprecated. Use '--flash-mode' instead.",
                            "Deprecated: Option '--ignore_flash_encryption_efuse_setting' is deprecated. Use "
                            "'--ignore-flash-enc-efuse' instead.",
                        }));
    // Pins the size of the rename table, so adding or removing an entry means updating this
    // number.
    EXPECT_EQ(DEPRECATED_OPTIONS.size(), 7u);
}

TEST(PrepareArgs, ResolvesUnderscoredCommandNamesToTheirOwnName) {
    // The device path belongs to -p and is skipped; write_flash is then the first free argument.
    // The new name must appear both in command and in the argument list.
    const auto p = prepare({"-p", "/dev/ttyUSB0", "write_flash", "0x0", "a.bin"});
    EXPECT_EQ(p.result.command, "write-flash");
    EXPECT_EQ(p.result.args, (Args{"-p", "/dev/ttyUSB0", "write-flash", "0x0", "a.bin"}));
    EXPECT_EQ(p.warnings, (Args{"Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead."}));

    const auto plain = prepare({"read-mac"});
    EXPECT_EQ(plain.result.command, "read-mac");
    EXPECT_TRUE(plain.warnings.empty());

    // Here auto is the value of --chip, and flash_all matches no command even with a hyphen. The
    // command stays empty, the arguments stay as they were, and no exception is raised.
    const auto unknown = prepare({"--chip", "auto", "flash_all", "x"});
    EXPECT_EQ(unknown.result.command, "");
    EXPECT_EQ(unknown.result.args, (Args{"--chip", "auto", "flash_all", "x"}));
}

TEST(PrepareArgs, OptionValuesAreNotTakenForTheCommandName) {
    // The word run is a command name, but after --port it is a value, so the search goes on to
    // read-mac.
    const auto p = prepare({"--port", "run", "read-mac"});
    EXPECT_EQ(p.result.command, "read-mac");
    // Attached values, as in -prun and --chip=auto, use up no further argument, and -t takes none,
    // so the separate run is the command.
    const auto joined = prepare({"-prun", "--chip=auto", "-t", "run"});
    EXPECT_EQ(joined.result.command, "run");
    // In a cluster the last letter can still want a value: t is a flag, p takes the next argument.
    EXPECT_EQ(prepare({"-tp", "run", "read-mac"}).result.command, "read-mac");
    // Here the rest of the cluster, run, is already the value of p, so the next argument is the
    // command.
    EXPECT_EQ(prepare({"-tprun", "read-mac"}).result.command, "read-mac");
}

TEST(PrepareArgs, EatAllStopsAtOptionsAndCommandNames) {
    // Each row gives the arguments before and after the pre-pass. A group option must stop at a
    // command name, or it would swallow the command; after the command that limit is gone, so run
    // can be a value of --diff-with. An option taken as the value of --flash-size does not start a
    // run of its own.
    struct Case {
        const char* name;
        Args in;
        Args out;
    } cases[] = {
        {"stops at the command",
         {"--port-filter", "vid=0x303A", "name=ACM", "read-mac"},
         {"--port-filter=vid=0x303A", "--port-filter=name=ACM", "read-mac"}},
        {"stops at an underscored command",
         {"--port-filter", "vid=1", "read_mac"},
         {"--port-filter=vid=1", "read-mac"}},
        {"stops at an option",
         {"--port-filter", "vid=1", "pid=2", "--no-stub", "run"},
         {"--port-filter=vid=1", "--port-filter=pid=2", "--no-stub", "run"}},
        {"attached first value",
         {"--port-filter=vid=1", "pid=2", "run"},
         {"--port-filter=vid=1", "--port-filter=pid=2", "run"}},
        {"first value taken whatever it looks like",
         {"--port-filter", "-x", "run"},
         {"--port-filter=-x", "run"}},
        {"missing value left to the parser", {"--port-filter"}, {"--port-filter"}},
        {"command options ignore command names",
         {"write-flash", "0", "a.bin", "--diff-with", "old.bin", "run", "--compress"},
         {"write-flash", "0", "a.bin", "--diff-with=old.bin", "--diff-with=run", "--compress"}},
        {"command options stop at options",
         {"write-flash", "--encrypt-files", "0", "e.bin", "-z", "0x1000", "a.bin"},
         {"write-flash", "--encrypt-files=0", "--encrypt-files=e.bin", "-z", "0x1000", "a.bin"}},
        {"value options of the command are skipped",
         {"write-flash", "--flash-size", "--diff-with", "0", "a.bin"},
         {"write-flash", "--flash-size", "--diff-with", "0", "a.bin"}},
        {"double dash ends the pre-pass",
         {"write-flash", "--", "--diff-with", "x"},
         {"write-flash", "--", "--diff-with", "x"}},
        {"double dash ends the values",
         {"write-flash", "--diff-with", "a", "--", "0", "b"},
         {"write-flash", "--diff-with=a", "--", "0", "b"}},
        {"other commands have no eat-all options",
         {"read-flash", "--diff-with", "a", "b"},
         {"read-flash", "--diff-with", "a", "b"}},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepare(c.in).result.args, c.out);
    }
}

TEST(PrepareArgs, ShortOnlyEatAllOptionsAttachTheirValues) {
    CommandLineShape shape;
    shape.group_options = {{{"-F"}, Kind::EAT_ALL}};
    shape.commands = {"run"};
    // A long option joins its value with an equals sign, a short one directly: -F with a and b
    // becomes -Fa and -Fb.
    EXPECT_EQ(prepare_args({"-F", "a", "b", "run"}, shape, {}).args, (Args{"-Fa", "-Fb", "run"}));
}

TEST(WarnOnce, PassesEachDistinctTextOnce) {
    Args seen;
    // The wrapper remembers all texts it has passed, not just the last one: the second "a" is
    // dropped although "b" came between.
    const auto warn = warn_once([&](const std::string& w) { seen.push_back(w); });
    warn("a");
    warn("b");
    warn("a");
    EXPECT_EQ(seen, (Args{"a", "b"}));
}

TEST(EatAllPlaceholder, UsesTheTypePlaceholderOrTheUpperCasedName) {
    // A type placeholder wins over the option name. With an empty one the name loses its leading
    // dashes, its hyphens become underscores and it is upper-cased.
    EXPECT_EQ(eat_all_placeholder("<address> <filename>", "--encrypt-files"), "[<address> <filename>]");
    EXPECT_EQ(eat_all_placeholder("", "--port-filter"), "[PORT_FILTER]");
}

TEST(OptionNames, ConvertBetweenInternalAndDisplayForms) {
    EXPECT_EQ(internal_option_name("--skip-flashed"), "skip_flashed");
    EXPECT_EQ(option_display_name("trust_flash_content"), "--trust-flash-content");
}

TEST(MutuallyExclusiveOption, NotesTheExclusionInHelpAndRefusesCombinations) {
    // Options are declared under internal names with underscores, while the texts checked below
    // show the dashed form.
    const MutuallyExclusiveOption no_compress{"no_compress", {"compress"}};
    const MutuallyExclusiveOption skip_flashed{"skip_flashed", {"diff_with", "trust_flash_content"}};
    EXPECT_EQ(skip_flashed.help("Skip."),
              "Skip. NOTE: This argument is mutually exclusive with arguments: --diff-with, --trust-flash-content.");
    // With nothing to exclude, the help text gets no note.
    EXPECT_EQ((MutuallyExclusiveOption{"compress", {}}.help("Compress.")), "Compress.");

    // Runs the check against a list of given options and returns the error text, or a marker no
    // real message equals, so that acceptance can be compared in the same way.
    const auto refusal = [](const MutuallyExclusiveOption& option, std::vector<std::string> given) -> std::string {
        try {
            option.check([&](const std::string& name) {
                return std::find(given.begin(), given.end(), name) != given.end();
            });
        } catch (const UsageError& e) {
            return e.what();
        }
        return "<no error>";
    };
    EXPECT_EQ(refusal(no_compress, {"compress", "no_compress"}),
              "Illegal usage: --no-compress is mutually exclusive with arguments: --compress.");
    // A refusal needs the option itself and at least one of those it excludes.
    EXPECT_EQ(refusal(no_compress, {"no_compress"}), "<no error>");
    // The rule is checked from one side only: no_compress was not given, so its check passes
    // whatever else was.
    EXPECT_EQ(refusal(no_compress, {"compress"}), "<no error>");
    // All excluded options are listed, not only those given.
    EXPECT_EQ(refusal(skip_flashed, {"skip_flashed", "trust_flash_content"}),
              "Illegal usage: --skip-flashed is mutually exclusive with arguments: --diff-with, --trust-flash-content.");
}

}  // namespace
}  // namespace zelkor
