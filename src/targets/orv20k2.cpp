// The ORV20K2ROM chip class: identity from eFuse block 1, three MAC forms, no watchdog reset.
#include "zelkor/targets/orv20k2.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K2ROM::def() const {
    return DEF;
}

uint32_t ORV20K2ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 26, 24);
}

uint32_t ORV20K2ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 21, 18);
}

uint32_t ORV20K2ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 23, 22);
}

uint32_t ORV20K2ROM::get_flash_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 2, 0);
}

std::string ORV20K2ROM::get_chip_description() {
    const uint32_t pkg = get_pkg_version();
    std::string_view name = "Unknown ORV20-K2";
    if (pkg == 0) {
        name = "ORV20-K2 (QFN40)";
    } else if (pkg == 1) {
        // The same package with two sizes of embedded flash.
        const uint32_t flash = get_flash_cap();
        if (flash == 1) name = "ORV20-K2F4 (QFN32)";
        if (flash == 2) name = "ORV20-K2F8 (QFN32)";
    }
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20K2ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi 6", "BT 5 (LE)", "IEEE802.15.4",
                                      "Single Core + LP Core", "160MHz"};
    features.emplace_back(targets::name_of({{1, "Embedded Flash 4MB"}, {2, "Embedded Flash 8MB"}},
                                           get_flash_cap(), "Unknown Embedded Flash"));
    return features;
}

int ORV20K2ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20K2ROM::read_mac(const std::string& mac_type) {
    return targets::extended_mac(targets::read_mac_words(*this), mac_type);
}

// This chip restarts through RTS only.
void ORV20K2ROM::watchdog_reset() {
    ORVLoader::watchdog_reset();
}

void ORV20K2ROM::override_vddsdio(const std::string& new_voltage) {
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
