/*
 * Declares the flash options that several commands share and checks flash ranges against the
 * limits. The declaring functions bind options to variables of the caller, which must therefore
 * outlive the parse; defaults are settled at declaration and overwritten by typed values. NAND
 * support is requested through the context's plugins, either while --flash-type is parsed or by
 * the nand_command wrapper just before the command's body runs. The range check first applies what
 * is known without the flash and only then asks for its size.
 */
#include "cli/flash_options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "cli/cli11_types.h"
#include "util/helpers.h"
#include "zelkor/errors.h"

namespace zelkor {

// The order of these lists is the order in which the help shows the choices.
const std::vector<std::string> FLASH_FREQ_CHOICES = {"80m", "60m", "48m", "40m", "30m", "26m",
                                                     "24m", "20m", "16m", "15m", "12m"};
const std::vector<std::string> FLASH_MODE_CHOICES = {"qio", "qout", "dio", "dout"};
const std::vector<std::string> FLASH_SIZE_CHOICES = {"256KB",  "512KB", "1MB",    "2MB",
                                                     "2MB-c1", "4MB",   "4MB-c1", "8MB",
                                                     "16MB",   "32MB",  "64MB",   "128MB"};

namespace {

// The choices nor and nand give "[nor|nand]".
std::string choice_placeholder(const std::vector<std::string>& choices) {
    std::string out;
    for (const auto& c : choices) out += (out.empty() ? "" : "|") + c;
    return "[" + out + "]";
}

// Takes its own copy, so the shared lists stay unchanged. "detect" is inserted last and so ends up
// first: with both flags the list starts detect, keep.
std::vector<std::string> with_front(std::vector<std::string> choices, bool keep,
                                    bool detect = false) {
    if (keep) choices.insert(choices.begin(), "keep");
    if (detect) choices.insert(choices.begin(), "detect");
    return choices;
}

// A choice option whose default comes from an environment variable read now, at declaration.
CLI::Option* add_choice(CommandBuilder& b, const std::string& names, std::string& value,
                        const std::string& help, const std::vector<std::string>& choices,
                        const char* env, const std::optional<std::string>& fallback) {
    CLI::Option* option = b.app.add_option(names, value, help);
    // CLI11 appends a validator's description to the type name; emptying it leaves just the
    // bracketed list in the help.
    option->check(CLI::IsMember(choices).description(""))->type_name(choice_placeholder(choices));
    option->group(FLASH_OPTIONS_PANEL);
    // The variable beats the fallback, and a typed option beats both. With neither variable nor
    // fallback the value stays as the caller initialized it, which for the frequency means empty,
    // read as "no frequency".
    if (const char* from_env = std::getenv(env)) {
        value = from_env;
        option->envname(env);  // converted and checked like a typed value
    } else if (fallback) {
        value = *fallback;
    }
    return option;
}

// Unpadded, unlike the addresses in the messages below: 4096 gives 0x1000, where an address prints
// as 0x00001000.
std::string hex(uint64_t value) {
    return fmt::format("{:#x}", value);
}

// Chips whose stub loader reaches flash beyond 16MB.
bool stub_maps_large_flash(ORVLoader& orv) {
    // Without the stub the answer is no for every chip, so the 16MB limit applies.
    if (!orv.IS_STUB) return false;
    const std::string_view name = orv.chip_name();
    return name == "ORV20-M2" || name == "ORV20-R1" || name == "ORV20-K3" || name == "ORV20-K21";
}

}  // namespace

CLI::Option* add_spi_connection_arg(CommandBuilder& b, std::optional<std::string>& value) {
    CLI::Option* option = b.app.add_option(
        "--spi-connection", value,
        "Override default SPI flash memory connection. Value can be SPI, HSPI or a "
        "comma-separated list of 5 I/O numbers to use for SPI flash (CLK,Q,D,HD,CS). Not "
        "supported with ORV10.");
    // A transform, unlike a check, may replace the typed text before it is stored.
    option->transform(as_validator(SpiConnectionType{}, ""))->type_name("SPI-CONNECTION");
    option->group(FLASH_OPTIONS_PANEL);
    return b.alias(option, "-sc");
}

CLI::Option* add_flash_type_arg(CommandBuilder& b, std::string& value) {
    value = "nor";
    // The callback below captures this pointer and not the builder, so only the context has to
    // live until the parse.
    CommandContext* ctx = &b.ctx;
    CLI::Option* option =
        b.app.add_option("--flash-type", value, "Flash type: nor (default) or nand.");
    option->check(CLI::IsMember({"nor", "nand"}).description(""))
        ->type_name("[nor|nand]")
        ->group(HIDDEN_PANEL);
    // The last value given is the one in force (a later "nor" undoes an earlier "nand").
    option->each([ctx](const std::string& v) {
        if (v == "nand")
            ctx->plugins = std::vector<std::string>{"nand"};
        else
            ctx->plugins.reset();
    });
    return b.alias(option, "-ft");
}

void add_spi_flash_options(CommandBuilder& b, FlashOptions& values, bool allow_keep,
                           bool auto_detect, bool size_only) {
    // With allow_keep all three options default to "keep". Without it the mode falls back to qio
    // and the size to 1MB, while the frequency gets no default.
    const std::optional<std::string> keep =
        allow_keep ? std::optional<std::string>("keep") : std::nullopt;
    if (!size_only) {
        CLI::Option* f =
            add_choice(b, "--flash-freq", values.flash_freq_text, "SPI flash memory frequency.",
                       with_front(FLASH_FREQ_CHOICES, allow_keep), "ZELKOR_FF", keep);
        b.alias(f, "-ff");
        CLI::Option* m = add_choice(b, "--flash-mode", values.flash_mode, "SPI flash memory mode.",
                                    with_front(FLASH_MODE_CHOICES, allow_keep), "ZELKOR_FM",
                                    keep.value_or("qio"));
        b.alias(m, "-fm");
    }
    CLI::Option* s = add_choice(
        b, "--flash-size", values.flash_size,
        "SPI flash memory size. ORV10-only sizes: 256KB, 512KB, 2MB-c1, 4MB-c1.",
        with_front(FLASH_SIZE_CHOICES, allow_keep, auto_detect), "ZELKOR_FS", keep.value_or("1MB"));
    b.alias(s, "-fs");
}

void _require_spi_connection_for_nand(const std::string& flash_type,
                                      const std::optional<std::string>& spi_connection) {
    if (flash_type == "nand" && !spi_connection)
        throw UsageError("--spi-connection is required for NAND flash operations.");
}

CommandSpec nand_command(CommandSpec spec) {
    spec.hidden = true;
    // The original function is moved out before the member is overwritten; the new one holds it by
    // value, so the returned spec depends on nothing outside it.
    auto inner = std::move(spec.declare);
    spec.declare = [inner](CommandBuilder& b) -> CommandBody {
        CommandBody body = inner(b);
        // Must follow inner(b), which declares the option; CLI11 throws if the name is not found.
        const CLI::Option* spi = b.app.get_option("--spi-connection");
        return [body, spi](CommandContext& ctx) {
            std::optional<std::string> given;
            // Read when the body runs, because nothing has been parsed yet at declaration.
            if (spi->count() > 0) given = spi->as<std::string>();
            // Comes before the plugin is set and the body runs, so a missing option stops the
            // command before it does anything.
            _require_spi_connection_for_nand("nand", given);
            ctx.plugins = std::vector<std::string>{"nand"};
            body(ctx);
        };
    };
    return spec;
}

void check_flash_size(uint64_t address, uint64_t size, bool limit_16mb,
                      const std::optional<std::string>& detected_size) {
    // The end is exclusive, so a range that stops exactly at a limit passes. Address 0xfff000 with
    // size 0x2000 ends at 0x1001000 and is refused as 4096 bytes past 16MB.
    const uint64_t end = address + size;
    constexpr uint64_t LIMIT = 0x1000000;
    if (limit_16mb && end > LIMIT)
        throw FatalError(fmt::format(
            "Can't access flash regions larger than 16MB (set size {} from address {:#010x} goes "
            "past 16MB by {} bytes).",
            hex(size), address, hex(end - LIMIT)));
    // Without a detected size only the 16MB limit can be judged.
    if (!detected_size) return;
    const uint64_t detected = flash_size_bytes(*detected_size);
    if (end > detected)
        throw FatalError(fmt::format(
            "Can't access flash regions larger than detected flash size (set size {} from "
            "address {:#010x} goes past {} by {} bytes).",
            hex(size), address, *detected_size, hex(end - detected)));
}

void check_flash_size(ORVLoader& orv, uint64_t address, uint64_t size,
                      const FlashSizeDetector& detect_flash_size) {
    // The 16MB limit is checked before the flash is asked anything.
    check_flash_size(address, size, !stub_maps_large_flash(orv), std::nullopt);
    // The detector is not called in this mode, so the check ends with the 16MB limit.
    if (orv.secure_download_mode) return;
    // The limit is switched off here because the first call has already applied it where it holds.
    // An unknown size lets the range pass.
    check_flash_size(address, size, false, detect_flash_size(orv));
}

}  // namespace zelkor
