// Program entry: _main (the process) and main (the library).
#pragma once

#include <string>
#include <vector>

#include "util/urls.h"
#include "zelkor/cli.h"
#include "zelkor/version.h"

namespace zelkor {

class ORVLoader;

// Replaces every "@file" argument by the words of that file (one level deep).
std::vector<std::string> expand_file_arguments(const std::vector<std::string>& argv);

// Splits a line into words by shell-like rules (quotes group, backslash escapes).
std::vector<std::string> split_shell_words(const std::string& line);


// The process entry: runs main and maps failures to messages and exit codes.
int _main(int argc, char** argv);

}  // namespace zelkor
