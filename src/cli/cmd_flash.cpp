// The flash commands: write-flash, read-flash, verify-flash, erase-flash, erase-region and the
// identification commands flash-id, read-flash-status, write-flash-status, read-flash-sfdp.
// Their operations are not part of this build yet: each command checks its arguments, connects,
// and then stops with a clear message.
#include <CLI/CLI.hpp>

#include "cli/cli11_types.h"
#include "cli/command.h"
#include "cli/flash_options.h"
#include "cli/options.h"
#include "cli/run_flow.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

const char* PAIRS_HELP = "Address followed by binary filename, separated by space.";

// The positional ADDRESS FILENAME ... list, converted together after parsing.
CLI::Option* add_addr_filename_arg(CommandBuilder& b, std::vector<std::string>& values) {
    // expected(1, -1) sets no upper limit and TakeAll keeps every value, so 0x0 a.bin 0x1000 b.bin
    // arrives as four separate strings. Because the minimum is one, the parser itself lets an
    // incomplete pair through; grouping into address and file is left to convert_pairs. The option
    // refers to values, which must therefore outlive parsing.
    return b.app.add_option("ADDR-FILENAME", values, PAIRS_HELP)
        ->required()
        ->expected(1, -1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name(std::string(AddrFilenamePairType::PLACEHOLDER));
}

// param names the argument being converted and can be the positional or an option such as
// --encrypt-files. Calls made for one command pass the same ctx.open_files to the converter.
std::vector<AddrFile> convert_pairs(const std::string& param,
                                    const std::vector<std::string>& values, CommandContext& ctx) {
    return convert_param(param,
                         [&] { return AddrFilenamePairType{}.convert(values, ctx.open_files); });
}

// Whether an option was given on the command line (an environment default does not count).
std::function<bool(const std::string&)> given_in(const CLI::App& app) {
    // The lookup yields null for a name the app does not know, and that counts as not given, so a
    // misspelt name in a MutuallyExclusiveOption would quietly switch its check off. The app is
    // captured by reference and must outlive the returned function.
    return [&app](const std::string& internal_name) {
        const CLI::Option* option = app.get_option_no_throw(option_display_name(internal_name));
        return option && option->count() > 0;
    };
}

// The names are internal ones with underscores, which given_in turns into display names before the
// lookup. Each object serves twice in write-flash: help() builds the option's help text and
// check() tests the parsed command line, so both follow from one list.
const MutuallyExclusiveOption NO_COMPRESS{"no_compress", {"compress"}};
const MutuallyExclusiveOption SKIP_FLASHED{"skip_flashed", {"diff_with", "trust_flash_content"}};

}  // namespace

