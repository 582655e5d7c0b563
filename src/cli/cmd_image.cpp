// The offline image commands: image-info, elf2image and merge-bin.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <filesystem>

#include "cli/cli11_types.h"
#include "cli/command.h"
#include "cli/flash_options.h"
#include "zelkor/errors.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {

namespace {

// The chip the image commands build for; "auto" cannot say which format to write.
void require_chip(const CommandContext& ctx) {
    // Only the literal auto is refused; any other chip name passes here untested. For the message
    // the names are joined with a comma placed before each one but the first, so two names A and B
    // give "A, B".
    if (ctx.chip != "auto") return;
    std::string names;
    for (const auto& name : CHIP_LIST) names += (names.empty() ? "" : ", ") + std::string(name);
    throw FatalError(fmt::format("Specify the --chip argument (choose from {}).", names));
}

CLI::Option* add_existing_file(CommandBuilder& b, const std::string& name, std::string& value,
                               const std::string& help) {
    // check() only tests the typed path and leaves the text as it is, whereas transform() could
    // replace it. The empty description keeps the validator's own wording out of the help. value
    // is bound by reference and must outlive parsing.
    return b.app.add_option(name, value, help)
        ->required()
        ->check(CLI::ExistingFile.description(""));
}

}  // namespace

CommandSpec image_info_command() {
    return {
        "image-info", "Print information about a firmware image (bootloader or application).",
        false, false, [](CommandBuilder& b) -> CommandBody {
            auto filename = std::make_shared<std::string>();
            add_existing_file(b, "FILENAME", *filename, "Firmware image file (raw or Intel HEX).");
            return [filename](CommandContext& ctx) {
                auto pieces =
                    convert_param("FILENAME", [&] { return AutoHex2BinType{}.convert(*filename); });
                // This command also works with no chip named, so it does not call require_chip as
                // elf2image and merge-bin do. Instead auto becomes nullopt, which tells image_info
                // that no chip was chosen.
                const std::optional<std::string> chip =
                    ctx.chip == "auto" ? std::nullopt : std::optional<std::string>(ctx.chip);
                // One piece goes to the overload that takes a path, and its address is left out.
                // Several pieces are passed as a list that pairs each address with its file.
                // pieces stays in scope through either call, which the temporary files need.
                if (pieces.size() == 1) {
                    image_info(std::filesystem::path(pieces.front().file->name()), chip);
                    return;
                }
                std::vector<std::pair<std::optional<uint32_t>, ImageSource>> parts;
                for (const auto& piece : pieces)
                    parts.emplace_back(piece.address, std::filesystem::path(piece.file->name()));
                image_info(parts, chip);
            };
        }};
}

