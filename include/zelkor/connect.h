// Connecting and identifying: chip detection and the security report.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zelkor/loader.h"

namespace zelkor {

// Connects with a model-neutral loader on `port`, asks the chip who it is, and returns the
// matching model's loader (its stub loader when a stub is already running) on the same open
// port. Failures close the port.
std::unique_ptr<ORVLoader> detect_chip(const std::string& port = "/dev/ttyUSB0",
                                       uint32_t baud = 115200,
                                       const std::string& connect_mode = "default-reset",
                                       bool trace_enabled = false, int connect_attempts = 7);

// The same on a port object that is already open (the loader takes it over).
std::unique_ptr<ORVLoader> detect_chip(std::shared_ptr<SerialPort> port, uint32_t baud = 115200,
                                       const std::string& connect_mode = "default-reset",
                                       bool trace_enabled = false, int connect_attempts = 7);

// Builds a model's stub loader from its connected ROM loader, taking over its port, cache and
// flags. Detection uses it when it finds a stub already running.
using StubLoaderFactory = std::function<std::unique_ptr<ORVLoader>(std::unique_ptr<ORVLoader> rom)>;
// Installed by the stub flasher code; without one, detection keeps the ROM loader and marks it
// sync_stub_detected.
void set_stub_loader_factory(StubLoaderFactory factory);

// Prints the chip's security information report.
void get_security_info(ORVLoader& orv);

}  // namespace zelkor
