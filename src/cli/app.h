// The command group: global options, commands, help panels and the group callback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/context.h"

namespace CLI {
class App;
}

namespace zelkor {

// One command as the group declares it.
struct CommandSpec {
    std::string name;
    std::string help;
    std::string panel;  // "Basic commands", "Advanced commands" or "" for hidden
    bool needs_chip = false;
    // Adds the command's arguments and options; values land in the returned runner's captures.
    std::function<std::function<void(CommandContext&)>(CLI::App& sub, CommandContext& ctx)> declare;
};

// The commands in declaration order.
const std::vector<CommandSpec>& command_specs();

// The top-level group for one run.
class Group {
public:
    Group();
    ~Group();
    // Parses argv and runs the command, using orv when a library caller hands one in.
    void operator()(const std::vector<std::string>& argv, ORVLoader* orv = nullptr);
    std::string help() const;
    CommandContext& context() { return ctx_; }

private:
    void group_callback(const std::string& command);

    std::unique_ptr<CLI::App> app_;
    CommandContext ctx_;
    std::vector<std::pair<std::string, std::function<void(CommandContext&)>>> runners_;
};

}  // namespace zelkor
