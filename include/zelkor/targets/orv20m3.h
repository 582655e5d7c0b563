// ORV20-M3: an ORV20-K3 descendant with a USB-OTG port and its own address space layout.
#pragma once

#include "zelkor/targets/orv20k3.h"

namespace zelkor {
namespace targets {

// Gives ORV20-M3 its constants by copying ORV20K3_DEF, which is already a modified copy of
// ORV20K2_DEF, so an unassigned field may come from either ancestor. Most address-bearing fields
// are replaced because the peripherals and memories sit elsewhere. The flash frequency codes and
// the PCR_SYSCLK fields are not assigned and stay ORV20-K3's.
inline constexpr MemoryRegion ORV20M3_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x40000000, 0x54000000, "DROM"},
    {0x2F000000, 0x2F080000, "DRAM"},      {0x2F000000, 0x2F080000, "BYTE_ACCESSIBLE"},
    {0x2F800000, 0x2F850000, "DROM_MASK"}, {0x2F800000, 0x2F850000, "IROM_MASK"},
    {0x40000000, 0x54000000, "IROM"},      {0x2F000000, 0x2F080000, "IRAM"},
    {0x2E000000, 0x2E008000, "RTC_IRAM"},  {0x2E000000, 0x2E008000, "RTC_DRAM"},
};

}  // namespace targets

inline constexpr ChipDef ORV20M3_DEF = [] {
    ChipDef d = ORV20K3_DEF;
    d.CHIP_NAME = "ORV20-M3";
    d.STUB_CLASS = "ORV20M3StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20M3FirmwareImage";
    d.IMAGE_CHIP_ID = 32;
    d.BOOTLOADER_FLASH_OFFSET = 0x2000;
    d.UF2_FAMILY_ID = 0x3101F7C1;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    d.UART_DATE_REG_ADDR = 0x2038A08C;
    d.SPI_REG_BASE = 0x20501000;
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    // Block 1 (and the MAC) sit further up than on the other chips.
    d.EFUSE_BASE = 0x20715000;
    // The three addresses are computed from the base just assigned, so that assignment must stay
    // first. Block 1 and the MAC both come to 0x20715050, as the MAC is at the start of that
    // block.
    d.EFUSE_RD_REG_BASE = *d.EFUSE_BASE + 0x30;
    d.EFUSE_BLOCK1_ADDR = *d.EFUSE_BASE + 0x50;
    d.MAC_EFUSE_REG = *d.EFUSE_BASE + 0x50;

    d.RTC_CNTL_WDTCONFIG0_REG = 0x20801000;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x20801004;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x20801018;

    d.USB_RAM_BLOCK = 0x800;

    d.MEMORY_MAP = targets::ORV20M3_MEMORY_MAP;
    d.IROM_MAP_START = 0x40000000;
    d.IROM_MAP_END = 0x54000000;
    d.DROM_MAP_START = 0x40000000;
    d.DROM_MAP_END = 0x54000000;
    return d;
}();

class ORV20M3ROM : public ORV20K3ROM {
  public:
    using ORV20K3ROM::ORV20K3ROM;
    // Hides ORV20K3ROM's DEF instead of overriding it: a static member is picked by the static
    // type, so code holding a base reference needs the virtual def().
    static constexpr const ChipDef& DEF = ORV20M3_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void _post_connect() override;
    void hard_reset() override;
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
