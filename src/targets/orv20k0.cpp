// The ORV20K0ROM chip class: identity from eFuse block 2, a crystal that varies, and the
// revision that cannot run the stub flasher.
#include "zelkor/targets/orv20k0.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K0ROM::def() const {
    return DEF;
}

uint32_t ORV20K0ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 1), 24, 22);
}

uint32_t ORV20K0ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 1), 19, 16);
}

uint32_t ORV20K0ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 1), 21, 20);
}

uint32_t ORV20K0ROM::get_flash_cap() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 7), 31, 29);
}

uint32_t ORV20K0ROM::get_flash_vendor() {
    return field(block_word(*this, def().EFUSE_BLOCK2_ADDR, 7), 26, 24);
}

std::string ORV20K0ROM::get_chip_description() {
    const std::string_view name = targets::name_of({{0, "ORV20-K0"}, {1, "ORV20-K0F"}},
                                                   get_pkg_version(), "Unknown ORV20-K0");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20K0ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi", "BT 5 (LE)", "Single Core", "120MHz"};
    if (const uint32_t flash = get_flash_cap()) {
        const std::string_view size = targets::name_of(
            {{1, "Embedded Flash 4MB"}, {2, "Embedded Flash 2MB"}, {3, "Embedded Flash 1MB"}},
            flash, "Unknown Embedded Flash");
        features.push_back(
            fmt::format("{} ({})", size, targets::flash_vendor_name(get_flash_vendor(), "ZBIT")));
    }
    return features;
}

// Boards carry a 26 or a 40 MHz crystal: estimate it from the UART divider.
int ORV20K0ROM::get_crystal_freq() {
    return ORVLoader::get_crystal_freq();
}

void ORV20K0ROM::_post_connect() {
    if (secure_download_mode) return;
    // Revision v0.0 cannot run the stub flasher.
    if (get_chip_revision() == 0) {
        stub_is_disabled = true;
        IS_STUB = false;
    }
}

}  // namespace zelkor
