// Small helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Integer division rounding up.
constexpr uint64_t div_roundup(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pads data with pad_byte to the next multiple of alignment (0 or 1: unchanged).
Bytes pad_to(Bytes data, std::size_t alignment, uint8_t pad_byte = 0xFF);

// "{n}MB" -> n * 1048576, "{n}KB" -> n * 1024; anything else fails with "Unknown size {text}".
uint64_t flash_size_bytes(std::string_view text);

// Two hex digits per byte, no separators.
std::string hexify(ByteView data, bool uppercase = true);

// Index of the lowest set bit.
constexpr int mask_to_shift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The bytes as UTF-8 text with NUL characters removed; a broken UTF-8 sequence becomes U+FFFD.
std::string sanitize_string(ByteView data);

// The UTF-8 sequence starting at p[0]: its length and whether it is well-formed. A broken one
// is as long as its longest well-formed beginning (at least one byte), so that it becomes a
// single replacement character, as standard decoders do.
std::pair<std::size_t, bool> utf8_sequence(const uint8_t* p, std::size_t available);

// The first key, in table order, whose value matches.
template <typename Table, typename Value>
auto get_key_from_value(const Table& table, const Value& value)
    -> std::optional<std::decay_t<decltype(std::begin(table)->first)>> {
    for (const auto& [key, v] : table)
        if (v == value) return key;
    return std::nullopt;
}

// Little-endian field access.
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put_le32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void put_le16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Current monotonic time in seconds.
double monotonic_seconds();
// Sleeps for the given number of seconds (fractions allowed).
void sleep_seconds(double seconds);

}  // namespace zelkor
