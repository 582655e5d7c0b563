/*
 * Wraps flash data in fixed-size UF2 blocks and appends them to an output file. The constructor
 * settles the chunk size and opens the file, each add_file call turns one image into blocks and
 * writes them, and close ends the file. Callers should call close themselves, since the destructor
 * ignores errors from closing.
 */
#include "zelkor/uf2_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "image/digest.h"
#include "util/helpers.h"
#include "zelkor/errors.h"

namespace zelkor::image {

UF2Writer::UF2Writer(uint32_t chip_id_, const std::string& output_file,
                     std::optional<uint32_t> chunk_size, bool md5_enabled_)
    : chip_id(chip_id_),
      md5_enabled(md5_enabled_),
      CHUNK_SIZE(max_chunk_size(md5_enabled_)),
      path_(output_file) {
    // Checked before the file is opened, so a bad chunk size does not truncate an existing file.
    check_chunk_size(chunk_size, md5_enabled);
    if (chunk_size) CHUNK_SIZE = *chunk_size;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_)
        throw FatalError(fmt::format("Could not open file '{}': {}", path_, std::strerror(errno)));
}

// No value means the default, which is the limit itself. The limit depends on the MD5 setting
// because the digest record shares the block with the data.
void UF2Writer::check_chunk_size(std::optional<uint32_t> chunk_size, bool md5_enabled) {
    if (!chunk_size) return;
    const uint32_t limit = max_chunk_size(md5_enabled);
    if (*chunk_size == 0 || *chunk_size % 4 || *chunk_size > limit)
        throw FatalError(
            fmt::format("Invalid UF2 chunk size {}: it has to be a positive "
                        "multiple of 4 of at most {}{}.",
                        *chunk_size, limit, md5_enabled ? " with MD5" : ""));
}

UF2Writer::~UF2Writer() {
    if (file_) std::fclose(file_);
}

// Splits the image into chunks, one per block. With 256-byte chunks, 1000 bytes give 4 blocks, the
// last holding 232 bytes. Block numbers and the total start afresh on each call, and an empty
// image yields no blocks.
Bytes UF2Writer::blocks(uint32_t chip_id, uint32_t chunk_size, bool md5_enabled, uint32_t addr,
                        ByteView image) {
    const std::size_t count = div_roundup(image.size(), chunk_size);
    Bytes out;
    out.reserve(count * UF2_BLOCK_SIZE);
    const uint32_t flags = UF2_FLAG_FAMILYID_PRESENT | (md5_enabled ? UF2_FLAG_MD5_PRESENT : 0);
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView chunk = image.subspan(
            i * chunk_size, std::min<std::size_t>(chunk_size, image.size() - i * chunk_size));
        const std::size_t block_start = out.size();
        const uint32_t len = uint32_t(chunk.size());
        for (uint32_t word : {UF2_FIRST_MAGIC, UF2_SECOND_MAGIC, flags, addr, len, uint32_t(i),
                              uint32_t(count), chip_id})
            put_le32(out, word);
        out.insert(out.end(), chunk.begin(), chunk.end());
        // The record follows the chunk directly, even a short last one: address, length and the
        // 16-byte digest of this chunk alone.
        if (md5_enabled) {
            put_le32(out, addr);
            put_le32(out, len);
            const Md5Digest digest = md5(chunk);
            out.insert(out.end(), digest.begin(), digest.end());
        }
        // Zeros fill the block up to its last four bytes, which hold the final magic. The chunk
        // limit matters here, because resize would cut off anything longer.
        out.resize(block_start + UF2_BLOCK_SIZE - 4, 0);
        put_le32(out, UF2_FINAL_MAGIC);
        addr += len;
    }
    return out;
}

// The sum is taken in 64 bits; an image that ends exactly at 4 GiB is still accepted.
void UF2Writer::add_file(uint32_t addr, ByteView image) {
    // The block addresses would wrap around to the start of the flash.
    if (uint64_t(addr) + image.size() > (uint64_t(1) << 32))
        throw FatalError(fmt::format("UF2 data at {:#x} ({:#x} bytes) reaches past 4 GiB.", addr,
                                     image.size()));
    const Bytes out = blocks(chip_id, CHUNK_SIZE, md5_enabled, addr, image);
    if (!file_ || std::fwrite(out.data(), 1, out.size(), file_) != out.size())
        throw FatalError(fmt::format("Could not write file '{}': {}", path_, std::strerror(errno)));
}

void UF2Writer::close() {
    if (!file_) return;
    const int rc = std::fclose(file_);
    // Cleared before the error is thrown, so the destructor cannot close the file a second time.
    file_ = nullptr;
    if (rc != 0)
        throw FatalError(fmt::format("Could not write file '{}': {}", path_, std::strerror(errno)));
}

}  // namespace zelkor::image
