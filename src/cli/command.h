// How a command is declared: its name, help line, panel, and a function that adds its arguments
// and options to the parser and returns the body that runs it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace zelkor {

inline constexpr const char* BASIC_PANEL = "Basic commands";
inline constexpr const char* ADVANCED_PANEL = "Advanced commands";
inline constexpr const char* OPTIONS_PANEL = "Options";
inline constexpr const char* FLASH_OPTIONS_PANEL = "Flash options";
// Options accepted but neither shown in help nor offered by completion. The parser would treat an
// empty group as hidden too, but then its errors would not name the option.
inline constexpr const char* HIDDEN_PANEL = "(hidden)";

// The commands of each top-level help panel, in the order help lists them.
extern const std::vector<std::string> BASIC_COMMANDS;
extern const std::vector<std::string> ADVANCED_COMMANDS;

// What the parser knows of options beyond CLI11's own model.
struct OptionExtras {
    // Short names longer than one letter ("-ff"), which CLI11 cannot hold: alias -> long name.
    std::map<std::string, std::string> short_aliases;
    // The same per option, for help.
    std::map<const CLI::Option*, std::string> alias_labels;
    // Options that take every following value.
    std::vector<std::string> eat_all;
};

// What a command's declaration works with.
class CommandBuilder {
  public:
    CommandBuilder(CLI::App& app, CommandContext& ctx, OptionExtras& extras)
        : app(app), ctx(ctx), extras(extras) {}

    CLI::App& app;
    CommandContext& ctx;
    OptionExtras& extras;

    // Gives an option a multi-letter short name such as "-ff".
    CLI::Option* alias(CLI::Option* option, const std::string& short_name);
    // Marks an option as taking every following value up to the next option.
    CLI::Option* eat_all(CLI::Option* option);
};

// The body of a command, run after the group callback.
using CommandBody = std::function<void(CommandContext&)>;

// One command as the group declares it.
struct CommandSpec {
    std::string name;
    std::string help;
    bool hidden = false;
    bool needs_chip = false;
    std::function<CommandBody(CommandBuilder&)> declare;
};

// The declared command of that name, or nullptr.
const CLI::App* find_command(const CLI::App& app, const std::string& name);

// The commands in declaration order.
const std::vector<CommandSpec>& command_specs();

// The command families (each in its own file), in declaration order within the family.
CommandSpec load_ram_command();
CommandSpec dump_mem_command();
CommandSpec read_mem_command();
CommandSpec write_mem_command();
CommandSpec run_command();
CommandSpec read_mac_command();
CommandSpec chip_id_command();
CommandSpec version_command();
CommandSpec write_flash_command();
CommandSpec read_flash_command();
CommandSpec verify_flash_command();
CommandSpec erase_flash_command();
CommandSpec erase_region_command();
CommandSpec flash_id_command();
CommandSpec read_flash_status_command();
CommandSpec write_flash_status_command();
CommandSpec read_flash_sfdp_command();
CommandSpec read_nand_spare_command();
CommandSpec write_nand_spare_command();
CommandSpec dump_bbm_command();
CommandSpec image_info_command();
CommandSpec elf2image_command();
CommandSpec merge_bin_command();
CommandSpec get_security_info_command();

// The failure of a chip command whose operation this build does not have yet.
[[noreturn]] void operation_not_built(const CommandContext& ctx);

}  // namespace zelkor

namespace zelkor {

// Runs a conversion of the command body, naming the parameter in a failure that names none.
template <typename Fn>
auto convert_param(const std::string& param, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const BadParameter& e) {
        if (!e.param_hint().empty()) throw;
        throw BadParameter(e.what(), param);
    }
}

// An integer in any base (positional when name has no dashes); stored as a number.
CLI::Option* add_int_arg(CommandBuilder& b, const std::string& name, int64_t& value,
                         const std::string& help);
// The same, limited to 0..0xFFFFFFFF (addresses, words, sizes on the chip).
CLI::Option* add_u32_arg(CommandBuilder& b, const std::string& name, int64_t& value,
                         const std::string& help);
// A decimal integer (no base prefixes, no octal reading of a leading zero), kept as text.
CLI::Option* add_decimal_arg(CommandBuilder& b, const std::string& name, std::string& value,
                             const std::string& help);
// The decimal text as an integer; the validator above has accepted it.
int64_t decimal_value(const std::string& text);
// The validator behind add_decimal_arg, for the group's own options.
CLI::Validator decimal_validator();
// The path of a file the command writes (OutputFileType: checked before connecting).
CLI::Option* add_output_arg(CommandBuilder& b, const std::string& name, std::string& value,
                            const std::string& help);
// A flag.
CLI::Option* add_flag(CommandBuilder& b, const std::string& names, bool& value,
                      const std::string& help);
// A choice among fixed texts.
CLI::Option* add_choice_arg(CommandBuilder& b, const std::string& names, std::string& value,
                            const std::vector<std::string>& choices, const std::string& help);

}  // namespace zelkor
