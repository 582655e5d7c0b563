// The ORV10ROM chip class: identity from the four one-time-programmable words.
#include "zelkor/targets/orv10.h"

#include "targets/efuse_fields.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

// Tests one bit of the combined 128-bit value; n must be from 0 to 127.
bool bit(unsigned __int128 value, int n) {
    return ((value >> n) & 1) != 0;
}

}  // namespace

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV10ROM::def() const {
    return DEF;
}

// Packs the four words into one value with MAC0 lowest, so bit numbers run across all of them: bit
// 80 is bit 16 of WORD2, and bit 121 is bit 25 of MAC3.
unsigned __int128 ORV10ROM::get_efuses() {
    const uint32_t w3 = read_reg(*def().ORV_OTP_MAC3);
    const uint32_t w2 = read_reg(*def().ORV_OTP_WORD2);
    const uint32_t w1 = read_reg(*def().ORV_OTP_MAC1);
    const uint32_t w0 = read_reg(*def().ORV_OTP_MAC0);
    // Each word is widened before its shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    return (unsigned __int128)w3 << 96 | (unsigned __int128)w2 << 64 | (unsigned __int128)w1 << 32 |
           w0;
}

// Bits 4 and 121 choose the group and must differ; bit 122 then picks the size within it. Bit 4
// alone gives 1, bits 4 and 122 give 2, bit 121 alone gives 2, and bits 121 and 122 give 4. Other
// patterns of these four bits, including those with bit 123 set, give -1.
int ORV10ROM::_get_flash_size(unsigned __int128 efuses) {
    const bool a = bit(efuses, 4), b = bit(efuses, 121), c = bit(efuses, 122), d = bit(efuses, 123);
    if (a && !b) {
        if (!c && !d) return 1;
        if (c && !d) return 2;
    }
    if (!a && b) {
        if (!c && !d) return 2;
        if (c && !d) return 4;
    }
    return -1;
}

std::string ORV10ROM::get_chip_description() {
    const unsigned __int128 efuses = get_efuses();
    if (!bit(efuses, 4) && !bit(efuses, 80)) return "ORV10EX";
    // The embedded-flash variant; bit 5 marks the high-temperature grade.
    const bool high_temp = bit(efuses, 5);
    switch (_get_flash_size(efuses)) {
        case 1:
            return high_temp ? "ORV11-F1H" : "ORV11-F1";
        case 2:
            return high_temp ? "ORV11-F2H" : "ORV11-F2";
        // Sizes 4 and -1 both end here, where the temperature grade is not shown.
        default:
            return "ORV11";
    }
}

std::vector<std::string> ORV10ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi", "160MHz"};
    // Depends on the wording of the description: its embedded-flash names all contain "ORV11",
    // while "ORV10EX" does not.
    if (get_chip_description().find("ORV11") != std::string::npos)
        features.push_back("Embedded Flash");
    return features;
}

uint32_t ORV10ROM::chip_id() {
    const uint32_t w0 = read_reg(*def().ORV_OTP_MAC0);
    const uint32_t w1 = read_reg(*def().ORV_OTP_MAC1);
    // The top byte of w0 becomes the lowest byte of the id, below the low 24 bits of w1:
    // 0x12000000 and 0x00ABCDEF give 0xABCDEF12.
    return (w0 >> 24) | ((w1 & 0xFFFFFF) << 8);
}

std::optional<Bytes> ORV10ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    const uint32_t w0 = read_reg(*def().ORV_OTP_MAC0);
    const uint32_t w1 = read_reg(*def().ORV_OTP_MAC1);
    const uint32_t w3 = read_reg(*def().ORV_OTP_MAC3);
    Bytes mac;
    // A nonzero third word carries the first three address bytes in its low 24 bits.
    if (w3 != 0) {
        mac = {uint8_t(w3 >> 16), uint8_t(w3 >> 8), uint8_t(w3)};
    } else {
        // Without an explicit prefix, a code picks one of the two assigned prefixes.
        switch ((w1 >> 16) & 0xFF) {
            case 0:
                mac = {0x18, 0xFE, 0x34};
                break;
            case 1:
                mac = {0xAC, 0xD0, 0x74};
                break;
            default:
                throw FatalError("Unknown OUI");
        }
    }
    // The last three bytes come from the same places whichever way the prefix was found.
    mac.push_back(uint8_t(w1 >> 8));
    mac.push_back(uint8_t(w1));
    mac.push_back(uint8_t(w0 >> 24));
    return mac;
}

}  // namespace zelkor
