/*
 * Works out what a shell should offer for the word being typed and prints the script that connects
 * the shell to it. The script calls the program back with the words up to the cursor;
 * run_completion_request unpacks them, complete_words picks the suggestions from a
 * CompletionModel, and format_completions turns them into lines. The state lives in the model and
 * the arguments, so each request stands alone. Failures while listing values end as an empty list,
 * because the shell is waiting in the middle of a line the user is editing.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/arg_types.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal, and
// an empty prefix matches everything.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::vector<CompletionItem> matching(std::span<const std::string> names, std::string_view incomplete) {
    std::vector<CompletionItem> items;
    for (const auto& name : names)
        if (starts_with(name, incomplete)) items.push_back({name, {}});
    return items;
}

std::vector<CompletionItem> complete_value(const CompletionModel& model, const std::string& option,
                                           std::string_view incomplete) {
    const auto completer = model.value_completers.find(option);
    // An option may take a value and still have no completer; the empty result then leaves the
    // shell to offer file names.
    if (completer == model.value_completers.end()) return {};
    try {
        return completer->second(incomplete);
    } catch (const std::exception&) {
        return {};  // a port list that cannot be read offers nothing rather than an error mid-typing
    }
}

}  // namespace

std::vector<CompletionItem> complete_serial_port(std::string_view incomplete, Platform platform,
                                                 PortEnumerator& enumerator) {
    auto ports = _get_port_list({}, platform, enumerator);
    std::vector<CompletionItem> items;
    // Walks the list backwards because the likeliest port is at its end, while suggestions go out
    // likeliest first.
    for (auto port = ports.rbegin(); port != ports.rend(); ++port) {
        if (!starts_with_nocase(port->device, incomplete)) continue;
        std::string help;
        // Ports without a vendor ID get no help text. The product ID is tested separately, as it
        // may be absent even when the vendor ID is there.
        if (port->vid)
            help = fmt::format("Description: {}, VID: {}, PID: {}", port->description, *port->vid,
                               port->pid ? std::to_string(*port->pid) : std::string("none"));
        items.push_back({port->device, std::move(help)});
    }
    return items;
}

std::vector<CompletionItem> complete_baud_rate(std::string_view) {
    std::vector<CompletionItem> items;
    for (uint32_t rate : BaudRateType::COMMON_RATES) items.push_back({std::to_string(rate), {}});
    return items;
}

std::vector<CompletionItem> complete_choices(std::span<const std::string> choices, std::string_view incomplete) {
    return matching(choices, incomplete);
}

std::vector<CompletionItem> complete_words(const CompletionModel& model, std::span<const std::string> words,
                                           std::string_view incomplete) {
    std::vector<std::string> typed(words.begin(), words.end());
    std::string current(incomplete);
    // bash splits "--port=/dev/tt" into "--port", "=", "/dev/tt".
    // The shell replaces the word "=" itself, so its suggestions keep it in front.
    if (current == "=" && !typed.empty() && model.value_options.count(typed.back())) {
        // With "--port" typed and "=" as the current word, a port /dev/ttyUSB0 is offered as
        // "=/dev/ttyUSB0".
        auto items = complete_value(model, typed.back(), "");
        for (auto& item : items) item.value = "=" + item.value;
        return items;
    }
    // The next stage of the same split: the words are "--port", "=" and the current one is
    // "/dev/tt". Only the part after "=" is replaced, so the values go back bare.
    if (typed.size() >= 2 && typed.back() == "=" && model.value_options.count(typed[typed.size() - 2]))
        return complete_value(model, typed[typed.size() - 2], current);
    // "--port=/dev/tt" as one word (zsh).
    if (starts_with(current, "--")) {
        const auto eq = current.find('=');
        if (eq != std::string::npos) {
            const std::string option = current.substr(0, eq);
            auto items = complete_value(model, option, std::string_view(current).substr(eq + 1));
            // Here the whole word is replaced, so the option is put back in front:
            // "--port=/dev/tt" yields "--port=/dev/ttyUSB0".
            for (auto& item : items) item.value = option + "=" + item.value;
            return items;
        }
    }

    // Find the command among the words, skipping the values of the group's options.
    std::string command;
    bool expecting_value = false;
    for (const auto& word : typed) {
        // This test comes before the others so that a value is skipped even when it looks like an
        // option or a command.
        if (expecting_value) {
            expecting_value = false;
            continue;
        }
        if (word == "=") continue;
        if (starts_with(word, "-")) {
            // A word with "=" already holds its value, so only a bare option claims the next word.
            // In "--port run read-mem", run is the port and read-mem the command.
            expecting_value = word.find('=') == std::string::npos && model.value_options.count(word) > 0;
            continue;
        }
        // The first match wins; later words that equal a command name are taken as that command's
        // arguments.
        if (command.empty() && std::find(model.commands.begin(), model.commands.end(), word) != model.commands.end()) {
            command = word;
            continue;
        }
    }
    // Still set after the loop means the last word is an option waiting for its value, so
    // typed.back() exists and names it. Testing this before the dash below lets a value that
    // begins with "-" be completed as a value.
    if (expecting_value) return complete_value(model, typed.back(), current);

    if (starts_with(current, "-")) {
        // Before a command the group's options apply; after it, only that command's own.
        if (command.empty()) return matching(model.group_options, current);
        const auto options = model.command_options.find(command);
        if (options == model.command_options.end()) return {};
        return matching(options->second, current);
    }
    if (command.empty()) return matching(model.commands, current);
    // A positional argument of a command gets no suggestions, which leaves file names to the
    // shell.
    return {};
}

std::string format_completions(std::string_view shell, std::span<const CompletionItem> items) {
    std::string out;
    for (const auto& item : items) {
        // A suggestion is one line; a name holding a line break is not offered.
        if (item.value.find('\n') != std::string::npos) continue;
        if (shell == "zsh") {
            std::string value;
            for (char c : item.value) {
                // zsh's _describe splits each line at the first unescaped colon, so colons and
                // backslashes in the value are escaped: value "a:b" with help "x" becomes
                // "a\:b:x".
                if (c == ':' || c == '\\') value.push_back('\\');
                value.push_back(c);
            }
            std::string help = item.help;
            // A line break in the help would otherwise be read as the start of another suggestion.
            std::replace(help.begin(), help.end(), '\n', ' ');
            out += help.empty() ? value : value + ":" + help;
        } else {
            out += item.value;
        }
        out += '\n';
    }
    return out;
}

std::string completion_script(std::string_view shell, std::string_view program) {
    const std::string name(program);
    // In the format strings {0} is the program, {1} the callback command, and doubled braces come
    // out single. The bash slice starts at index 1 and takes COMP_CWORD words, which drops the
    // program name and ends with the word under the cursor. "-o default" brings in file names when
    // nothing is returned.
    if (shell == "bash")
        return fmt::format(
            "# bash completion for {0}. Load it with:  source <({0} completion bash)\n"
            "_{0}_complete() {{\n"
            "    local IFS=$'\\n'\n"
            "    mapfile -t COMPREPLY < <(\"${{COMP_WORDS[0]}}\" {1} bash -- \"${{COMP_WORDS[@]:1:COMP_CWORD}}\" "
            "2>/dev/null)\n"
            "    return 0\n"
            "}}\n"
            "complete -o default -F _{0}_complete {0}\n",
            name, COMPLETE_COMMAND);
    // zsh counts words from 1, so words[2,CURRENT] is the same range. Empty output can still split
    // into one empty item, hence the extra test of items[1] before falling back to _files.
    if (shell == "zsh")
        return fmt::format(
            "#compdef {0}\n"
            "# zsh completion for {0}. Load it with:  source <({0} completion zsh)  (after compinit)\n"
            "_{0}() {{\n"
            "    local -a items\n"
            "    items=(\"${{(@f)$(\"${{words[1]}}\" {1} zsh -- \"${{(@)words[2,CURRENT]}}\" 2>/dev/null)}}\")\n"
            "    if (( ${{#items}} )) && [[ -n \"${{items[1]}}\" ]]; then\n"
            "        _describe -t values '{0}' items\n"
            "    else\n"
            "        _files\n"
            "    fi\n"
            "}}\n"
            "compdef _{0} {0}\n",
            name, COMPLETE_COMMAND);
    throw UsageError(fmt::format("Unknown shell '{}'. Supported shells are bash and zsh.", shell));
}

std::string run_completion_request(const CompletionModel& model, std::span<const std::string> args) {
    // Three arguments are the minimum: the shell, "--" and the current word, which may be empty
    // but must be present.
    if (args.size() < 3 || args[1] != "--") return {};
    const std::string& shell = args[0];
    if (shell != "bash" && shell != "zsh") return {};
    // Leaves out the two leading arguments and the current word. For "bash -- --port /dev/tt" the
    // size is 4, so words holds just "--port" and args.back() is "/dev/tt".
    const auto words = args.subspan(2, args.size() - 3);
    return format_completions(shell, complete_words(model, words, args.back()));
}

}  // namespace zelkor
