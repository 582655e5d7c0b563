// ORV20-W1: has a USB-OTG port; carries ORV20's UF2 family identifier.
#pragma once

#include "zelkor/targets/orv20.h"

namespace zelkor {
namespace targets {

// Produces ORV20-W1's definition from a copy of ORV20_DEF and hands it to a loader class derived
// from ORV20ROM. The lambda moves the UART, SPI, eFuse and strapping registers and the memory
// windows. It assigns no RTC watchdog registers, so those fields keep ORV20's values, as does the
// UF2 family identifier.
inline constexpr MemoryRegion ORV20W1_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x40000000, "DROM"},
    {0x31000000, 0x31200000, "DRAM"},      {0x31000000, 0x31200000, "BYTE_ACCESSIBLE"},
    {0x30000000, 0x30120000, "DROM_MASK"}, {0x30000000, 0x30120000, "IROM_MASK"},
    {0x3C000000, 0x40000000, "IROM"},      {0x30FE0000, 0x31200000, "IRAM"},
    {0xC0000000, 0xC0008000, "RTC_IRAM"},  {0xC0000000, 0xC0008000, "RTC_DRAM"},
};

}  // namespace targets

inline constexpr ChipDef ORV20W1_DEF = [] {
    ChipDef d = ORV20_DEF;
    d.CHIP_NAME = "ORV20-W1";
    d.STUB_CLASS = "ORV20W1StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20W1FirmwareImage";
    d.IMAGE_CHIP_ID = 31;
    d.USES_MAGIC_VALUE = false;
    d.BOOTLOADER_FLASH_OFFSET = 0;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    // The divider register is replaced along with the date register below, because both belong to
    // the UART block, which has moved.
    d.UART_CLKDIV_REG = 0xC3102014;
    d.UART_DATE_REG_ADDR = 0xC310208C;
    d.SPI_REG_BASE = 0xC3003000;
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    targets::set_efuse_block_layout(d, 0xC4008000);

    d.USB_RAM_BLOCK = 0x800;
    d.GPIO_STRAP_REG = 0xC310D000;
    d.GPIO_STRAP_SPI_BOOT_MASK = 8;
    d.RTC_CNTL_OPTION1_REG = 0x3F408128;
    d.RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = 1;

    // IRAM starts 128 KiB below DRAM (0x30FE0000 against 0x31000000) and both end at 0x31200000,
    // so the lowest part is reachable as IRAM but is not listed as DRAM or BYTE_ACCESSIBLE.
    d.MEMORY_MAP = targets::ORV20W1_MEMORY_MAP;
    d.IROM_MAP_START = 0x3C000000;
    d.IROM_MAP_END = 0x40000000;
    d.DROM_MAP_START = 0x3C000000;
    d.DROM_MAP_END = 0x40000000;
    return d;
}();

class ORV20W1ROM : public ORV20ROM {
  public:
    using ORV20ROM::ORV20ROM;
    static constexpr const ChipDef& DEF = ORV20W1_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void watchdog_reset() override;
    void hard_reset() override;
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
