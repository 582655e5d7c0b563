// SHA-256, MD5 and the CRC variants the image formats use.
#pragma once

#include <array>
#include <cstdint>

#include "util/helpers.h"

namespace zelkor::image {

using Sha256Digest = std::array<uint8_t, 32>;
using Md5Digest = std::array<uint8_t, 16>;

Sha256Digest sha256(ByteView data);
Md5Digest md5(ByteView data);
// The standard CRC-32 (zlib, IEEE 802.3) with initial value 0.
uint32_t crc32(ByteView data);

}  // namespace zelkor::image
