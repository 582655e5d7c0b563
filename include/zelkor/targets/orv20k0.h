// ORV20-K0: a smaller ORV20-K1 with a slower flash clock; its identity lies in eFuse block 2.
#pragma once

#include "zelkor/targets/orv20k1.h"

namespace zelkor {
namespace targets {

// The codes are ORV20's but the speeds differ: 0xF is 60m here and 80m there, and "20m" is 0x1
// instead of 0x2.
inline constexpr NamedCode ORV20K0_FLASH_FREQUENCY[] = {
    {"60m", 0xF},
    {"30m", 0x0},
    {"20m", 0x1},
    {"15m", 0x2},
};

// This replaces ORV20-K1's map whole, so its RTC and MEM_INTERNAL2 regions do not exist here.
inline constexpr MemoryRegion ORV20K0_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x3C400000, "DROM"},
    {0x3FCA0000, 0x3FCE0000, "DRAM"},      {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF50000, "DROM_MASK"}, {0x40000000, 0x40090000, "IROM_MASK"},
    {0x42000000, 0x42400000, "IROM"},      {0x4037C000, 0x403C0000, "IRAM"},
};

}  // namespace targets

inline constexpr ChipDef ORV20K0_DEF = [] {
    ChipDef d = ORV20K1_DEF;
    d.CHIP_NAME = "ORV20-K0";
    d.STUB_CLASS = "ORV20K0StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20K0FirmwareImage";
    d.IMAGE_CHIP_ID = 12;
    d.UF2_FAMILY_ID = 0x2B88D29C;

    d.FLASH_FREQUENCY = targets::ORV20K0_FLASH_FREQUENCY;

    // Only the base is redefined: the block-0 read word and block 1 keep ORV20-K1's addresses.
    d.EFUSE_BASE = 0x60008800;
    // The base must be assigned before it is read back here. Block 2 and the MAC both land on
    // 0x60008840, while the inherited block 1 stays at 0x60008844.
    d.EFUSE_BLOCK2_ADDR = *d.EFUSE_BASE + 0x40;
    d.MAC_EFUSE_REG = *d.EFUSE_BASE + 0x40;

    // These three registers sit 0xC below ORV20-K1's; the write key is inherited from it.
    d.RTC_CNTL_WDTCONFIG0_REG = 0x60008084;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x60008088;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x6000809C;

    d.MEMORY_MAP = targets::ORV20K0_MEMORY_MAP;
    // Both windows are 4 MB, half of ORV20-K1's.
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x42400000;
    d.DROM_MAP_START = 0x3C000000;
    d.DROM_MAP_END = 0x3C400000;
    return d;
}();

class ORV20K0ROM : public ORV20K1ROM {
  public:
    using ORV20K1ROM::ORV20K1ROM;
    static constexpr const ChipDef& DEF = ORV20K0_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    // Not virtual: this hides ORV20-K1's function, and a call through an ORV20K1ROM reference
    // still runs the parent's.
    uint32_t get_flash_cap();
    uint32_t get_flash_vendor();
    int get_crystal_freq() override;
    // This replaces ORV20-K1's hook, whereas watchdog_reset is inherited from it.
    void _post_connect() override;
};

}  // namespace zelkor
