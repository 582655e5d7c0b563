// ORV20-M1: recognised by its magic value like ORV20; has a USB-OTG port.
#pragma once

#include "zelkor/targets/orv20.h"

namespace zelkor {
namespace targets {

// Turns a copy of ORV20_DEF into ORV20-M1's definition by replacing its identity, register
// addresses, bit masks and address windows, then ties it to a loader class derived from ORV20ROM.
// Fields left alone keep ORV20's values. The order inside the lambda matters where a later line
// reads an earlier result, as the eFuse block 2 address does.
inline constexpr MemoryRegion ORV20M1_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3F000000, 0x3FF80000, "DROM"},
    {0x3F500000, 0x3FF80000, "EXTRAM_DATA"},
    {0x3FF9E000, 0x3FFA0000, "RTC_DRAM"},
    {0x3FF9E000, 0x40000000, "BYTE_ACCESSIBLE"},
    {0x3FF9E000, 0x40072000, "MEM_INTERNAL"},
    {0x3FFB0000, 0x40000000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40020000, 0x40070000, "IRAM"},
    {0x40070000, 0x40072000, "RTC_IRAM"},
    {0x40080000, 0x40800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

}  // namespace targets

inline constexpr ChipDef ORV20M1_DEF = [] {
    ChipDef d = ORV20_DEF;
    d.CHIP_NAME = "ORV20-M1";
    d.STUB_CLASS = "ORV20M1StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20M1FirmwareImage";
    d.IMAGE_CHIP_ID = 2;
    // USES_MAGIC_VALUE is not touched here, so it stays as ORV20_DEF sets it; this value has to
    // differ from the other chips' for detection to tell them apart.
    d.MAGIC_VALUE = 0x000007C6;
    d.UF2_FAMILY_ID = 0xBFDD4EEE;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    d.SPI_REG_BASE = 0x3F402000;
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    targets::set_efuse_block_layout(d, 0x3F41A000);
    // Reads EFUSE_BASE back, so it must come after the layout call; with base 0x3F41A000 the
    // result is 0x3F41A05C.
    d.EFUSE_BLOCK2_ADDR = *d.EFUSE_BASE + 0x5C;

    d.RTC_CNTL_WDTCONFIG0_REG = 0x3F408094;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x3F408098;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x3F4080AC;
    d.RTC_CNTL_WDT_WKEY = QUILVANE_RTC_CNTL_WDT_WKEY;

    d.USB_RAM_BLOCK = 0x800;
    d.GPIO_STRAP_REG = 0x3F404038;
    d.GPIO_STRAP_SPI_BOOT_MASK = 8;
    d.RTC_CNTL_OPTION1_REG = 0x3F408128;
    d.RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = 1;

    // Written as a full address, not derived from EFUSE_BASE, so it must be edited by hand if the
    // base changes. The three VDD_SPI masks below are separate single bits: 6, 4 and 5.
    d.EFUSE_VDD_SPI_REG = 0x3F41A034;
    d.VDD_SPI_FORCE = 0x40;
    d.VDD_SPI_XPD = 0x10;
    d.VDD_SPI_TIEH = 0x20;
    d.GPIO_STRAP_VDDSPI_MASK = 0x10;

    d.EFUSE_RD_REPEAT_DATA3_REG = 0x3F41A03C;
    d.EFUSE_RD_REPEAT_DATA3_REG_FLASH_TYPE_MASK = 0x200;

    d.MEMORY_MAP = targets::ORV20M1_MEMORY_MAP;
    // These windows have their own bounds and do not follow the memory map: IROM ends at
    // 0x40B80000 here but at 0x40800000 in the table.
    d.IROM_MAP_START = 0x40080000;
    d.IROM_MAP_END = 0x40B80000;
    d.DROM_MAP_START = 0x3F000000;
    d.DROM_MAP_END = 0x3F3F0000;
    return d;
}();

class ORV20M1ROM : public ORV20ROM {
  public:
    using ORV20ROM::ORV20ROM;
    static constexpr const ChipDef& DEF = ORV20M1_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    uint32_t get_flash_cap();
    uint32_t get_psram_cap();
    uint32_t get_block2_version();
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void _post_connect() override;
    void watchdog_reset() override;
    void hard_reset() override;
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
