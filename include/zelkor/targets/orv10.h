// ORV10: the oldest chip of the family, recognised by its magic value; no eFuse block layout of
// the later kind, its identity lives in four one-time-programmable words.
#pragma once

#include "zelkor/loader.h"

namespace zelkor {
namespace targets {

inline constexpr NamedCode ORV10_FLASH_SIZES[] = {
    {"512KB", 0x00},  {"256KB", 0x10},  {"1MB", 0x20}, {"2MB", 0x30},  {"4MB", 0x40},
    {"2MB-c1", 0x50}, {"4MB-c1", 0x60}, {"8MB", 0x80}, {"16MB", 0x90},
};

inline constexpr NamedCode ORV10_FLASH_FREQUENCY[] = {
    {"80m", 0xF},
    {"40m", 0x0},
    {"26m", 0x1},
    {"20m", 0x2},
};

inline constexpr MemoryRegion ORV10_MEMORY_MAP[] = {
    {0x3FF00000, 0x3FF00010, "DPORT"},
    {0x3FFE8000, 0x40000000, "DRAM"},
    {0x40100000, 0x40108000, "IRAM"},
    {0x40201010, 0x402E1010, "IROM"},
};

}  // namespace targets

inline constexpr ChipDef ORV10_DEF = [] {
    ChipDef d = BASE_CHIP_DEF;
    d.CHIP_NAME = "ORV10";
    d.STUB_CLASS = "ORV10StubLoader";
    d.BOOTLOADER_IMAGE = "ORV10ROMFirmwareImage";
    d.MAGIC_VALUE = 0xFFF0C101;
    d.BOOTLOADER_FLASH_OFFSET = 0;
    d.UF2_FAMILY_ID = 0x7EAB61ED;

    d.FLASH_SIZES = targets::ORV10_FLASH_SIZES;
    d.FLASH_FREQUENCY = targets::ORV10_FLASH_FREQUENCY;

    d.UART_CLKDIV_REG = 0x60000014;
    d.XTAL_CLK_DIVIDER = 2;
    d.SPI_REG_BASE = 0x60000200;
    // No data-length registers: the engine sets lengths through the user register instead.
    d.SPI_USR_OFFS = 0x1C;
    d.SPI_USR1_OFFS = 0x20;
    d.SPI_USR2_OFFS = 0x24;
    d.SPI_W0_OFFS = 0x40;

    d.ORV_OTP_MAC0 = 0x3FF00050;
    d.ORV_OTP_MAC1 = 0x3FF00054;
    d.ORV_OTP_WORD2 = 0x3FF00058;
    d.ORV_OTP_MAC3 = 0x3FF0005C;

    d.MEMORY_MAP = targets::ORV10_MEMORY_MAP;
    return d;
}();

class ORV10ROM : public ORVLoader {
  public:
    using ORVLoader::ORVLoader;
    static constexpr const ChipDef& DEF = ORV10_DEF;
    const ChipDef& def() const override;
    // The four one-time-programmable words as one 128-bit number (word 3 most significant).
    unsigned __int128 get_efuses();
    // 1, 2 or 4 (MB) for the embedded-flash variant, -1 when the bits name no size.
    static int _get_flash_size(unsigned __int128 efuses);
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    uint32_t chip_id() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
};

}  // namespace zelkor
