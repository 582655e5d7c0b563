// ORV20-K1: the parent of the K family (ORV20-K0, ORV20-K2 and their descendants, ORV20-T2).
#pragma once

#include "zelkor/targets/orv20.h"

namespace zelkor {
namespace targets {

// RTC_IRAM and RTC_DRAM name the same range, so 0x50001000 yields both. The first 0x8000 bytes of
// DRAM, below 0x3FC88000, lie outside BYTE_ACCESSIBLE.
inline constexpr MemoryRegion ORV20K1_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x3C000000, 0x3C800000, "DROM"},
    {0x3FC80000, 0x3FCE0000, "DRAM"},          {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF20000, "DROM_MASK"},     {0x40000000, 0x40060000, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x4037C000, 0x403E0000, "IRAM"},
    {0x50000000, 0x50002000, "RTC_IRAM"},      {0x50000000, 0x50002000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20K1_DEF = [] {
    // The flash size and frequency tables are not assigned below, so ORV20's stay in force.
    ChipDef d = ORV20_DEF;
    d.CHIP_NAME = "ORV20-K1";
    d.STUB_CLASS = "ORV20K1StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20K1FirmwareImage";
    d.IMAGE_CHIP_ID = 5;
    // The copy still carries ORV20's MAGIC_VALUE; this flag marks it as not applying to this chip
    // and its descendants.
    d.USES_MAGIC_VALUE = false;
    d.BOOTLOADER_FLASH_OFFSET = 0;
    d.UF2_FAMILY_ID = 0xD42BA06C;
    // Half of ORV20's alignment: a 48-byte length is a multiple of 16 but not of 32.
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    // ORV20-K1 has a fixed crystal; its descendants that estimate theirs read this divider.
    d.UART_CLKDIV_REG = 0x60000014;
    d.UART_DATE_REG_ADDR = 0x6000007C;
    d.SPI_REG_BASE = 0x60002000;
    // Replaces the offsets copied from ORV20, which puts W0 at 0x60002058 rather than 0x60002080.
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    targets::set_efuse_block_layout(d, 0x60008800);

    d.RTC_CNTL_WDTCONFIG0_REG = 0x60008090;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x60008094;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x600080A8;
    d.RTC_CNTL_WDT_WKEY = QUILVANE_RTC_CNTL_WDT_WKEY;
    d.RTC_CNTL_SWD_CONF_REG = 0x600080AC;
    // Bit 31 here, but ORV20-K2 moves the flag to bit 18 and keeps the key, so shared code must
    // take it from def().
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x80000000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600080B0;
    d.RTC_CNTL_SWD_WKEY = QUILVANE_RTC_CNTL_SWD_WKEY;

    d.MEMORY_MAP = targets::ORV20K1_MEMORY_MAP;
    // Keep these bounds equal to the IROM and DROM entries of the map.
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x42800000;
    d.DROM_MAP_START = 0x3C000000;
    d.DROM_MAP_END = 0x3C800000;
    return d;
}();

class ORV20K1ROM : public ORV20ROM {
  public:
    using ORV20ROM::ORV20ROM;
    static constexpr const ChipDef& DEF = ORV20K1_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    // Not virtual, so the static type picks the version: ORV20-K0 and ORV20-K2 declare their own.
    // ORV20-K2 declares no get_flash_vendor and uses the one below.
    uint32_t get_flash_cap();
    uint32_t get_flash_vendor();
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    // ORV20-K2 inherits this hook but overrides watchdog_reset; ORV20-K0 does the reverse. A
    // change to either therefore reaches different chips.
    void _post_connect() override;
    void watchdog_reset() override;
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
