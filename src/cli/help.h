// Help text in titled panels.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zelkor {

// The help width: the terminal's (or COLUMNS), at most 120 columns.
int help_width();

// The group's help: usage, description, options, then the command panels.
std::string render_group_help(const CLI::App& app, int width);
// A command's help: usage, description, arguments, then its option panels.
std::string render_command_help(const CLI::App& command, int width);

}  // namespace zelkor
