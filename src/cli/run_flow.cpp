/*
 * Brings a command from its parsed options to a connected chip and prepares the cleanup that
 * follows it. prepare_orv_object drives the sequence: it picks the ports, connects through
 * connect_loop or get_default_connected_device, prints a report, starts the stub and raises the
 * baud rate. The loader and the teardown are kept in the CommandContext, which later steps read
 * through ctx.loader(). Both connection functions treat chip, port and system errors as a failed
 * attempt and let other exceptions through.
 */
#include "cli/run_flow.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "cli/entry.h"
#include "cli/port_discovery.h"
#include "link/link_sleep.h"
#include "link/timeouts.h"
#include "ops/loader_seam.h"
#include "transport/sim_port.h"
#include "util/helpers.h"
#include "zelkor/config.h"
#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "zelkor/ops.h"
#include "zelkor/targets.h"

namespace zelkor {

void announce_config_file() {
    load_config_file(true);
}

void register_builtin_port_schemes() {
    // The static initializer runs on the first call only, and the language makes that hold across
    // threads too, so each entry point may call this freely.
    static const bool registered = [] {
        register_sim_port_scheme();
        return true;
    }();
    (void)registered;
}

namespace {

// The command-line name of a chip a library caller named in any of the forms --chip accepts.
// An unknown name fails before any port is touched: a loader of no model would talk to any chip.
std::string resolve_chip_name(const std::string& chip, bool allow_auto) {
    // The stripped form is used for the lookup and returned, while the error message quotes the
    // name as the caller gave it.
    const std::string name = strip_chip_name(chip);
    if ((allow_auto && name == "auto") || find_chip(name)) return name;
    std::string choices = allow_auto ? "auto" : "";
    for (const auto& c : CHIP_LIST) choices += (choices.empty() ? "" : ", ") + std::string(c);
    throw FatalError(fmt::format("Unknown chip type '{}'. Choose from: {}.", chip, choices));
}

}  // namespace

std::unique_ptr<ORVLoader> make_chip_loader(const std::string& chip, PortArg port, uint32_t baud,
                                            bool trace) {
    // The pointer from find_chip needs no null check: resolve_chip_name has thrown for names it
    // cannot find, and "auto" is refused here because it names no single model.
    return find_chip(resolve_chip_name(chip, false))->make(std::move(port), baud, trace);
}

namespace {

// The failures that end one connection attempt: the chip's, the port's and the system's.
bool is_connection_failure(const std::exception& e) {
    return dynamic_cast<const FatalError*>(&e) || dynamic_cast<const SerialError*>(&e) ||
           dynamic_cast<const std::system_error*>(&e);
}

// Accepts null because an attempt can fail before its loader exists. Errors from closing are
// swallowed, so the failure being handled stays the one reported.
void close_port(ORVLoader* orv) {
    if (!orv) return;
    try {
        orv->port().close();
    } catch (const std::exception&) {
        // The port is being given up after a failure; a second failure adds nothing.
    }
}

// Pads the text and its colon to 20 columns so that the report's values line up; a longer label is
// not cut.
std::string label(const std::string& text) {
    return fmt::format("{:<20}", text + ":");
}

void print_report(ORVLoader& orv) {
    log.print(fmt::format("Connected to {} on {}:", orv.chip_name(), orv.serial_port()));
    // In Secure Download Mode the report stops at the chip name, and none of the queries in the
    // other branch are sent.
    if (orv.secure_download_mode) {
        log.print(label("Chip type") + fmt::format("{} in Secure Download Mode", orv.chip_name()));
    } else {
        log.print(label("Chip type") + orv.get_chip_description());
        std::string features;
        for (const auto& f : orv.get_chip_features())
            features += (features.empty() ? "" : ", ") + f;
        log.print(label("Features") + features);
        log.print(label("Crystal frequency") + fmt::format("{}MHz", orv.get_crystal_freq()));
        if (const auto usb_mode = orv.get_usb_mode()) log.print(label("USB mode") + *usb_mode);
        read_mac(orv);
    }
    log.print("");
}

int open_port_attempts() {
    const char* env = std::getenv("ZELKOR_OPEN_PORT_ATTEMPTS");
    if (!env) return DEFAULT_OPEN_PORT_ATTEMPTS();
    try {
        // stoi stops at the first character that is no digit, so the rest is checked by hand: "3 "
        // gives 3, while "3x" leaves "x" and is refused. Text without a number or out of int range
        // throws and ends in the same error below.
        std::size_t used = 0;
        const int value = std::stoi(env, &used);
        if (std::string_view(env).substr(used).find_first_not_of(" \t") == std::string_view::npos)
            return value;
    } catch (const std::exception&) {
    }
    log.error("Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS.");
    throw ExitRequest(1, "Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS.");
}

const char* const SECURE_DOWNLOAD_COMMANDS[] = {"get-security-info", "write-flash", "erase-region"};

}  // namespace

// Retries one port until it connects or the attempts run out, then rethrows the last failure. A
// max_retries of 0 retries without limit, and a negative value gives a single attempt. The loader
// is created anew for each attempt, and the old one's port is closed first so that the port can be
// opened again.
std::unique_ptr<ORVLoader> connect_loop(const std::string& port, uint32_t initial_baud,
                                        const std::string& chip, int max_retries, bool trace,
                                        const std::string& before) {
    register_builtin_port_schemes();
    const std::string chip_name = resolve_chip_name(chip, false);
    log.print(fmt::format("Serial port {}:", port));
    const bool unlimited = max_retries == 0;
    const int attempts = max_retries > 0 ? max_retries : 1;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<ORVLoader> orv;
        try {
            orv = make_chip_loader(chip_name, port, initial_baud, trace);
            // The retry notice and its dots are printed without a line end, so the line is
            // finished here before connect reports anything.
            if (attempt > 1) log.print("");
            orv->connect(before, DEFAULT_CONNECT_ATTEMPTS());
            return orv;
        } catch (const std::exception& e) {
            // Other exceptions, such as a logic error, would only repeat, so they leave the loop
            // at once.
            if (!is_connection_failure(e)) throw;
            close_port(orv.get());
            if (!unlimited && attempt >= attempts) throw;
            if (attempt == 1) {
                log.print(e.what());
                log.print("Retrying failed connection", "", stdout, true);
            }
            // One dot for every tenth failure keeps a long wait visible without flooding the
            // terminal. The explicit flush is needed because no line end follows.
            if (attempt % 10 == 0) log.print(".", "", stdout, true);
            link_sleep(0.1);
        }
    }
}

