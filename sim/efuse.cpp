/*
 * Turns the configured options into the register words a host reads to identify a chip.
 * build_efuses parses the MAC, picks one of three layouts by chip, and lets the builder fill a map
 * from address to word; explicit overrides are applied last. An option left unset falls back to
 * the chip model's default where it has one. The security summary is derived separately, but takes
 * its key purposes from the same helper as the generic layout, so the two agree.
 */
#include "sim/efuse.h"

#include <string>

namespace zelkor::sim {
namespace {

constexpr uint32_t SECURE_BOOT_EN = 0x1;
constexpr uint32_t SECURE_DOWNLOAD_ENABLE = 0x4;
constexpr unsigned PURPOSE_XTS_AES_128_KEY = 4;
constexpr unsigned PURPOSE_SECURE_BOOT_DIGEST0 = 9;

// ORV20 keeps its identity in block 0, read as words of this base.
constexpr uint32_t ORV20_EFUSE_BASE = 0x3FF5A000;
constexpr uint32_t ORV20_APB_CTL_DATE = 0x3FF6607C;
constexpr uint32_t ORV20_RTCCALICFG1 = 0x3FF5F06C;
// ORV10's one-time-programmable words.
constexpr uint32_t ORV10_OTP_BASE = 0x3FF00050;
constexpr uint32_t ORV20K3_PCR_SYSCLK_CONF = 0x60096110;
constexpr uint32_t ORV20K0_KEY0 = 0x60008860;

uint32_t orv20_word(int n) {
    return ORV20_EFUSE_BASE + 4 * n;
}

// An explicit list replaces the derived one completely: the flash encryption and secure boot
// options then no longer influence the purposes. The list may have any length, so callers must
// bound their index.
std::vector<unsigned> key_purposes(const SimOptions& o) {
    if (o.key_purposes) return *o.key_purposes;
    // A chip set up for flash encryption has its key in block 0; secure boot puts a digest in 1.
    std::vector<unsigned> purposes(6, 0);
    if (o.flash_encryption) purposes[0] = PURPOSE_XTS_AES_128_KEY;
    if (o.secure_boot) purposes[1] = PURPOSE_SECURE_BOOT_DIGEST0;
    return purposes;
}

void build_orv10(EfuseImage& e, const SimOptions& o, const MacAddress& mac) {
    // The MAC is scattered: its last byte sits at the top of w0, bytes 3 and 4 in the low half of
    // w1. The first three bytes are placed further down, once the flash bits in w3 are known.
    uint32_t w0 = uint32_t(mac[5]) << 24, w1 = uint32_t(mac[3]) << 8 | mac[4], w2 = 0, w3 = 0;
    // Embedded-flash variants: bit 4 (a), 80, 121 (b), 122 (c), 123 (d) of the 128-bit value.
    switch (o.flash_cap) {
        case 0:
            break;
        case 1:
            w0 |= 1u << 4;
            break;
        case 2:
            w0 |= 1u << 4;
            w3 |= 1u << 26;
            break;
        case 4:
            w2 |= 1u << 16;
            w3 |= 1u << 25 | 1u << 26;
            break;
        default:
            w0 |= 1u << 4;
            w3 |= 1u << 25;
            break;
    }
    if (o.pkg & 1) w0 |= 1u << 5;  // the high-temperature grade
    bool known_prefix_0 = mac[0] == 0x18 && mac[1] == 0xFE && mac[2] == 0x34;
    bool known_prefix_1 = mac[0] == 0xAC && mac[1] == 0xD0 && mac[2] == 0x74;
    // A known prefix is stored as a number, 0 or 1, from bit 16 of w1, but only while w3 is zero.
    // Otherwise the three prefix bytes go into w3 in full. With flash_cap 2, bit 26 of w3 is set,
    // so even 18:FE:34 is written out there. This test must therefore follow the switch.
    if ((known_prefix_0 || known_prefix_1) && w3 == 0) {
        w1 |= (known_prefix_1 ? 1u : 0u) << 16;
    } else {
        w3 |= uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
    }
    e.words[ORV10_OTP_BASE] = w0;
    e.words[ORV10_OTP_BASE + 4] = w1;
    e.words[ORV10_OTP_BASE + 8] = w2;
    e.words[ORV10_OTP_BASE + 12] = w3;
}

void build_orv20(EfuseImage& e, const ChipModel& chip, const SimOptions& o, const MacAddress& mac) {
    unsigned major = o.major.value_or(chip.default_major);
    unsigned minor = o.minor.value_or(chip.default_minor);
    unsigned xtal = o.xtal_mhz.value_or(chip.default_xtal_mhz);
    // The major revision is stored as a run of ones whose bits lie in three different words: w[3]
    // bit 15, w[5] bit 20 and bit 31 of the APB_CTL_DATE word. Major 2 gives 0b011, so the first
    // two are set and the last is clear.
    static constexpr uint32_t MAJOR_BITS[] = {0b000, 0b001, 0b011, 0b111};
    uint32_t major_bits = MAJOR_BITS[major & 3];

    uint32_t w[8] = {};
    w[1] = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    w[2] = uint32_t(mac[0]) << 8 | mac[1];
    // The package number is split too: its low three bits go to bit 9 and the fourth to bit 2.
    // Package 10 (0b1010) stores 2 and 1.
    w[3] = (o.pkg & 7) << 9 | ((o.pkg >> 3) & 1) << 2 | (major_bits & 1) << 15;
    // The ROM's crystal calibration: clock8 x 1024 x 15625 / 40 gives the crystal in Hz.
    w[4] = (xtal * 5 / 2) & 0xFF;
    w[5] = (minor & 3) << 24 | ((major_bits >> 1) & 1) << 20;
    if (o.flash_encryption) {
        // Production set-up: odd counter, key and configuration read-protected.
        w[0] |= 1u << 20 | 1u << 16 | 1u << 19;
        w[5] |= 0xFu << 28;
    }
    if (o.download_encrypt_disabled) w[6] |= 0x80;
    // The secure boot bit depends on the revision: 0x20 from major 3 on, 0x10 below it.
    if (o.secure_boot) w[6] |= major >= 3 ? 0x20 : 0x10;
    for (int n = 0; n < 8; ++n) e.words[orv20_word(n)] = w[n];
    if (o.flash_encryption) e.words[orv20_word(14)] = 0x5EC0DE00;
    e.words[ORV20_APB_CTL_DATE] = ((major_bits >> 2) & 1) << 31;
    // Supplies the factor 1024 of the crystal formula above. A 40 MHz crystal stores 100 in w[4],
    // and 100 x 1024 x 15625 / 40 is 40,000,000; 26 MHz stores 65.
    e.words[ORV20_RTCCALICFG1] = 1024u << 7;
}

void build_generic(EfuseImage& e, const ChipModel& chip, const SimOptions& o,
                   const MacAddress& mac) {
    const IdentityLayout& id = chip.identity;
    // Used only on chips with has_eui64, where it fills the upper half of the second MAC word.
    uint16_t mac_ext = o.mac_ext.value_or(0xFFFE);
    e.words[chip.mac_reg] =
        uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    e.words[chip.mac_reg + 4] =
        uint32_t(mac[0]) << 8 | mac[1] | (chip.has_eui64 ? uint32_t(mac_ext) << 16 : 0);

    // Fields a chip lacks are skipped throughout, since writing one would touch an address that
    // means nothing for it. The minor revision is written under the major's test.
    if (id.major.present()) {
        e.set_split(id.major, o.major.value_or(chip.default_major));
        e.set_split(id.minor, o.minor.value_or(chip.default_minor));
    }
    if (id.pkg.present()) e.set_split(id.pkg, o.pkg);
    if (id.flash_cap.present()) e.set_field(id.flash_cap, o.flash_cap);
    if (id.flash_vendor.present()) e.set_field(id.flash_vendor, o.flash_vendor);
    if (id.psram_cap.present()) e.set_split(id.psram_cap, o.psram_cap);
    if (id.psram_vendor.present()) e.set_field(id.psram_vendor, o.psram_vendor);
    // Block versions that do not trigger the early-revision rule: the revision reads as set.
    if (id.blk_version_major.present()) e.set_field(id.blk_version_major, 1);
    if (id.blk_version_minor.present()) e.set_field(id.blk_version_minor, 2);
    if (id.cal_version.present()) e.set_field(id.cal_version, 2);

    const SecurityLayout& s = chip.security;
    if (s.crypt_cnt.present()) e.set_field(s.crypt_cnt, o.flash_encryption ? 1 : 0);
    if (s.download_encrypt_ban.present())
        e.set_field(s.download_encrypt_ban, o.download_encrypt_disabled ? 1 : 0);
    if (s.secure_boot.present()) e.set_field(s.secure_boot, o.secure_boot ? 1 : 0);
    auto purposes = key_purposes(o);
    for (std::size_t i = 0; i < 6 && i < purposes.size(); ++i)
        if (s.key_purpose[i].present()) e.set_field(s.key_purpose[i], purposes[i]);
    // Written only when the option asks for it; otherwise the field reads as 0.
    if (s.key_manager.present() && o.key_manager) e.set_field(s.key_manager, 2);

    std::string_view name = chip.cli_name;
    if (name == "orv20k0" && o.flash_encryption) {
        // A 128-bit key, read-protected.
        e.set_field(Field{0x60008830, 1, 0}, 1);
        e.words[ORV20K0_KEY0] = 0x5EC0DE00;
    }
    // This register holds the crystal frequency the ROM assumes, which may differ from the real
    // one; Loader::change_baud derives its rate error from the same options. 40 MHz gives
    // 0x28000000.
    if (name == "orv20k3")
        e.words[ORV20K3_PCR_SYSCLK_CONF] =
            (o.rom_xtal_mhz.value_or(o.xtal_mhz.value_or(chip.default_xtal_mhz)) & 0x7F) << 24;
}

}  // namespace

MacAddress parse_mac(const std::string& text) {
    MacAddress mac{};
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        std::size_t next = text.find(':', pos);
        // For the last group find() returns npos, so the length runs to the end of the text. A
        // group without hex digits makes stoul throw.
        mac[i] = uint8_t(std::stoul(text.substr(pos, next - pos), nullptr, 16));
        pos = next + 1;
    }
    return mac;
}

