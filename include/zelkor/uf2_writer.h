// UF2Writer: files in the 512-byte UF2 block format, for USB mass-storage flashing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "zelkor/image_source.h"

namespace zelkor::image {

class UF2Writer {
  public:
    static constexpr uint32_t UF2_BLOCK_SIZE = 512;
    static constexpr uint32_t UF2_DATA_SIZE = 476;
    static constexpr uint32_t UF2_MD5_PART_SIZE = 24;
    static constexpr uint32_t UF2_FIRST_MAGIC = 0x0A324655;
    static constexpr uint32_t UF2_SECOND_MAGIC = 0x9E5D5157;
    static constexpr uint32_t UF2_FINAL_MAGIC = 0x0AB16F30;
    static constexpr uint32_t UF2_FLAG_FAMILYID_PRESENT = 0x00002000;
    static constexpr uint32_t UF2_FLAG_MD5_PRESENT = 0x00004000;

    // Creates or truncates the output file. The chunk size (data bytes per block) defaults to
    // the largest that fits; one that is 0, not a multiple of 4 or too large fails with
    // FatalError.
    UF2Writer(uint32_t chip_id, const std::string& output_file,
              std::optional<uint32_t> chunk_size = std::nullopt, bool md5_enabled = true);
    ~UF2Writer();
    UF2Writer(const UF2Writer&) = delete;
    UF2Writer& operator=(const UF2Writer&) = delete;

    // Fails with FatalError unless the chunk size (none = the largest) fits a block.
    static void check_chunk_size(std::optional<uint32_t> chunk_size, bool md5_enabled);

    // Appends the blocks of one file whose first byte belongs at flash address addr; its blocks
    // are numbered from 0. Data running past 4 GiB fails with FatalError.
    void add_file(uint32_t addr, ByteView image);
    // Flushes and closes the file; fails with FatalError when the data could not be written.
    void close();

    // The blocks of one file, as add_file writes them.
    static Bytes blocks(uint32_t chip_id, uint32_t chunk_size, bool md5_enabled, uint32_t addr,
                        ByteView image);
    // The largest chunk size a block can carry.
    static uint32_t max_chunk_size(bool md5_enabled) {
        return UF2_DATA_SIZE - (md5_enabled ? UF2_MD5_PART_SIZE : 0);
    }

    uint32_t chip_id;
    bool md5_enabled;
    uint32_t CHUNK_SIZE;

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace zelkor::image
