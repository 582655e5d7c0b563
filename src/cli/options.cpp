/*
 * Prepares a raw argument list for the option parser and holds the rules for option names.
 * prepare_args renames deprecated options first, so that later lookups see the new names, then
 * rewrites the group's options up to the command name, resolves that name and rewrites the rest
 * with the command's own options. The rewriting attaches the values of an eat-all option to it one
 * by one, so the parser needs no rule for where they end. Warnings of one call pass through a
 * single filter that drops repeats.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

namespace zelkor {

namespace {

std::string underscored(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

// A lone "-" counts as a plain word, but a negative number such as "-1" looks like an option.
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

// The option an argument names: "--name=value" -> ("--name", "value"); "-pVALUE" -> ("-p", "VALUE").
struct OptionToken {
    // Keeps its dashes, as the names in OptionShape do.
    std::string name;
    // Empty text and no text differ: "--name=" has an empty value attached, "--name" has none, so
    // the next word is its value.
    std::optional<std::string> attached;
};

OptionToken split_option(const std::string& arg) {
    if (arg.rfind("--", 0) == 0) {
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return {arg, std::nullopt};
        return {arg.substr(0, eq), arg.substr(eq + 1)};
    }
    // A short name is one dash and one letter; whatever follows is the attached text, be it a
    // value or more clustered flags.
    if (arg.size() > 2) return {arg.substr(0, 2), arg.substr(2)};
    return {arg, std::nullopt};
}

// The result points into options and is valid only while that vector is unchanged; null means an
// unknown name.
const OptionShape* find_option(const std::vector<OptionShape>& options, const std::string& name) {
    for (const auto& option : options)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
    return nullptr;
}

// Whether the short options clustered after a flag ("-tvp" -> "vp") end in one that takes a value
// with nothing attached to it.
bool cluster_ends_in_value(const std::vector<OptionShape>& options, const std::string& rest) {
    // For "vp", v is a flag and p takes a value at the very end: true. For "vpX" the X is already
    // p's value: false. An unknown letter also gives false, so no further word is claimed.
    for (std::size_t k = 0; k < rest.size(); ++k) {
        const OptionShape* option = find_option(options, std::string{'-', rest[k]});
        if (!option) return false;
        if (option->kind != OptionShape::Kind::FLAG) return k + 1 == rest.size();
    }
    return false;
}

// The form one value of an eat-all option is handed on in: attached, so that it is never read
// as an option of its own.
std::string attached_form(const OptionShape& option, const std::string& value) {
    // Prefers the long form "--name=value"; an option with only short names gets "-nvalue". There
    // is at least one name, since the shape was found by one.
    for (const auto& name : option.names)
        if (name.rfind("--", 0) == 0) return name + "=" + value;
    return option.names.front() + value;
}

// Rewrites the options of one scope starting at args[i]; stops at the command name when
// commands is not empty. Returns the index where it stopped.
std::size_t rewrite_scope(const std::vector<std::string>& args, std::size_t i,
                          const std::vector<OptionShape>& options, const std::vector<std::string>& commands,
                          std::vector<std::string>& out, bool& ended) {
    // Accepts the underscored spelling too, so a deprecated command name also ends an eat-all
    // list. In a command's own scope the list is empty and nothing matches.
    const auto is_command = [&](const std::string& arg) {
        for (const auto& command : commands)
            if (arg == command || arg == underscored(command)) return true;
        return false;
    };
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // The index returned is that of "--" itself, so the caller copies it and everything
            // after it unchanged.
            ended = true;
            return i;
        }
        if (!looks_like_option(arg)) {
            if (!commands.empty()) return i;  // the command name
            out.push_back(arg);
            ++i;
            continue;
        }
        const OptionToken token = split_option(arg);
        const OptionShape* option = find_option(options, token.name);
        // An unknown option is passed on as typed, for the parser to judge.
        if (!option || option->kind == OptionShape::Kind::FLAG) {
            out.push_back(arg);
            ++i;
            // "-tp PORT": a cluster of short flags may end in an option whose value follows.
            if (option && token.attached && arg[1] != '-' && cluster_ends_in_value(options, *token.attached) &&
                i < args.size())
                out.push_back(args[i++]);
            continue;
        }
        if (option->kind == OptionShape::Kind::VALUE) {
            out.push_back(arg);
            ++i;
            // The next word is the value even if it starts with a dash or equals a command name,
            // so it can't end the scope by mistake.
            if (!token.attached && i < args.size()) out.push_back(args[i++]);
            continue;
        }
        // Eat-all: the first value as usual (whatever it looks like), then up to the next option
        // or command name.
        ++i;
        std::vector<std::string> values;
        if (token.attached) {
            values.push_back(*token.attached);
        } else if (i < args.size()) {
            values.push_back(args[i++]);
        }
        // Inside a command there are no command names to stop at, so plain words are taken up to
        // the next option or "--".
        while (i < args.size() && !looks_like_option(args[i]) && args[i] != "--" && !is_command(args[i]))
            values.push_back(args[i++]);
        if (values.empty()) out.push_back(arg);  // the parser reports the missing value
        // With "--name a b" the output is "--name=a" "--name=b", one complete option for each
        // value.
        for (const auto& value : values) out.push_back(attached_form(*option, value));
    }
    return i;
}

}  // namespace

WarningSink warn_once(WarningSink sink) {
    // Shared, because std::function may be copied: all copies must remember the same texts.
    auto seen = std::make_shared<std::set<std::string>>();
    return [sink = std::move(sink), seen](const std::string& text) {
        // The text is recorded first; an empty sink is allowed and simply drops it.
        if (seen->insert(text).second && sink) sink(text);
    };
}

std::vector<std::string> rewrite_deprecated_options(std::vector<std::string> args, const WarningSink& warn) {
    for (auto& arg : args) {
        const auto eq = arg.find('=');
        // Without '=' the position is npos and the whole word is the name. The view points into
        // arg, so it must not be used once arg is assigned below.
        const std::string_view name = std::string_view(arg).substr(0, eq);
        for (const auto& [old_name, new_name] : DEPRECATED_OPTIONS) {
            if (name != old_name) continue;
            if (warn) warn(fmt::format("Deprecated: Option '{}' is deprecated. Use '{}' instead.", old_name, new_name));
            // Only the name changes and an attached value is kept: "--old=5" becomes "--new=5".
            arg = std::string(new_name) + (eq == std::string::npos ? "" : arg.substr(eq));
            break;
        }
    }
    return args;
}

std::optional<std::string> resolve_command_name(std::string_view typed, std::span<const std::string> commands,
                                                const WarningSink& warn) {
    // All exact names are tried before any underscored one, so a correct name is never reported as
    // deprecated.
    for (const auto& command : commands)
        if (typed == command) return command;
    for (const auto& command : commands) {
        if (typed != underscored(command)) continue;
        if (warn) warn(fmt::format("Deprecated: Command '{}' is deprecated. Use '{}' instead.", typed, command));
        return command;
    }
    return std::nullopt;
}

PreparedArgs prepare_args(std::vector<std::string> args, const CommandLineShape& shape, const WarningSink& warn) {
    // One filter serves both the option pass and the command name.
    const WarningSink once = warn_once(warn);
    args = rewrite_deprecated_options(std::move(args), once);

    PreparedArgs prepared;
    auto& out = prepared.args;
    out.reserve(args.size());
    bool ended = false;
    std::size_t i = rewrite_scope(args, 0, shape.group_options, shape.commands, out, ended);
    // False when "--" came first or the words ran out; then no command is recorded.
    if (!ended && i < args.size()) {
        const std::string& typed = args[i];
        if (const auto command = resolve_command_name(typed, shape.commands, once)) {
            prepared.command = *command;
            out.push_back(*command);
        } else {
            out.push_back(typed);  // the parser reports the unknown command
        }
        ++i;
        // Static, so that the reference below has something lasting to bind to when the command
        // has no option table.
        static const std::vector<OptionShape> no_options;
        const auto found = shape.command_options.find(prepared.command);
        const auto& options = found == shape.command_options.end() ? no_options : found->second;
        i = rewrite_scope(args, i, options, {}, out, ended);
    }
    // Only a "--" leaves words over at this point; they are copied untouched, the "--" included.
    out.insert(out.end(), args.begin() + std::ptrdiff_t(i), args.end());
    return prepared;
}

std::string eat_all_placeholder(std::string_view type_placeholder, std::string_view option_name) {
    // A given placeholder is kept as it is; otherwise the option's name is used in capitals, so
    // "--port-filter" gives "[PORT_FILTER]".
    std::string name = type_placeholder.empty() ? internal_option_name(option_name) : std::string(type_placeholder);
    if (type_placeholder.empty())
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    name.insert(name.begin(), '[');
    name.push_back(']');
    return name;
}

// Strips all leading dashes and turns the inner ones into underscores: "--flash-size" becomes
// "flash_size".
std::string internal_option_name(std::string_view option) {
    while (!option.empty() && option.front() == '-') option.remove_prefix(1);
    return underscored(option);
}

// The way back for long options: "flash_size" becomes "--flash-size". The result has two dashes
// whatever the original had.
std::string option_display_name(std::string_view internal_name) {
    std::string out = "--" + std::string(internal_name);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

namespace {

std::string excluded_list(const std::vector<std::string>& exclusive_with) {
    std::string out;
    for (const auto& name : exclusive_with) {
        if (!out.empty()) out += ", ";
        out += option_display_name(name);
    }
    return out;
}

}  // namespace

std::string MutuallyExclusiveOption::help(std::string text) const {
    if (exclusive_with.empty()) return text;
    return text + " NOTE: This argument is mutually exclusive with arguments: " + excluded_list(exclusive_with) + ".";
}

// The callback is asked with internal names, the form name and exclusive_with are stored in.
// Nothing is checked unless this option itself was given.
void MutuallyExclusiveOption::check(const std::function<bool(const std::string&)>& given) const {
    if (!given(name)) return;
    // Also true for an empty list, so an option without exclusions passes. On a conflict the
    // message names the whole list, not just the option that clashed.
    if (std::none_of(exclusive_with.begin(), exclusive_with.end(), given)) return;
    throw UsageError(fmt::format("Illegal usage: {} is mutually exclusive with arguments: {}.",
                                 option_display_name(name), excluded_list(exclusive_with)));
}

}  // namespace zelkor
