// The chip's SPI flash controller as its registers show it: command, address, user registers,
// data lengths and the 64-byte data buffer. Writing the user-command bit runs one transaction on
// the flash at once; the bit reads back as clear.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/chip_data.h"
#include "sim/spi_flash.h"

namespace zelkor::sim {

class SpiController {
  public:
    SpiController(const ChipModel& chip, SpiNorFlash& flash);

    bool contains(uint32_t addr) const { return addr >= base_ && addr < base_ + 0x100; }
    uint32_t read(uint32_t addr) const;
    void write(uint32_t addr, uint32_t value);
    void reset();

    static constexpr uint32_t SPI_CMD_USR = 1u << 18;
    static constexpr uint32_t SPI_USR_COMMAND = 1u << 31, SPI_USR_ADDR = 1u << 30,
                              SPI_USR_DUMMY = 1u << 29, SPI_USR_MISO = 1u << 28,
                              SPI_USR_MOSI = 1u << 27;

  private:
    void run_user_command();
    uint32_t& reg(uint32_t offset) { return regs_[offset / 4]; }
    uint32_t reg(uint32_t offset) const { return regs_[offset / 4]; }

    SpiNorFlash& flash_;
    uint32_t base_;
    bool addr_msb_;
    bool has_length_regs_;
    uint32_t usr_, usr1_, usr2_, mosi_dlen_, miso_dlen_, w0_;
    uint32_t regs_[64] = {};
};

}  // namespace zelkor::sim
