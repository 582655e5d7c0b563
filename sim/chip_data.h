// What the virtual chip knows about each of the fifteen models: identification values, loader
// capabilities, the addresses of the registers the host reads or writes, eFuse field positions
// and memory maps. Transcribed for the device side; the host keeps its own tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelkor::sim {

enum class SpiOffsets { A, B, C };

struct MemRegion {
    uint32_t start, end;  // end exclusive
    const char* name;
};

// A bit field of one eFuse or register word: bits hi..lo of the word at addr.
struct Field {
    uint32_t addr = 0;
    uint8_t hi = 0, lo = 0;
    constexpr bool present() const { return addr != 0; }
    constexpr unsigned width() const { return hi - lo + 1; }
};

// A value split over two fields: (high << low.width()) | low.
struct SplitField {
    Field low, high;
    constexpr bool present() const { return low.present(); }
    constexpr unsigned width() const { return low.width() + (high.present() ? high.width() : 0); }
};

// Where the identity fields lie (chips with a plain layout; ORV10 and ORV20 have their own code).
struct IdentityLayout {
    SplitField pkg{}, minor{}, major{};
    Field flash_cap{}, flash_vendor{};
    SplitField psram_cap{};
    Field psram_vendor{};
    Field blk_version_major{}, blk_version_minor{};  // ORV20-M2's early-revision rule
    Field cal_version{};                             // ORV20-M1's block-2 calibration version
};

struct SecurityLayout {
    Field crypt_cnt{}, download_encrypt_ban{}, secure_boot{};
    Field key_purpose[6]{};  // an absent field: no such key block
    Field key_manager{};     // the key manager is in use when bit lo + 1 is set
};

struct WatchdogRegs {
    uint32_t config0 = 0, config1 = 0, wprotect = 0;
    uint32_t swd_conf = 0, swd_auto_feed = 0, swd_wprotect = 0;
};

struct ChipModel {
    const char* name;      // display name, "ORV20-K1"
    const char* cli_name;  // "orv20k1"
    bool has_chip_id;      // answers GET_SECURITY_INFO with a chip ID
    uint32_t chip_id;
    uint32_t magic;  // value at the chip-detect register

    // ROM loader capabilities.
    bool is_orv10;             // the oldest ROM: no compressed, MD5, baud, slow-read, SPI commands
    bool rom_security_info;    // ROM answers GET_SECURITY_INFO
    bool short_security_info;  // 12-byte answer without chip ID (ORV20-M1)
    bool has_stub;             // a stub image exists for it

    uint32_t uart_clkdiv_reg;  // 0: the chip has none the host reads
    uint32_t xtal_clk_divider;
    uint32_t uart_date_reg;
    uint32_t spi_base;
    SpiOffsets spi_offsets;
    bool spi_addr_msb;

    uint32_t mac_reg;  // first of the two MAC words (0 for ORV10 and ORV20)
    bool has_eui64;
    IdentityLayout identity;
    SecurityLayout security;
    WatchdogRegs watchdog;
    uint32_t gpio_strap_reg;   // 0 when the host never reads it
    uint32_t rtc_option1_reg;  // force-download-boot bit 0
    uint32_t bootloader_offset;

    // Defaults of the configurable identity.
    unsigned default_major, default_minor;
    unsigned default_xtal_mhz;
    bool xtal_estimated;  // the host estimates the crystal from the UART divider
    const char* default_mac;
};

constexpr uint32_t CHIP_DETECT_MAGIC_REG_ADDR = 0x40001000;

// All fifteen models in registry order.
std::span<const ChipModel> chip_models();
// The model with this command-line or display name (any case, "-" ignored), or nullptr.
const ChipModel* find_chip_model(std::string_view name);
// The chip's memory regions in list order; names may repeat.
std::span<const MemRegion> memory_map(const ChipModel& chip);
// True when [start, start + size) lies in one RAM region of the chip.
bool is_ram_range(const ChipModel& chip, uint32_t start, uint32_t size);
// The first region named `name`, or nullptr.
const MemRegion* find_region(const ChipModel& chip, std::string_view name);

}  // namespace zelkor::sim
