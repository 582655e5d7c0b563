// ORV20-T11: an ORV20-T1 with its eFuse block moved.
#pragma once

#include "zelkor/targets/orv20t1.h"

namespace zelkor {

// The memory map and flash windows are ORV20-K2's, the frequency codes ORV20-T1's.
inline constexpr ChipDef ORV20T11_DEF = [] {
    ChipDef d = ORV20T1_DEF;
    d.CHIP_NAME = "ORV20-T11";
    d.STUB_CLASS = "ORV20T11StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20T11FirmwareImage";
    d.IMAGE_CHIP_ID = 25;
    d.UF2_FAMILY_ID = 0xB6DD00AF;

    targets::set_efuse_block_layout(d, 0x600B4000);

    d.RTC_CNTL_WDTCONFIG0_REG = 0x600B1C00;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x600B1C1C;
    d.RTC_CNTL_SWD_CONF_REG = 0x600B1C20;
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x00040000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600B1C24;
    return d;
}();

class ORV20T11ROM : public ORV20T1ROM {
  public:
    using ORV20T1ROM::ORV20T1ROM;
    static constexpr const ChipDef& DEF = ORV20T11_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
};

}  // namespace zelkor