// Tries the ports from last to first and returns the first loader that connects. When port is set,
// a failure is rethrown as it is; otherwise it is logged and the next port is tried. Null means
// that no port in the list worked, which includes an empty list.
std::unique_ptr<ORVLoader> get_default_connected_device(const std::vector<std::string>& serial_list,
                                                        const std::optional<std::string>& port,
                                                        int connect_attempts, uint32_t initial_baud,
                                                        const std::string& chip, bool trace,
                                                        const std::string& before) {
    register_builtin_port_schemes();
    const std::string chip_name = resolve_chip_name(chip, true);
    // The list from get_port_list ends with the highest priority, hence the reverse walk.
    for (auto it = serial_list.rbegin(); it != serial_list.rend(); ++it) {
        log.print(fmt::format("Serial port {}:", *it));
        std::unique_ptr<ORVLoader> orv;
        try {
            if (chip_name == "auto") {
                // detect_chip returns a loader directly, so orv stays null on this path and
                // close_port has nothing to do if detection throws.
                return detect_chip(*it, initial_baud, before, trace, connect_attempts);
            }
            orv = make_chip_loader(chip_name, *it, initial_baud, trace);
            orv->connect(before, connect_attempts);
            return orv;
        } catch (const std::exception& e) {
            if (!is_connection_failure(e)) throw;
            close_port(orv.get());
            if (port) throw;
            log.error(fmt::format("{} failed to connect: {}", *it, e.what()));
        }
    }
    return nullptr;
}

