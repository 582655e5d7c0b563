// Runs a program and captures its exit code, standard output and standard error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelkor::e2e {

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unset_env;
    std::optional<std::string> cwd;
    std::string input;                      // written to standard input
    double timeout_s = 60;                  // the child is killed after this
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Runs the built zelkor binary with a clean, predictable environment (no user config file).
RunResult zelkor(const std::vector<std::string>& args, RunOptions options = {});

}  // namespace zelkor::e2e
