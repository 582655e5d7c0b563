// An independent reading of saved images for the tests: walks the bytes as the ROM would and
// recomputes the checksum and the digest with OpenSSL, without the image code under test.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <vector>

namespace zelkor::testing {

struct WalkedSegment {
    std::size_t header_offset;
    uint32_t addr;
    std::vector<uint8_t> data;
};

struct WalkedImage {
    bool ok = false;
    uint8_t count = 0;
    std::vector<WalkedSegment> segments;
    std::size_t checksum_offset = 0;
    uint8_t stored_checksum = 0;
    uint8_t computed_checksum = 0;  // over every walked segment
    bool has_digest = false;
    bool digest_valid = false;
};

inline uint32_t get32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// header_len is 24 for the application format, 8 for the legacy ones.
inline WalkedImage walk_image(const std::vector<uint8_t>& b, std::size_t header_len = 24,
                              bool digest_expected = true, std::size_t segments_to_walk = 256) {
    WalkedImage w;
    if (b.size() < header_len) return w;
    w.count = b[1];
    std::size_t pos = header_len;
    uint8_t c = 0xEF;
    const std::size_t n = segments_to_walk == 256 ? w.count : segments_to_walk;
    for (std::size_t i = 0; i < n; ++i) {
        if (pos + 8 > b.size()) return w;
        const uint32_t addr = get32(b, pos), len = get32(b, pos + 4);
        if (pos + 8 + len > b.size()) return w;
        WalkedSegment s{
            pos, addr,
            std::vector<uint8_t>(b.begin() + long(pos + 8), b.begin() + long(pos + 8 + len))};
        for (uint8_t v : s.data) c ^= v;
        w.segments.push_back(std::move(s));
        pos += 8 + len;
    }
    w.checksum_offset = pos | 15;
    if (w.checksum_offset >= b.size()) return w;
    for (std::size_t i = pos; i < w.checksum_offset; ++i)
        if (b[i] != 0) return w;
    w.stored_checksum = b[w.checksum_offset];
    w.computed_checksum = c;
    const std::size_t L = w.checksum_offset + 1;
    if (digest_expected && b.size() >= L + 32) {
        w.has_digest = true;
        unsigned char md[32];
        SHA256(b.data(), L, md);
        w.digest_valid = std::equal(md, md + 32, b.begin() + long(L));
    }
    w.ok = true;
    return w;
}

}  // namespace zelkor::testing
