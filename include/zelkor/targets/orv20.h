// ORV20: the first chip of the second generation, and the parent of every later chip class.
#pragma once

#include "zelkor/loader.h"

namespace zelkor {
namespace targets {

// Size codes fill only the high four bits and the frequency codes below only the low four, so they
// never overlap: "4MB" is 0x20, "80m" is 0xF. A code means nothing without its chip's table, since
// ORV10 gives 0x20 to "1MB".
inline constexpr NamedCode ORV20_FLASH_SIZES[] = {
    {"1MB", 0x00},  {"2MB", 0x10},  {"4MB", 0x20},  {"8MB", 0x30},
    {"16MB", 0x40}, {"32MB", 0x50}, {"64MB", 0x60}, {"128MB", 0x70},
};

inline constexpr NamedCode ORV20_FLASH_FREQUENCY[] = {
    {"80m", 0xF},
    {"40m", 0x0},
    {"26m", 0x1},
    {"20m", 0x2},
};

inline constexpr std::string_view ORV20_OVERRIDE_VDDSDIO_CHOICES[] = {"1.8V", "1.9V", "OFF"};

// Regions overlap, and a lookup returns all matches in this order: 0x3FFE1000 is BYTE_ACCESSIBLE,
// DRAM and DIRAM_DRAM. IROM appears twice, so a name does not identify a single range.
inline constexpr MemoryRegion ORV20_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3F400000, 0x3F800000, "DROM"},
    {0x3F800000, 0x3FC00000, "EXTRAM_DATA"},
    {0x3FF80000, 0x3FF82000, "RTC_DRAM"},
    {0x3FF90000, 0x40000000, "BYTE_ACCESSIBLE"},
    {0x3FFAE000, 0x40000000, "DRAM"},
    {0x3FFE0000, 0x3FFFFFFC, "DIRAM_DRAM"},
    {0x40000000, 0x40070000, "IROM"},
    {0x40070000, 0x40078000, "CACHE_PRO"},
    {0x40078000, 0x40080000, "CACHE_APP"},
    {0x40080000, 0x400A0000, "IRAM"},
    {0x400A0000, 0x400BFFFC, "DIRAM_IRAM"},
    {0x400C0000, 0x400C2000, "RTC_IRAM"},
    {0x400D0000, 0x40400000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// Sets the SPI register offsets that every chip after ORV20 shares.
constexpr void set_spi_offsets_c(ChipDef& d) {
    // Call this after copying the parent definition, or the copy would bring ORV20's offsets back.
    // It leaves SPI_REG_BASE to the caller.
    d.SPI_USR_OFFS = 0x18;
    d.SPI_USR1_OFFS = 0x1C;
    d.SPI_USR2_OFFS = 0x20;
    d.SPI_MOSI_DLEN_OFFS = 0x24;
    d.SPI_MISO_DLEN_OFFS = 0x28;
    d.SPI_W0_OFFS = 0x58;
}

// Sets the eFuse block addresses that the later chips compute from their eFuse base.
constexpr void set_efuse_block_layout(ChipDef& d, uint32_t efuse_base) {
    // The results are stored as plain addresses, so assigning EFUSE_BASE later does not move them.
    // With base 0x60008800 the read words start at 0x60008830, and block 1 and the MAC at
    // 0x60008844.
    d.EFUSE_BASE = efuse_base;
    d.EFUSE_RD_REG_BASE = efuse_base + 0x30;
    d.EFUSE_BLOCK1_ADDR = efuse_base + 0x44;
    d.MAC_EFUSE_REG = efuse_base + 0x44;
}

}  // namespace targets

inline constexpr ChipDef ORV20_DEF = [] {
    // Descendants copy the finished constant, so any field they do not assign keeps its ORV20
    // value.
    ChipDef d = BASE_CHIP_DEF;
    d.CHIP_NAME = "ORV20";
    d.STUB_CLASS = "ORV20StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20FirmwareImage";
    d.IMAGE_CHIP_ID = 0;
    d.MAGIC_VALUE = 0x00F01D83;
    d.BOOTLOADER_FLASH_OFFSET = 0x1000;
    d.UF2_FAMILY_ID = 0x1C5F21B0;
    d.FLASH_ENCRYPTED_WRITE_ALIGN = 32;

    d.FLASH_SIZES = targets::ORV20_FLASH_SIZES;
    d.FLASH_FREQUENCY = targets::ORV20_FLASH_FREQUENCY;

    d.UART_CLKDIV_REG = 0x3FF40014;
    d.XTAL_CLK_DIVIDER = 1;
    d.SPI_REG_BASE = 0x3FF42000;
    d.SPI_USR_OFFS = 0x1C;
    d.SPI_USR1_OFFS = 0x20;
    d.SPI_USR2_OFFS = 0x24;
    d.SPI_MOSI_DLEN_OFFS = 0x28;
    d.SPI_MISO_DLEN_OFFS = 0x2C;
    d.SPI_W0_OFFS = 0x80;

    // Word n of eFuse block 0 is read at EFUSE_RD_REG_BASE + 4 * n.
    d.EFUSE_RD_REG_BASE = 0x3FF5A000;

    // This is word 4 of block 0: 0x3FF5A000 + 4 * 4.
    d.EFUSE_VDD_SPI_REG = 0x3FF5A010;
    d.VDD_SPI_FORCE = 0x10000;
    d.VDD_SPI_XPD = 0x4000;
    d.VDD_SPI_TIEH = 0x8000;
    d.GPIO_STRAP_REG = 0x3FF44038;
    d.GPIO_STRAP_VDDSPI_MASK = 0x20;

    d.APB_CTL_DATE_ADDR = 0x3FF6607C;
    d.APB_CTL_DATE_S = 31;
    d.APB_CTL_DATE_V = 1;
    d.RTCCALICFG1 = 0x3FF5F06C;
    // The mask below is 25 bits wide and applies after this shift, so the value takes bits 7 to 31
    // of the register.
    d.TIMERS_RTC_CALI_VALUE_S = 7;
    d.TIMERS_RTC_CALI_VALUE = 0x1FFFFFF;
    // Despite the suffix, these are full addresses, not offsets to add to a base. They are words 3
    // and 5 of block 0.
    d.EFUSE_BLK0_RDATA3_REG_OFFS = 0x3FF5A00C;
    d.EFUSE_BLK0_RDATA5_REG_OFFS = 0x3FF5A014;
    d.RTC_CNTL_SDIO_CONF_REG = 0x3FF48074;
    // This mask and the five after it share no bit, so they can be combined in one register value:
    // bit 31, then the pairs 30-29, 28-27 and 26-25, then bits 22 and 21.
    d.RTC_CNTL_XPD_SDIO_REG = 0x80000000;
    d.RTC_CNTL_DREFH_SDIO_M = 0x60000000;
    d.RTC_CNTL_DREFM_SDIO_M = 0x18000000;
    d.RTC_CNTL_DREFL_SDIO_M = 0x06000000;
    d.RTC_CNTL_SDIO_FORCE = 0x00400000;
    d.RTC_CNTL_SDIO_PD_EN = 0x00200000;
    d.OVERRIDE_VDDSDIO_CHOICES = targets::ORV20_OVERRIDE_VDDSDIO_CHOICES;

    d.MEMORY_MAP = targets::ORV20_MEMORY_MAP;
    // These bounds repeat the second IROM entry and the DROM entry of the map; change them
    // together.
    d.IROM_MAP_START = 0x400D0000;
    d.IROM_MAP_END = 0x40400000;
    d.DROM_MAP_START = 0x3F400000;
    d.DROM_MAP_END = 0x3F800000;
    return d;
}();

class ORV20ROM : public ORVLoader {
  public:
    using ORVLoader::ORVLoader;
    // Each descendant hides this with its own DEF. Code in this class that names DEF gets ORV20's
    // constants even on a later chip, while def() follows the actual object.
    static constexpr const ChipDef& DEF = ORV20_DEF;
    const ChipDef& def() const override;
    // Word n of eFuse block 0.
    uint32_t read_efuse(int n);
    // The virtual function starts here rather than in ORVLoader, so it can be called only through
    // ORV20ROM or a descendant.
    virtual uint32_t get_pkg_version();
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    // The crystal frequency (Hz) the ROM calibrated, for its baud-rate change.
    double get_rom_cal_crystal_freq();
    // Forces the flash regulator to 1.8 V, 1.9 V or off.
    void override_vddsdio(const std::string& new_voltage) override;
};

}  // namespace zelkor
