// The ORV20M3ROM chip class: identity from eFuse block 1, USB-OTG handling.
#include "zelkor/targets/orv20m3.h"

#include "targets/efuse_fields.h"
#include "zelkor/errors.h"

namespace zelkor {

using targets::block_word;
using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20M3ROM::def() const {
    return DEF;
}

// Two bits, so 0 to 3; the description names code 0 and reports the other three as unknown.
uint32_t ORV20M3ROM::get_pkg_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 4), 7, 6);
}

uint32_t ORV20M3ROM::get_minor_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 21, 18);
}

uint32_t ORV20M3ROM::get_major_chip_version() {
    return field(block_word(*this, def().EFUSE_BLOCK1_ADDR, 3), 23, 22);
}

std::string ORV20M3ROM::get_chip_description() {
    const std::string_view name =
        targets::name_of({{0, "ORV20-M3"}}, get_pkg_version(), "unknown ORV20-M3");
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20M3ROM::get_chip_features() {
    return {"Wi-Fi 6", "BT 5.4 (LE)", "IEEE802.15.4", "Dual Core + LP Core", "300MHz"};
}

int ORV20M3ROM::get_crystal_freq() {
    return 40;
}

std::optional<Bytes> ORV20M3ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    return targets::base_mac(targets::read_mac_words(*this));
}

void ORV20M3ROM::_post_connect() {
    // The smaller set of links that use USB-OTG gets its own RAM block size; a UART link keeps the
    // current one.
    if (uses_usb_otg()) set_ram_block(*def().USB_RAM_BLOCK);
}

void ORV20M3ROM::hard_reset() {
    // No strap check here, unlike ORV20-M1 and ORV20-M2: outside Secure Download Mode, being on
    // USB-OTG is enough to choose the watchdog. The mode is tested first, so in Secure Download
    // Mode the link kind is not even looked up.
    if (!secure_download_mode && uses_usb_otg()) {
        watchdog_reset();
        return;
    }
    // Passes false even when Secure Download Mode brought a USB-OTG link here.
    rts_hard_reset(false);
}

void ORV20M3ROM::override_vddsdio(const std::string&) {
    // Throws for every voltage, before anything is sent to the chip, so callers must be ready for
    // a FatalError.
    throw FatalError("VDD_SDIO overrides are not supported for ORV20-M3");
}

}  // namespace zelkor
