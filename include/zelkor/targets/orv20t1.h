// ORV20-T1: an ORV20-K2 with a 32 MHz crystal and its own super-watchdog registers.
#pragma once

#include "zelkor/targets/orv20k2.h"

namespace zelkor {
namespace targets {

inline constexpr NamedCode ORV20T1_FLASH_FREQUENCY[] = {
    {"48m", 0xF},
    {"24m", 0x0},
    {"16m", 0x1},
    {"12m", 0x2},
};

}  // namespace targets

// The memory map, flash windows and eFuse layout are ORV20-K2's.
inline constexpr ChipDef ORV20T1_DEF = [] {
    ChipDef d = ORV20K2_DEF;
    d.CHIP_NAME = "ORV20-T1";
    d.STUB_CLASS = "ORV20T1StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20T1FirmwareImage";
    d.IMAGE_CHIP_ID = 16;
    d.UF2_FAMILY_ID = 0x332726F6;

    d.FLASH_FREQUENCY = targets::ORV20T1_FLASH_FREQUENCY;

    d.RTC_CNTL_WDTCONFIG0_REG = 0x600B1C00;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x600B1C1C;
    d.RTC_CNTL_SWD_CONF_REG = 0x600B1C20;
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x00040000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600B1C24;
    return d;
}();

class ORV20T1ROM : public ORV20K2ROM {
  public:
    using ORV20K2ROM::ORV20K2ROM;
    static constexpr const ChipDef& DEF = ORV20T1_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    void watchdog_reset() override;
};

}  // namespace zelkor
