/*
 * Builds the command line on CLI11 and runs one command from it. The constructor binds the group's
 * options and those of each subcommand to the shared ctx_, and stores each command's function in
 * bodies_. operator() serves empty input and shell completion itself; otherwise prepare rewrites
 * the arguments, CLI11 parses them, and run_command does the group's checks and calls the stored
 * function. Success and failure both pass through end_of_run, which deals with the teardown, open
 * files and port. Usage errors end in usage_error, which throws ExitRequest with code 2.
 */
#include "cli/app.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iterator>
#include <set>
#include <sstream>

#include "cli/cli11_types.h"
#include "cli/completion.h"
#include "cli/entry.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/run_flow.h"
#include "link/timeouts.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "zelkor/targets.h"

namespace zelkor {

namespace {

const std::string DESCRIPTION = fmt::format(
    "zelkor v{} - serial utility for flashing, provisioning, and interacting with Quilvane SoCs.",
    VERSION);

// Joins the choices for the help text: "1" and "2" give "[1|2]".
std::string placeholder(const std::vector<std::string>& choices) {
    std::string out;
    for (const auto& c : choices) out += (out.empty() ? "" : "|") + c;
    return "[" + out + "]";
}

// "{name}: {message}" from CLI11 becomes the parser's usual wording.
std::string usage_message(const CLI::ParseError& e) {
    const std::string text = e.what();
    if (dynamic_cast<const CLI::ValidationError*>(&e) ||
        dynamic_cast<const CLI::ConversionError*>(&e)) {
        const auto colon = text.find(": ");
        // The part before the colon counts as an option name just when it has no space: "--baud:
        // bad number" becomes "Invalid value for '--baud': bad number", while a sentence
        // containing a colon is left as it is.
        if (colon != std::string::npos && text.find(' ') >= colon)
            return fmt::format("Invalid value for '{}': {}", text.substr(0, colon),
                               text.substr(colon + 2));
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // The parser lists the extra words last first.
        const auto colon = text.find(": ");
        std::istringstream in(text.substr(colon + 2));
        std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        std::string listed;
        // Reversed back to the order typed: a list ending in ": b a" is reported as "Got
        // unexpected extra arguments (a b)".
        for (auto it = words.rbegin(); it != words.rend(); ++it)
            listed += (listed.empty() ? "" : " ") + *it;
        return "Got unexpected extra argument" + std::string(words.size() > 1 ? "s" : "") + " (" +
               listed + ")";
    }
    return text;
}

// Runs f; if it fails while another failure is being handled, the first failure wins.
template <typename Fn>
void quietly(Fn&& f) {
    // The error is logged and dropped so that the caller can go on to report the first one.
    // Exceptions not derived from std::exception still pass through.
    try {
        f();
    } catch (const std::exception& e) {
        log.warning(std::string("Cleaning up after the failure failed: ") + e.what());
    }
}

}  // namespace

// CLI11 keeps references to the fields of ctx_ given to add_option and add_flag, so a Group has to
// stay at one address once built.
Group::Group() : app_(std::make_unique<CLI::App>(DESCRIPTION, "zelkor")) {
    CLI::App& app = *app_;
    app.set_help_flag("-h,--help", "Show this message and exit.");
    // Zero subcommands are allowed here so that a missing command reaches operator(), which
    // reports it in its own words. More than one is refused.
    app.require_subcommand(0, 1);
    // Options that follow the command name belong to the command; CLI11 does not try them on the
    // group.
    app.fallthrough(false);
    // A repeated option keeps its last value, as users expect of a command line.
    app.option_defaults()
        ->group(OPTIONS_PANEL)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CommandBuilder group(app, ctx_, group_extras_);

    const ChipType chip_type(registry_chip_names());
    app.add_option("-c,--chip", ctx_.chip, "Target chip type.")
        ->envname("ZELKOR_CHIP")
        ->transform(as_validator(chip_type, ""))
        ->type_name(placeholder(chip_type.choices()));
    app.add_option("-p,--port", ctx_.port, "Serial port device.")
        ->envname("ZELKOR_PORT")
        ->transform(as_validator(SerialPortType{}, ""))
        ->type_name("SERIAL-PORT");
    // The default goes straight into the bound field, which CLI11 overwrites just when the option
    // or its environment variable supplies a value.
    ctx_.baud = BASE_CHIP_DEF.ORV_ROM_BAUD;
    app.add_option("-b,--baud", ctx_.baud, "Serial port baud rate used when flashing/reading.")
        ->envname("ZELKOR_BAUD")
        ->transform(as_validator(BaudRateType{}, ""))
        ->type_name("BAUD-RATE");
    group.eat_all(app.add_option("--port-filter", ctx_.port_filter,
                                 "Serial port device filter, can be vid=NUMBER, pid=NUMBER, "
                                 "name=SUBSTRING, serial=SUBSTRING.")
                      ->type_name(eat_all_placeholder("", "port_filter")));
    // A mode spelt the old way twice is warned about once.
    const WarningSink once = warn_once(log_warning_sink());
    const ResetModeType before = ResetModeType::before(once);
    const ResetModeType after = ResetModeType::after(once);
    app.add_option("--before", ctx_.before, "Which reset to perform before connecting to the chip.")
        ->envname("ZELKOR_BEFORE")
        ->transform(as_validator(before, ""))
        ->type_name(placeholder(before.choices()));
    app.add_option("-a,--after", ctx_.after, "Which reset to perform after operation is finished.")
        ->envname("ZELKOR_AFTER")
        ->transform(as_validator(after, ""))
        ->type_name(placeholder(after.choices()));
    app.add_flag("--no-stub", ctx_.no_stub,
                 "Disable launching the flasher stub, only talk to ROM bootloader. Some features "
                 "will not be available.");
    app.add_option("--stub-version", ctx_.stub_version)
        ->envname("ZELKOR_STUB_VERSION")
        ->check(CLI::IsMember({"1", "2"}).description(""))
        ->group(HIDDEN_PANEL);
    app.add_flag("-t,--trace", ctx_.trace, "Enable trace-level output of zelkor interactions.");
    app.add_flag("-v,--verbose", ctx_.verbose,
                 "Print all output, disable collapsing output stages.");
    app.add_flag("-s,--silent", ctx_.silent, "Silence all output except for errors.");
    // The overrides the one chip with the regulator accepts.
    std::vector<std::string> vddsdio;
    for (std::string_view v : chip_def_by_name("orv20")->OVERRIDE_VDDSDIO_CHOICES)
        vddsdio.emplace_back(v);
    // The empty validator description keeps CLI11 from adding the accepted values to the type
    // name, where the placeholder already lists them.
    app.add_option("--override-vddsdio", ctx_.override_vddsdio,
                   "Override ORV20 VDDSDIO internal voltage regulator (use with care).")
        ->check(CLI::IsMember(vddsdio).description(""))
        ->type_name(placeholder(vddsdio));
    ctx_.connect_attempts = DEFAULT_CONNECT_ATTEMPTS();
    app.add_option("--connect-attempts", ctx_.connect_attempts,
                   fmt::format("Number of attempts to connect, negative or 0 for infinite. "
                               "Default: {}.",
                               DEFAULT_CONNECT_ATTEMPTS()))
        ->envname("ZELKOR_CONNECT_ATTEMPTS")
        ->transform(decimal_validator())
        ->type_name("INTEGER");

    for (const CommandSpec& spec : command_specs()) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.help);
        // An empty group name is how CLI11 hides a subcommand from help; it can still be called.
        sub->group(spec.hidden ? ""
                               : (std::find(BASIC_COMMANDS.begin(), BASIC_COMMANDS.end(),
                                            spec.name) != BASIC_COMMANDS.end()
                                      ? BASIC_PANEL
                                      : ADVANCED_PANEL));
        sub->set_help_flag("-h,--help", "Show this message and exit.");
        // Defaults apply to options created afterwards, so they must be set before spec.declare
        // adds the command's own.
        sub->option_defaults()
            ->group(OPTIONS_PANEL)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Indexing creates an entry for each command, even one without extras, which command_help
        // relies on when it uses at().
        CommandBuilder builder(*sub, ctx_, command_extras_[spec.name]);
        // Adds the command's options now and returns the function that run_command calls later
        // with ctx_. The builder ends with this iteration, so that function must not refer to it.
        bodies_[spec.name] = spec.declare(builder);
        ctx_.commands_list.push_back(spec.name);
    }
}

