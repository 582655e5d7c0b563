// The ORV20M1ROM chip class: identity from eFuse blocks 1 and 2, USB-OTG handling.
#include "zelkor/targets/orv20m1.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20M1ROM::def() const {
    return DEF;
}

// This chip has no package code; its description keys on the embedded memories.
uint32_t ORV20M1ROM::get_pkg_version() {
    return 0;
}

// The four-bit minor version is split over two words: bit 20 of word 3 is its top bit and bits 6
// to 4 of word 4 are the lower three. With hi = 1 and lo = 2 the result is 1 * 8 + 2 = 10, so the
// range is 0 to 15.
uint32_t ORV20M1ROM::get_minor_chip_version() {
    const uint32_t hi = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 20, 20);
    const uint32_t lo = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 6, 4);
    return hi * 8 + lo;
}

uint32_t ORV20M1ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 19, 18);
}

// A four-bit code, not a size: get_chip_features reads 1 as 2MB and 2 as 4MB. The description key
// relies on it staying below 100.
uint32_t ORV20M1ROM::get_flash_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 24, 21);
}

uint32_t ORV20M1ROM::get_psram_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 31, 28);
}

uint32_t ORV20M1ROM::get_block2_version() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 4), 6, 4);
}

std::string ORV20M1ROM::get_chip_description() {
    // Packs both memory codes into one lookup key. Flash is at most 15, so it cannot run into the
    // PSRAM hundreds: flash 2 with PSRAM 1 gives 102, the F4P2 part. Flash 1 with PSRAM 1 gives
    // 101, which has no entry and falls back to the unknown name.
    const uint32_t key = get_flash_cap() + 100 * get_psram_cap();
    const std::string_view name = targets::name_of({{0, "ORV20-M1"},
                                                    {1, "ORV20-M1F2"},
                                                    {2, "ORV20-M1F4"},
                                                    {100, "ORV20-M1P2"},
                                                    {102, "ORV20-M1F4P2"}},
                                                   key, "Unknown ORV20-M1");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20M1ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi", "Single Core", "240MHz"};
    features.emplace_back(targets::name_of(
        {{0, "No Embedded Flash"}, {1, "Embedded Flash 2MB"}, {2, "Embedded Flash 4MB"}},
        get_flash_cap(), "Unknown Embedded Flash"));
    features.emplace_back(targets::name_of(
        {{0, "No Embedded PSRAM"}, {1, "Embedded PSRAM 2MB"}, {2, "Embedded PSRAM 4MB"}},
        get_psram_cap(), "Unknown Embedded PSRAM"));
    features.emplace_back(
        targets::name_of({{0, "No calibration in BLK2 of efuse"},
                          {1, "ADC and temperature sensor calibration in BLK2 of eFuse V1"},
                          {2, "ADC and temperature sensor calibration in BLK2 of eFuse V2"}},
                         get_block2_version(), "Unknown calibration in BLK2"));
    return features;
}

int ORV20M1ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20M1ROM::read_mac(const std::string& mac_type) {
    // Other MAC types are turned down before the eFuse words are read.
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

void ORV20M1ROM::_post_connect() {
    // The RAM block size changes for USB-OTG alone; on other links this hook leaves it as it was.
    if (uses_usb_otg()) set_ram_block(*def().USB_RAM_BLOCK);
}

void ORV20M1ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

void ORV20M1ROM::hard_reset() {
    const bool otg = uses_usb_otg();
    // In Secure Download Mode the straps cannot be read (nor the watchdog set): RTS it is.
    if (otg && !secure_download_mode && usb_otg_strapped_for_download()) {
        // The watchdog restarts the chip by itself, so the return keeps an RTS reset from
        // following it.
        watchdog_reset();
        return;
    }
    // Reached without USB-OTG, in Secure Download Mode, or when the straps do not select download.
    // The link kind goes along, since the second and third cases can still be on USB-OTG.
    rts_hard_reset(otg);
}

void ORV20M1ROM::override_vddsdio(const std::string& new_voltage) {
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
