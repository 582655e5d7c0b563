// ORV20-T2: an ORV20-K1 descendant with a 32 MHz crystal and a second-stage bootloader at 0x2000.
#pragma once

#include "zelkor/targets/orv20k1.h"

namespace zelkor {
namespace targets {

// Starts from ORV20K1_DEF and replaces what differs on ORV20-T2: identity, bootloader offset,
// flash frequency codes, register addresses and address windows. The resulting definition backs a
// loader class derived from ORV20K1ROM, which redeclares the version, crystal, MAC and
// watchdog-reset methods. Fields not assigned in the lambda follow ORV20-K1.
inline constexpr NamedCode ORV20T2_FLASH_FREQUENCY[] = {
    {"48m", 0xF},
    {"24m", 0x0},
    {"16m", 0x1},
    {"12m", 0x2},
};

inline constexpr MemoryRegion ORV20T2_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42000000, 0x44000000, "DROM"},
    {0x40810000, 0x40860000, "DRAM"},          {0x40810000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x40000000, 0x40050000, "DROM_MASK"},     {0x40000000, 0x40050000, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},          {0x40810000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x60000000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20T2_DEF = [] {
    ChipDef d = ORV20K1_DEF;
    d.CHIP_NAME = "ORV20-T2";
    d.STUB_CLASS = "ORV20T2StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20T2FirmwareImage";
    d.IMAGE_CHIP_ID = 28;
    d.BOOTLOADER_FLASH_OFFSET = 0x2000;
    d.UF2_FAMILY_ID = 0x9E0BAA8A;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    // The codes do not rise or fall with frequency (48m is 0xF, 24m is 0x0, 12m is 0x2), so they
    // must be looked up by name, not calculated.
    d.FLASH_FREQUENCY = targets::ORV20T2_FLASH_FREQUENCY;

    d.UART_DATE_REG_ADDR = 0x6001207C;
    d.SPI_REG_BASE = 0x60099000;
    targets::set_spi_offsets_c(d);

    targets::set_efuse_block_layout(d, 0x600B1800);

    d.RTC_CNTL_WDTCONFIG0_REG = 0x60090048;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x60090064;
    d.RTC_CNTL_SWD_CONF_REG = 0x600B541C;
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x00040000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600B5420;

    d.MEMORY_MAP = targets::ORV20T2_MEMORY_MAP;
    // The map gives IROM and DROM the same 32 MiB, but these windows split it into adjoining 8 MiB
    // halves, so here the address decides: 0x42100000 is IROM and 0x42900000 is DROM.
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x42800000;
    d.DROM_MAP_START = 0x42800000;
    d.DROM_MAP_END = 0x43000000;
    return d;
}();

class ORV20T2ROM : public ORV20K1ROM {
  public:
    using ORV20K1ROM::ORV20K1ROM;
    static constexpr const ChipDef& DEF = ORV20T2_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void watchdog_reset() override;
};

}  // namespace zelkor
