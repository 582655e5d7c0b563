// ORV20-K3: the parent of ORV20-M3; estimates its crystal and knows the crystal its ROM assumes.
#pragma once

#include "zelkor/targets/orv20k2.h"

namespace zelkor {
namespace targets {

// Derives this chip's constants from ORV20K2_DEF and pairs them with a loader class built on
// ORV20K2ROM. The definition is itself a base: ORV20-M3 copies ORV20K3_DEF, so a value changed
// here also reaches that chip unless its own lambda assigns the field again. The class adds a
// query for the crystal frequency the ROM assumes next to the overridden one for the actual
// crystal.
inline constexpr NamedCode ORV20K3_FLASH_FREQUENCY[] = {
    {"80m", 0xF},
    {"40m", 0x0},
    {"20m", 0x2},
};

inline constexpr MemoryRegion ORV20K3_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42000000, 0x44000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4003A000, 0x40040000, "DROM_MASK"},     {0x40000000, 0x4003A000, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},          {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20K3_DEF = [] {
    ChipDef d = ORV20K2_DEF;
    d.CHIP_NAME = "ORV20-K3";
    d.STUB_CLASS = "ORV20K3StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20K3FirmwareImage";
    d.IMAGE_CHIP_ID = 23;
    d.BOOTLOADER_FLASH_OFFSET = 0x2000;
    d.UF2_FAMILY_ID = 0xF71C0343;

    d.FLASH_FREQUENCY = targets::ORV20K3_FLASH_FREQUENCY;

    targets::set_efuse_block_layout(d, 0x600B4800);

    // The mask covers bits 24 to 30 and the shift brings them down to bit 0, so the field holds 0
    // to 127; a register value of 0x28000000 gives 40.
    d.PCR_SYSCLK_CONF_REG = 0x60096110;
    d.PCR_SYSCLK_XTAL_FREQ_V = 0x7F000000;
    d.PCR_SYSCLK_XTAL_FREQ_S = 24;

    d.MEMORY_MAP = targets::ORV20K3_MEMORY_MAP;
    // Code and data share one 32 MiB window, so an address alone does not tell IROM from DROM.
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x44000000;
    d.DROM_MAP_START = 0x42000000;
    d.DROM_MAP_END = 0x44000000;
    return d;
}();

class ORV20K3ROM : public ORV20K2ROM {
  public:
    using ORV20K2ROM::ORV20K2ROM;
    static constexpr const ChipDef& DEF = ORV20K3_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    // The crystal frequency (MHz) the ROM assumes.
    uint32_t get_crystal_freq_rom_expect();
    void hard_reset() override;
    void watchdog_reset() override;
};

}  // namespace zelkor
