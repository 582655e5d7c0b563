// zelkor-sim: serves one virtual chip on a TCP port, as an RFC 2217 server, or on a
// pseudo-terminal. Its first line on standard output is the --port value to connect with.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "sim/chip_data.h"
#include "sim/clock.h"
#include "sim/options.h"
#include "sim/server.h"
#include "sim/virtual_chip.h"

namespace {

// Of a type that a signal handler may write while the main program reads it.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
    // Setting a flag is all that happens here, because few library calls are allowed inside a
    // signal handler.
    stop_requested = 1;
}

void print_help() {
    std::printf(
        "Usage: zelkor-sim CHIP [--listen socket://127.0.0.1:PORT | rfc2217://127.0.0.1:PORT | pty]"
        " [options]\n\n"
        "Serves a virtual chip. The first line printed is the --port value to connect with.\n"
        "PORT 0 picks a free port; the default is socket://127.0.0.1:0. Stop with SIGINT or "
        "SIGTERM.\n\n"
        "Chips:");
    for (const auto& chip : zelkor::sim::chip_models()) std::printf(" %s", chip.cli_name);
    std::printf("\n\nOptions (also sim:// query keys, sim://CHIP?key=value&...):\n");
    for (const auto& o : zelkor::sim::option_table()) {
        // An empty value text in the table marks a flag, which is printed without a placeholder.
        std::string flag =
            std::string("--") + o.name + (*o.value ? std::string(" ") + o.value : "");
        std::printf("  %-34s %s\n", flag.c_str(), o.help);
    }
}

// Accepts revision as a second name for rev, as apply_option does. Returns null for an unknown
// name.
const zelkor::sim::OptionInfo* find_option(const std::string& name) {
    for (const auto& o : zelkor::sim::option_table())
        if (name == o.name || (name == "revision" && std::string(o.name) == "rev")) return &o;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelkor::sim;
    SimOptions options;
    std::string listen = "socket://127.0.0.1:0";
    bool have_chip = false;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "-h" || arg == "--help") {
                print_help();
                return 0;
            }
            if (!arg.starts_with("--")) {
                if (have_chip) throw OptionError("Unexpected argument '" + arg + "'");
                apply_option(options, "chip", arg);
                have_chip = true;
                continue;
            }
            // Takes both --rev=1.0 and --rev 1.0. The split is at the first equals sign, so a
            // value may contain others.
            std::string name = arg.substr(2), value;
            bool has_value = false;
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                has_value = true;
            }
            const OptionInfo* info = name == "listen" ? nullptr : find_option(name);
            if (name != "listen" && !info) throw OptionError("Unknown option '--" + name + "'");
            bool is_flag = info && !*info->value;
            // A flag doesn't take the next argument. Its value stays empty, which parse_bool reads
            // as true; switching one off needs the form --secure-boot=0.
            if (!has_value && !is_flag) {
                if (i + 1 >= argc) throw OptionError("Option '--" + name + "' needs a value");
                value = argv[++i];
            }
            if (name == "listen")
                listen = value;
            else
                apply_option(options, name, value);
        }
        if (!have_chip) throw OptionError("Name the chip to serve, e.g. zelkor-sim orv20k1");
        // Checked after the loop, so options may come in any order, even before the chip.
        validate_options(options);
    } catch (const OptionError& e) {
        std::fprintf(stderr, "zelkor-sim: %s\n", e.what());
        return 2;
    }

    // An OptionError still exits with 2 here, as for bad arguments; other failures exit with 1.
    try {
        ListenSpec spec = parse_listen(listen);
        // The server is given the chip, so the chip is declared first and destroyed last.
        VirtualChip chip(options, make_real_clock());
        Server server(chip, spec);
        // The handlers are in place before the port is printed, so whoever waits for that line can
        // stop the program cleanly at once. Without SA_RESTART, a blocking wait is interrupted by
        // the signal and the flag can be seen.
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // Writing to a connection the host has closed then gives an error instead of ending the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("%s\n", server.port_name().c_str());
        // Output to a pipe is buffered, so without the flush a program waiting for the port would
        // see nothing. Other messages go to standard error to keep this output plain.
        std::fflush(stdout);
        std::fprintf(stderr, "zelkor-sim: %s on %s\n", chip.chip().name,
                     server.port_name().c_str());
        server.run(stop_requested);
    } catch (const OptionError& e) {
        std::fprintf(stderr, "zelkor-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelkor-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
