// The ORV20T1ROM chip class: identity from eFuse block 1, a 32 MHz crystal, RTS resets only.
#include "zelkor/targets/orv20t1.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20T1ROM::def() const {
    return DEF;
}

uint32_t ORV20T1ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 2, 0);
}

uint32_t ORV20T1ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 20, 18);
}

uint32_t ORV20T1ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 22, 21);
}

std::string ORV20T1ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-T1"}}, get_pkg_version(), "Unknown ORV20-T1");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20T1ROM::get_chip_features() {
    return {"BT 5 (LE)", "IEEE802.15.4", "Single Core", "96MHz"};
}

int ORV20T1ROM::get_crystal_freq() {
    return 32;
}

void ORV20T1ROM::watchdog_reset() {
    ORVLoader::watchdog_reset();
}

}  // namespace zelkor
