/*
 * Supplies the table of commands and the helpers their declarations use to add arguments to a
 * CLI11 parser. Each entry of the table carries a declare function; it receives a CommandBuilder,
 * calls the add functions to bind options to variables, and returns the body to run later. Those
 * variables must outlive the parse, since CLI11 holds references to them. Validators attached here
 * reject or rewrite the text before it is stored, while facts CLI11 cannot hold go into the
 * builder's OptionExtras.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/cli11_types.h"
#include "zelkor/errors.h"

namespace zelkor {

// The extern declarations in command.h give these two vectors external linkage; a const at
// namespace scope would otherwise be private to this source file.
const std::vector<std::string> BASIC_COMMANDS = {
    "write-flash", "read-flash", "erase-flash", "erase-region", "read-mac",
    "flash-id",    "elf2image",  "image-info",  "merge-bin",    "version",
};
// The NAND commands are in neither list, so a new command has to be added here or above, as well
// as to command_specs(), to be listed in a panel.
const std::vector<std::string> ADVANCED_COMMANDS = {
    "verify-flash",
    "load-ram",
    "dump-mem",
    "read-mem",
    "write-mem",
    "read-flash-status",
    "write-flash-status",
    "read-flash-sfdp",
    "get-security-info",
    "chip-id",
    "run",
};

const CLI::App* find_command(const CLI::App& app, const std::string& name) {
    // The filter that accepts everything is needed: without a filter, CLI11 returns only the
    // subcommands that were parsed on this command line, not those declared.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

CLI::Option* CommandBuilder::alias(CLI::Option* option, const std::string& short_name) {
    // The option must have a long name, since front() is taken from that list. CLI11 stores names
    // without dashes, so they are put back here, while short_name is used as given and must bring
    // its own dash.
    extras.short_aliases[short_name] = "--" + option->get_lnames().front();
    extras.alias_labels[option] = short_name;
    return option;
}

CLI::Option* CommandBuilder::eat_all(CLI::Option* option) {
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Long and short names are both recorded, with their dashes, so that either spelling can be
    // matched against a raw command-line word. A purely positional option adds nothing.
    for (const auto& name : option->get_lnames()) extras.eat_all.push_back("--" + name);
    for (const auto& name : option->get_snames()) extras.eat_all.push_back("-" + name);
    return option;
}

CLI::Option* add_int_arg(CommandBuilder& b, const std::string& name, int64_t& value,
                         const std::string& help) {
    return b.app.add_option(name, value, help)
        ->transform(as_validator(AnyIntType{}, ""))
        ->type_name("INTEGER")
        ->type_name("INTEGER");
}

CLI::Option* add_u32_arg(CommandBuilder& b, const std::string& name, int64_t& value,
                         const std::string& help) {
    CLI::Validator range(
        [](std::string& text) -> std::string {
            // stoll reads base 10, so this relies on the transform from add_int_arg having run
            // first; CLI11 puts transforms ahead of checks. 4294967295 passes, while 4294967296
            // and -1 are refused.
            const int64_t v = std::stoll(text);
            if (v < 0 || v > 0xFFFFFFFFLL)
                return fmt::format("{} is outside the 32-bit range 0x0-0xffffffff.", text);
            return {};
        },
        "");
    return add_int_arg(b, name, value, help)->check(range);
}

CLI::Validator decimal_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::size_t start = text.find_first_not_of(" \t");
            std::size_t end = text.find_last_not_of(" \t");
            if (start == std::string::npos) return "'" + text + "' is not a valid integer.";
            std::string digits = text.substr(start, end - start + 1);
            std::size_t first = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
            // A lone sign has no digits and is refused. The limit of 18 digits, leading zeros
            // included, keeps stoll below from overflowing, as the largest int64_t has 19.
            if (first == digits.size() || digits.size() - first > 18 ||
                digits.find_first_not_of("0123456789", first) != std::string::npos)
                return "'" + text + "' is not a valid integer.";
            // Rewrites the text in its plain form, so " +007 " becomes "7". The rewrite survives
            // only because the validator is attached with transform(); CLI11 makes validators
            // passed to check() non-modifying.
            text = std::to_string(std::stoll(digits));
            return {};
        },
        "");
}

int64_t decimal_value(const std::string& text) {
    // Throws on text that is not a number, so pass only text the validator has accepted or a
    // default known to be decimal.
    return std::stoll(text);
}

CLI::Option* add_decimal_arg(CommandBuilder& b, const std::string& name, std::string& value,
                             const std::string& help) {
    return b.app.add_option(name, value, help)
        ->transform(decimal_validator())
        ->type_name("INTEGER");
}

CLI::Option* add_output_arg(CommandBuilder& b, const std::string& name, std::string& value,
                            const std::string& help) {
    return b.app.add_option(name, value, help)->check(as_validator(OutputFileType{}, ""));
}

CLI::Option* add_flag(CommandBuilder& b, const std::string& names, bool& value,
                      const std::string& help) {
    return b.app.add_flag(names, value, help);
}

CLI::Option* add_choice_arg(CommandBuilder& b, const std::string& names, std::string& value,
                            const std::vector<std::string>& choices, const std::string& help) {
    std::string placeholder;
    // Joins the choices for the help text: {"0", "1"} gives "0|1", shown as [0|1].
    for (const auto& c : choices) placeholder += (placeholder.empty() ? "" : "|") + c;
    return b.app.add_option(names, value, help)
        ->check(CLI::IsMember(choices).description(""))
        ->type_name("[" + placeholder + "]");
}

void operation_not_built(const CommandContext& ctx) {
    // NOT BUILT YET: the flash, image and NAND operations arrive later; until then the command
    // is declared completely (arguments, options, usage checks) and stops here.
    throw FatalError(fmt::format("The '{}' command is not available in this build yet.",
                                 ctx.invoked_subcommand));
}

const std::vector<CommandSpec>& command_specs() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The order here is the declaration order callers see.
    static const std::vector<CommandSpec> specs = {
        load_ram_command(),           dump_mem_command(),
        read_mem_command(),           write_mem_command(),
        write_flash_command(),        run_command(),
        image_info_command(),         elf2image_command(),
        read_mac_command(),           chip_id_command(),
        flash_id_command(),           read_flash_status_command(),
        write_flash_status_command(), read_flash_command(),
        read_nand_spare_command(),    write_nand_spare_command(),
        dump_bbm_command(),           verify_flash_command(),
        erase_flash_command(),        erase_region_command(),
        read_flash_sfdp_command(),    merge_bin_command(),
        get_security_info_command(),  version_command(),
    };
    return specs;
}

}  // namespace zelkor
