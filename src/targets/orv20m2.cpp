// The ORV20M2ROM chip class: identity with the early-revision rule, watchdogs, USB-OTG handling.
#include "zelkor/targets/orv20m2.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20M2ROM::def() const {
    return DEF;
}

uint32_t ORV20M2ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 23, 21);
}

// Bit 23 of word 5 sits above bits 20 to 18 of word 3, so hi = 1 with lo = 0 gives 8. The value is
// raw: is_eco0 must still judge it before it is reported as a version.
uint32_t ORV20M2ROM::get_raw_minor_chip_version() {
    const uint32_t hi = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 23, 23);
    const uint32_t lo = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 20, 18);
    return hi * 8 + lo;
}

uint32_t ORV20M2ROM::get_raw_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 25, 24);
}

uint32_t ORV20M2ROM::get_blk_version_major() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 4), 1, 0);
}

// Unlike the major block version, which comes from block 2, this half is read from block 1.
uint32_t ORV20M2ROM::get_blk_version_minor() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 26, 24);
}

// Takes the raw minor version, since the corrected one is computed from this result. The mask
// drops the top bit, so raw values 0 and 8 both pass the first test. The block versions are read
// only after that test passes, and both must be 1.
bool ORV20M2ROM::is_eco0(uint32_t minor_raw) {
    // The first revision left its version fields unprogrammed; the block versions tell it apart.
    return (minor_raw & 0x7) == 0 && get_blk_version_major() == 1 && get_blk_version_minor() == 1;
}

uint32_t ORV20M2ROM::get_minor_chip_version() {
    const uint32_t minor_raw = get_raw_minor_chip_version();
    // A raw minor of 8 on first-revision silicon is reported as 0; on other silicon it stays 8.
    return is_eco0(minor_raw) ? 0 : minor_raw;
}

uint32_t ORV20M2ROM::get_major_chip_version() {
    const uint32_t minor_raw = get_raw_minor_chip_version();
    // The test looks at the minor version even though the major one is wanted, so both numbers
    // change together and the first revision reads as v0.0 whatever its raw major field holds.
    return is_eco0(minor_raw) ? 0 : get_raw_major_chip_version();
}

uint32_t ORV20M2ROM::get_flash_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 29, 27);
}

uint32_t ORV20M2ROM::get_flash_vendor() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 2, 0);
}

// The three-bit capacity code has its top bit in word 5. With hi = 1 and lo = 0 it is 4, which
// get_chip_features lists as 4MB; reading word 4 alone would give 0 and hide the memory.
uint32_t ORV20M2ROM::get_psram_cap() {
    const uint32_t lo = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 4, 3);
    const uint32_t hi = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 19, 19);
    return hi * 4 + lo;
}

uint32_t ORV20M2ROM::get_psram_vendor() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 8, 7);
}

std::string ORV20M2ROM::get_chip_description() {
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    const std::string_view name =
        targets::name_of({{0, "ORV20-M2 (QFN56)"}, {1, "ORV20-M2R8 (QFN56)"}}, get_pkg_version(),
                         "Unknown ORV20-M2");
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20M2ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi", "BT 5 (LE)", "Dual Core + LP Core", "240MHz"};
    // A zero code means no embedded flash: no feature is added and the vendor field is not read.
    if (const uint32_t flash = get_flash_cap()) {
        // The codes do not follow size: 1 is the 8MB part and 2 the 4MB part.
        const std::string_view size =
            targets::name_of({{1, "Embedded Flash 8MB"}, {2, "Embedded Flash 4MB"}}, flash,
                             "Unknown Embedded Flash");
        features.push_back(
            fmt::format("{} ({})", size, targets::flash_vendor_name(get_flash_vendor(), "BY")));
    }
    // Same rule as for flash: zero adds nothing. Capacity 1 with vendor 1 gives "Embedded PSRAM
    // 8MB (AP_3v3)".
    if (const uint32_t psram = get_psram_cap()) {
        const std::string_view size = targets::name_of({{1, "Embedded PSRAM 8MB"},
                                                        {2, "Embedded PSRAM 2MB"},
                                                        {3, "Embedded PSRAM 16MB"},
                                                        {4, "Embedded PSRAM 4MB"}},
                                                       psram, "Unknown Embedded PSRAM");
        const std::string_view vendor =
            targets::name_of({{1, "AP_3v3"}, {2, "AP_1v8"}}, get_psram_vendor(), "");
        features.push_back(fmt::format("{} ({})", size, vendor));
    }
    return features;
}

int ORV20M2ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20M2ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

void ORV20M2ROM::_post_connect() {
    if (uses_usb_otg()) set_ram_block(*def().USB_RAM_BLOCK);
    // Secure Download Mode is left out, and so is a session where a running stub was detected
    // during sync; in both cases the watchdogs are not touched here.
    if (!secure_download_mode && !sync_stub_detected) disable_rtc_watchdogs();
}

void ORV20M2ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

void ORV20M2ROM::hard_reset() {
    // A force-download request left from an earlier run would bring the chip back to the
    // loader; the write may fail on a chip that is already restarting, which changes nothing.
    try {
        // This has to come before either reset below, because the chip reads the request when it
        // restarts. The value 0 with the mask clears the force-download bits.
        write_reg(*def().RTC_CNTL_OPTION1_REG, 0, *def().RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK);
    } catch (...) {
    }
    // Runs whether or not the write succeeded, so a failed write never stops the reset.
    const bool otg = uses_usb_otg();
    // In Secure Download Mode the straps cannot be read (nor the watchdog set): RTS it is.
    if (otg && !secure_download_mode && usb_otg_strapped_for_download()) {
        // Goes through the RTC watchdog; returning here avoids a second reset over RTS.
        watchdog_reset();
        return;
    }
    rts_hard_reset(otg);
}

void ORV20M2ROM::override_vddsdio(const std::string& new_voltage) {
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
