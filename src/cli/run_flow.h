// Connecting the chip for a command, and the teardown after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "zelkor/cli.h"
#include "zelkor/loader.h"

namespace zelkor {

// Makes the ports that live inside the library (sim://) known to serial_for_url; once per process.
void register_builtin_port_schemes();

// Prints which configuration file was loaded (and notes about files passed over).
void announce_config_file();

// Connects the chip (or takes the loader handed in), reports it, starts the stub, changes the
// baud rate and registers the teardown.
void prepare_orv_object(CommandContext& ctx);

// Creates the ROM loader of the named chip (command-line name) on a port.
std::unique_ptr<ORVLoader> make_chip_loader(const std::string& chip, PortArg port, uint32_t baud,
                                            bool trace);

}  // namespace zelkor
