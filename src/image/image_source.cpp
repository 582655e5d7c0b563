/*
 * Turns bytes, a path or an open file into one buffer with an optional name for messages, and
 * writes buffers back to disk. get_bytes picks the case and read_rest reads both kinds of file,
 * from the current position on. An open file is then put back where it was, so the same handle can
 * be read again. I/O failures go through fail_io, which adds the errno text.
 */
#include "zelkor/image_source.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "zelkor/errors.h"

namespace zelkor {
namespace {

[[noreturn]] void fail_io(const std::string& what, const std::string& path) {
    throw FatalError(fmt::format("{} '{}': {}", what, path, std::strerror(errno)));
}

// Reads from the current position to the end of the file.
Bytes read_rest(std::FILE* f, const std::string& name) {
    Bytes data;
    const long start = std::ftell(f);
    // The seeks only find out how much to reserve. A stream that cannot seek, such as a pipe, is
    // still read in full below.
    if (start >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        std::fseek(f, start, SEEK_SET);
        if (end > start) data.reserve(std::size_t(end - start));
    }
    uint8_t chunk[65536];
    while (true) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        data.insert(data.end(), chunk, chunk + n);
        // A short count means either end of file or an error, which ferror tells apart after the
        // loop.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(f)) fail_io("Could not read file", name);
    return data;
}

}  // namespace

SourceBytes get_bytes(const ImageSource& input) {
    if (const auto* bytes = std::get_if<Bytes>(&input)) return {*bytes, std::nullopt};
    if (const auto* path = std::get_if<std::filesystem::path>(&input)) {
        const std::string name = path->string();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"),
                                                          &std::fclose);
        if (!f) fail_io("Could not open file", name);
        return {read_rest(f.get(), name), name};
    }
    const auto& open = std::get<OpenFile>(input);
    if (!open.file) throw FatalError("Invalid input type closed file");
    const long pos = std::ftell(open.file.get());
    Bytes data = read_rest(open.file.get(), open.name);
    // ftell gives -1 for a stream that cannot seek, which then stays at its end.
    if (pos >= 0) std::fseek(open.file.get(), pos, SEEK_SET);
    return {std::move(data), open.name};
}

SourceBytes get_bytes(ImageSource&& input) {
    // Only in-memory bytes gain from being moved; the other kinds go through the overload above.
    if (auto* bytes = std::get_if<Bytes>(&input)) return {std::move(*bytes), std::nullopt};
    return get_bytes(static_cast<const ImageSource&>(input));
}

OpenFile open_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) fail_io("Could not open file", name);
    // Copies of the returned OpenFile share the stream, and the last one to go closes it.
    return {std::shared_ptr<std::FILE>(f, &std::fclose), name};
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
    const std::string name = path.string();
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) fail_io("Could not open file", name);
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    const int saved = errno;
    // fclose writes out what is still buffered, so a full disk may show only here. The write
    // counts as done only if both calls succeed.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        errno = ok ? errno : saved;
        std::remove(name.c_str());
        fail_io("Could not write file", name);
    }
}

}  // namespace zelkor
