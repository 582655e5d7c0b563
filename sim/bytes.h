// Byte strings and little-endian words, as the device side sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::sim {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Needs offset + 3 inside data, since span indexing is unchecked. Bytes 78 56 34 12 give
// 0x12345678.
inline uint32_t get_le32(ByteView data, std::size_t offset) {
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 |
           uint32_t(data[offset + 2]) << 16 | uint32_t(data[offset + 3]) << 24;
}

inline uint16_t get_le16(ByteView data, std::size_t offset) {
    // The bytes promote to int, so the shifted sum peaks at 0xFFFF and the cast loses nothing.
    return uint16_t(data[offset] | data[offset + 1] << 8);
}

// Appends low byte first, leaving what out already holds.
inline void put_le32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline void put_le16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Bits hi..lo of a word.
constexpr uint32_t bits(uint32_t word, int hi, int lo) {
    // A full-width field needs its own mask, because shifting 1u by 32 is undefined. bits(0xA5, 7,
    // 4) gives 10.
    return (word >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}

}  // namespace zelkor::sim
