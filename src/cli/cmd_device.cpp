// The small commands: version (and, as they arrive, the memory and device commands).
#include <CLI/CLI.hpp>

#include "cli/app.h"
#include "cli/entry.h"
#include "zelkor/logger.h"

namespace zelkor {

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = {
        {"version", "Print zelkor version.", "Basic commands", false,
         [](CLI::App&, CommandContext&) {
             return [](CommandContext&) { log.print(VERSION); };
         }},
    };
    return specs;
}

}  // namespace zelkor