// Defined where CLI::App is a complete type, as deleting it through the unique_ptr requires.
Group::~Group() = default;

std::string Group::help(int width) const {
    return render_group_help(*app_, group_extras_, width);
}

// An unknown or empty name falls back to the group's help.
std::string Group::command_help(const std::string& command, int width) const {
    const CLI::App* sub = find_command(*app_, command);
    if (!sub) return help(width);
    return render_command_help(*sub, command_extras_.at(command), width);
}

// Runs after parsing and before the command's function. Both conflicts are checked before the
// logger is changed or anything is printed; --trace together with --verbose is accepted.
void Group::group_callback(const std::string& command) {
    if (ctx_.verbose && ctx_.silent)
        throw FatalError("Cannot use both --verbose and --silent options at the same time.");
    if (ctx_.trace && ctx_.silent)
        throw FatalError("Cannot use both --trace and --silent options at the same time.");
    // Set before the version line is printed, so that --verbose and --silent already apply to it.
    if (ctx_.verbose)
        log.set_verbosity("verbose");
    else if (ctx_.silent)
        log.set_verbosity("silent");
    ctx_.invoked_subcommand = command;
    log.print(fmt::format("zelkor v{}", VERSION));
    announce_config_file();
}

// Turns the user's arguments into a form CLI11 can parse and reports the command found. This
// happens before parsing, so help and error messages can name the command even when parsing fails.
std::vector<std::string> Group::prepare(const std::vector<std::string>& argv,
                                        std::string& command) {
    // The names from the group and all commands are merged, because one shape describes the whole
    // command line.
    std::set<std::string> eat_all(group_extras_.eat_all.begin(), group_extras_.eat_all.end());
    for (const auto& [name, extras] : command_extras_)
        eat_all.insert(extras.eat_all.begin(), extras.eat_all.end());
    CommandLineShape shape = command_line_shape(*app_, eat_all);
    // Multi-letter short names take a value, like the options they stand for.
    for (auto& [name, extras] : command_extras_)
        for (const auto& [alias, long_name] : extras.short_aliases)
            shape.command_options[name].push_back({{alias}, OptionShape::Kind::VALUE});
    PreparedArgs prepared = prepare_args(argv, shape, warn_once(log_warning_sink()));
    command = prepared.command;
    // Short aliases belong to a command, so without one there is nothing to replace.
    if (command.empty()) return prepared.args;
    // After the command name: "-ff 80m" and "-ff=80m" become "--flash-freq ...".
    const auto& aliases = command_extras_[command].short_aliases;
    // The reported command has to be present in the arguments, since the loop starts by stepping
    // past it. What comes before it are group arguments and stays untouched.
    auto it = std::find(prepared.args.begin(), prepared.args.end(), command);
    for (++it; it != prepared.args.end(); ++it) {
        // Words after "--" are positional, even if they look like an alias.
        if (*it == "--") break;
        const auto eq = it->find('=');
        // Without "=", eq is npos and substr returns the whole word, so one lookup serves both
        // spellings.
        const auto found = aliases.find(it->substr(0, eq));
        if (found != aliases.end())
            *it = found->second + (eq == std::string::npos ? "" : it->substr(eq));
    }
    return prepared.args;
}

