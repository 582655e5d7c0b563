// The operations a library caller can invoke. Each takes the connected loader as its first
// argument (except the offline ones and version) and reports through `zelkor::log`.
//
// Typical use:
//     auto orv = zelkor::get_default_connected_device(zelkor::get_port_list(), std::nullopt, 7,
//     115200); zelkor::read_mac(*orv); zelkor::main({"read-mem", "0x3ff00000"}, orv.get());  // the
//     port stays open
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zelkor/image_source.h"
#include "zelkor/loader.h"

namespace zelkor {

// --- memory and device operations ---

// Loads a firmware image of the loader's chip into RAM and starts it at its entry address.
void load_ram(ORVLoader& orv, const ImageSource& input);
// Prints "{address} = {value}" for one 32-bit word.
void read_mem(ORVLoader& orv, uint32_t address);
// Writes the bits of mask and prints what was written.
void write_mem(ORVLoader& orv, uint32_t address, uint32_t value, uint32_t mask = 0xFFFFFFFF);
// Reads the whole words within size from address: into the file output (returning nothing), or
// returned as bytes when no output is given.
std::optional<Bytes> dump_mem(ORVLoader& orv, uint32_t address, uint32_t size,
                              const std::optional<std::string>& output = std::nullopt);
// Leaves the loader for the program in flash.
void run(ORVLoader& orv);
// Prints the MAC address lines.
void read_mac(ORVLoader& orv);
// Prints the chip ID, or the MAC address on chips that have no chip ID.
void chip_id(ORVLoader& orv);
// Prints the program's version.
void version();
// The end-of-command reset: "hard-reset", "soft-reset", "no-reset", "no-reset-stub" or
// "watchdog-reset".
void reset_chip(ORVLoader& orv, const std::string& reset_mode = "hard-reset");

}  // namespace zelkor