// The order of the steps matters: the stub's directory is chosen before the stub runs, the report
// and the Secure Download check use the first loader, and the baud rate is changed on whichever
// loader is current after the stub step.
void prepare_orv_object(CommandContext& ctx) {
    if (ctx.plugins && ctx.no_stub)
        throw FatalError(
            "Plugin commands require the stub flasher. Remove --no-stub to use plugins.");
    // SEAM(stub): StubFlasher.set_stub_subdir once the stub flasher is part of the library.
    if (ctx.stub_version)
        seam::set_stub_subdir(*ctx.stub_version);
    else if (ctx.plugins)
        seam::set_stub_subdir("2");
    if (ctx.trace) {
        // Stages and in-place bars would hide the trace lines.
        if (auto* z = dynamic_cast<ZelkorLogger*>(&log.current())) z->disable_terminal_features();
    }
    log.stage();
    // Connecting starts at the ROM's rate or at --baud if that is lower; a higher --baud is
    // applied only after the stub step.
    const uint32_t rom_baud = BASE_CHIP_DEF.ORV_ROM_BAUD;
    // A chip that is not reset is assumed to listen at --baud already.
    const uint32_t initial_baud =
        ctx.before == "no-reset-no-sync" ? ctx.baud : std::min(rom_baud, ctx.baud);

    std::vector<std::string> ports;
    if (ctx.port) {
        ports.push_back(*ctx.port);
    } else if (!ctx.external) {
        // A loader handed in needs no port; the host's ports are not even listed.
        ports = get_port_list(parse_port_filters(ctx.port_filter));
        log.print(fmt::format("Found {} serial ports...", ports.size()));
    }

    const int open_attempts = open_port_attempts();
    // Recorded before a stub loader can be stored in ctx.orv, so the teardown still knows that the
    // port belongs to the caller.
    ctx.external_orv = ctx.external != nullptr;
    // A retry count needs one fixed port and chip. Without them a warning is given and the normal
    // connection path below is used.
    if (open_attempts != 1) {
        if (!ctx.port || ctx.chip == "auto") {
            log.warning(
                "The ZELKOR_OPEN_PORT_ATTEMPTS (open_port_attempts) option can only be used "
                "with --port and --chip arguments.");
        } else if (!ctx.external) {
            ctx.orv = connect_loop(*ctx.port, initial_baud, ctx.chip, open_attempts, ctx.trace,
                                   ctx.before);
        }
    }
    // Skipped when a loader was handed in or connect_loop has already delivered one.
    if (!ctx.loader())
        ctx.orv = get_default_connected_device(ports, ctx.port, ctx.connect_attempts, initial_baud,
                                               ctx.chip, ctx.trace, ctx.before);
    // Reached only when the ports were listed, since a failure on a port named with --port has
    // been rethrown.
    if (!ctx.loader())
        throw FatalError(fmt::format(
            "Could not connect to an Quilvane device on any of the {} available serial ports.",
            ports.size()));
    log.stage(true);

    print_report(*ctx.loader());
    // Checked before the stub is started, so a command that cannot work in this mode is refused
    // without running code on the chip.
    if (ctx.loader()->secure_download_mode) {
        const std::string& c = ctx.invoked_subcommand;
        if (std::find(std::begin(SECURE_DOWNLOAD_COMMANDS), std::end(SECURE_DOWNLOAD_COMMANDS),
                      c) == std::end(SECURE_DOWNLOAD_COMMANDS))
            throw FatalError(
                fmt::format("The '{}' command is not available in Secure Download Mode.", c));
    }
    // An empty result keeps the current loader; otherwise the stub's loader replaces it and the
    // steps below talk to that one.
    if (!ctx.no_stub) {
        // SEAM(stub): run_stub(orv, plugins) once the stub flasher is part of the library.
        if (auto stub = seam::run_stub(*ctx.loader(), ctx.plugins)) ctx.orv = std::move(stub);
    }
    if (ctx.override_vddsdio) ctx.loader()->override_vddsdio(*ctx.override_vddsdio);
    if (ctx.baud > initial_baud) {
        try {
            ctx.loader()->change_baud(ctx.baud);
        } catch (const NotImplementedInROMError&) {
            log.warning(
                fmt::format("ROM doesn't support changing baud rate. Keeping initial baud rate {}.",
                            initial_baud));
        }
    }
    log.print("");
    // The lambda holds ctx by reference, so the context must outlive the teardown. Open files are
    // closed first, before the chip is reset.
    ctx.teardown = [&ctx]() {
        ctx.open_files.close_all();
        log.print("");
        ORVLoader* orv = ctx.loader();
        if (!orv) return;
        // The port is closed even when the reset fails.
        struct Closer {
            CommandContext& ctx;
            // Runs when the lambda is left, whether normally or by an exception from reset_chip.
            // An external loader's port stays open for its owner.
            ~Closer() {
                if (!ctx.external_orv) close_port(ctx.loader());
            }
        } closer{ctx};
        // No reset follows load-ram, as it would stop the program just loaded into RAM.
        if (ctx.invoked_subcommand == "load-ram")
            log.print("Exiting immediately.");
        else
            reset_chip(*orv, ctx.after);
    };
}

}  // namespace zelkor