CommandSpec elf2image_command() {
    return {"elf2image", "Create an application image from ELF file", false, false,
            [](CommandBuilder& b) -> CommandBody {
                struct Args {
                    // An empty string in these fields means that the option was not given; the
                    // body turns it into auto for the output and into nullopt for the page size
                    // and the padding. version is the exception and starts with one of its real
                    // choices.
                    std::string input, output, version = "1", flash_mmu_page_size, pad_to_size;
                    // The full revisions are held as major * 100 + minor, so 3.1 is 301. Their
                    // range ends at 65535, which is also the initial maximum and so excludes no
                    // revision that can be typed.
                    int64_t min_rev = 0, min_rev_full = 0, max_rev_full = 65535,
                            elf_sha256_offset = 0;
                    bool secure_pad = false, secure_pad_v2 = false, dont_append_digest = false;
                    bool use_segments = false, ram_only_header = false;
                    FlashOptions flash;
                };
                auto a = std::make_shared<Args>();
                add_existing_file(b, "INPUT", a->input, "Input ELF file.");
                b.app.add_option("-o,--output", a->output,
                                 "Output filename or prefix of output filename.");
                add_choice_arg(b, "-e,--version", a->version, {"1", "2", "3"},
                               "Output image version (ORV10 only).");
                // CLI::Range includes both ends, so 0 and 255 are accepted, and the checked value
                // fits the int cast in the body. The hidden group takes the option out of
                // completion, but it still parses.
                add_int_arg(b, "-r,--min-rev", a->min_rev, "Minimal chip revision (legacy field).")
                    ->check(CLI::Range(0, 255).description(""))
                    ->group(HIDDEN_PANEL);
                add_int_arg(b, "--min-rev-full", a->min_rev_full,
                            "Minimal chip revision (in format: major * 100 + minor).")
                    ->check(CLI::Range(0, 65535).description(""));
                add_int_arg(b, "--max-rev-full", a->max_rev_full,
                            "Maximal chip revision (in format: major * 100 + minor).")
                    ->check(CLI::Range(0, 65535).description(""));
                add_flag(b, "--secure-pad", a->secure_pad,
                         "Pad image so once signed it will end on a 64KB boundary. For Secure Boot "
                         "v1 images only.");
                add_flag(b, "--secure-pad-v2", a->secure_pad_v2,
                         "Pad image to 64KB, so once signed its signature sector will start at the "
                         "next 64K block. For Secure Boot v2 images only.");
                // The option itself is kept because 0 can be typed and is also the initial value;
                // only count() can tell a typed 0 from an absent option.
                const CLI::Option* sha256_offset =
                    add_u32_arg(b, "--elf-sha256-offset", a->elf_sha256_offset,
                                "If set, insert SHA256 hash (32 bytes) of the input ELF file at "
                                "specified offset in the binary.");
                add_flag(b, "--dont-append-digest", a->dont_append_digest,
                         "Don't append a SHA256 digest of the entire image after the checksum. "
                         "This argument is not supported and ignored for ORV10.");
                add_flag(b, "--use-segments", a->use_segments,
                         "If set, ELF segments will be used instead of ELF sections to generate "
                         "the image.");
                add_choice_arg(b, "--flash-mmu-page-size", a->flash_mmu_page_size,
                               {"64KB", "32KB", "16KB", "8KB"}, "Change flash MMU page size.");
                // This is free text, unlike --pad-to-size of merge-bin, which has a fixed list. No
                // validator runs during parsing, and the text goes to elf2image as typed.
                b.app
                    .add_option("--pad-to-size", a->pad_to_size,
                                "The block size with which the final binary image after padding "
                                "must be aligned to. Value 0xFF is used for padding, similar to "
                                "erase-flash.")
                    ->type_name("TEXT");
                add_flag(b, "--ram-only-header", a->ram_only_header,
                         "Order segments so IRAM and DRAM are placed at the beginning and force "
                         "the main header segment number to RAM segments quantity. This will make "
                         "the other segments invisible to the ROM loader. Use with care, the ROM "
                         "loader will only load the RAM segments although the other segments being "
                         "present in the output. Implies --dont-append-digest.");
                add_spi_flash_options(b, a->flash);
                // sha256_offset points to an option owned by the CLI11 app, so the app must still
                // exist when the body runs; a is shared and needs no such care.
                return [a, sha256_offset](CommandContext& ctx) {
                    require_chip(ctx);
                    const auto text_or_none = [](const std::string& text) {
                        return text.empty() ? std::nullopt : std::optional<std::string>(text);
                    };
                    // Designated initialisers must follow the order in which the struct declares
                    // its members. std::stoi receives one of the listed choices 1, 2 or 3. The
                    // digest flag is inverted on the way: without --dont-append-digest the stored
                    // false becomes append_digest = true. The int and uint32_t casts narrow values
                    // that were held as int64_t during parsing.
                    elf2image(std::filesystem::path(a->input),
                              {.chip = ctx.chip,
                               .output = a->output.empty() ? "auto" : a->output,
                               .flash_freq = a->flash.flash_freq(),
                               .flash_mode = a->flash.flash_mode,
                               .flash_size = a->flash.flash_size,
                               .version = std::stoi(a->version),
                               .min_rev = int(a->min_rev),
                               .min_rev_full = int(a->min_rev_full),
                               .max_rev_full = int(a->max_rev_full),
                               .secure_pad = a->secure_pad,
                               .secure_pad_v2 = a->secure_pad_v2,
                               .elf_sha256_offset =
                                   sha256_offset->count() > 0
                                       ? std::optional<uint32_t>(uint32_t(a->elf_sha256_offset))
                                       : std::nullopt,
                               .append_digest = !a->dont_append_digest,
                               .use_segments = a->use_segments,
                               .flash_mmu_page_size = text_or_none(a->flash_mmu_page_size),
                               .pad_to_size = text_or_none(a->pad_to_size),
                               .ram_only_header = a->ram_only_header});
                };
            }};
}

