// Help text in titled panels.
#pragma once

#include <string>

#include "cli/command.h"

namespace CLI {
class App;
}

namespace zelkor {

// The group's help: usage, description, the option panel, then the two command panels.
std::string render_group_help(const CLI::App& app, const OptionExtras& extras, int width);
// A command's help: usage, description, arguments, then its option panels.
std::string render_command_help(const CLI::App& command, const OptionExtras& extras, int width);
// "Usage: zelkor {command} [OPTIONS] ARG..."
std::string usage_line(const CLI::App& command);

}  // namespace zelkor
