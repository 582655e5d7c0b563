#include "cli/app.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/entry.h"
#include "cli/help.h"
#include "cli/run_flow.h"
#include "link/timeouts.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace {

const char* DESCRIPTION =
    "zelkor v5.3.1 - serial utility for flashing, provisioning, and interacting with Quilvane "
    "SoCs.";

const std::vector<std::string> RESET_BEFORE = {"default-reset", "usb-reset", "no-reset",
                                               "no-reset-no-sync"};
const std::vector<std::string> RESET_AFTER = {"hard-reset", "soft-reset", "no-reset",
                                              "no-reset-stub", "watchdog-reset"};

std::string choice_list(const std::vector<std::string>& choices) {
    std::string out;
    for (const auto& c : choices) out += (out.empty() ? "" : "|") + c;
    return "[" + out + "]";
}

CLI::Validator reset_mode(const std::vector<std::string>& modes) {
    return CLI::Validator(
        [modes](std::string& value) -> std::string {
            std::string v = value;
            std::replace(v.begin(), v.end(), '_', '-');
            if (std::find(modes.begin(), modes.end(), v) == modes.end()) {
                std::string quoted;
                for (const auto& m : modes) quoted += (quoted.empty() ? "'" : ", '") + m + "'";
                return fmt::format("'{}' is not one of {}.", value, quoted);
            }
            value = v;
            return {};
        },
        choice_list(modes));
}

}  // namespace

Group::Group() : app_(std::make_unique<CLI::App>(DESCRIPTION, "zelkor")) {
    CLI::App& app = *app_;
    app.set_help_flag("-h,--help", "Show this message and exit.");
    app.require_subcommand(0, 1);
    app.fallthrough(false);
    app.option_defaults()->group("Options");

    app.add_option("-c,--chip", ctx_.chip, "Target chip type.")
        ->envname("ZELKOR_CHIP")
        ->type_name("[auto|...]");
    app.add_option("-p,--port", ctx_.port, "Serial port device.")
        ->envname("ZELKOR_PORT")
        ->type_name("SERIAL-PORT");
    app.add_option("-b,--baud", ctx_.baud, "Serial port baud rate used when flashing/reading.")
        ->envname("ZELKOR_BAUD")
        ->type_name("BAUD-RATE");
    app.add_option("--port-filter", ctx_.port_filter,
                   "Serial port device filter, can be vid=NUMBER, pid=NUMBER, name=SUBSTRING, "
                   "serial=SUBSTRING.")
        ->expected(1, -1)
        ->type_name("TEXT");
    app.add_option("--before", ctx_.before, "Which reset to perform before connecting to the chip.")
        ->envname("ZELKOR_BEFORE")
        ->transform(reset_mode(RESET_BEFORE));
    app.add_option("-a,--after", ctx_.after, "Which reset to perform after operation is finished.")
        ->envname("ZELKOR_AFTER")
        ->transform(reset_mode(RESET_AFTER));
    app.add_flag("--no-stub", ctx_.no_stub,
                 "Disable launching the flasher stub, only talk to ROM bootloader. Some features "
                 "will not be available.");
    app.add_option("--stub-version", ctx_.stub_version)
        ->envname("ZELKOR_STUB_VERSION")
        ->check(CLI::IsMember({"1", "2"}))
        ->group("");
    app.add_flag("-t,--trace", ctx_.trace, "Enable trace-level output of zelkor interactions.");
    app.add_flag("-v,--verbose", ctx_.verbose, "Print all output, disable collapsing output stages.");
    app.add_flag("-s,--silent", ctx_.silent, "Silence all output except for errors.");
    app.add_option("--override-vddsdio", ctx_.override_vddsdio,
                   "Override ORV20 VDDSDIO internal voltage regulator (use with care).")
        ->check(CLI::IsMember({"1.8V", "1.9V", "OFF"}))
        ->type_name("[1.8V|1.9V|OFF]");
    ctx_.connect_attempts = DEFAULT_CONNECT_ATTEMPTS();
    app.add_option("--connect-attempts", ctx_.connect_attempts,
                   fmt::format("Number of attempts to connect, negative or 0 for infinite. "
                               "Default: {}.",
                               DEFAULT_CONNECT_ATTEMPTS()))
        ->envname("ZELKOR_CONNECT_ATTEMPTS")
        ->type_name("INTEGER");

    for (const CommandSpec& spec : command_specs()) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.help);
        sub->group(spec.panel);
        sub->set_help_flag("-h,--help", "Show this message and exit.");
        sub->option_defaults()->group("Options");
        runners_.emplace_back(spec.name, spec.declare(*sub, ctx_));
    }
}

Group::~Group() = default;

std::string Group::help() const { return render_group_help(*app_, help_width()); }

void Group::group_callback(const std::string& command) {
    if (ctx_.verbose && ctx_.silent)
        throw FatalError("Cannot use both --verbose and --silent options at the same time.");
    if (ctx_.trace && ctx_.silent)
        throw FatalError("Cannot use both --trace and --silent options at the same time.");
    if (ctx_.verbose)
        log.set_verbosity("verbose");
    else if (ctx_.silent)
        log.set_verbosity("silent");
    ctx_.invoked_subcommand = command;
    log.print(fmt::format("zelkor v{}", VERSION));
    announce_config_file();
}

void Group::operator()(const std::vector<std::string>& argv, ORVLoader* orv) {
    CLI::App& app = *app_;
    ctx_.external = orv;
    if (argv.empty()) {
        log.print(help(), "");
        return;
    }
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* target = &app;
        for (const CLI::App* sub : app.get_subcommands()) target = sub;
        log.print(target == &app ? help() : render_command_help(*target, help_width()), "");
        return;
    } catch (const CLI::ParseError& e) {
        std::string usage = "Usage: zelkor [OPTIONS] COMMAND [ARGS]...\nTry 'zelkor -h' for help.";
        for (const CLI::App* sub : app.get_subcommands())
            usage = fmt::format("Usage: zelkor {} [OPTIONS] ...\nTry 'zelkor {} -h' for help.",
                                sub->get_name(), sub->get_name());
        log.print(usage + "\n\nError: " + e.what(), "\n", stderr);
        throw ExitRequest(2, e.what());
    }
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
        log.print(help(), "");
        return;
    }
    const std::string name = chosen.front()->get_name();
    group_callback(name);
    for (auto& [command, runner] : runners_) {
        if (command != name) continue;
        try {
            runner(ctx_);
        } catch (...) {
            if (ctx_.teardown) {
                auto teardown = std::move(ctx_.teardown);
                ctx_.teardown = nullptr;
                teardown();
            }
            throw;
        }
        if (ctx_.teardown) {
            auto teardown = std::move(ctx_.teardown);
            ctx_.teardown = nullptr;
            teardown();
        }
    }
}

}  // namespace zelkor
