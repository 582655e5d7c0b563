// ORV20-K2: the parent of ORV20-K21, ORV20-K3 and ORV20-T1; instruction and data share one bus.
#pragma once

#include "zelkor/targets/orv20k1.h"

namespace zelkor {
namespace targets {

// "80m" and "40m" both encode as 0: reading a header back gives the first, "80m".
inline constexpr NamedCode ORV20K2_FLASH_FREQUENCY[] = {
    {"80m", 0x0},
    {"40m", 0x0},
    {"20m", 0x2},
};

inline constexpr MemoryRegion ORV20K2_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42000000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},          {0x40800000, 0x40880000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x43000000, "IROM"},          {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20K2_DEF = [] {
    ChipDef d = ORV20K1_DEF;
    d.CHIP_NAME = "ORV20-K2";
    d.STUB_CLASS = "ORV20K2StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20K2FirmwareImage";
    d.IMAGE_CHIP_ID = 13;
    d.BOOTLOADER_FLASH_OFFSET = 0;
    d.UF2_FAMILY_ID = 0x540DDF62;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    d.FLASH_FREQUENCY = targets::ORV20K2_FLASH_FREQUENCY;

    d.UART_DATE_REG_ADDR = 0x6000007C;
    d.SPI_REG_BASE = 0x60003000;
    targets::set_spi_offsets_c(d);

    targets::set_efuse_block_layout(d, 0x600B0800);

    // The second configuration word is unused here, but ORV20-K21 and ORV20-K3 inherit it.
    d.RTC_CNTL_WDTCONFIG0_REG = 0x600B1C00;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x600B1C04;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x600B1C18;
    d.RTC_CNTL_SWD_CONF_REG = 0x600B1C1C;
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x00040000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x600B1C20;

    d.MEMORY_MAP = targets::ORV20K2_MEMORY_MAP;
    d.IROM_MAP_START = 0x42000000;
    d.IROM_MAP_END = 0x42800000;
    d.DROM_MAP_START = 0x42800000;
    d.DROM_MAP_END = 0x43000000;
    return d;
}();

class ORV20K2ROM : public ORV20K1ROM {
  public:
    using ORV20K1ROM::ORV20K1ROM;
    static constexpr const ChipDef& DEF = ORV20K2_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    uint32_t get_flash_cap();
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void watchdog_reset() override;
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
