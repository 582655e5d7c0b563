// Turning an Intel HEX input into raw binaries, one per contiguous address run.
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "zelkor/errors.h"
#include "zelkor/intel_hex.h"
#include "zelkor/logger.h"

namespace zelkor::image {
namespace {

// A temporary file that is removed when its last reference is dropped.
OpenFile temporary_bin_file(const Bytes& data) {
    // mkstemps overwrites the six X characters in place, so it needs a writable string. Its second
    // argument is the length of the ".bin" suffix it must leave alone.
    std::string path = (std::filesystem::temp_directory_path() / "zelkor-XXXXXX.bin").string();
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        throw FatalError(
            fmt::format("Could not create a temporary file: {}", std::strerror(errno)));
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes both; only the
    // failure path closes fd itself.
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        ::unlink(path.c_str());
        throw FatalError(
            fmt::format("Could not create a temporary file: {}", std::strerror(errno)));
    }
    // Set up before the write, so that a failed write also closes and removes the file. The path
    // is captured by value because the deleter outlives this function.
    std::shared_ptr<std::FILE> file(f, [path](std::FILE* fp) {
        std::fclose(fp);
        ::unlink(path.c_str());
    });
    // The flush brings out errors in buffered data here, where they can still be reported.
    if (std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fflush(f) != 0)
        throw FatalError(
            fmt::format("Could not write temporary file '{}': {}", path, std::strerror(errno)));
    // get_bytes reads from the current position, so without this it would find nothing to read.
    std::rewind(f);
    return {std::move(file), path};
}

// The first byte of the input, without consuming an open file.
std::optional<uint8_t> first_byte(const ImageSource& input) {
    if (const auto* bytes = std::get_if<Bytes>(&input))
        return bytes->empty() ? std::nullopt : std::optional<uint8_t>((*bytes)[0]);
    std::FILE* f = nullptr;
    // Holds just a file opened here. If it is still empty after the read, the stream belongs to
    // the caller and needs its position back.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
    long pos = 0;
    if (const auto* path = std::get_if<std::filesystem::path>(&input)) {
        owned.reset(std::fopen(path->string().c_str(), "rb"));
        if (!owned)
            throw FatalError(
                fmt::format("Could not open file '{}': {}", path->string(), std::strerror(errno)));
        f = owned.get();
    } else {
        f = std::get<OpenFile>(input).file.get();
        // With no first byte, intel_hex_to_bin passes the input on unchanged.
        if (!f) return std::nullopt;
        pos = std::ftell(f);
    }
    const int c = std::fgetc(f);
    if (!owned) std::fseek(f, pos, SEEK_SET);
    if (c == EOF) return std::nullopt;
    return uint8_t(c);
}

}  // namespace

std::vector<std::pair<uint32_t, ImageSource>> _split_intel_hex_file(const IntelHex& hex) {
    std::vector<std::pair<uint32_t, ImageSource>> parts;
    for (const auto& [addr, data] : hex.runs()) parts.emplace_back(addr, temporary_bin_file(data));
    return parts;
}

// A valid HEX input gives one entry per run, at the addresses in the file, and start_addr is not
// used; without data records the result is empty. Other input comes back as a single entry at
// start_addr.
std::vector<std::pair<std::optional<uint32_t>, ImageSource>> intel_hex_to_bin(
    ImageSource input, std::optional<uint32_t> start_addr) {
    std::vector<std::pair<std::optional<uint32_t>, ImageSource>> result;
    if (first_byte(input) == uint8_t(':')) {
        // As an lvalue, input is copied rather than moved from, so it is still intact for the raw
        // fallback below.
        const SourceBytes source = get_bytes(input);
        try {
            const std::string_view text(reinterpret_cast<const char*>(source.data.data()),
                                        source.data.size());
            const IntelHex hex = IntelHex::from_text(text);
            for (auto& [addr, part] : _split_intel_hex_file(hex))
                result.emplace_back(addr, std::move(part));
            return result;
        } catch (const HexRecordError& e) {
            // A raw binary may begin with ':' too; say so, since a broken HEX file written as
            // raw data is rarely what was meant.
            log.warning(
                fmt::format("{} begins with ':' but is not a valid Intel HEX file ({}), "
                            "so it is used as a raw binary.",
                            source.name ? "'" + *source.name + "'" : "Input bytes", e.what()));
        }
    }
    result.emplace_back(start_addr, std::move(input));
    return result;
}

}  // namespace zelkor::image
