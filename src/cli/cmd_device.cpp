// The memory and device commands: load-ram, dump-mem, read-mem, write-mem, run, read-mac,
// chip-id and version.
#include <CLI/CLI.hpp>

#include "cli/cli11_types.h"
#include "cli/command.h"
#include "cli/run_flow.h"
#include "zelkor/errors.h"
#include "zelkor/ops.h"

namespace zelkor {

namespace {

// A command that connects the chip and runs one operation on it.
CommandBody on_chip(void (*operation)(ORVLoader&)) {
    // The returned body copies the function pointer, so it stays usable after on_chip returns.
    // prepare_orv_object must run first, because the line after it dereferences ctx.loader().
    return [operation](CommandContext& ctx) {
        prepare_orv_object(ctx);
        operation(*ctx.loader());
    };
}

}  // namespace

// The builder only binds the name. The file is converted in the body, before the chip is
// connected, so a file that fails to convert ends the command without touching the device.
CommandSpec load_ram_command() {
    return {"load-ram", "Download an image to RAM and execute.", false, true,
            [](CommandBuilder& b) -> CommandBody {
                // The option keeps a reference to this string and fills it during parsing, after
                // the builder has returned. The shared pointer captured by the body keeps the
                // string alive until then.
                auto filename = std::make_shared<std::string>();
                b.app.add_option("FILENAME", *filename, "Firmware image file (raw or Intel HEX).")
                    ->required();
                return [filename](CommandContext& ctx) {
                    auto pieces = convert_param(
                        "FILENAME", [&] { return AutoHex2BinType{}.convert(*filename); });
                    // Two or more pieces stop the command here. A single piece is loaded through
                    // its own file, and with no piece the typed name is used as it stands.
                    if (pieces.size() > 1)
                        throw FatalError(
                            "Merged binary image detected. Only one file can be specified for "
                            "the load-ram command.");
                    prepare_orv_object(ctx);
                    // A piece of an Intel HEX file is a temporary file that lives with `pieces`.
                    const std::string& name =
                        pieces.empty() ? *filename : pieces.front().file->name();
                    load_ram(*ctx.loader(), std::filesystem::path(name));
                };
            }};
}

// SIZE is converted twice: the transform checks it during parsing and leaves canonical decimal
// text in the string, and the body converts that text again to get the number.
CommandSpec dump_mem_command() {
    return {
        "dump-mem", "Dump arbitrary memory to a file.", false, true,
        [](CommandBuilder& b) -> CommandBody {
            struct Args {
                int64_t address = 0;
                std::string size;
                std::string output;
            };
            auto a = std::make_shared<Args>();
            add_u32_arg(b, "ADDRESS", a->address, "Base address.")->required();
            b.app.add_option("SIZE", a->size, "Size of region to dump (k and M suffixes allowed).")
                ->transform(as_validator(AutoSizeType{.allow_all = false}, ""))
                ->type_name("INTEGER")
                ->type_name("INTEGER")
                ->required();
            add_output_arg(b, "OUTPUT", a->output, "Name of binary dump file.")->required();
            return [a](CommandContext& ctx) {
                // The result must hold the int64_t alternative, as std::get throws
                // std::bad_variant_access on the string one. Keep allow_all = false both here and
                // in the transform.
                const int64_t size =
                    std::get<int64_t>(AutoSizeType{.allow_all = false}.convert(a->size));
                // The limit is inclusive: 0xFFFFFFFF passes, while 0x100000000 is refused because
                // the uint32_t cast below would turn it into 0. The test comes before the
                // connection, so the chip is not touched for such a size.
                if (size > 0xFFFFFFFFLL)
                    throw BadParameter("Size of region to dump must fit in 32 bits.", "SIZE");
                prepare_orv_object(ctx);
                dump_mem(*ctx.loader(), uint32_t(a->address), uint32_t(size), a->output);
            };
        }};
}

CommandSpec read_mem_command() {
    return {"read-mem", "Read arbitrary memory location.", false, true,
            [](CommandBuilder& b) -> CommandBody {
                auto address = std::make_shared<int64_t>(0);
                add_u32_arg(b, "ADDRESS", *address, "Address to read.")->required();
                return [address](CommandContext& ctx) {
                    prepare_orv_object(ctx);
                    read_mem(*ctx.loader(), uint32_t(*address));
                };
            }};
}

CommandSpec write_mem_command() {
    return {"write-mem", "Modify or write to arbitrary memory location.", false, true,
            [](CommandBuilder& b) -> CommandBody {
                struct Args {
                    // The fields are int64_t so that the whole unsigned 32-bit range fits as
                    // positive numbers; the body narrows them to uint32_t. The mask starts as
                    // 4294967295, all 32 bits set, and MASK is not required.
                    int64_t address = 0, value = 0, mask = 0xFFFFFFFF;
                };
                auto a = std::make_shared<Args>();
                add_u32_arg(b, "ADDRESS", a->address, "Address to write.")->required();
                add_u32_arg(b, "VALUE", a->value, "Value to write.")->required();
                add_u32_arg(b, "MASK", a->mask, "Mask of bits to write (default 0xFFFFFFFF).");
                return [a](CommandContext& ctx) {
                    prepare_orv_object(ctx);
                    write_mem(*ctx.loader(), uint32_t(a->address), uint32_t(a->value),
                              uint32_t(a->mask));
                };
            }};
}

CommandSpec run_command() {
    return {"run", "Run application code loaded in flash.", false, true,
            [](CommandBuilder&) -> CommandBody {
                return [](CommandContext& ctx) {
                    prepare_orv_object(ctx);
                    // SEAM(flash attach): attach_flash(orv) with the default connection goes
                    // here once flash attachment is part of the library.
                    run(*ctx.loader());
                };
            }};
}

CommandSpec read_mac_command() {
    return {"read-mac", "Print the device MAC address.", false, true,
            [](CommandBuilder&) { return on_chip(read_mac); }};
}

CommandSpec chip_id_command() {
    return {"chip-id", "Print the device chip ID.", false, true,
            [](CommandBuilder&) { return on_chip(chip_id); }};
}

// The last flag is false here, while the commands in this file that call prepare_orv_object pass
// true. The body uses neither the context nor a loader.
CommandSpec version_command() {
    return {"version", "Print zelkor version.", false, false,
            [](CommandBuilder&) -> CommandBody { return [](CommandContext&) { version(); }; }};
}

}  // namespace zelkor
