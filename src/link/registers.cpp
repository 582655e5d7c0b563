// Register access, RAM download and leaving the loader for the program in flash.
#include <fmt/format.h>

#include "link/timeouts.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {

// The register's content arrives in the value field of the reply header, so no reply data is
// expected and resp_data_len is 0.
uint32_t ORVLoader::read_reg(uint32_t addr, std::optional<double> timeout) {
    Bytes data;
    put_le32(data, addr);
    return check_command("read target memory", cmd::READ_REG, data, 0, 0, timeout).value;
}

// Sends one group of four 32-bit words, 16 bytes, or two groups when delay_after_us is above 0.
void ORVLoader::write_reg(uint32_t addr, uint32_t value, uint32_t mask, uint32_t delay_us,
                          uint32_t delay_after_us) {
    Bytes data;
    data.reserve(32);
    put_le32(data, addr);
    put_le32(data, value);
    put_le32(data, mask);
    put_le32(data, delay_us);
    if (delay_after_us > 0) {
        // A second group that changes nothing (mask 0) on a harmless register: the loader
        // waits its delay before it answers.
        put_le32(data, def().UART_DATE_REG_ADDR);
        put_le32(data, 0);
        put_le32(data, 0);
        put_le32(data, delay_after_us);
    }
    check_command("write target memory", cmd::WRITE_REG, data);
}

// Changes only the bits under mask, with new_val given unshifted. For mask 0x0F00, a shift of 8
// and new_val 3, a register holding 0x1234 becomes 0x1034 and then 0x1334. Bits of new_val too
// large for the field are cut off. Reading and writing are separate commands, and the returned
// value is the one written, not one read back.
uint32_t ORVLoader::update_reg(uint32_t addr, uint32_t mask, uint32_t new_val) {
    const int shift = mask_to_shift(mask);
    uint32_t value = read_reg(addr);
    value &= ~mask;
    value |= (new_val << shift) & mask;
    write_reg(addr, value);
    return value;
}

void ORVLoader::mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset) {
    if (IS_STUB) {
        // Loading over the running stub would overwrite the code that receives the load.
        const uint64_t load_start = offset;
        // Computed in 64 bits so that a load near the top of the address space does not wrap to a
        // low end address and slip past the check.
        const uint64_t load_end = uint64_t(offset) + size;
        for (const AddressRange& range : stub_resident_ranges()) {
            // Both ranges exclude their end, so a load that ends exactly where the stub starts is
            // allowed.
            if (load_start < range.end && load_end > range.start)
                throw FatalError(fmt::format(
                    "Stub flasher is resident at {:#010x}-{:#010x}. Can't load binary at "
                    "overlapping address range {:#010x}-{:#010x}. Either change binary loading "
                    "address, or disable the stub flasher.",
                    range.start, range.end, load_start, load_end));
        }
    }
    Bytes data;
    put_le32(data, size);
    put_le32(data, blocks);
    put_le32(data, blocksize);
    put_le32(data, offset);
    check_command("enter RAM download mode", cmd::MEM_BEGIN, data);
}

// Puts 16 bytes before the payload: its length, the block number and two zero words. The checksum
// covers the payload only, not these words.
void ORVLoader::mem_block(const Bytes& payload, uint32_t seq) {
    Bytes data;
    data.reserve(16 + payload.size());
    put_le32(data, uint32_t(payload.size()));
    put_le32(data, seq);
    put_le32(data, 0);
    put_le32(data, 0);
    data.insert(data.end(), payload.begin(), payload.end());
    check_command("write to target RAM", cmd::MEM_DATA, data, checksum(payload));
}

// The first word is 1 for entry point 0 and 0 for any other. In ROM mode a FatalError is
// swallowed, so a normal return does not confirm that an answer came.
void ORVLoader::mem_finish(uint32_t entrypoint) {
    Bytes data;
    put_le32(data, entrypoint == 0 ? 1 : 0);
    put_le32(data, entrypoint);
    const double timeout = IS_STUB ? DEFAULT_TIMEOUT() : MEM_END_ROM_TIMEOUT();
    try {
        check_command("leave RAM download mode", cmd::MEM_END, data, 0, 0, timeout);
    } catch (const FatalError&) {
        // A ROM loader may jump to the entry without answering.
        if (IS_STUB) throw;
    }
}

// Goes through a flash write of size 0, so that flash_finish can pass on the reboot choice without
// any data being written.
void ORVLoader::run(bool reboot) {
    flash_begin(0, 0);
    flash_finish(reboot);
}

// Names must match exactly; if several regions share a name, the first in the map wins.
std::optional<AddressRange> ORVLoader::get_memory_region(std::string_view name) const {
    for (const MemoryRegion& region : def().MEMORY_MAP)
        if (region.name == name) return AddressRange{region.start, region.end};
    return std::nullopt;
}

}  // namespace zelkor
