// Restarting the chip after a command: hard (RTS), soft (through the loader) and watchdog.
#include <fmt/format.h>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {

void ORVLoader::hard_reset() {
    rts_hard_reset(false);
}

void ORVLoader::rts_hard_reset(bool uses_usb) {
    log.print("Hard resetting via RTS pin...");
    if (const auto& sequence = settings().custom_hard_reset_sequence) {
        CustomReset(*port_, *sequence)();
        return;
    }
    HardReset(*port_, uses_usb, uses_hardware_flow_control())();
}

void ORVLoader::soft_reset(bool stay_in_bootloader) {
    if (!IS_STUB) {
        // The ROM loader is the bootloader already; leaving it starts the program in flash.
        if (stay_in_bootloader) return;
        flash_begin(0, 0);
        flash_finish(false);
        return;
    }
    if (stay_in_bootloader) {
        // Rebooting brings the chip back to its ROM loader.
        flash_begin(0, 0);
        flash_finish(true);
        return;
    }
    if (chip_name() != "ORV10")
        throw FatalError("Soft resetting is currently only supported on ORV10");
    command(cmd::RUN_USER_CODE, {}, 0, false);
}

void ORVLoader::watchdog_reset() {
    log.note(fmt::format(
        "Watchdog hard reset is not supported on {}, attempting classic hard reset instead.",
        chip_name()));
    // The base loader's own reset: a model whose hard_reset asks for a watchdog reset must not
    // be called back from here.
    ORVLoader::rts_hard_reset(false);
}

}  // namespace zelkor