void EfuseImage::set_field(const Field& f, uint32_t value) {
    // A full-width field needs its own mask because shifting a 32-bit value by 32 is undefined.
    // Value bits beyond the width are dropped and neighbouring bits survive: 5 in a three-bit
    // field at bit 9 has mask 0xE00 and stores 0xA00.
    uint32_t mask = (f.width() >= 32 ? 0xFFFFFFFFu : ((1u << f.width()) - 1)) << f.lo;
    uint32_t& word = words[f.addr];
    word = (word & ~mask) | ((value << f.lo) & mask);
}

// Writes the low bits first and the rest into the high part. With a three-bit low part, 10 becomes
// 2 and 1. Without a high part the upper bits are lost. The low part must be narrower than 32 bits
// for the shifts to be defined.
void EfuseImage::set_split(const SplitField& f, uint32_t value) {
    set_field(f.low, value & ((1u << f.low.width()) - 1));
    if (f.high.present()) set_field(f.high, value >> f.low.width());
}

EfuseImage build_efuses(const ChipModel& chip, const SimOptions& o) {
    EfuseImage e;
    MacAddress mac = parse_mac(o.mac.value_or(chip.default_mac));
    if (chip.is_orv10)
        build_orv10(e, o, mac);
    else if (std::string_view(chip.cli_name) == "orv20")
        build_orv20(e, chip, o, mac);
    else
        build_generic(e, chip, o, mac);
    // Last, so an override wins over every builder; it replaces the whole word, not single fields.
    for (auto [addr, value] : o.efuse_overrides) e.words[addr] = value;
    return e;
}

// The options can only add bits to the configured flags, not clear them. At most six purposes are
// copied, so the seventh entry stays 0, as does any whose field the chip lacks.
SecuritySummary security_summary(const ChipModel& chip, const SimOptions& o) {
    SecuritySummary s;
    s.flags = o.security_flags;
    if (o.secure_boot) s.flags |= SECURE_BOOT_EN;
    if (o.secure_download) s.flags |= SECURE_DOWNLOAD_ENABLE;
    s.flash_crypt_cnt = o.flash_encryption ? 1 : 0;
    auto purposes = key_purposes(o);
    for (std::size_t i = 0; i < purposes.size() && i < 6; ++i)
        if (chip.security.key_purpose[i].present()) s.key_purposes[i] = uint8_t(purposes[i]);
    return s;
}

}  // namespace zelkor::sim
