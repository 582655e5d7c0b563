// ORV20-M2: recognised by its chip identifier; has a USB-OTG port and a super watchdog.
#pragma once

#include "zelkor/targets/orv20.h"

namespace zelkor {
namespace targets {

// Builds ORV20-M2's definition from a copy of ORV20_DEF and attaches it to a loader class derived
// from ORV20ROM. Beyond new addresses, it switches off magic-value detection and fills in a second
// set of watchdog registers with a key of their own. The class separates raw version fields from
// the reported chip version, and also offers queries for flash and PSRAM capacity and vendor.
inline constexpr MemoryRegion ORV20M2_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3C000000, 0x3D000000, "DROM"},
    {0x3D000000, 0x3E000000, "EXTRAM_DATA"},
    {0x600FE000, 0x60100000, "RTC_DRAM"},
    {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FC88000, 0x403E2000, "MEM_INTERNAL"},
    {0x3FC88000, 0x3FD00000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40370000, 0x403E0000, "IRAM"},
    {0x600FE000, 0x60100000, "RTC_IRAM"},
    {0x42000000, 0x42800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

}  // namespace targets

inline constexpr ChipDef ORV20M2_DEF = [] {
    ChipDef d = ORV20_DEF;
    d.CHIP_NAME = "ORV20-M2";
    d.STUB_CLASS = "ORV20M2StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20M2FirmwareImage";
    d.IMAGE_CHIP_ID = 9;
    // ORV20_DEF's magic value is still in the copy, so this flag is what marks it as not applying
    // to this chip.
    d.USES_MAGIC_VALUE = false;
    d.BOOTLOADER_FLASH_OFFSET = 0;
    d.UF2_FAMILY_ID = 0xC47E5767;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    d.UART_DATE_REG_ADDR = 0x60000080;
    d.SPI_REG_BASE = 0x60002000;
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    targets::set_efuse_block_layout(d, 0x60007000);
    // Depends on the EFUSE_BASE set by the layout call above: 0x60007000 + 0x5C gives 0x6000705C.
    d.EFUSE_BLOCK2_ADDR = *d.EFUSE_BASE + 0x5C;

    d.RTC_CNTL_WDTCONFIG0_REG = 0x60008098;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x6000809C;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x600080B0;
    d.RTC_CNTL_WDT_WKEY = QUILVANE_RTC_CNTL_WDT_WKEY;
    // The super watchdog has its own write-protect register and key, distinct from the RTC
    // watchdog's above; unlocking one does not unlock the other. The auto-feed flag is bit 31 on
    // this chip, while ORV20-R1 has it at bit 18.
    d.RTC_CNTL_SWD_CONF_REG = 0x600080B4;
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x80000000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600080B8;
    d.RTC_CNTL_SWD_WKEY = QUILVANE_RTC_CNTL_SWD_WKEY;

    d.USB_RAM_BLOCK = 0x800;
    d.GPIO_STRAP_REG = 0x60004038;
    d.GPIO_STRAP_SPI_BOOT_MASK = 8;
    d.RTC_CNTL_OPTION1_REG = 0x6000812C;
    d.RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = 1;

    d.EFUSE_VDD_SPI_REG = 0x60007034;
    d.VDD_SPI_FORCE = 0x40;
    d.VDD_SPI_XPD = 0x10;
    d.VDD_SPI_TIEH = 0x20;
    d.GPIO_STRAP_VDDSPI_MASK = 0x10;

    d.EFUSE_RD_REPEAT_DATA3_REG = 0x6000703C;
    d.EFUSE_RD_REPEAT_DATA3_REG_FLASH_TYPE_MASK = 0x200;

    d.MEMORY_MAP = targets::ORV20M2_MEMORY_MAP;
    // Wider than the map's IROM region, which stops at 0x42800000. The DROM window below likewise
    // spans both the map's DROM and its EXTRAM_DATA, which meet at 0x3D000000.
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x44000000;
    d.DROM_MAP_START = 0x3C000000;
    d.DROM_MAP_END = 0x3E000000;
    return d;
}();

class ORV20M2ROM : public ORV20ROM {
  public:
    using ORV20ROM::ORV20ROM;
    static constexpr const ChipDef& DEF = ORV20M2_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    // Raw fields are not a revision by themselves: is_eco0 takes the raw minor number to single
    // out the revision whose fields cannot be taken at face value.
    uint32_t get_raw_minor_chip_version();
    uint32_t get_raw_major_chip_version();
    uint32_t get_blk_version_major();
    uint32_t get_blk_version_minor();
    // The earliest revision, whose version fields do not hold its revision.
    bool is_eco0(uint32_t minor_raw);
    uint32_t get_flash_cap();
    uint32_t get_flash_vendor();
    uint32_t get_psram_cap();
    uint32_t get_psram_vendor();
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void _post_connect() override;
    void watchdog_reset() override;
    void hard_reset() override;
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
