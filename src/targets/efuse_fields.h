// Shared pieces of the chip models' identity readers: eFuse fields, MAC layouts, texts.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/loader.h"

namespace zelkor::targets {

// Bits hi..lo of a word.
constexpr uint32_t field(uint32_t word, int hi, int lo) {
    return (word >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}

// Word n of the eFuse block that starts at block_addr.
inline uint32_t block_word(ORVLoader& orv, const std::optional<uint32_t>& block_addr, int n) {
    return orv.read_reg(*block_addr + 4 * uint32_t(n));
}

// "{package} (revision v{major}.{minor})".
inline std::string described(std::string_view package, uint32_t major, uint32_t minor) {
    return fmt::format("{} (revision v{}.{})", package, major, minor);
}

// A text from a small code table, or the fallback.
struct CodeName {
    uint32_t code;
    std::string_view name;
};
inline std::string_view name_of(std::initializer_list<CodeName> table, uint32_t code,
                                std::string_view fallback) {
    for (const CodeName& entry : table)
        if (entry.code == code) return entry.name;
    return fallback;
}

// Flash vendor names of the chips with embedded flash; the last entry differs per chip.
inline std::string_view flash_vendor_name(uint32_t code, std::string_view vendor5) {
    return name_of({{1, "XMC"}, {2, "GD"}, {3, "FM"}, {4, "TT"}, {5, vendor5}}, code, "");
}

// The MAC words of the later chips: m0 at MAC_EFUSE_REG, m1 after it (read in that order).
struct MacWords {
    uint32_t m0;
    uint32_t m1;
};
inline MacWords read_mac_words(ORVLoader& orv) {
    const uint32_t base = *orv.def().MAC_EFUSE_REG;
    const uint32_t m0 = orv.read_reg(base);
    const uint32_t m1 = orv.read_reg(base + 4);
    return {m0, m1};
}

// "BASE_MAC": m1's two low bytes, then m0 from its most significant byte down.
inline Bytes base_mac(const MacWords& w) {
    return {uint8_t(w.m1 >> 8),  uint8_t(w.m1),      uint8_t(w.m0 >> 24),
            uint8_t(w.m0 >> 16), uint8_t(w.m0 >> 8), uint8_t(w.m0)};
}

// "BASE_MAC", "EUI64" (base MAC with the two extension bytes in its middle) and "MAC_EXT".
inline std::optional<Bytes> extended_mac(const MacWords& w, const std::string& mac_type) {
    const Bytes base = base_mac(w);
    const Bytes ext{uint8_t(w.m1 >> 24), uint8_t(w.m1 >> 16)};
    if (mac_type == "BASE_MAC") return base;
    if (mac_type == "MAC_EXT") return ext;
    if (mac_type == "EUI64")
        return Bytes{base[0], base[1], base[2], ext[0], ext[1], base[3], base[4], base[5]};
    return std::nullopt;
}

}  // namespace zelkor::targets