// The body works in a fixed order: exclusive options, file conversion, rules between options, the
// NAND pin check, and only then the connection. A new argument check belongs before
// prepare_orv_object, so that a mistake is reported without touching the chip.
CommandSpec write_flash_command() {
    return {
        "write-flash",
        "Write a binary blob to flash. The address is followed by binary filename, separated "
        "by space.",
        false, true, [](CommandBuilder& b) -> CommandBody {
            // Options are bound to these members by reference and write them during parsing, so
            // the struct lives in a shared pointer that the body captures.
            struct Args {
                std::vector<std::string> pairs, encrypt_files, diff_with;
                bool erase_all = false, no_progress = false, encrypt = false;
                bool ignore_flash_enc_efuse = false, trust_flash_content = false;
                bool skip_flashed = false, force = false, compress = false, no_compress = false;
                int64_t nand_end_address = 0;
                FlashOptions flash;
                std::string flash_type;
                std::optional<std::string> spi_connection;
            };
            auto a = std::make_shared<Args>();
            add_addr_filename_arg(b, a->pairs);
            add_flag(b, "-e,--erase-all", a->erase_all,
                     "Erase all regions of flash (not just write areas) before programming.");
            add_flag(b, "-p,--no-progress", a->no_progress, "Suppress progress output.");
            add_flag(b, "--encrypt", a->encrypt,
                     "Apply flash encryption when writing data (required correct eFuse "
                     "settings).");
            // An option marked with eat_all takes a whole run of values, here addresses and
            // filenames in turn. command_line_shape reports the names in its eat_all set as
            // EAT_ALL and not as VALUE.
            b.eat_all(b.app
                          .add_option("--encrypt-files", a->encrypt_files,
                                      "Files to be encrypted on the flash. Address followed "
                                      "by binary filename, separated by space.")
                          ->type_name(eat_all_placeholder(AddrFilenamePairType::PLACEHOLDER,
                                                          "encrypt_files")));
            add_flag(b, "--ignore-flash-enc-efuse", a->ignore_flash_enc_efuse,
                     "Ignore flash encryption eFuse settings.");
            add_flag(b, "--force", a->force,
                     "Force write, skip security and compatibility checks. Use with caution!");
            // The values stay plain strings here, one per position. The body converts them, since
            // a value can be a file or the word skip and the conversion needs the command context.
            b.eat_all(b.app
                          .add_option("--diff-with", a->diff_with,
                                      "Enable fast reflashing by writing only the changed "
                                      "sectors: compare each file with the previously flashed "
                                      "file given in the same position, or 'skip' for none.")
                          ->type_name(eat_all_placeholder(DiffWithType::PLACEHOLDER, "diff_with")));
            add_flag(b, "--trust-flash-content", a->trust_flash_content,
                     "Trust the flash to hold the --diff-with files and skip the MD5 check of "
                     "the data found unchanged.");
            add_flag(b, "-s,--skip-flashed", a->skip_flashed,
                     SKIP_FLASHED.help("Skip flashing of data that is already in flash (the "
                                       "flash region's MD5 matches the file)."));
            add_flag(b, "-z,--compress", a->compress,
                     "Compress data in transfer (default unless --no-stub is specified).");
            add_flag(b, "-u,--no-compress", a->no_compress,
                     NO_COMPRESS.help("Disable data compression during transfer (default if "
                                      "--no-stub is specified)."));
            // The hidden group makes is_hidden true, so completion does not offer the name, yet
            // the option still parses and completion_model still lists it among the options that
            // take a value.
            add_int_arg(b, "--nand-end-address", a->nand_end_address,
                        "End address (exclusive) for bad-block skip window (for NAND flash "
                        "chips). Defaults to end of chip address space.")
                ->group(HIDDEN_PANEL);
            add_spi_flash_options(b, a->flash, true, true);
            add_flash_type_arg(b, a->flash_type);
            add_spi_connection_arg(b, a->spi_connection);
            // The body needs the app to ask which options were given. It captures a pointer to the
            // app and not the builder, so the app must still exist when the body runs while the
            // builder need not.
            const CLI::App* app = &b.app;
            return [a, app](CommandContext& ctx) {
                NO_COMPRESS.check(given_in(*app));
                SKIP_FLASHED.check(given_in(*app));
                const auto pairs = convert_pairs("ADDR-FILENAME", a->pairs, ctx);
                std::vector<AddrFile> encrypt_files;
                // Without --encrypt-files the list is empty, and the converter is then not called
                // at all.
                if (!a->encrypt_files.empty())
                    encrypt_files = convert_pairs("--encrypt-files", a->encrypt_files, ctx);
                std::vector<ArgFilePtr> diff_with;
                // Each value is converted on its own, so its position still matches the file it is
                // compared with. The calls share ctx.diff_with_hex_splits, which expand_diff_with
                // takes afterwards.
                for (const auto& value : a->diff_with)
                    diff_with.push_back(convert_param("--diff-with", [&] {
                        return DiffWithType{}.convert(value, ctx.open_files,
                                                      ctx.diff_with_hex_splits);
                    }));
                // This test follows the conversions, so a file that fails to convert is reported
                // before the clash of options.
                if (a->encrypt && !a->encrypt_files.empty())
                    throw FatalError(
                        "Options --encrypt and --encrypt-files must not be specified at the "
                        "same time.");
                // Together with SKIP_FLASHED this leaves --trust-flash-content usable only next to
                // --diff-with and without --skip-flashed.
                if (a->trust_flash_content && a->diff_with.empty())
                    throw FatalError("Option --trust-flash-content requires --diff-with.");
                // The expansion has to wait until the last value is converted, because it takes
                // the same record of hex splits that the loop passed to every conversion. It
                // replaces the list, so positions from here on are those of the expanded one.
                diff_with = expand_diff_with(diff_with, ctx.diff_with_hex_splits);
                _require_spi_connection_for_nand(a->flash_type, a->spi_connection);
                prepare_orv_object(ctx);
                operation_not_built(ctx);
            };
        }};
}

