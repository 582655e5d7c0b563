// merge-bin: files meant for different flash offsets as one raw, UF2 or Intel HEX file.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "util/helpers.h"
#include "util/urls.h"
#include "zelkor/intel_hex.h"
#include "zelkor/logger.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"
#include "zelkor/uf2_writer.h"

namespace zelkor {
namespace {

// One input once it has been read and patched, paired with the flash address it is meant for.
// merge_bin builds the list in ascending address order, and both the overlap check and the raw
// layout depend on that order.
struct Piece {
    uint32_t addr;
    Bytes data;
    std::optional<std::string> name;
};

// Joins the supported chip names with commas, for the error text about a wrong chip choice.
std::string chip_names() {
    std::string names;
    for (auto name : CHIP_LIST) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

// Inputs that overlap would land at shifted offsets in a raw file and collide in the others.
void reject_overlaps(const std::vector<Piece>& pieces) {
    // Comparing neighbours is enough because the list is sorted: if each piece ends at or before
    // the next one starts, no two pieces can overlap. A piece at 0x1000 with 0x800 bytes ends at
    // 0x1800, so a neighbour at 0x1800 passes and one at 0x17FF is rejected.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // The sum is made in 64 bits. In 32 bits, 0xFFFFF000 plus 0x2000 would wrap to 0x1000 and
        // hide the overlap.
        const uint64_t end = uint64_t(pieces[i - 1].addr) + pieces[i - 1].data.size();
        if (end > pieces[i].addr)
            throw FatalError(
                fmt::format("Input data at {:#x} (ending at {:#x}) overlaps input data at {:#x}.",
                            pieces[i - 1].addr, end, pieces[i].addr));
    }
    // After the loop the last piece has the highest end, so it alone needs the limit check. Ending
    // exactly at 4 GiB is still accepted.
    if (!pieces.empty() &&
        uint64_t(pieces.back().addr) + pieces.back().data.size() > (uint64_t(1) << 32))
        throw FatalError(
            fmt::format("Input data at {:#x} reaches past 4 GiB.", pieces.back().addr));
}

}  // namespace

// Returns the merged bytes only for raw format without an output file; in the other successful
// cases it writes the file and returns nullopt. The list is taken by value because it is sorted
// here and its sources are moved out.
std::optional<Bytes> merge_bin(std::vector<std::pair<uint32_t, ImageSource>> addr_data,
                               const MergeBinOptions& o) {
    if (o.format != "raw" && o.format != "uf2" && o.format != "hex")
        throw FatalError(
            fmt::format("Invalid format: '{}', choose from 'raw', 'uf2', 'hex'.", o.format));
    // The UF2 and hex branches below dereference o.output without testing it, so they rely on this
    // check.
    if (!o.output && o.format != "raw") {
        std::string upper = o.format;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        throw FatalError(fmt::format("Output file must be specified with {} format.", upper));
    }
    const ChipDef* def = chip_def_by_name(o.chip);
    if (!def)
        throw FatalError(
            fmt::format("Invalid chip choice: '{}' (choose from {}).", o.chip, chip_names()));
    // Inputs with the same address keep the order in which the caller gave them.
    std::stable_sort(addr_data.begin(), addr_data.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (addr_data.empty()) throw FatalError("No input data.");
    // After the sort the first address is the lowest, so one comparison covers the whole list. It
    // also keeps the subtractions of target_offset in the raw branch from going below zero.
    if (addr_data.front().first < o.target_offset)
        throw FatalError(
            fmt::format("Output data target offset is {:#x}. Input data offset {:#x} is "
                        "before this.",
                        o.target_offset, addr_data.front().first));
    // Zero stands for no padding. Only the raw branch uses this value.
    const uint64_t pad_to = o.pad_to_size ? flash_size_bytes(*o.pad_to_size) : 0;
    const bool uf2 = o.format == "uf2";
    if (uf2) {
        if (def->UF2_FAMILY_ID == 0)
            log.warning(fmt::format("No UF2 family ID found for {}, using 0x0 as default.",
                                    def->CHIP_NAME));
        image::UF2Writer::check_chunk_size(o.chunk_size, !o.md5_disable);
    }

    // Every input is read and patched before the output is opened, so that a failure leaves
    // no half-written file behind; the UF2 progress lines still come before each patch's own.
    std::vector<Piece> pieces;
    pieces.reserve(addr_data.size());
    for (auto& [addr, source] : addr_data) {
        // The source is moved from here, so its entry in addr_data must not be read again
        // afterwards.
        SourceBytes read = get_bytes(std::move(source));
        if (uf2)
            log.print(fmt::format("Adding {} at {:#x}...",
                                  read.name ? "'" + *read.name + "'" : "bytes", addr));
        Bytes patched = _update_image_flash_params(*def, addr, o.flash_freq, o.flash_mode,
                                                   o.flash_size, std::move(read.data));
        pieces.push_back({addr, std::move(patched), std::move(read.name)});
    }
    // The check runs on the patched bytes, as those are the ones that get written.
    reject_overlaps(pieces);

    if (uf2) {
        {
            // The inner block closes and destroys the writer before file_size looks at the file,
            // so the size printed is that of the finished file.
            image::UF2Writer writer(def->UF2_FAMILY_ID, *o.output, o.chunk_size, !o.md5_disable);
            for (const auto& p : pieces) writer.add_file(p.addr, p.data);
            writer.close();
        }
        log.print(
            fmt::format("Wrote {:#x} bytes to file '{}', ready to be flashed with any ORV USB "
                        "Bridge.",
                        std::filesystem::file_size(*o.output), *o.output));
        return std::nullopt;
    }

    if (o.format == "hex") {
        if (pieces.size() == 1)
            log.warning(
                fmt::format("Only one input file specified, output may include additional "
                            "padding if input file was previously merged. Please refer to "
                            "the documentation for more information: {}",
                            DOCUMENTATION_URL));
        image::IntelHex hex;
        // Pieces go in at their absolute flash addresses. target_offset does not shift them; in
        // this format it only sets the lowest address allowed and appears in the message.
        for (const auto& p : pieces) hex.put(p.addr, p.data);
        const std::string text = hex.to_text();
        write_file(*o.output, Bytes(text.begin(), text.end()));
        // The size reported is that of the hex text, not of the data it encodes.
        log.print(fmt::format("Wrote {:#x} bytes to file '{}', ready to flash to offset {:#x}.",
                              text.size(), *o.output, o.target_offset));
        return std::nullopt;
    }

    // Raw: the flash area from the target offset, gaps and padding in 0xFF, built once.
    uint64_t length = 0;
    // The length is the farthest end measured from the target offset: with an offset of 0x1000, a
    // piece at 0x8000 holding 0x200 bytes gives 0x7200.
    for (const auto& p : pieces)
        length = std::max<uint64_t>(length, p.addr - o.target_offset + p.data.size());
    // pad_to counts from flash address 0, so the target offset is taken off first: 0x400000 with
    // an offset of 0x1000 pads the file to 0x3FF000. Padding can only lengthen the output, never
    // cut data.
    if (pad_to > o.target_offset) length = std::max<uint64_t>(length, pad_to - o.target_offset);
    Bytes out;
    out.reserve(std::size_t(length));
    for (const auto& p : pieces) {
        // Fills the gap up to this piece. Sorted pieces without overlap guarantee that the output
        // is not yet longer than this offset; otherwise resize would cut off bytes already merged.
        out.resize(std::size_t(p.addr - o.target_offset), 0xFF);
        out.insert(out.end(), p.data.begin(), p.data.end());
    }
    // Adds the padding after the last piece, and changes nothing when the data already reaches the
    // full length.
    out.resize(std::size_t(length), 0xFF);
    if (!o.output) {
        log.print(fmt::format("Merged {:#x} bytes, ready to flash to offset {:#x}.", out.size(),
                              o.target_offset));
        return out;
    }
    write_file(*o.output, out);
    log.print(fmt::format("Wrote {:#x} bytes to file '{}', ready to flash to offset {:#x}.",
                          out.size(), *o.output, o.target_offset));
    return std::nullopt;
}

}  // namespace zelkor
