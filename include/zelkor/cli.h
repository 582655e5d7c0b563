// The command line as a library entry, and the connection helpers a library caller uses to
// connect a chip itself before handing it to a command.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelkor/loader.h"
#include "zelkor/port_discovery.h"

namespace zelkor {

// Runs one command line, as the program does (argument files expanded, parsed, the command run).
// With orv given, the run uses that connected loader, resets the chip per --after at the end and
// leaves its port open. An empty argv means the process's own arguments. Failures propagate:
// FatalError and its kinds, SerialError, and ExitRequest for usage errors (already reported).
void main(std::vector<std::string> argv = {}, ORVLoader* orv = nullptr);

// The open-port retry loop for a fixed port and chip (never "auto"): max_retries > 0 attempts,
// 0 without limit, < 0 a single one.
std::unique_ptr<ORVLoader> connect_loop(const std::string& port, uint32_t initial_baud,
                                        const std::string& chip, int max_retries,
                                        bool trace = false,
                                        const std::string& before = "default-reset");

// Tries the candidate ports from the last to the first (the likeliest chip port first) and
// returns the first connected loader, or nullptr when none connected. With port given, its
// failure is raised at once.
std::unique_ptr<ORVLoader> get_default_connected_device(
    const std::vector<std::string>& serial_list, const std::optional<std::string>& port,
    int connect_attempts, uint32_t initial_baud, const std::string& chip = "auto",
    bool trace = false, const std::string& before = "default-reset");

}  // namespace zelkor
