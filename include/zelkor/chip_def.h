// The resolved class constants of a chip model: one constexpr record per chip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zelkor {

// One entry of a flash header table: a size or frequency text and its header code.
using NamedCode = std::pair<std::string_view, uint8_t>;

// One region of a chip's memory map; end is exclusive.
struct MemoryRegion {
    uint32_t start;
    uint32_t end;
    std::string_view name;
};

// One key purpose: the code stored in eFuse for a key block and its name.
struct KeyPurpose {
    uint8_t code;
    std::string_view name;
};

// USB-serial bridges that need hardware flow control (vendor ID, product ID).
inline constexpr std::pair<uint16_t, uint16_t> BASE_HARDWARE_FLOW_CONTROL_VID_PIDS[] = {
    {0x10C4, 0xEA64},
};

// The keys that unlock the watchdog and super-watchdog configuration registers. Every chip of
// the family that has these watchdogs uses the same pair.
inline constexpr uint32_t QUILVANE_RTC_CNTL_WDT_WKEY = 0x5D3C9A16;
inline constexpr uint32_t QUILVANE_RTC_CNTL_SWD_WKEY = 0x8E14F27B;

// Every constant the base loader and the chip classes define, resolved for one class: a value
// that a chip does not redefine holds its parent's (or the base loader's) value. Absent values
// ("the chip has no such value") are nullopt. A register that a chip inherits but never touches
// keeps its inherited value.
struct ChipDef {
    // --- identification, link and image values ---
    std::string_view CHIP_NAME = "Quilvane device";
    std::string_view STUB_CLASS = {};  // name of the stub class
    std::optional<uint32_t> IMAGE_CHIP_ID = {};
    std::optional<uint32_t> MAGIC_VALUE = {};
    bool USES_MAGIC_VALUE = true;
    uint32_t UF2_FAMILY_ID = 0;
    std::string_view DEFAULT_PORT = "/dev/ttyUSB0";
    bool USES_RFC2217 = false;
    uint8_t ROM_INVALID_RECV_MSG = 5;
    uint32_t ORV_RAM_BLOCK = 0x1800;
    uint32_t FLASH_WRITE_SIZE = 0x400;
    uint32_t ORV_ROM_BAUD = 115200;
    uint8_t ORV_IMAGE_MAGIC = 0xE9;
    uint8_t ORV_CHECKSUM_MAGIC = 0xEF;
    uint32_t FLASH_SECTOR_SIZE = 0x1000;
    uint32_t UART_DATE_REG_ADDR = 0x60000078;
    bool SPI_ADDR_REG_MSB = true;
    uint32_t CHIP_DETECT_MAGIC_REG_ADDR = 0x40001000;
    uint32_t UART_CLKDIV_MASK = 0xFFFFF;
    uint32_t IROM_MAP_START = 0x40200000;
    uint32_t IROM_MAP_END = 0x40300000;
    uint32_t BOOTLOADER_FLASH_OFFSET = 0;
    uint16_t QUILVANE_VID = 0x303A;
    uint16_t USB_JTAG_SERIAL_PID = 0x1001;
    std::span<const std::pair<uint16_t, uint16_t>> HARDWARE_FLOW_CONTROL_VID_PIDS =
        BASE_HARDWARE_FLOW_CONTROL_VID_PIDS;
    int WRITE_FLASH_ATTEMPTS = 2;
    uint32_t FLASH_ENCRYPTED_WRITE_ALIGN = 16;
    int EFUSE_MAX_KEY = 5;
    // Name of the chip's firmware image class; the image code binds the class to it.
    std::string_view BOOTLOADER_IMAGE = {};
    // Key purpose code -> name, for the security report.
    std::span<const KeyPurpose> KEY_PURPOSES = {};

    // --- flash header encodings, in table order (lookups take the first match) ---
    std::span<const NamedCode> FLASH_SIZES = {};
    std::span<const NamedCode> FLASH_FREQUENCY = {};

    // --- UART and SPI flash engine ---
    std::optional<uint32_t> UART_CLKDIV_REG = {};
    std::optional<uint32_t> XTAL_CLK_DIVIDER = {};
    std::optional<uint32_t> SPI_REG_BASE = {};
    std::optional<uint32_t> SPI_USR_OFFS = {};
    std::optional<uint32_t> SPI_USR1_OFFS = {};
    std::optional<uint32_t> SPI_USR2_OFFS = {};
    std::optional<uint32_t> SPI_MOSI_DLEN_OFFS = {};
    std::optional<uint32_t> SPI_MISO_DLEN_OFFS = {};
    std::optional<uint32_t> SPI_W0_OFFS = {};

    // --- eFuse read area ---
    std::optional<uint32_t> EFUSE_BASE = {};
    std::optional<uint32_t> EFUSE_RD_REG_BASE = {};
    std::optional<uint32_t> EFUSE_BLOCK1_ADDR = {};
    std::optional<uint32_t> EFUSE_BLOCK2_ADDR = {};
    std::optional<uint32_t> MAC_EFUSE_REG = {};

    // --- watchdogs ---
    std::optional<uint32_t> RTC_CNTL_WDTCONFIG0_REG = {};
    std::optional<uint32_t> RTC_CNTL_WDTCONFIG1_REG = {};
    std::optional<uint32_t> RTC_CNTL_WDTWPROTECT_REG = {};
    std::optional<uint32_t> RTC_CNTL_WDT_WKEY = {};
    std::optional<uint32_t> RTC_CNTL_SWD_CONF_REG = {};
    std::optional<uint32_t> RTC_CNTL_SWD_AUTO_FEED_EN = {};
    std::optional<uint32_t> RTC_CNTL_SWD_WPROTECT_REG = {};
    std::optional<uint32_t> RTC_CNTL_SWD_WKEY = {};

