/*
 * Simulates a chip's 32-bit address space for register and memory accesses. Each access is routed
 * by address to eFuse words, computed registers, the SPI controller, paged RAM or a plain register
 * store, where unknown addresses read as 0. Writing the watchdog configuration leaves a timeout
 * request that the owner collects with take_watchdog_request(). A reset drops register state but
 * leaves RAM and eFuses as they are.
 */
#include "sim/address_space.h"

#include <cmath>
#include <cstring>

namespace zelkor::sim {
namespace {

constexpr uint32_t UART_DATE_VALUE = 0x23052500;
// The RTC slow clock that counts watchdog ticks.
constexpr double RTC_SLOW_CLOCK_HZ = 150000.0;
constexpr double DEFAULT_WATCHDOG_S = 1.0;
constexpr uint32_t WDT_ENABLE = 1u << 31;
constexpr uint32_t GPIO_STRAP_SPI_BOOT = 0x8;
// ORV20-M2's ROM keeps a pointer to its flash read routine here; the value points into its ROM.
constexpr uint32_t ORV20M2_FLASH_READ_PTR = 0x3FCEF688;
constexpr uint32_t ORV20M2_FLASH_READ_FN = 0x40000A58;

}  // namespace

AddressSpace::AddressSpace(const ChipModel& chip, const SimOptions& options, SpiNorFlash& flash)
    : chip_(chip),
      efuses_(build_efuses(chip, options)),
      spi_(chip, flash),
      xtal_mhz_(options.xtal_mhz.value_or(chip.default_xtal_mhz)) {
    if (std::string_view(chip.cli_name) == "orv20m2") {
        uint8_t word[4];
        // Stored low byte first, as read_ram_word expects: 0x40000A58 becomes 58 0A 00 40.
        for (int i = 0; i < 4; ++i) word[i] = uint8_t(ORV20M2_FLASH_READ_FN >> (8 * i));
        write_ram(ORV20M2_FLASH_READ_PTR, ByteView(word, 4));
    }
}

// Tests four bytes, not one, because register accesses are whole words.
bool AddressSpace::is_ram(uint32_t addr) const {
    return is_ram_range(chip_, addr, 4);
}

uint32_t AddressSpace::uart_divider() const {
    // The ROM measured the rate against its crystal: divider = UART clock / baud.
    double clock = double(xtal_mhz_) * 1e6 * chip_.xtal_clk_divider;
    // A baud rate of 0 means none is set yet and counts as 115200, which also avoids dividing by
    // zero. With a 40 MHz clock, 40000000 / 115200 = 347.2 gives 347; the mask keeps 20 bits.
    return uint32_t(std::lround(clock / double(uart_baud_ ? uart_baud_ : 115200))) & 0xFFFFF;
}

// The first match wins, so fixed and computed registers take precedence over RAM and the store.
// Optional registers are checked for a nonzero address first, or a chip without one would match
// address 0.
uint32_t AddressSpace::read(uint32_t addr) const {
    if (auto it = efuses_.words.find(addr); it != efuses_.words.end()) return it->second;
    if (addr == CHIP_DETECT_MAGIC_REG_ADDR) return chip_.magic;
    if (chip_.uart_clkdiv_reg && addr == chip_.uart_clkdiv_reg) return uart_divider();
    if (addr == chip_.uart_date_reg) return UART_DATE_VALUE;
    if (spi_.contains(addr)) return spi_.read(addr);
    if (chip_.gpio_strap_reg && addr == chip_.gpio_strap_reg) {
        uint32_t value = 0;
        if (auto it = store_.find(addr); it != store_.end()) value = it->second;
        // The boot bit reflects how the chip last started, whatever was written to it; the other
        // bits come from the store.
        return (value & ~GPIO_STRAP_SPI_BOOT) | (booted_from_flash_ ? GPIO_STRAP_SPI_BOOT : 0);
    }
    if (is_ram(addr)) return read_ram_word(addr);
    auto it = store_.find(addr);
    return it == store_.end() ? 0 : it->second;
}

// Changes just the bits set in mask: 0x12345678 written with value 0xFF and mask 0xFF becomes
// 0x123456FF.
void AddressSpace::write(uint32_t addr, uint32_t value, uint32_t mask) {
    if (mask == 0) return;
    // eFuses, the chip-detect, divider and date registers are read-only.
    if (efuses_.words.count(addr) || addr == CHIP_DETECT_MAGIC_REG_ADDR ||
        (chip_.uart_clkdiv_reg && addr == chip_.uart_clkdiv_reg) || addr == chip_.uart_date_reg)
        return;
    if (spi_.contains(addr)) {
        spi_.write(addr, (spi_.read(addr) & ~mask) | (value & mask));
        return;
    }
    if (is_ram(addr)) {
        uint32_t word = (read_ram_word(addr) & ~mask) | (value & mask);
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(word >> (8 * i));
        write_ram(addr, ByteView(bytes, 4));
        return;
    }
    uint32_t& slot = store_[addr];
    slot = (slot & ~mask) | (value & mask);

    const WatchdogRegs& wdt = chip_.watchdog;
    if (wdt.config0 && addr == wdt.config0) {
        // Any nonzero value in the write-protect register counts as unlocked, so it must be
        // written before the configuration.
        bool unlocked = wdt.wprotect && store_[wdt.wprotect] != 0;
        if (!unlocked) {
            slot = 0;  // a locked watchdog ignores configuration writes
        } else if (slot & WDT_ENABLE) {
            // The timeout is fixed at the moment of enabling, so config1 has to be written before
            // config0: 300000 ticks give 2 seconds, and 0 ticks fall back to the default. Later
            // changes to config1 have no effect until config0 is written again.
            uint32_t ticks = wdt.config1 ? store_[wdt.config1] : 0;
            watchdog_request_ = ticks ? ticks / RTC_SLOW_CLOCK_HZ : DEFAULT_WATCHDOG_S;
        } else {
            watchdog_request_.reset();
        }
    }
}

void AddressSpace::write_ram(uint32_t addr, ByteView data) {
    for (std::size_t i = 0; i < data.size();) {
        uint32_t a = addr + uint32_t(i);
        // An existing page is kept and a new one starts zeroed, so a partial write leaves its
        // other bytes intact. The loop splits data that crosses a page boundary.
        Page& page = ram_.try_emplace(a / PAGE, Page{}).first->second;
        std::size_t offset = a % PAGE;
        std::size_t chunk = std::min<std::size_t>(PAGE - offset, data.size() - i);
        std::memcpy(page.data() + offset, data.data() + i, chunk);
        i += chunk;
    }
}

Bytes AddressSpace::read_ram(uint32_t addr, std::size_t n) const {
    Bytes out(n, 0);
    for (std::size_t i = 0; i < n;) {
        uint32_t a = addr + uint32_t(i);
        std::size_t offset = a % PAGE;
        std::size_t chunk = std::min<std::size_t>(PAGE - offset, n - i);
        // A page never written is skipped, leaving zeros in the output and creating nothing.
        if (auto it = ram_.find(a / PAGE); it != ram_.end())
            std::memcpy(out.data() + i, it->second.data() + offset, chunk);
        i += chunk;
    }
    return out;
}

uint32_t AddressSpace::read_ram_word(uint32_t addr) const {
    Bytes b = read_ram(addr, 4);
    return get_le32(b, 0);
}

bool AddressSpace::force_download_boot() const {
    if (!chip_.rtc_option1_reg) return false;
    auto it = store_.find(chip_.rtc_option1_reg);
    return it != store_.end() && (it->second & 1);
}

// Hands over the pending timeout once; a second call returns nothing until the watchdog is enabled
// again.
std::optional<double> AddressSpace::take_watchdog_request() {
    auto r = watchdog_request_;
    watchdog_request_.reset();
    return r;
}

void AddressSpace::reset(bool power_on) {
    uint32_t option1 = 0;
    // The option register must be saved before the store is cleared. It survives a plain reset, so
    // a forced download boot still applies afterwards, while a power-on loses it.
    if (!power_on && chip_.rtc_option1_reg) {
        auto it = store_.find(chip_.rtc_option1_reg);
        if (it != store_.end()) option1 = it->second;
    }
    store_.clear();
    if (option1) store_[chip_.rtc_option1_reg] = option1;
    spi_.reset();
    watchdog_request_.reset();
}

}  // namespace zelkor::sim
