// The resolved class constants of a chip model: one constexpr record per chip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zelkor {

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

// Every constant the base loader and the chip classes define, resolved for one class: a value
// that a chip does not redefine holds its parent's (or the base loader's) value. Absent values
// ("the chip has no such value") are nullopt.
struct ChipDef {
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
    std::span<const std::pair<uint16_t, uint16_t>> HARDWARE_FLOW_CONTROL_VID_PIDS = {};
    int WRITE_FLASH_ATTEMPTS = 2;
    uint32_t FLASH_ENCRYPTED_WRITE_ALIGN = 16;
    int EFUSE_MAX_KEY = 5;
    // Key purpose code -> name, for the security report.
    std::span<const KeyPurpose> KEY_PURPOSES = {};
    std::optional<uint32_t> UART_CLKDIV_REG = {};
    std::optional<uint32_t> XTAL_CLK_DIVIDER = {};
    std::span<const MemoryRegion> MEMORY_MAP = {};
    // (further per-chip tables and registers follow; see src/targets/)
};

// The base loader's own constants.
extern const ChipDef BASE_CHIP_DEF;

}  // namespace zelkor
