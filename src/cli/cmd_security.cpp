// get-security-info: the chip's security report.
#include "cli/command.h"
#include "cli/run_flow.h"
#include "zelkor/connect.h"

namespace zelkor {

CommandSpec get_security_info_command() {
    return {"get-security-info", "Print security information report.", false, true,
            [](CommandBuilder&) -> CommandBody {
                return [](CommandContext& ctx) {
                    // This comes first because the next line dereferences ctx.loader(), which must
                    // point to a loader by then.
                    prepare_orv_object(ctx);
                    get_security_info(*ctx.loader());
                };
            }};
}

}  // namespace zelkor
