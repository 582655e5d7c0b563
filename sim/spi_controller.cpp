/*
 * Turns register writes into flash transactions. Writes land in a plain array of words; a write to
 * offset 0 with the user-command bit set runs the whole transaction before write() returns. The
 * opcode, address, lengths and outgoing data come from what the other registers hold at that
 * moment, so they must be filled first. Received bytes then replace the start of the data buffer,
 * where later reads find them.
 */
#include "sim/spi_controller.h"

#include <algorithm>

namespace zelkor::sim {

SpiController::SpiController(const ChipModel& chip, SpiNorFlash& flash)
    : flash_(flash), base_(chip.spi_base), addr_msb_(chip.spi_addr_msb) {
    // Layout A has no length registers, so run_user_command() takes its data lengths from usr1
    // instead.
    switch (chip.spi_offsets) {
        case SpiOffsets::A:
            usr_ = 0x1C, usr1_ = 0x20, usr2_ = 0x24, w0_ = 0x40;
            has_length_regs_ = false;
            mosi_dlen_ = miso_dlen_ = 0;
            break;
        case SpiOffsets::B:
            usr_ = 0x1C, usr1_ = 0x20, usr2_ = 0x24, mosi_dlen_ = 0x28, miso_dlen_ = 0x2C;
            w0_ = 0x80;
            has_length_regs_ = true;
            break;
        case SpiOffsets::C:
        default:
            usr_ = 0x18, usr1_ = 0x1C, usr2_ = 0x20, mosi_dlen_ = 0x24, miso_dlen_ = 0x28;
            w0_ = 0x58;
            has_length_regs_ = true;
            break;
    }
}

uint32_t SpiController::read(uint32_t addr) const {
    return reg(addr - base_);
}

void SpiController::write(uint32_t addr, uint32_t value) {
    uint32_t offset = addr - base_;
    // The offset must lie below 0x100, as contains() checks: the array has 64 words and reg() does
    // no bounds check.
    reg(offset) = value;
    if (offset == 0 && (value & SPI_CMD_USR)) {
        run_user_command();
        reg(0) &= ~SPI_CMD_USR;
    }
}

void SpiController::reset() {
    for (uint32_t& r : regs_) r = 0;
}

void SpiController::run_user_command() {
    uint32_t usr = reg(usr_), usr1 = reg(usr1_), usr2 = reg(usr2_);
    if (!(usr & SPI_USR_COMMAND)) return;
    unsigned command_bits = (usr2 >> 28) + 1;
    uint32_t command_value = usr2 & 0xFFFF;
    // The flash takes the first eight bits clocked out as its command.
    uint8_t command =
        uint8_t(command_bits >= 8 ? command_value >> (command_bits - 8) : command_value);

    std::optional<uint32_t> address;
    unsigned address_bits = 0;
    if (usr & SPI_USR_ADDR) {
        // Length fields hold the bit count minus one, so 23 means 24 address bits.
        address_bits = (usr1 >> 26) + 1;
        uint32_t a = reg(4);
        // Left-aligned addresses are shifted down: 0x12345600 with 24 bits gives 0x123456. The
        // 32-bit tests keep shift counts in range, as the field can ask for up to 64 bits.
        if (addr_msb_)
            a = address_bits >= 32 ? a : a >> (32 - address_bits);
        else if (address_bits < 32)
            a &= (1u << address_bits) - 1;
        address = a;
    }
    unsigned dummy = (usr & SPI_USR_DUMMY) ? (usr1 & 0xFF) + 1 : 0;

    unsigned mosi_bits = 0, miso_bits = 0;
    if (has_length_regs_) {
        if (usr & SPI_USR_MOSI) mosi_bits = (reg(mosi_dlen_) & 0x3FF) + 1;
        if (usr & SPI_USR_MISO) miso_bits = (reg(miso_dlen_) & 0x3FF) + 1;
    } else {
        if (usr & SPI_USR_MOSI) mosi_bits = ((usr1 >> 17) & 0x1FF) + 1;
        if (usr & SPI_USR_MISO) miso_bits = ((usr1 >> 8) & 0x1FF) + 1;
    }
    // The length fields allow up to 1024 bits, but the buffer holds 64 bytes. Without the cap the
    // loops below would run past it.
    mosi_bits = std::min(mosi_bits, 512u);
    miso_bits = std::min(miso_bits, 512u);

    Bytes mosi(mosi_bits / 8);
    for (std::size_t i = 0; i < mosi.size(); ++i)
        mosi[i] = uint8_t(reg(w0_ + uint32_t(i / 4) * 4) >> (8 * (i % 4)));
    Bytes miso = flash_.transact(command, address, address_bits, mosi, dummy, miso_bits);
    for (std::size_t i = 0; i < miso.size(); ++i) {
        uint32_t& w = reg(w0_ + uint32_t(i / 4) * 4);
        unsigned shift = 8 * (i % 4);
        // Byte 0 sits in the low bits of the first word. Merging byte by byte leaves buffer bytes
        // beyond the reply unchanged.
        w = (w & ~(0xFFu << shift)) | uint32_t(miso[i]) << shift;
    }
}

}  // namespace zelkor::sim
