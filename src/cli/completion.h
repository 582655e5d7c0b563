// Shell completion for bash and zsh.
//
// `zelkor completion bash` (or `zsh`) prints a script that registers a completion function; the
// function runs `zelkor __complete {shell} -- WORD... CURRENT` with the words typed so far (the
// last one is the word being completed, possibly empty) and reads one suggestion per line back.
// Nothing typed is evaluated by the shell: words travel as arguments, suggestions as lines.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/port_discovery.h"

namespace zelkor {

// The hidden command the scripts call back.
inline constexpr std::string_view COMPLETE_COMMAND = "__complete";

struct CompletionItem {
    std::string value;
    std::string help;  // empty when there is none
};

using ValueCompleter = std::function<std::vector<CompletionItem>(std::string_view incomplete)>;

// The host's ports, likeliest first, whose device name starts with the typed text (case ignored);
// USB ports carry "Description: {description}, VID: {vid}, PID: {pid}" (decimal IDs).
std::vector<CompletionItem> complete_serial_port(std::string_view incomplete, Platform platform = host_platform(),
                                                 PortEnumerator& enumerator = port_enumerator());

// The six common baud rates, whatever has been typed.
std::vector<CompletionItem> complete_baud_rate(std::string_view incomplete);

// The choices that start with the typed text (for --chip, --before, --after, ...).
std::vector<CompletionItem> complete_choices(std::span<const std::string> choices, std::string_view incomplete);

// The command line as completion sees it.
struct CompletionModel {
    std::vector<std::string> group_options;  // every option name of the group: "--port", "-p", ...
    std::vector<std::string> commands;       // the commands shown in help
    std::map<std::string, std::vector<std::string>> command_options;
    std::set<std::string> value_options;  // options (group or command) whose next word is a value
    std::map<std::string, ValueCompleter> value_completers;  // by option name ("--port" and "-p")
};

// Suggestions for the word being completed, given the words before it (without the program name).
// An empty result lets the shell fall back to file names.
std::vector<CompletionItem> complete_words(const CompletionModel& model, std::span<const std::string> words,
                                           std::string_view incomplete);

// The lines a shell's completion function reads: values for bash, "value:help" for zsh.
std::string format_completions(std::string_view shell, std::span<const CompletionItem> items);

// The script of `zelkor completion {shell}`; an unknown shell fails with UsageError.
std::string completion_script(std::string_view shell, std::string_view program = "zelkor");

// Runs `__complete {shell} -- WORD... CURRENT` (args after the command name); returns the output.
// Malformed requests give no suggestions.
std::string run_completion_request(const CompletionModel& model, std::span<const std::string> args);

}  // namespace zelkor