CommandSpec read_flash_command() {
    return {"read-flash", "Read SPI flash memory content.", false, true,
            [](CommandBuilder& b) -> CommandBody {
                struct Args {
                    int64_t address = 0;
                    // The size stays text because it has two forms: canonical_text gives decimal
                    // digits for a number and passes the string alternative, used for the word
                    // all, through unchanged. dump-mem turns that word off with allow_all = false.
                    std::string size, output, flash_type;
                    bool no_progress = false;
                    FlashOptions flash;
                    std::optional<std::string> spi_connection;
                };
                auto a = std::make_shared<Args>();
                add_u32_arg(b, "ADDRESS", a->address, "Start address.")->required();
                b.app
                    .add_option("SIZE", a->size,
                                "Size of region to read (k and M suffixes allowed), or 'all' for "
                                "the whole flash.")
                    ->transform(as_validator(AutoSizeType{}, ""))
                    ->type_name("INTEGER")
                    ->type_name("INTEGER")
                    ->required();
                add_output_arg(b, "OUTPUT", a->output, "Name of binary dump file.")->required();
                add_flag(b, "-p,--no-progress", a->no_progress, "Suppress progress output.");
                add_spi_flash_options(b, a->flash, true, true, true);
                add_flash_type_arg(b, a->flash_type);
                add_spi_connection_arg(b, a->spi_connection);
                return [a](CommandContext& ctx) {
                    _require_spi_connection_for_nand(a->flash_type, a->spi_connection);
                    prepare_orv_object(ctx);
                    // NOT BUILT YET: attach_flash, parse_size_arg, check_flash_size (NOR),
                    // read_flash.
                    operation_not_built(ctx);
                };
            }};
}

CommandSpec verify_flash_command() {
    return {"verify-flash", "Verify a binary blob against the flash memory content.", false, true,
            [](CommandBuilder& b) -> CommandBody {
                struct Args {
                    std::vector<std::string> pairs;
                    bool diff = false;
                    FlashOptions flash;
                    std::string flash_type;
                    std::optional<std::string> spi_connection;
                };
                auto a = std::make_shared<Args>();
                add_addr_filename_arg(b, a->pairs);
                add_flag(b, "-d,--diff", a->diff, "Show differences.");
                add_spi_flash_options(b, a->flash, true, true);
                add_flash_type_arg(b, a->flash_type);
                add_spi_connection_arg(b, a->spi_connection);
                return [a](CommandContext& ctx) {
                    // The result is dropped: the conversion runs for its checks, so a pair that
                    // fails to convert stops the command before the connection is made.
                    convert_pairs("ADDR-FILENAME", a->pairs, ctx);
                    _require_spi_connection_for_nand(a->flash_type, a->spi_connection);
                    prepare_orv_object(ctx);
                    operation_not_built(ctx);
                };
            }};
}

