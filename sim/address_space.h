// The chip's 32-bit address space as the loaders' register and RAM commands reach it: eFuse
// words, the chip-detect register, UART divider and date registers, the SPI flash controller,
// watchdog and strapping registers, RAM, and a plain store for everything else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "sim/bytes.h"
#include "sim/chip_data.h"
#include "sim/efuse.h"
#include "sim/options.h"
#include "sim/spi_controller.h"

namespace zelkor::sim {

class AddressSpace {
  public:
    AddressSpace(const ChipModel& chip, const SimOptions& options, SpiNorFlash& flash);

    uint32_t read(uint32_t addr) const;
    // Only the bits set in mask change.
    void write(uint32_t addr, uint32_t value, uint32_t mask = 0xFFFFFFFF);

    void write_ram(uint32_t addr, ByteView data);
    Bytes read_ram(uint32_t addr, std::size_t n) const;
    uint32_t read_ram_word(uint32_t addr) const;

    // The UART divider follows the rate the chip's UART runs at.
    void set_uart_baud(uint32_t baud) { uart_baud_ = baud; }
    // The strapping register shows how the chip booted.
    void set_booted_from_flash(bool from_flash) { booted_from_flash_ = from_flash; }
    bool force_download_boot() const;
    // Seconds until the watchdog fires, when a register write armed it; cleared by taking it.
    std::optional<double> take_watchdog_request();
    // A reset puts the peripherals back; RAM keeps its contents. A power-on (chip-enable) reset
    // also clears the RTC registers.
    void reset(bool power_on);

    const EfuseImage& efuses() const { return efuses_; }
    SpiController& spi() { return spi_; }

  private:
    static constexpr uint32_t PAGE = 4096;
    using Page = std::array<uint8_t, PAGE>;

    bool is_ram(uint32_t addr) const;
    uint32_t uart_divider() const;

    const ChipModel& chip_;
    EfuseImage efuses_;
    SpiController spi_;
    unsigned xtal_mhz_;
    uint32_t uart_baud_ = 115200;
    bool booted_from_flash_ = false;
    std::optional<double> watchdog_request_;
    std::unordered_map<uint32_t, uint32_t> store_;
    std::unordered_map<uint32_t, Page> ram_;
};

}  // namespace zelkor::sim
