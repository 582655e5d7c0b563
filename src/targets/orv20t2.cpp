// The ORV20T2ROM chip class: identity from eFuse block 1, three MAC forms, RTS resets only.
#include "zelkor/targets/orv20t2.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20T2ROM::def() const {
    return DEF;
}

uint32_t ORV20T2ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 14, 12);
}

uint32_t ORV20T2ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 21, 18);
}

uint32_t ORV20T2ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 23, 22);
}

std::string ORV20T2ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-T2 (QFN40)"}}, get_pkg_version(), "Unknown ORV20-T2");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20T2ROM::get_chip_features() {
    return {"BT 5 (LE)", "IEEE802.15.4", "Dual Core", "96MHz"};
}

int ORV20T2ROM::get_crystal_freq() {
    return 32;
}

std::optional<Bytes> ORV20T2ROM::read_mac(const std::string& mac_type) {
    return targets::extended_mac(targets::read_mac_words(*this), mac_type);
}

void ORV20T2ROM::watchdog_reset() {
    ORVLoader::watchdog_reset();
}

}  // namespace zelkor
