// The per-run state shared by the command group and the invoked command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelkor/loader.h"

namespace zelkor {

struct CommandContext {
    // Global settings.
    std::string chip = "auto";
    std::optional<std::string> port;
    uint32_t baud = 115200;
    std::vector<std::string> port_filter;
    std::string before = "default-reset";
    std::string after = "hard-reset";
    bool no_stub = false;
    std::optional<std::string> stub_version;
    bool trace = false;
    bool verbose = false;
    bool silent = false;
    std::optional<std::string> override_vddsdio;
    int connect_attempts = 7;
    std::optional<std::vector<std::string>> plugins;
    std::string invoked_subcommand;

    // The connected loader; replaced by the detected chip's and the stub's loader.
    std::unique_ptr<ORVLoader> orv;
    // A loader handed in by a library caller: used, reset at the end, never closed here.
    ORVLoader* external = nullptr;
    bool external_orv = false;

    // Files that argument conversion opened; closed by teardown.
    std::vector<std::FILE*> open_files;
    // Runs when the command's context closes (registered by prepare_orv_object).
    std::function<void()> teardown;

    // The loader in use, whoever owns it.
    ORVLoader* loader() { return orv ? orv.get() : external; }
};

}  // namespace zelkor
