// The get-security-info command.
#include <CLI/CLI.hpp>

#include "cli/app.h"
#include "cli/run_flow.h"
#include "zelkor/connect.h"

namespace zelkor {

// Allowed in Secure Download Mode; needs no flash.
CommandSpec get_security_info_command() {
    return {"get-security-info", "Print security information report.", "Advanced commands", true,
            [](CLI::App&, CommandContext&) {
                return [](CommandContext& ctx) {
                    prepare_orv_object(ctx);
                    get_security_info(*ctx.loader());
                };
            }};
}

}  // namespace zelkor
