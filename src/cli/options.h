// Option behaviour the parser cannot express by itself: old spellings of options, commands and
// reset modes (accepted with a "Deprecated: ..." warning), options that take every following value
// (OptionEatAll), and options that may not be combined (MutuallyExclusiveOption).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/arg_types.h"

namespace zelkor {

// Option names of the previous major version and their replacements.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> DEPRECATED_OPTIONS = {{
    {"--flash_size", "--flash-size"},
    {"--flash_freq", "--flash-freq"},
    {"--flash_mode", "--flash-mode"},
    {"--use_segments", "--use-segments"},
    {"--ignore_flash_encryption_efuse_setting", "--ignore-flash-enc-efuse"},
    {"--fill-flash-size", "--pad-to-size"},
    {"--no-diff-verify", "--trust-flash-content"},
}};

// A sink that passes each distinct text on once (a run that repeats an old spelling is warned once).
WarningSink warn_once(WarningSink sink);

// Replaces old option names in every argument, before and after the command name: an argument is
// split at its first '=', and the part before it is replaced when it is a whole old name.
std::vector<std::string> rewrite_deprecated_options(std::vector<std::string> args, const WarningSink& warn);

// The command a typed name stands for: the name itself, or the command whose name with '_' for
// every '-' equals it (with a deprecation warning). Nothing when no command matches.
std::optional<std::string> resolve_command_name(std::string_view typed, std::span<const std::string> commands,
                                                const WarningSink& warn);

// How one option reads its values, for the argument pre-pass.
struct OptionShape {
    enum class Kind { FLAG, VALUE, EAT_ALL };
    std::vector<std::string> names;  // "--port", "-p"
    Kind kind = Kind::FLAG;
};

// The options of the group and of each command, as far as the pre-pass needs them: value-taking
// options (so that their values are not mistaken for the command name) and eat-all options.
struct CommandLineShape {
    std::vector<OptionShape> group_options;
    std::vector<std::string> commands;
    std::map<std::string, std::vector<OptionShape>> command_options;
};

struct PreparedArgs {
    std::vector<std::string> args;
    // The canonical (hyphenated) name of the command, or empty when none was found.
    std::string command;
};

// The pre-pass before parsing:
// 1. old option names are replaced (rewrite_deprecated_options);
// 2. the command name (the first argument of the group that is neither an option nor an option's
//    value) is resolved, an underscored name being replaced by the command's own;
// 3. every eat-all option is rewritten as one "--name=value" argument per value: it takes its first
//    value as usual, then the following arguments up to one that begins with '-' or, for options of
//    the group, is a command name. "--" ends the pre-pass; the rest passes unchanged.
// Each distinct deprecation warning goes to warn once.
PreparedArgs prepare_args(std::vector<std::string> args, const CommandLineShape& shape,
                          const WarningSink& warn = log_warning_sink());

// The help placeholder of an eat-all option: "[{type placeholder}]", else "[{NAME}]" from the
// option's internal name.
std::string eat_all_placeholder(std::string_view type_placeholder, std::string_view option_name);

// "--skip-flashed" -> "skip_flashed".
std::string internal_option_name(std::string_view option);
// "skip_flashed" -> "--skip-flashed".
std::string option_display_name(std::string_view internal_name);

// An option that may not be given together with the options named in exclusive_with (internal names).
struct MutuallyExclusiveOption {
    std::string name;  // internal name: "no_compress"
    std::vector<std::string> exclusive_with;

    // The help text with " NOTE: This argument is mutually exclusive with arguments: ..." appended.
    std::string help(std::string text) const;
    // After parsing: when this option and any excluded option were given, UsageError
    // "Illegal usage: {option} is mutually exclusive with arguments: {all excluded options}."
    void check(const std::function<bool(const std::string& internal_name)>& given) const;
};

}  // namespace zelkor
