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

// The USB vendor and product IDs a sim:// port reports (its `usb`, `vid` and `pid` options), or
// nothing for a port of another kind.
std::optional<std::pair<uint16_t, uint16_t>> sim_port_usb_ids(const SerialPort& port);

// A chip keeps its state (flash, running stub) while the process runs, so that closing and
// reopening the same URL finds the chip as it was left, like a board on a cable. This forgets
// every chip (tests use it between cases).
void forget_sim_chips();

}  // namespace zelkor
