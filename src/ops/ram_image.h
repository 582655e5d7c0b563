// SEAM(image): the segments and entry address of a firmware image for load_ram. Stands in for
// LoadFirmwareImage until the image model is part of the library; it reads the common header,
// the extended header of the newer chips and the segment table, nothing more.
#pragma once

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {

struct RamImage {
    std::vector<std::pair<uint32_t, Bytes>> segments;  // (load address, data)
    uint32_t entrypoint = 0;
};

inline RamImage load_ram_image(ORVLoader& orv, const Bytes& data) {
    constexpr std::size_t COMMON_HEADER = 8, EXTENDED_HEADER = 16, SEGMENT_HEADER = 8;
    if (data.size() < COMMON_HEADER || data[0] != orv.def().ORV_IMAGE_MAGIC)
        throw FatalError(fmt::format("Invalid firmware image magic={:#x}.", data.empty() ? 0 : data[0]));
    RamImage image;
    image.entrypoint = le32(&data[4]);
    std::size_t pos = COMMON_HEADER;
    if (orv.chip_name() != "ORV10") pos += EXTENDED_HEADER;
    for (unsigned i = 0; i < data[1]; ++i) {
        if (pos + SEGMENT_HEADER > data.size())
            throw FatalError("Invalid firmware image: segment table is truncated.");
        const uint32_t addr = le32(&data[pos]);
        const uint32_t length = le32(&data[pos + 4]);
        pos += SEGMENT_HEADER;
        if (length > data.size() - pos)
            throw FatalError("Invalid firmware image: segment data is truncated.");
        image.segments.emplace_back(addr, Bytes(data.begin() + pos, data.begin() + pos + length));
        pos += length;
    }
    return image;
}

}  // namespace zelkor
