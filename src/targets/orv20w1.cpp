// The ORV20W1ROM chip class: a fixed identity, RTS resets only.
#include "zelkor/targets/orv20w1.h"

#include "targets/efuse_fields.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20W1ROM::def() const {
    return DEF;
}

// The chip's eFuses hold no package or version fields yet.
uint32_t ORV20W1ROM::get_pkg_version() {
    return 0;
}
uint32_t ORV20W1ROM::get_minor_chip_version() {
    return 0;
}
uint32_t ORV20W1ROM::get_major_chip_version() {
    return 0;
}

std::string ORV20W1ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-W1"}}, get_pkg_version(), "unknown ORV20-W1");
    return targets::described(name, get_major_chip_version(), get_minor_chip_version());
}

std::vector<std::string> ORV20W1ROM::get_chip_features() {
    return {"Wi-Fi 6E (tri-band, 2x2 MU-MIMO)", "BT 5.4 (LE) + Classic", "Dual Core", "500MHz"};
}

int ORV20W1ROM::get_crystal_freq() {
    return ORVLoader::get_crystal_freq();
}

std::optional<Bytes> ORV20W1ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

// No watchdog reset on this chip: the base loader's RTS pulse.
void ORV20W1ROM::watchdog_reset() {
    ORVLoader::watchdog_reset();
}

void ORV20W1ROM::hard_reset() {
    // In Secure Download Mode the straps cannot be read: the plain RTS pulse.
    if (uses_usb_otg() && !secure_download_mode && usb_otg_strapped_for_download()) {
        watchdog_reset();
        return;
    }
    rts_hard_reset(false);
}

void ORV20W1ROM::override_vddsdio(const std::string& new_voltage) {
    ORVLoader::override_vddsdio(new_voltage);
}

}  // namespace zelkor