CommandSpec merge_bin_command() {
    return {"merge-bin", "Merge multiple raw binary files into a single flashable file.", false,
            false, [](CommandBuilder& b) -> CommandBody {
                struct Args {
                    std::vector<std::string> pairs;
                    // format starts with one of its listed choices, while an empty pad_to_size
                    // stands for an option that was not given and is passed on as nullopt.
                    std::string output, format = "raw", pad_to_size;
                    int64_t chunk_size = 0, target_offset = 0;
                    bool md5_disable = false;
                    FlashOptions flash;
                };
                auto a = std::make_shared<Args>();
                // This is the same declaration as add_addr_filename_arg in cmd_flash.cpp, which
                // sits in an unnamed namespace and cannot be called from here. A change to how
                // pairs are typed has to be made in both places.
                b.app
                    .add_option("ADDR-FILENAME", a->pairs,
                                "Address followed by binary filename, separated by space.")
                    ->required()
                    ->expected(1, -1)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                    ->type_name(std::string(AddrFilenamePairType::PLACEHOLDER));
                b.app.add_option("-o,--output", a->output, "Output filename.")->required();
                add_choice_arg(b, "-f,--format", a->format, {"raw", "uf2", "hex"},
                               "Format of the output file.");
                // The transform runs before CLI11 converts the text to int64_t, so what reaches
                // chunk_size is the plain decimal form of the accepted value. The option pointer
                // is kept for the count() test in the body.
                const CLI::Option* chunk_size =
                    b.app
                        .add_option(
                            "--chunk-size", a->chunk_size,
                            "Specify the used data part of the 512 byte UF2 block. A common "
                            "value is 256. By default the largest possible value will be used.")
                        ->transform(as_validator(AutoChunkSizeType{}, ""))
                        ->type_name("INTEGER")
                        ->group("UF2 options");
                // Groups only arrange the help. The parser accepts this flag with any --format,
                // and the body passes it on without looking at the format.
                add_flag(b, "--md5-disable", a->md5_disable, "Disable MD5 checksum in UF2 output.")
                    ->group("UF2 options");
                add_u32_arg(b, "-t,--target-offset", a->target_offset,
                            "Target offset where the output file will be flashed.")
                    ->group("RAW options");
                add_choice_arg(
                    b, "--pad-to-size", a->pad_to_size,
                    {"256KB", "512KB", "1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"},
                    "If set, the final binary file will be padded with 0xFF bytes up to "
                    "this flash size.")
                    ->group("RAW options");
                add_spi_flash_options(b, a->flash, true);
                return [a, chunk_size](CommandContext& ctx) {
                    require_chip(ctx);
                    // The strings are paired and converted only now, after require_chip, so a
                    // missing chip name is reported before a file that fails to convert.
                    const auto pairs = convert_param("ADDR-FILENAME", [&] {
                        return AddrFilenamePairType{}.convert(a->pairs, ctx.open_files);
                    });
                    std::vector<std::pair<uint32_t, ImageSource>> addr_data;
                    for (const auto& pair : pairs)
                        addr_data.emplace_back(pair.address, pair.file->source());
                    // flash_freq() returns an optional: merge-bin replaces an empty one with keep,
                    // while elf2image passes it on as it is. addr_data is moved and must not be
                    // read after this call. An absent --chunk-size becomes nullopt, so that the
                    // stored 0 is not mistaken for a requested size.
                    merge_bin(std::move(addr_data),
                              {.chip = ctx.chip,
                               .output = a->output,
                               .flash_freq = a->flash.flash_freq().value_or("keep"),
                               .flash_mode = a->flash.flash_mode,
                               .flash_size = a->flash.flash_size,
                               .format = a->format,
                               .target_offset = uint32_t(a->target_offset),
                               .pad_to_size = a->pad_to_size.empty()
                                                  ? std::nullopt
                                                  : std::optional<std::string>(a->pad_to_size),
                               .chunk_size = chunk_size->count() > 0
                                                 ? std::optional<uint32_t>(uint32_t(a->chunk_size))
                                                 : std::nullopt,
                               .md5_disable = a->md5_disable});
                };
            }};
}

}  // namespace zelkor
