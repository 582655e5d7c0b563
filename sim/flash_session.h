// The state of one flash download (FLASH_BEGIN or FLASH_DEFL_BEGIN until its END).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/inflater.h"
#include "sim/loader.h"

namespace zelkor::sim {

struct Loader::FlashSession {
    bool compressed = false;
    bool encrypted = false;
    uint32_t size = 0;  // bytes announced (uncompressed for a compressed download)
    uint32_t blocks = 0, block_size = 0, offset = 0, next_seq = 0;
    uint64_t written = 0;  // bytes of output so far
    // The stub erases lazily, sector by sector, just before it writes into one.
    uint64_t erase_end = 0, erased_to = 0;
    Inflater inflater;
    // A failure found after the block had been answered, reported with the next command.
    std::optional<Failure> deferred;
};

}  // namespace zelkor::sim
