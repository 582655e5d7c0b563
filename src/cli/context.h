// The per-run state shared by the command group and the invoked command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/arg_types.h"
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
    // Stub plugins the command needs (only "nand" exists).
    std::optional<std::vector<std::string>> plugins;
    // The canonical (hyphenated) name of the command being run.
    std::string invoked_subcommand;
    // The names of the group's commands, hidden ones included.
    std::vector<std::string> commands_list;

    // The connected loader; replaced by the detected chip's and the stub's loader.
    std::unique_ptr<ORVLoader> orv;
    // A loader handed in by a library caller: used, reset at the end, never closed here.
    ORVLoader* external = nullptr;
    bool external_orv = false;

    // Files that argument conversion opened; closed by the teardown (and when the run ends).
    OpenFiles open_files;
    // --diff-with Intel HEX files that split into several pieces.
    DiffWithSplits diff_with_hex_splits;
    // Runs when the command's context closes (registered by prepare_orv_object).
    std::function<void()> teardown;

    // The loader in use, whoever owns it.
    ORVLoader* loader() { return orv ? orv.get() : external; }
};

}  // namespace zelkor