// Does not return. A command that is empty or unknown gets the group's usage line instead of its
// own.
void Group::usage_error(const std::string& command, const std::string& message) {
    std::string usage = "Usage: zelkor [OPTIONS] COMMAND [ARGS]...\nTry 'zelkor -h' for help.";
    if (const CLI::App* sub = command.empty() ? nullptr : find_command(*app_, command))
        usage = fmt::format("{}\nTry 'zelkor {} -h' for help.", usage_line(*sub), command);
    // A usage report is an error: --silent does not hide it.
    if (auto* z = dynamic_cast<ZelkorLogger*>(&log.current())) z->let_next_print_through();
    log.print(fmt::format("{}\n\nError: {}", usage, message), "\n", stderr);
    throw ExitRequest(2, message);
}

void Group::operator()(const std::vector<std::string>& argv, ORVLoader* orv) {
    // A loader passed in belongs to the caller: end_of_run then neither closes its port nor lets
    // go of it.
    ctx_.external = orv;
    if (argv.empty()) {
        log.print(help(help_width()), "");
        return;
    }
    // Shell completion talks to the completion scripts only: no banner, no chip.
    if (argv.front() == COMPLETE_COMMAND || argv.front() == "completion") {
        CompletionModel model = completion_model(*app_);
        for (const char* name : {"-p", "--port"})
            model.value_completers[name] = [](std::string_view t) {
                return complete_serial_port(t);
            };
        for (const char* name : {"-b", "--baud"}) model.value_completers[name] = complete_baud_rate;
        const std::vector<std::string> rest(argv.begin() + 1, argv.end());
        try {
            // Without a shell name, "completion" prints the bash script. The other word answers a
            // request from such a script, using the words after it.
            log.print(argv.front() == "completion"
                          ? completion_script(rest.empty() ? "bash" : rest.front())
                          : run_completion_request(model, rest),
                      "");
        } catch (const UsageError& e) {
            usage_error("", e.what());
        }
        return;
    }

    std::string command;
    std::vector<std::string> args = prepare(argv, command);
    try {
        // This overload of parse takes the arguments last first, hence the reverse iterators.
        app_->parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        log.print(command.empty() ? help(help_width()) : command_help(command, help_width()), "");
        return;
    } catch (const CLI::ParseError& e) {
        usage_error(command, usage_message(e));
    }
    // Reached with group options alone, which parse without complaint.
    if (app_->get_subcommands().empty()) usage_error("", "Missing command.");
    // From here the parser's own result is used, not the name found by prepare.
    command = app_->get_subcommands().front()->get_name();
    run_command(command);
}

