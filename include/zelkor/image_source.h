// Image sources: the three ways an operation can be handed input data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zelkor {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An open binary file and the name it was opened under. Its bytes are read from the current
// position to the end, and the position is restored afterwards.
struct OpenFile {
    std::shared_ptr<std::FILE> file;
    std::string name;
};

// A file path, a byte string, or an open binary file.
using ImageSource = std::variant<std::filesystem::path, Bytes, OpenFile>;

// The bytes of an image source and its name: the path or the file's name, none for bytes.
struct SourceBytes {
    Bytes data;
    std::optional<std::string> name;
};

// Reads an image source. A path that cannot be read fails with FatalError.
SourceBytes get_bytes(const ImageSource& input);
// As above, but moves the bytes out of a byte-string source instead of copying them.
SourceBytes get_bytes(ImageSource&& input);

// Opens a file for reading as an OpenFile; fails with FatalError.
OpenFile open_file(const std::filesystem::path& path);

// Writes bytes to a file in one step; a failed write removes the partial file and fails with
// FatalError.
void write_file(const std::filesystem::path& path, const Bytes& data);

}  // namespace zelkor
