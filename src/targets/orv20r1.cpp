// The ORV20R1ROM chip class: identity from eFuse block 1, watchdogs, USB-OTG handling and the
// flash power-up of revisions v3.1 and v3.2.
#include "zelkor/targets/orv20r1.h"

#include "link/link_sleep.h"
#include "targets/efuse_fields.h"
#include "zelkor/errors.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20R1ROM::def() const {
    return DEF;
}

uint32_t ORV20R1ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 22, 20);
}

uint32_t ORV20R1ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 2), 3, 0);
}

uint32_t ORV20R1ROM::get_major_chip_version() {
    const uint32_t w2 = block_word(*this, def().EFUSE_BLOCK1_ADDR, 2);
    return 4 * field(w2, 23, 23) + field(w2, 5, 4);
}

std::string ORV20R1ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-R1"}}, get_pkg_version(), "Unknown ORV20-R1");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20R1ROM::get_chip_features() {
    return {"Dual Core + LP Core", "400MHz"};
}

int ORV20R1ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20R1ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

void ORV20R1ROM::_post_connect() {
    if (uses_usb_otg()) set_ram_block(*def().USB_RAM_BLOCK);
    if (secure_download_mode) return;
    if (!sync_stub_detected) disable_rtc_watchdogs();
    power_on_flash();
}

void ORV20R1ROM::watchdog_reset() {
    rtc_watchdog_reset();
}

void ORV20R1ROM::hard_reset() {
    // Secure Download Mode refuses the watchdog's register writes: the RTS pulse instead.
    if (!secure_download_mode && uses_usb_otg()) {
        watchdog_reset();
        return;
    }
    rts_hard_reset(false);
}

void ORV20R1ROM::power_on_flash() {
    if (secure_download_mode)
        throw NotSupportedError(std::string(chip_name()),
                                "Powering on flash in secure download mode");
    const uint32_t revision = get_chip_revision();
    if (revision != 301 && revision != 302) return;
    const ChipDef& d = def();
    // v3.2 powers the flash itself when its download-mode power bit is programmed.
    if (revision == 302 &&
        (read_reg(*d.EFUSE_RD_REPEAT_DATA1_REG) & *d.EFUSE_DOWNLOAD_MODE_XPD_ON_MASK)) {
        write_reg(*d.PMU_DATE_REG, 0);
        return;
    }
    auto set_bits = [this](uint32_t addr, uint32_t bits) {
        write_reg(addr, read_reg(addr) | bits);
    };
    auto clear_bits = [this](uint32_t addr, uint32_t bits) {
        write_reg(addr, read_reg(addr) & ~bits);
    };
    write_reg(*d.LP_SYSTEM_REG_ANA_XPD_PAD_GROUP_REG, 1);
    link_sleep(0.01);
    // Bring the external LDO up under current limit, then release the limit and set its
    // target, so the flash supply ramps without a surge.
    set_bits(*d.PMU_EXT_LDO_P0_0P1A_ANA_REG, *d.PMU_ANA_0P1A_EN_CUR_LIM_0);
    set_bits(*d.PMU_EXT_LDO_P0_0P1A_REG, *d.PMU_0P1A_FORCE_TIEH_SEL_0);
    set_bits(*d.PMU_DATE_REG, 3);
    link_sleep(0.00005);
    clear_bits(*d.PMU_EXT_LDO_P0_0P1A_ANA_REG, *d.PMU_ANA_0P1A_EN_CUR_LIM_0);
    clear_bits(*d.PMU_EXT_LDO_P0_0P1A_REG, *d.PMU_0P1A_TARGET0_0);
    set_bits(*d.PMU_EXT_LDO_P0_0P1A_REG, 0x80);
    clear_bits(*d.PMU_EXT_LDO_P0_0P1A_REG, *d.PMU_0P1A_FORCE_TIEH_SEL_0);
    link_sleep(0.0018);
}

void ORV20R1ROM::override_vddsdio(const std::string& new_voltage) {
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
