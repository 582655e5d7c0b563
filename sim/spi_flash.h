// A SPI NOR flash chip: contents (in memory or in a file), JEDEC ID, one to three status register
// bytes with their write-enable rules, an SFDP table, and the standard one-byte commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/bytes.h"

namespace zelkor::sim {

constexpr uint32_t FLASH_SECTOR = 0x1000;
constexpr uint32_t FLASH_BLOCK = 0x10000;
constexpr uint32_t FLASH_PAGE = 0x100;

// How long the flash takes, when NOR timing is emulated (typical datasheet figures).
struct NorTiming {
    static constexpr double PAGE_PROGRAM_S = 0.0007;    // per 256-byte page
    static constexpr double SECTOR_ERASE_S = 0.045;     // per 4 KB sector
    static constexpr double BLOCK_ERASE_S = 0.150;      // per aligned 64 KB block
    static constexpr double CHIP_ERASE_S_PER_MB = 2.5;  // whole chip
};

// The bytes of the flash array: anonymous memory, or a file mapped into memory so that a second
// run sees what the first one wrote.
class FlashStorage {
  public:
    FlashStorage(uint64_t size, const std::string& path);
    ~FlashStorage();
    FlashStorage(const FlashStorage&) = delete;
    FlashStorage& operator=(const FlashStorage&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    void sync();

  private:
    uint8_t* data_ = nullptr;
    uint64_t size_;
    bool mapped_ = false;
    std::unique_ptr<uint8_t[]> memory_;
};

class SpiNorFlash {
  public:
    SpiNorFlash(uint64_t size, uint32_t jedec_id, unsigned status_bytes, const std::string& path);

    uint64_t size() const { return storage_.size(); }
    uint32_t jedec_id() const { return jedec_id_; }

    // Array access as the loaders' own flash routines do it. Addresses wrap at the capacity, as
    // on the chip, whose upper address bits are not decoded.
    void read(uint64_t addr, uint8_t* out, std::size_t n) const;
    Bytes read(uint64_t addr, std::size_t n) const;
    // Programming can only clear bits.
    void program(uint64_t addr, ByteView data);
    // Erases every sector that [addr, addr + size) touches.
    void erase(uint64_t addr, uint64_t size);
    void erase_all();
    void sync() { storage_.sync(); }

    // One SPI transaction: command, optional address, data sent, then `miso_bits` read after
    // `dummy_cycles` clocks. Returns the bytes read, first bit received in bit 7 of byte 0.
    Bytes transact(uint8_t command, std::optional<uint32_t> address, unsigned address_bits,
                   ByteView mosi, unsigned dummy_cycles, unsigned miso_bits);

    // Power-on state of the volatile bits (the chip was reset with its flash).
    void power_cycle();
    uint32_t status() const;  // up to 24 bits, byte 1 lowest
    bool deep_power_down() const { return powered_down_; }

    static double erase_time_s(uint64_t size);
    static double program_time_s(uint64_t size);
    static double chip_erase_time_s(uint64_t size);

  private:
    // What the flash drives on its output after the address phase, before any dummy-cycle shift.
    Bytes output_stream(uint8_t command, uint32_t address, std::size_t n);
    unsigned required_dummy(uint8_t command) const;
    void write_status(int index, uint8_t value, bool is_volatile);

    FlashStorage storage_;
    uint32_t jedec_id_;
    unsigned status_bytes_;
    uint8_t status_nv_[3] = {0, 0, 0};
    uint8_t status_v_[3] = {0, 0, 0};
    bool wel_ = false;
    bool volatile_enable_ = false;
    bool reset_enable_ = false;
    bool powered_down_ = false;
    Bytes sfdp_;
};

}  // namespace zelkor::sim