namespace {

// erase-flash and erase-region share everything but their arguments and help lines.
CommandBody erase_body(CommandBuilder& b, const std::string& force_help, bool region) {
    // One struct serves both commands. For erase-flash the address and size are never bound to an
    // option and keep 0 and the empty text, so code added to the body may rely on them only for
    // erase-region. The body does not capture region and cannot yet tell the two apart.
    struct Args {
        int64_t address = 0;
        std::string size, flash_type;
        bool force = false;
        std::optional<std::string> spi_connection;
    };
    auto a = std::make_shared<Args>();
    if (region) {
        add_u32_arg(b, "ADDRESS", a->address, "Start address (must be multiple of 4096).")
            ->required();
        b.app
            .add_option("SIZE", a->size,
                        "Size of region to erase (must be multiple of 4096), or 'all' for the "
                        "rest of the flash.")
            ->transform(as_validator(AutoSizeType{}, ""))
            ->type_name("INTEGER")
            ->type_name("INTEGER")
            ->required();
    }
    add_flag(b, "--force", a->force, force_help);
    add_flash_type_arg(b, a->flash_type);
    add_spi_connection_arg(b, a->spi_connection);
    return [a](CommandContext& ctx) {
        _require_spi_connection_for_nand(a->flash_type, a->spi_connection);
        prepare_orv_object(ctx);
        operation_not_built(ctx);
    };
}

// A flash command that only needs the pins: connect, attach, run.
CommandBody attach_only_body(CommandBuilder& b, std::shared_ptr<std::optional<std::string>> spi) {
    // No flash type is offered here, so the body has no NAND pin check of the kind erase_body
    // makes.
    add_spi_connection_arg(b, *spi);
    // The option writes into the object behind spi, so the pointer is captured although the body
    // does not read it. Without the capture the object would be freed before parsing for a caller
    // that keeps no copy of its own.
    return [spi](CommandContext& ctx) {
        prepare_orv_object(ctx);
        operation_not_built(ctx);
    };
}

// These are text and not numbers, as the options that offer them store a std::string. The vector
// is built during static initialisation, so the command builders must not run before that.
const std::vector<std::string> STATUS_BYTES = {"1", "2", "3"};

}  // namespace

CommandSpec erase_flash_command() {
    return {"erase-flash", "Erase the SPI flash memory.", false, true, [](CommandBuilder& b) {
                return erase_body(
                    b, "Erase flash even if security features are enabled. Use with caution!",
                    false);
            }};
}

CommandSpec erase_region_command() {
    return {"erase-region", "Erase a region of the SPI flash memory.", false, true,
            [](CommandBuilder& b) {
                return erase_body(
                    b, "Erase region even if security features are enabled. Use with caution!",
                    true);
            }};
}

CommandSpec flash_id_command() {
    return {"flash-id", "Print the SPI flash memory manufacturer and device ID.", false, true,
            [](CommandBuilder& b) {
                return attach_only_body(b, std::make_shared<std::optional<std::string>>());
            }};
}

CommandSpec read_flash_status_command() {
    return {"read-flash-status", "Read SPI flash memory status register.", false, true,
            [](CommandBuilder& b) {
                auto bytes = std::make_shared<std::string>("2");
                add_choice_arg(b, "--bytes", *bytes, STATUS_BYTES,
                               "Number of status bytes to read (1-3).");
                return attach_only_body(b, std::make_shared<std::optional<std::string>>());
            }};
}

CommandSpec write_flash_status_command() {
    return {"write-flash-status", "Write SPI flash memory status register.", false, true,
            [](CommandBuilder& b) {
                struct Args {
                    int64_t value = 0;
                    bool non_volatile = false;
                    std::string bytes = "2";
                };
                auto a = std::make_shared<Args>();
                add_u32_arg(b, "VALUE", a->value, "New value.")->required();
                add_flag(b, "--non-volatile", a->non_volatile,
                         "Write non-volatile bits (use with caution).");
                add_choice_arg(b, "--bytes", a->bytes, STATUS_BYTES,
                               "Number of status bytes to write (1-3).");
                return attach_only_body(b, std::make_shared<std::optional<std::string>>());
            }};
}

CommandSpec read_flash_sfdp_command() {
    return {
        "read-flash-sfdp", "Read SPI flash SFDP (Serial Flash Discoverable Parameters).", false,
        true, [](CommandBuilder& b) {
            struct Args {
                int64_t address = 0, bytes = 0;
                FlashOptions flash;
            };
            auto a = std::make_shared<Args>();
            add_u32_arg(b, "ADDRESS", a->address, "Start address in the SFDP table.")->required();
            add_u32_arg(b, "BYTES", a->bytes, "Number of bytes to read.")->required();
            add_spi_flash_options(b, a->flash, true, true);
            auto spi = std::make_shared<std::optional<std::string>>();
            CommandBody body = attach_only_body(b, spi);
            // The body from attach_only_body holds only the pin object. The wrapper adds a to the
            // captures, without reading it, so that the struct the options write into lives as
            // long as the command body. Returning body directly would leave those options bound to
            // freed memory.
            return CommandBody([a, body](CommandContext& ctx) { body(ctx); });
        }};
}

}  // namespace zelkor
