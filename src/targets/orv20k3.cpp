// The ORV20K3ROM chip class: identity from eFuse block 1 word 2, a crystal that varies, USB
// timing on its own USB port.
#include "zelkor/targets/orv20k3.h"

#include "targets/efuse_fields.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K3ROM::def() const {
    return DEF;
}

uint32_t ORV20K3ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 28, 26);
}

uint32_t ORV20K3ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 3, 0);
}

uint32_t ORV20K3ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 5, 4);
}

std::string ORV20K3ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-K3"}}, get_pkg_version(), "Unknown ORV20-K3");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20K3ROM::get_chip_features() {
    return {"Wi-Fi 6 (dual-band)", "BT 5 (LE)", "IEEE802.15.4", "Single Core + LP Core", "240MHz"};
}

// Boards carry a 40 or a 48 MHz crystal: estimate it from the UART divider.
int ORV20K3ROM::get_crystal_freq() {
    return ORVLoader::get_crystal_freq();
}

uint32_t ORV20K3ROM::get_crystal_freq_rom_expect() {
    return (read_reg(*def().PCR_SYSCLK_CONF_REG) & *def().PCR_SYSCLK_XTAL_FREQ_V) >>
           *def().PCR_SYSCLK_XTAL_FREQ_S;
}

void ORV20K3ROM::hard_reset() {
    rts_hard_reset(uses_usb_jtag_serial());
}

void ORV20K3ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

}  // namespace zelkor
