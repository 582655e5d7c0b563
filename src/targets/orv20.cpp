// The ORV20ROM chip class: identity from eFuse block 0.
#include "zelkor/targets/orv20.h"

#include <algorithm>
#include <cctype>

#include "targets/efuse_fields.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {

using targets::field;

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20ROM::def() const {
    return DEF;
}

// Words are four bytes apart, so word 3 is read at the base address plus 12.
uint32_t ORV20ROM::read_efuse(int n) {
    return read_reg(*def().EFUSE_RD_REG_BASE + 4 * uint32_t(n));
}

uint32_t ORV20ROM::get_pkg_version() {
    const uint32_t w3 = read_efuse(3);
    // The package number is split: bits 11..9 hold its low three bits and bit 2 holds the fourth.
    // A low part of 2 with bit 2 set gives 10.
    return field(w3, 11, 9) + 8 * field(w3, 2, 2);
}

uint32_t ORV20ROM::get_minor_chip_version() {
    return field(read_efuse(5), 25, 24);
}

uint32_t ORV20ROM::get_major_chip_version() {
    const uint32_t rev_bit0 = field(read_efuse(3), 15, 15);
    const uint32_t rev_bit1 = field(read_efuse(5), 20, 20);
    // The third revision bit comes from a peripheral register instead of an eFuse word; it is
    // shifted down first and then masked.
    const uint32_t rev_bit2 =
        (read_reg(*def().APB_CTL_DATE_ADDR) >> *def().APB_CTL_DATE_S) & *def().APB_CTL_DATE_V;
    // The bits count up by filling from the bottom: 0b001 is revision 1, 0b011 is 2 and 0b111 is
    // 3. Other patterns, such as 0b101, are reported as 0.
    switch (rev_bit2 << 2 | rev_bit1 << 1 | rev_bit0) {
        case 1:
            return 1;
        case 3:
            return 2;
        case 7:
            return 3;
        default:
            return 0;
    }
}

std::string ORV20ROM::get_chip_description() {
    const uint32_t pkg = get_pkg_version();
    const uint32_t major = get_major_chip_version();
    const uint32_t minor = get_minor_chip_version();
    const bool single_core = field(read_efuse(3), 0, 0) != 0;
    const bool rev3 = major == 3;
    std::string_view name;
    switch (pkg) {
        case 0:
            // A single core decides the name before the revision is looked at, so a single-core
            // part of revision 3 is still named ORV20-SQ6.
            name = single_core ? "ORV20-SQ6" : rev3 ? "ORV20-DQ6-R3" : "ORV20-DQ6";
            break;
        case 1:
            name = single_core ? "ORV20-SQ5" : rev3 ? "ORV20-DQ5-R3" : "ORV20-DQ5";
            break;
        case 2:
            name = "ORV20-DQ5F2";
            break;
        case 4:
            name = "ORV20-UF4H";
            break;
        case 5:
            name = rev3 ? "ORV20-SIP-R3" : "ORV20-SIP-F4";
            break;
        case 6:
            name = "ORV20-SIP-F4P2";
            break;
        case 7:
            name = "ORV20-DQ5P2-R3";
            break;
        // Package 3 and the values from 8 to 15 end up here.
        default:
            name = "Unknown ORV20";
            break;
    }
    return targets::described(name, major, minor);
}

std::vector<std::string> ORV20ROM::get_chip_features() {
    std::vector<std::string> features{"Wi-Fi"};
    const uint32_t w3 = read_efuse(3);
    // This bit is inverted: when set, it means that Bluetooth is absent.
    if (!field(w3, 1, 1)) features.push_back("BT");
    features.push_back(field(w3, 0, 0) ? "Single Core + LP Core" : "Dual Core + LP Core");
    // Bit 13 tells whether the speed rating in bit 12 counts. While it is clear, no frequency is
    // listed.
    if (field(w3, 13, 13)) features.push_back(field(w3, 12, 12) ? "160MHz" : "240MHz");
    const uint32_t pkg = get_pkg_version();
    if (pkg == 2 || pkg == 4 || pkg == 5 || pkg == 6) features.push_back("Embedded Flash");
    if (pkg == 6) features.push_back("Embedded PSRAM");
    if (field(read_efuse(4), 12, 8)) features.push_back("Vref calibration in eFuse");
    if (field(w3, 14, 14)) features.push_back("BLK3 partially reserved");
    static constexpr const char* SCHEMES[] = {"None", "3/4", "Repeat (UNSUPPORTED)",
                                              "None (may contain encoding data)"};
    // The two-bit field can only be 0 to 3, which matches the four table entries, so the index
    // needs no range check.
    features.push_back(std::string("Coding Scheme ") + SCHEMES[field(read_efuse(6), 1, 0)]);
    return features;
}

// Takes the low half of word 2, then word 1 from its top byte down: 0x0000A1B2 and 0xC3D4E5F6 give
// A1 B2 C3 D4 E5 F6. Other MAC types return nullopt before a register is read.
std::optional<Bytes> ORV20ROM::read_mac(const std::string& mac_type) {
    if (mac_type != "BASE_MAC") return std::nullopt;
    const uint32_t w2 = read_efuse(2);
    const uint32_t w1 = read_efuse(1);
    return Bytes{uint8_t(w2 >> 8),  uint8_t(w2),      uint8_t(w1 >> 24),
                 uint8_t(w1 >> 16), uint8_t(w1 >> 8), uint8_t(w1)};
}

double ORV20ROM::get_rom_cal_crystal_freq() {
    const uint32_t calibration = (read_reg(*def().RTCCALICFG1) >> *def().TIMERS_RTC_CALI_VALUE_S) &
                                 *def().TIMERS_RTC_CALI_VALUE;
    const uint32_t clock8 = field(read_efuse(4), 7, 0);
    // The product is computed in double because it can exceed 32 bits. A calibration of 100 and a
    // clock8 of 200 give 7812500; if either is zero, so is the result.
    return double(calibration) * 15625.0 * double(clock8) / 40.0;
}

void ORV20ROM::override_vddsdio(const std::string& new_voltage) {
    std::string voltage = new_voltage;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    // Upper-casing lets "off" and "1.9v" match the table.
    for (char& c : voltage) c = char(std::toupper(static_cast<unsigned char>(c)));
    const ChipDef& d = def();
    const auto& choices = d.OVERRIDE_VDDSDIO_CHOICES;
    // The voltage is checked before the register is touched, so a rejected value changes nothing
    // on the chip.
    if (std::find(choices.begin(), choices.end(), voltage) == choices.end()) {
        std::string list;
        for (const auto& c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
        throw FatalError("The only accepted VDDSDIO overrides are " + list);
    }
    // The force bit hands control of the flash voltage to this register, whatever the straps.
    uint32_t value = *d.RTC_CNTL_SDIO_FORCE | *d.RTC_CNTL_SDIO_PD_EN;
    // For OFF the regulator's power bit stays clear while the force bit is still set, and that
    // combination is what turns it off.
    if (voltage != "OFF") value |= *d.RTC_CNTL_XPD_SDIO_REG;
    // 1.9V sets all three reference bits; the other accepted choices leave them at zero.
    if (voltage == "1.9V")
        value |= *d.RTC_CNTL_DREFH_SDIO_M | *d.RTC_CNTL_DREFM_SDIO_M | *d.RTC_CNTL_DREFL_SDIO_M;
    // The register is written whole, without reading it first, so bits not set above are written
    // as zero.
    write_reg(*d.RTC_CNTL_SDIO_CONF_REG, value);
    log.print("VDDSDIO regulator set to " + voltage + ".");
}

}  // namespace zelkor
