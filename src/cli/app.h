// The command group: global options, commands, help panels, the group callback and the run of
// one command with its teardown.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/context.h"

namespace CLI {
class App;
}

namespace zelkor {

// The help width: COLUMNS or the terminal's width, at most 120 columns.
int help_width();

// The top-level group for one run.
class Group {
  public:
    Group();
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Parses argv and runs the command, using orv when a library caller hands one in. Usage
    // errors are reported and raised as ExitRequest(2); other failures propagate.
    void operator()(const std::vector<std::string>& argv, ORVLoader* orv = nullptr);

    // The group's help, or a command's.
    std::string help(int width) const;
    std::string command_help(const std::string& command, int width) const;
    CommandContext& context() { return ctx_; }

  private:
    void group_callback(const std::string& command);
    std::vector<std::string> prepare(const std::vector<std::string>& argv, std::string& command);
    [[noreturn]] void usage_error(const std::string& command, const std::string& message);
    void run_command(const std::string& command);
    void end_of_run(bool failed);

    std::unique_ptr<CLI::App> app_;
    CommandContext ctx_;
    OptionExtras group_extras_;
    std::map<std::string, OptionExtras> command_extras_;
    std::map<std::string, CommandBody> bodies_;
};

}  // namespace zelkor
