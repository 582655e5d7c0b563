// The ORV20K21ROM chip class: identity from eFuse block 1 word 2, watchdog reset.
#include "zelkor/targets/orv20k21.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K21ROM::def() const {
    return DEF;
}

uint32_t ORV20K21ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 28, 26);
}

uint32_t ORV20K21ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 3, 0);
}

uint32_t ORV20K21ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 5, 4);
}

std::string ORV20K21ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-K21"}}, get_pkg_version(), "Unknown ORV20-K21");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20K21ROM::get_chip_features() {
    return {"Wi-Fi 6", "BT 5 (LE)", "Single Core", "160MHz"};
}

std::optional<Bytes> ORV20K21ROM::read_mac(const std::string& mac_type) {
    const targets::MacWords words = targets::read_mac_words(*this);
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(words);
}

void ORV20K21ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

}  // namespace zelkor
