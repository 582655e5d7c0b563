// Connecting the chip for a command, and the teardown after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "zelkor/loader.h"

namespace zelkor {

// Prints which configuration file was loaded (and notes about files passed over).
void announce_config_file();

// Connects the chip (or takes the loader handed in), reports it, starts the stub, changes the
// baud rate and registers the teardown.
void prepare_orv_object(CommandContext& ctx);

// The open-port retry loop for a fixed port and chip.
std::unique_ptr<ORVLoader> connect_loop(const std::string& port, uint32_t initial_baud,
                                        const std::string& chip, int max_retries,
                                        bool trace = false,
                                        const std::string& before = "default-reset");

// Tries the candidate ports from the last to the first; nullptr when none connected.
std::unique_ptr<ORVLoader> get_default_connected_device(
    const std::vector<std::string>& serial_list, const std::optional<std::string>& port,
    int connect_attempts, uint32_t initial_baud, const std::string& chip = "auto",
    bool trace = false, const std::string& before = "default-reset");

// Creates the ROM loader of the named chip (command-line name) on a port.
std::unique_ptr<ORVLoader> make_chip_loader(const std::string& chip, PortArg port, uint32_t baud,
                                            bool trace);

}  // namespace zelkor
