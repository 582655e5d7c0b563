// The small commands: version (and, as they arrive, the memory and device commands).
#include <CLI/CLI.hpp>

#include "cli/app.h"
#include "cli/entry.h"
#include "zelkor/logger.h"

namespace zelkor {

CommandSpec get_security_info_command();

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = {
        {"version", "Print zelkor version.", "Basic commands", false,
         [](CLI::App&, CommandContext&) {
             return [](CommandContext&) { log.print(VERSION); };
         }},
        get_security_info_command(),
    };
    return specs;
}

}  // namespace zelkor
