// ORV20-R1: has a USB-OTG port and a flash supply that the loader must power up itself.
#pragma once

#include "zelkor/targets/orv20.h"

namespace zelkor {
namespace targets {

// Adapts a copy of ORV20_DEF to ORV20-R1 and binds it to a loader class derived from ORV20ROM.
// Besides the usual identity, register and window fields, the definition carries a group of
// power-management addresses and masks for the flash supply, which goes with power_on_flash() in
// the class. On revisions that need it, that step has to come before the flash is used.
inline constexpr MemoryRegion ORV20R1_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x40000000, 0x4C000000, "DROM"},
    {0x4FF00000, 0x4FFA0000, "DRAM"},          {0x4FF00000, 0x4FFA0000, "BYTE_ACCESSIBLE"},
    {0x4FC00000, 0x4FC20000, "DROM_MASK"},     {0x4FC00000, 0x4FC20000, "IROM_MASK"},
    {0x40000000, 0x4C000000, "IROM"},          {0x4FF00000, 0x4FFA0000, "IRAM"},
    {0x50108000, 0x50110000, "RTC_IRAM"},      {0x50108000, 0x50110000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20R1_DEF = [] {
    ChipDef d = ORV20_DEF;
    d.CHIP_NAME = "ORV20-R1";
    d.STUB_CLASS = "ORV20R1StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20R1FirmwareImage";
    d.IMAGE_CHIP_ID = 18;
    // Detection by magic value is turned off, since the value copied from ORV20_DEF belongs to
    // ORV20.
    d.USES_MAGIC_VALUE = false;
    d.BOOTLOADER_FLASH_OFFSET = 0x2000;
    d.UF2_FAMILY_ID = 0x3D308E94;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 16;

    d.UART_DATE_REG_ADDR = 0x500CA08C;
    d.SPI_REG_BASE = 0x5008D000;
    targets::set_spi_offsets_c(d);
    d.SPI_ADDR_REG_MSB = false;

    targets::set_efuse_block_layout(d, 0x5012D000);

    d.RTC_CNTL_WDTCONFIG0_REG = 0x50116000;
    d.RTC_CNTL_WDTCONFIG1_REG = 0x50116004;
    d.RTC_CNTL_WDTWPROTECT_REG = 0x50116018;
    d.RTC_CNTL_WDT_WKEY = QUILVANE_RTC_CNTL_WDT_WKEY;
    d.RTC_CNTL_SWD_CONF_REG = 0x5011601C;
    // The flag is bit 18, not bit 31 as on ORV20-M2, so the mask cannot be shared between the two.
    d.RTC_CNTL_SWD_AUTO_FEED_EN = 0x00040000;
    d.RTC_CNTL_SWD_WPROTECT_REG = 0x50116020;
    // This chip's super watchdog is unlocked with the watchdog key.
    d.RTC_CNTL_SWD_WKEY = QUILVANE_RTC_CNTL_WDT_WKEY;

    d.USB_RAM_BLOCK = 0x800;

    // Equals the eFuse base 0x5012D000 plus 0x34 but is written out in full, so it does not follow
    // a change to the base passed above. The mask below it selects bit 16 alone.
    d.EFUSE_RD_REPEAT_DATA1_REG = 0x5012D034;
    d.EFUSE_DOWNLOAD_MODE_XPD_ON_MASK = 0x10000;
    d.LP_SYSTEM_REG_ANA_XPD_PAD_GROUP_REG = 0x5011010C;
    d.PMU_EXT_LDO_P0_0P1A_ANA_REG = 0x501151BC;
    d.PMU_ANA_0P1A_EN_CUR_LIM_0 = 0x08000000;
    d.PMU_EXT_LDO_P0_0P1A_REG = 0x501151B8;
    // An eight-bit field in bits 23 to 30, unlike the single-bit masks around it: a field value of
    // 1 is written as 0x00800000, and 255 fills the mask.
    d.PMU_0P1A_TARGET0_0 = 0x7F800000;
    d.PMU_0P1A_FORCE_TIEH_SEL_0 = 0x80;
    d.PMU_DATE_REG = 0x501153FC;

    d.MEMORY_MAP = targets::ORV20R1_MEMORY_MAP;
    // IROM and DROM use the same 192 MiB window, so the address does not show whether a segment is
    // code or data.
    d.IROM_MAP_START = 0x40000000;
    d.IROM_MAP_END = 0x4C000000;
    d.DROM_MAP_START = 0x40000000;
    d.DROM_MAP_END = 0x4C000000;
    return d;
}();

class ORV20R1ROM : public ORV20ROM {
  public:
    using ORV20ROM::ORV20ROM;
    static constexpr const ChipDef& DEF = ORV20R1_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    int get_crystal_freq() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void _post_connect() override;
    void watchdog_reset() override;
    void hard_reset() override;
    // Powers the flash up on the revisions that need the host to do it.
    void power_on_flash();
    // This chip has no VDDSDIO regulator to override.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