    // --- USB-OTG block size and boot strapping ---
    std::optional<uint32_t> USB_RAM_BLOCK = {};
    std::optional<uint32_t> GPIO_STRAP_REG = {};  // also selects the flash voltage
    std::optional<uint32_t> GPIO_STRAP_SPI_BOOT_MASK = {};
    std::optional<uint32_t> RTC_CNTL_OPTION1_REG = {};
    std::optional<uint32_t> RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = {};

    // --- flash voltage sources ---
    std::optional<uint32_t> EFUSE_VDD_SPI_REG = {};
    std::optional<uint32_t> VDD_SPI_FORCE = {};
    std::optional<uint32_t> VDD_SPI_XPD = {};
    std::optional<uint32_t> VDD_SPI_TIEH = {};
    std::optional<uint32_t> GPIO_STRAP_VDDSPI_MASK = {};

    // --- registers and fields that one operation each uses ---
    // ORV10 one-time-programmable words 0..3 (word 2 is only read as part of the whole value).
    std::optional<uint32_t> ORV_OTP_MAC0 = {};
    std::optional<uint32_t> ORV_OTP_MAC1 = {};
    std::optional<uint32_t> ORV_OTP_WORD2 = {};
    std::optional<uint32_t> ORV_OTP_MAC3 = {};
    // ORV20 revision bit, ROM crystal calibration, SPI pads, flash regulator.
    std::optional<uint32_t> APB_CTL_DATE_ADDR = {};
    std::optional<uint32_t> APB_CTL_DATE_S = {};
    std::optional<uint32_t> APB_CTL_DATE_V = {};
    std::optional<uint32_t> RTCCALICFG1 = {};
    std::optional<uint32_t> TIMERS_RTC_CALI_VALUE_S = {};
    std::optional<uint32_t> TIMERS_RTC_CALI_VALUE = {};
    std::optional<uint32_t> EFUSE_BLK0_RDATA3_REG_OFFS = {};
    std::optional<uint32_t> EFUSE_BLK0_RDATA5_REG_OFFS = {};
    std::optional<uint32_t> RTC_CNTL_SDIO_CONF_REG = {};
    std::optional<uint32_t> RTC_CNTL_XPD_SDIO_REG = {};
    std::optional<uint32_t> RTC_CNTL_DREFH_SDIO_M = {};
    std::optional<uint32_t> RTC_CNTL_DREFM_SDIO_M = {};
    std::optional<uint32_t> RTC_CNTL_DREFL_SDIO_M = {};
    std::optional<uint32_t> RTC_CNTL_SDIO_FORCE = {};
    std::optional<uint32_t> RTC_CNTL_SDIO_PD_EN = {};
    std::span<const std::string_view> OVERRIDE_VDDSDIO_CHOICES = {};
    // Flash type bit (ORV20-M1, ORV20-M2).
    std::optional<uint32_t> EFUSE_RD_REPEAT_DATA3_REG = {};
    std::optional<uint32_t> EFUSE_RD_REPEAT_DATA3_REG_FLASH_TYPE_MASK = {};
    // Crystal frequency the ROM assumes (ORV20-K3).
    std::optional<uint32_t> PCR_SYSCLK_CONF_REG = {};
    std::optional<uint32_t> PCR_SYSCLK_XTAL_FREQ_V = {};
    std::optional<uint32_t> PCR_SYSCLK_XTAL_FREQ_S = {};
    // Flash power-up (ORV20-R1).
    std::optional<uint32_t> EFUSE_RD_REPEAT_DATA1_REG = {};
    std::optional<uint32_t> EFUSE_DOWNLOAD_MODE_XPD_ON_MASK = {};
    std::optional<uint32_t> LP_SYSTEM_REG_ANA_XPD_PAD_GROUP_REG = {};
    std::optional<uint32_t> PMU_EXT_LDO_P0_0P1A_ANA_REG = {};
    std::optional<uint32_t> PMU_ANA_0P1A_EN_CUR_LIM_0 = {};
    std::optional<uint32_t> PMU_EXT_LDO_P0_0P1A_REG = {};
    std::optional<uint32_t> PMU_0P1A_TARGET0_0 = {};
    std::optional<uint32_t> PMU_0P1A_FORCE_TIEH_SEL_0 = {};
    std::optional<uint32_t> PMU_DATE_REG = {};

    // --- memory map and flash-mapped windows ---
    std::span<const MemoryRegion> MEMORY_MAP = {};
    std::optional<uint32_t> DROM_MAP_START = {};
    std::optional<uint32_t> DROM_MAP_END = {};
};

// The base loader's own constants.
inline constexpr ChipDef BASE_CHIP_DEF{};

// The header code of a size or frequency text, or nothing when the table lacks it.
constexpr std::optional<uint8_t> code_for_key(std::span<const NamedCode> table,
                                              std::string_view key) {
    for (const auto& [k, code] : table)
        if (k == key) return code;
    return std::nullopt;
}

// The first text, in table order, that encodes as code ("80m" for code 0 on ORV20-K2).
constexpr std::optional<std::string_view> key_for_code(std::span<const NamedCode> table,
                                                       uint8_t code) {
    for (const auto& [k, c] : table)
        if (c == code) return k;
    return std::nullopt;
}

// The product ID the chip's own USB-OTG port reports (its chip identifier), if it has one.
constexpr std::optional<uint16_t> usb_otg_product_id(const ChipDef& def) {
    if (!def.IMAGE_CHIP_ID) return std::nullopt;
    return static_cast<uint16_t>(*def.IMAGE_CHIP_ID);
}

}  // namespace zelkor
