// The sim:// port: sim://CHIP[?key=value&...] opens a virtual chip inside the process, so that
// every command can be tried without hardware. The keys are the zelkor-sim options.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "zelkor/serial_port.h"

namespace zelkor {

// Registers the "sim" scheme with serial_for_url.
void register_sim_port_scheme();

// A sim:// port reports the USB IDs of its `usb`, `vid` and `pid` options as its own_usb_ids().

// A chip keeps its state (flash, running stub) while the process runs, so that closing and
// reopening the same URL finds the chip as it was left, like a board on a cable. This forgets
// every chip (tests use it between cases).
void forget_sim_chips();

}  // namespace zelkor
