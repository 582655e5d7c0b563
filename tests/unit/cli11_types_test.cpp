/*
 * Checks how the command line's value types, argument pre-pass and shape queries behave when
 * joined to real CLI11 parsers. The validator tests attach a type to an option, parse, and look at
 * the variable CLI11 filled or at the error text. The pre-pass tests go through MiniGroup, which
 * derives a shape from its parser, rewrites the arguments with it and only then lets CLI11 parse
 * them. The shape has to be taken after the options and commands are registered, since it is read
 * from the parser itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/cli11_types.h"

namespace zelkor {
namespace {

using Args = std::vector<std::string>;

// CLI11 takes a vector of arguments in reverse order, last one first, hence the reversed copy.
void parse(CLI::App& app, const Args& args) {
    app.parse(Args(args.rbegin(), args.rend()));
}

// Only CLI11's own parse errors become text; another exception type would escape and fail the
// test.
std::string parse_error(CLI::App& app, const Args& args) {
    try {
        parse(app, args);
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(Cli11Validators, StoreCanonicalTextAndReportTheTypesMessage) {
    CLI::App app;
    uint32_t baud = 0;
    std::string size, spi;
    int64_t address = 0;
    // A transform replaces the typed text before CLI11 converts it for the bound variable. That is
    // how "0x_1000" can reach an int64_t although CLI11 sees only the canonical number.
    app.add_option("--baud", baud)->transform(as_validator(BaudRateType{}, "BAUD-RATE"));
    app.add_option("--size", size)->transform(as_validator(AutoSizeType{}, "INTEGER"));
    app.add_option("--spi", spi)->transform(as_validator(SpiConnectionType{}, "SPI-CONNECTION"));
    app.add_option("--address", address)->transform(as_validator(AnyIntType{}, "INTEGER"));

    parse(app, {"--baud", "921600", "--size", "1M", "--spi", "hspi", "--address", "0x_1000"});
    EXPECT_EQ(baud, 921600u);
    EXPECT_EQ(size, "1048576");
    EXPECT_EQ(spi, "HSPI");
    EXPECT_EQ(address, 0x1000);

    // The same parser is used again: CLI11 drops the results of the previous parse when a new one
    // starts.
    EXPECT_EQ(parse_error(app, {"--baud", "0x1C200"}),
              "--baud: '0x1C200' is not a valid baud rate. Use a positive decimal number.");
    EXPECT_EQ(parse_error(app, {"--size", "1m"}), "--size: '1m' is not a valid integer.");
    EXPECT_EQ(parse_error(app, {"--address", "010"}), "--address: '010' is not a valid integer.");
}

TEST(Cli11Validators, ConvertEnvironmentDefaultsLikeTypedValues) {
    CLI::App app;
    std::string before = "default-reset";
    std::vector<std::string> warnings;
    app.add_option("--before", before)
        ->envname("ZELKOR_TEST_BEFORE")
        ->transform(as_validator(ResetModeType::before(warn_once([&](const std::string& w) { warnings.push_back(w); })),
                                 "[default-reset|...]"));
    ::setenv("ZELKOR_TEST_BEFORE", "no_reset", 1);
    // CLI11 reads the variable during the parse and only for an option missing from the arguments,
    // so it is set before this call and the list is empty.
    parse(app, {});
    ::unsetenv("ZELKOR_TEST_BEFORE");
    EXPECT_EQ(before, "no-reset");
    // The whole list is compared, so a repeated warning for the one value would fail here too.
    EXPECT_EQ(warnings,
              (Args{"Deprecated: Choice 'no_reset' for option '--before' is deprecated. Use 'no-reset' instead."}));
}

// A group with a few options and two commands, wired the way the program wires them.
struct MiniGroup {
    // The options write into the members below through references, so the group must stay alive
    // and in place while its parser is used.
    CLI::App app{"test"};
    std::vector<std::string> port_filter, diff_with, pairs;
    std::optional<std::string> port;
    bool compress = false, no_stub = false;
    // Both commands are owned by app; these pointers only serve to ask which one was parsed.
    CLI::App* write_flash = nullptr;
    CLI::App* read_mac = nullptr;

    MiniGroup() {
        app.add_option("-p,--port", port);
        app.add_option("--port-filter", port_filter);
        app.add_flag("--no-stub", no_stub);
        write_flash = app.add_subcommand("write-flash");
        write_flash->add_option("--diff-with", diff_with);
        write_flash->add_flag("-z,--compress", compress);
        write_flash->add_option("addr-filename", pairs)->required();
        read_mac = app.add_subcommand("read-mac");
        app.require_subcommand(0, 1);
    }
    PreparedArgs run(Args args) {
        // The names listed here are the options that take several values in a row. CLI11 sees only
        // the rewritten arguments, never the originals.
        auto prepared = prepare_args(std::move(args), command_line_shape(app, {"--port-filter", "--diff-with"}), {});
        parse(app, prepared.args);
        return prepared;
    }
};

TEST(Cli11Prepass, EatAllValuesReachTheirOptionsAndTheCommandRuns) {
    MiniGroup group;
    // At group level a command name ends the value list, so "read-mac" runs instead of becoming a
    // third filter.
    const auto prepared = group.run({"--port-filter", "vid=0x303A", "name=ACM", "read-mac"});
    EXPECT_EQ(prepared.command, "read-mac");
    EXPECT_EQ(group.port_filter, (Args{"vid=0x303A", "name=ACM"}));
    EXPECT_TRUE(group.read_mac->parsed());
}

TEST(Cli11Prepass, CommandEatAllTakesCommandNamesButStopsAtOptions) {
    MiniGroup group;
    // The first "read-mac" is the single value of -p, and the second belongs to --diff-with
    // because a command is already chosen. The list ends at -z, which is a flag and so leaves "0"
    // to the address and file pairs. The spelling "write_flash" still selects write-flash.
    group.run({"-p", "read-mac", "write_flash", "--diff-with", "old.bin", "read-mac", "-z", "0", "new.bin"});
    EXPECT_EQ(group.port, "read-mac");
    EXPECT_TRUE(group.write_flash->parsed());
    EXPECT_FALSE(group.read_mac->parsed());
    EXPECT_EQ(group.diff_with, (Args{"old.bin", "read-mac"}));
    EXPECT_TRUE(group.compress);
    EXPECT_EQ(group.pairs, (Args{"0", "new.bin"}));
}

TEST(Cli11Shape, ClassifiesFlagsValuesAndEatAllOptions) {
    MiniGroup group;
    const auto shape = command_line_shape(group.app, {"--port-filter", "--diff-with"});
    EXPECT_EQ(shape.commands, (Args{"write-flash", "read-mac"}));
    // The result is the kind as an int, or -1 when no option in the list carries the name.
    const auto kind_of = [](const std::vector<OptionShape>& options, const std::string& name) {
        for (const auto& o : options)
            if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return int(o.kind);
        return -1;
    };
    EXPECT_EQ(kind_of(shape.group_options, "-p"), int(OptionShape::Kind::VALUE));
    EXPECT_EQ(kind_of(shape.group_options, "--no-stub"), int(OptionShape::Kind::FLAG));
    EXPECT_EQ(kind_of(shape.group_options, "--port-filter"), int(OptionShape::Kind::EAT_ALL));
    EXPECT_EQ(kind_of(shape.command_options.at("write-flash"), "--diff-with"), int(OptionShape::Kind::EAT_ALL));
    EXPECT_EQ(kind_of(shape.command_options.at("write-flash"), "-z"), int(OptionShape::Kind::FLAG));

    // The completion model needs no list of names; it tells options that expect a value from flags
    // using the parser alone.
    const auto model = completion_model(group.app);
    EXPECT_EQ(model.commands, (Args{"write-flash", "read-mac"}));
    EXPECT_TRUE(model.value_options.count("--port"));
    EXPECT_FALSE(model.value_options.count("--no-stub"));
}

}  // namespace
}  // namespace zelkor
