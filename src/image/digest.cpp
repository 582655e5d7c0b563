/*
 * Computes SHA-256 and MD5 through one OpenSSL helper whose template argument fixes the digest
 * length, and CRC-32 through zlib.
 */
#include "image/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace zelkor::image {
namespace {

template <std::size_t N>
std::array<uint8_t, N> evp_digest(const EVP_MD* md, ByteView data) {
    std::array<uint8_t, N> out{};
    unsigned int len = 0;
    // The caller must pair N with the algorithm: OpenSSL writes the digest into out before len can
    // be compared.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
        throw std::runtime_error("digest computation failed");
    return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) {
    return evp_digest<32>(EVP_sha256(), data);
}

Md5Digest md5(ByteView data) {
    return evp_digest<16>(EVP_md5(), data);
}

uint32_t crc32(ByteView data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left) {
        // zlib takes the length as uInt, so a larger buffer goes in over several calls, with crc
        // carried along.
        const uInt n = uInt(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return uint32_t(crc);
}

}  // namespace zelkor::image
