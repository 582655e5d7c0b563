// The ORV20K1ROM chip class: identity from eFuse block 1, watchdogs on the USB-Serial/JTAG port.
#include "zelkor/targets/orv20k1.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K1ROM::def() const {
    return DEF;
}

uint32_t ORV20K1ROM::get_pkg_version() {
    // Package numbers run from 0 to 7, as the field has three bits.
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 23, 21);
}

// The minor revision is split over two words: one high bit in word 5 and three low bits in word 3.
// A high bit of 1 with a low part of 2 gives 10, and the range is 0 to 15.
uint32_t ORV20K1ROM::get_minor_chip_version() {
    const uint32_t hi = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 23, 23);
    const uint32_t lo = field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 20, 18);
    return hi * 8 + lo;
}

uint32_t ORV20K1ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 25, 24);
}

// Returns a code, not a size; get_chip_features translates it and takes 0 as no embedded flash.
uint32_t ORV20K1ROM::get_flash_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 29, 27);
}

uint32_t ORV20K1ROM::get_flash_vendor() {
    // The vendor code sits in the word after the one that holds the capacity code.
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 2, 0);
}

std::string ORV20K1ROM::get_chip_description() {
    // Codes 4 to 7 have no entry and get the fallback name, still followed by the revision.
    const std::string_view name = targets::name_of({{0, "ORV20-K1 (QFN32)"},
                                                    {1, "ORV20-K1F4 (QFN32)"},
                                                    {2, "ORV20-K1F2 (QFN32)"},
                                                    {3, "ORV20-K1 (QFN28)"}},
                                                   get_pkg_version(), "Unknown ORV20-K1");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20K1ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi", "BT 5 (LE)", "Single Core", "160MHz"};
    // A capacity code of 0 skips the whole block, so the vendor is read only when flash is
    // present. The codes do not follow the sizes: 3 means 1MB and 4 means 8MB. A nonzero code
    // without an entry is still listed, as unknown flash.
    if (const uint32_t flash = get_flash_cap()) {
        const std::string_view size = targets::name_of({{1, "Embedded Flash 4MB"},
                                                        {2, "Embedded Flash 2MB"},
                                                        {3, "Embedded Flash 1MB"},
                                                        {4, "Embedded Flash 8MB"}},
                                                       flash, "Unknown Embedded Flash");
        // The last argument is the vendor text for code 5; codes 1 to 4 come from the shared
        // table.
        features.push_back(
            fmt::format("{} ({})", size, targets::flash_vendor_name(get_flash_vendor(), "ZBIT")));
    }
    return features;
}

// Answers with a constant, so unlike ORV20K0ROM it makes no estimate from the UART divider.
int ORV20K1ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20K1ROM::read_mac(const std::string& mac_type) {
    // Other MAC types are turned away before the chip is read, so the caller gets nullopt without
    // any register traffic.
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

void ORV20K1ROM::_post_connect() {
    // The watchdogs are left alone in secure download mode, and also when the sync found a stub
    // already running. Both flags must therefore be settled before this hook is called.
    if (!secure_download_mode && !sync_stub_detected) disable_rtc_watchdogs();
}

// Makes the RTC watchdog the way to carry out this kind of reset on this chip.
void ORV20K1ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

void ORV20K1ROM::override_vddsdio(const std::string& new_voltage) {
    // Adds no handling of its own; the outcome is whatever the base loader does with the voltage.
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
