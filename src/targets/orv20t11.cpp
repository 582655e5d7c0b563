// The ORV20T11ROM chip class: identity from eFuse block 1 word 5.
#include "zelkor/targets/orv20t11.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20T11ROM::def() const {
    return DEF;
}

uint32_t ORV20T11ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 13, 11);
}

uint32_t ORV20T11ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 7, 4);
}

uint32_t ORV20T11ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 5), 9, 8);
}

std::string ORV20T11ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-T11"}}, get_pkg_version(), "Unknown ORV20-T11");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20T11ROM::get_chip_features() {
    return {"BT 5 (LE)", "IEEE802.15.4", "Single Core", "96MHz"};
}

int ORV20T11ROM::get_crystal_freq() {
    return 32;
}

}  // namespace zelkor
