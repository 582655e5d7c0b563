#include "cli/run_flow.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "cli/entry.h"
#include "link/timeouts.h"
#include "util/helpers.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "zelkor/targets.h"

namespace zelkor {

void announce_config_file() { load_config_file(true); }

std::unique_ptr<ORVLoader> make_chip_loader(const std::string& chip, PortArg port, uint32_t baud,
                                            bool trace) {
    if (const ChipEntry* entry = find_chip(chip)) return entry->make(std::move(port), baud, trace);
    return std::make_unique<ORVLoader>(std::move(port), baud, trace);
}

namespace {

// Connects a loader that is already on its port.
void connect_chip(ORVLoader& orv, const std::string& before, int attempts) {
    orv.connect(before, attempts);
}

std::unique_ptr<ORVLoader> connect_chip_on_port(const std::string& chip, const std::string& port,
                                                uint32_t baud, bool trace,
                                                const std::string& before, int attempts) {
    auto orv = make_chip_loader(chip == "auto" ? "" : chip, port, baud, trace);
    connect_chip(*orv, before, attempts);
    return orv;
}

void print_report(ORVLoader& orv) {
    log.print(fmt::format("Connected to {} on {}:", orv.chip_name(), orv.serial_port()));
    if (orv.secure_download_mode) {
        log.print(fmt::format("{:<20}{} in Secure Download Mode", "Chip type:", orv.chip_name()));
    } else {
        log.print(fmt::format("{:<20}{}", "Chip type:", orv.chip_name()));
    }
    log.print("");
}

void reset_chip(ORVLoader&, const std::string&) {}

}  // namespace

std::unique_ptr<ORVLoader> connect_loop(const std::string& port, uint32_t initial_baud,
                                        const std::string& chip, int max_retries, bool trace,
                                        const std::string& before) {
    log.print(fmt::format("Serial port {}:", port));
    const bool unlimited = max_retries == 0;
    const int attempts = max_retries > 0 ? max_retries : 1;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<ORVLoader> orv;
        try {
            orv = make_chip_loader(chip, port, initial_baud, trace);
            if (attempt > 1) log.print("");
            connect_chip(*orv, before, DEFAULT_CONNECT_ATTEMPTS());
            return orv;
        } catch (const std::exception& e) {
            const bool known = dynamic_cast<const FatalError*>(&e) ||
                               dynamic_cast<const SerialError*>(&e) ||
                               dynamic_cast<const std::system_error*>(&e);
            if (!known) throw;
            if (orv) orv->port().close();
            if (!unlimited && attempt >= attempts) throw;
            if (attempt == 1) {
                log.print(e.what());
                log.print("Retrying failed connection", "", stdout, true);
            }
            if (attempt % 10 == 0) log.print(".", "", stdout, true);
            sleep_seconds(0.1);
        }
    }
}

std::unique_ptr<ORVLoader> get_default_connected_device(
    const std::vector<std::string>& serial_list, const std::optional<std::string>& port,
    int connect_attempts, uint32_t initial_baud, const std::string& chip, bool trace,
    const std::string& before) {
    for (auto it = serial_list.rbegin(); it != serial_list.rend(); ++it) {
        log.print(fmt::format("Serial port {}:", *it));
        try {
            return connect_chip_on_port(chip, *it, initial_baud, trace, before, connect_attempts);
        } catch (const std::exception& e) {
            const bool known = dynamic_cast<const FatalError*>(&e) ||
                               dynamic_cast<const SerialError*>(&e) ||
                               dynamic_cast<const std::system_error*>(&e);
            if (!known || port) throw;
            log.error(fmt::format("{} failed to connect: {}", *it, e.what()));
        }
    }
    return nullptr;
}

void prepare_orv_object(CommandContext& ctx) {
    if (ctx.plugins && ctx.no_stub)
        throw FatalError("Plugin commands require the stub flasher. Remove --no-stub to use plugins.");
    if (ctx.trace) {
        // Stages and in-place bars would hide the trace lines.
        if (auto* z = dynamic_cast<ZelkorLogger*>(&log.current())) z->disable_terminal_features();
    }
    log.stage();
    const uint32_t rom_baud = BASE_CHIP_DEF.ORV_ROM_BAUD;
    const uint32_t initial_baud =
        ctx.before == "no-reset-no-sync" ? ctx.baud : std::min(rom_baud, ctx.baud);

    std::vector<std::string> ports;
    if (ctx.port) ports.push_back(*ctx.port);

    int open_port_attempts = DEFAULT_OPEN_PORT_ATTEMPTS();
    if (const char* env = std::getenv("ZELKOR_OPEN_PORT_ATTEMPTS")) {
        try {
            std::size_t used = 0;
            open_port_attempts = std::stoi(env, &used);
            if (used != std::string(env).size()) throw std::invalid_argument(env);
        } catch (const std::exception&) {
            log.error("Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS.");
            throw ExitRequest(1, "Invalid value for ZELKOR_OPEN_PORT_ATTEMPTS.");
        }
    }
    ctx.external_orv = ctx.external != nullptr;
    if (open_port_attempts != 1) {
        if (!ctx.port || ctx.chip == "auto") {
            log.warning("The ZELKOR_OPEN_PORT_ATTEMPTS (open_port_attempts) option can only be used "
                        "with --port and --chip arguments.");
        } else if (!ctx.external) {
            ctx.orv = connect_loop(*ctx.port, initial_baud, ctx.chip, open_port_attempts, ctx.trace,
                                   ctx.before);
        }
    }
    if (!ctx.loader())
        ctx.orv = get_default_connected_device(ports, ctx.port, ctx.connect_attempts, initial_baud,
                                               ctx.chip, ctx.trace, ctx.before);
    if (!ctx.loader())
        throw FatalError(fmt::format(
            "Could not connect to an Quilvane device on any of the {} available serial ports.",
            ports.size()));
    log.stage(true);
    ORVLoader& orv = *ctx.loader();
    print_report(orv);
    if (orv.secure_download_mode) {
        const std::string& c = ctx.invoked_subcommand;
        if (c != "get-security-info" && c != "write-flash" && c != "erase-region")
            throw FatalError(fmt::format(
                "The '{}' command is not available in Secure Download Mode.", c));
    }
    log.print("");
    ctx.teardown = [&ctx]() {
        for (std::FILE* f : ctx.open_files) std::fclose(f);
        ctx.open_files.clear();
        log.print("");
        ORVLoader* orv = ctx.loader();
        if (!orv) return;
        if (ctx.invoked_subcommand == "load-ram") {
            log.print("Exiting immediately.");
        } else {
            reset_chip(*orv, ctx.after);
        }
        if (!ctx.external_orv) orv->port().close();
    };
}

}  // namespace zelkor