void Group::run_command(const std::string& command) {
    try {
        group_callback(command);
        bodies_.at(command)(ctx_);
    } catch (const UsageError& e) {
        // Cleanup comes before usage_error because that call throws.
        end_of_run(true);
        const auto* bad = dynamic_cast<const BadParameter*>(&e);
        usage_error(command, bad ? bad->format() : e.what());
    } catch (...) {
        // Catches everything, including ExitRequest, so that no failure skips the cleanup; the
        // original exception is then passed on unchanged.
        end_of_run(true);
        throw;
    }
    // Stands outside the try block: a teardown that fails after a successful command reaches the
    // caller as an error and does not trigger a second end_of_run.
    end_of_run(false);
}

void Group::end_of_run(bool failed) {
    if (ctx_.teardown) {
        // Moved out and cleared before the call, so it can't run twice even if it throws. The
        // explicit nullptr is needed because a moved-from std::function has an unspecified state.
        auto teardown = std::move(ctx_.teardown);
        ctx_.teardown = nullptr;
        if (failed)
            quietly(teardown);
        else
            teardown();
    }
    // Whatever ended the run early (a failed connection, report, stub start or baud change),
    // the files of argument conversion and a port this run opened are closed; the chip is only
    // reset by the teardown, which exists once the chip was fully prepared.
    ctx_.open_files.close_all();
    if (ctx_.orv && !ctx_.external) {
        // A failure to close is just logged, on success too, so the loader is still released on
        // the next line.
        quietly([&] { ctx_.orv->port().close(); });
        ctx_.orv.reset();
    }
}

}  // namespace zelkor
