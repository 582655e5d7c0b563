// The hidden NAND diagnostic commands: read-nand-spare, write-nand-spare and dump-bbm.
#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/flash_options.h"
#include "cli/run_flow.h"

namespace zelkor {

namespace {

// Declares the SPI connection argument shared by the NAND commands and returns the body they wrap.
// The value sits behind a shared_ptr because parsing happens after this function has returned, and
// the body's copy of the pointer keeps it alive until the command runs.
CommandBody nand_body(CommandBuilder& b) {
    auto spi = std::make_shared<std::optional<std::string>>();
    add_spi_connection_arg(b, *spi);
    return [spi](CommandContext& ctx) {
        prepare_orv_object(ctx);
        // NOT BUILT YET: attach_flash with flash type nand, then the NAND operation.
        operation_not_built(ctx);
    };
}

}  // namespace

CommandSpec read_nand_spare_command() {
    return nand_command({"read-nand-spare", "Read NAND flash spare area for a given page.", true,
                         true, [](CommandBuilder& b) {
                             // CLI11 keeps a reference to this number and writes to it at parse
                             // time, when the declaring lambda has already ended. The pointer
                             // captured by the returned body keeps that target alive; a plain
                             // local would leave the reference dangling.
                             auto page = std::make_shared<int64_t>(0);
                             add_u32_arg(b, "PAGE_NUMBER", *page, "Page number.")->required();
                             CommandBody body = nand_body(b);
                             return CommandBody([page, body](CommandContext& ctx) { body(ctx); });
                         }});
}

CommandSpec write_nand_spare_command() {
    return nand_command({"write-nand-spare", "Write NAND flash spare area to mark bad blocks.",
                         true, true, [](CommandBuilder& b) {
                             struct Args {
                                 int64_t page = 0;
                                 // Stays text, "0" or "1". The argument is required, so the empty
                                 // default does not get past parsing.
                                 std::string is_bad;
                             };
                             auto a = std::make_shared<Args>();
                             // CLI11 fills positionals in the order they are added, so PAGE_NUMBER
                             // has to come before IS_BAD: in "write-nand-spare 5 1", 5 is the page
                             // and 1 the mark.
                             add_u32_arg(b, "PAGE_NUMBER", a->page, "Page number.")->required();
                             add_choice_arg(b, "IS_BAD", a->is_bad, {"0", "1"},
                                            "1 marks the block bad, 0 good.")
                                 ->required();
                             CommandBody body = nand_body(b);
                             return CommandBody([a, body](CommandContext& ctx) { body(ctx); });
                         }});
}

CommandSpec dump_bbm_command() {
    return nand_command(
        {"dump-bbm", "Dump bad-block markers from NAND flash to a binary file.", true, true,
         [](CommandBuilder& b) {
             struct Args {
                 std::string output;
                 // Text because add_decimal_arg stores text. It stays in place when the option is
                 // absent, without passing the validator, so it must itself be a plain decimal
                 // number.
                 std::string block_count = "1024";
             };
             auto a = std::make_shared<Args>();
             add_output_arg(b, "OUTPUT", a->output, "Name of the bad-block map file.")
                 ->required();
             add_decimal_arg(b, "--block-count", a->block_count, "Number of blocks to scan")
                 ->group(HIDDEN_PANEL);
             CommandBody body = nand_body(b);
             return CommandBody([a, body](CommandContext& ctx) { body(ctx); });
         }});
}

}  // namespace zelkor
