/*
 * Emulates a NOR flash on two levels that share one array. transact() decodes a command, changes
 * the chip's state and then builds the reply bit by bit, while the direct read, program and erase
 * calls skip the command rules. Over transact(), a program or erase needs the write-enable latch
 * set by an earlier command and uses it up; a status write accepts either that latch or the
 * volatile enable, which lasts for one command. Status bits exist in a lasting and a volatile
 * copy, and power_cycle() reloads the second from the first.
 */
#include "sim/spi_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zelkor::sim {
namespace {

// Writable bits of each status byte (busy and write-enable latch are read-only).
constexpr uint8_t STATUS_WRITABLE[3] = {0xFC, 0x7B, 0x64};
constexpr uint8_t CMD_WRSR = 0x01, CMD_PP = 0x02, CMD_READ = 0x03, CMD_WRDI = 0x04, CMD_RDSR = 0x05,
                  CMD_WREN = 0x06, CMD_FAST_READ = 0x0B, CMD_WRSR3 = 0x11, CMD_RDSR3 = 0x15,
                  CMD_SE = 0x20, CMD_WRSR2 = 0x31, CMD_RDSR2 = 0x35, CMD_WEVSR = 0x50,
                  CMD_BE32 = 0x52, CMD_RDSFDP = 0x5A, CMD_CE = 0x60, CMD_RSTEN = 0x66,
                  CMD_RST = 0x99, CMD_RDID = 0x9F, CMD_RDP = 0xAB, CMD_DP = 0xB9, CMD_CE2 = 0xC7,
                  CMD_BE64 = 0xD8;

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Builds a 256-byte table whose unfilled bytes read 0xFF. The header gives the parameter table's
// length as 16 dwords and its offset as 0x30, so both must change together with the copy loop
// below. The density entry is the last bit's index: 4 MB gives 4194304 * 8 - 1 = 0x1FFFFFF.
Bytes build_sfdp(uint64_t size) {
    Bytes t(0x100, 0xFF);
    const uint8_t header[] = {'S',  'F',  'D',  'P', 0x06, 0x01, 0x00, 0xFF,
                              0x00, 0x06, 0x01, 16,  0x30, 0x00, 0x00, 0xFF};
    std::copy(std::begin(header), std::end(header), t.begin());
    // Basic flash parameter table: 4 KB erase by 0x20, density, fast-read and erase types.
    const uint32_t dwords[16] = {0xFFF920E5, uint32_t(size * 8 - 1),
                                 0x6B08EB44, 0xBB42403B,
                                 0xFFFFFFFE, 0xFF00FFFF,
                                 0x6B08FFFF, 0x520F200C,
                                 0xFF00D810, 0,
                                 0,          0,
                                 0,          0,
                                 0,          0};
    // The dwords are stored low byte first, whatever the byte order of the machine running this.
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b) t[0x30 + 4 * i + b] = uint8_t(dwords[i] >> (8 * b));
    return t;
}

}  // namespace

FlashStorage::FlashStorage(uint64_t size, const std::string& path) : size_(size) {
    // An empty path selects private memory that starts erased and is lost with the object.
    if (path.empty()) {
        memory_.reset(new uint8_t[size]);
        data_ = memory_.get();
        std::memset(data_, 0xFF, size);
        return;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail_errno("Cannot open flash file " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        fail_errno("Cannot read flash file " + path);
    }
    // The old length must be taken before the file is resized, because it decides which part is
    // filled with 0xFF at the end.
    uint64_t old_size = uint64_t(st.st_size);
    // A longer file is cut to the flash size and loses its tail. A shorter one grows with zero
    // bytes, which would look programmed if they were not overwritten below.
    if (old_size != size && ::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        fail_errno("Cannot size flash file " + path);
    }
    // MAP_SHARED carries stores through to the file. The mapping stays valid after the descriptor
    // is closed.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) fail_errno("Cannot map flash file " + path);
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
    // A new file, or the part a larger flash adds, starts erased.
    if (old_size < size) std::memset(data_ + old_size, 0xFF, size - old_size);
}

// Only a mapping needs work here, since memory_ frees the heap array itself. MS_SYNC waits until
// the data is written.
FlashStorage::~FlashStorage() {
    if (mapped_) {
        ::msync(data_, size_, MS_SYNC);
        ::munmap(data_, size_);
    }
}

// Starts the write-back without waiting for it; does nothing for flash held in memory.
void FlashStorage::sync() {
    if (mapped_) ::msync(data_, size_, MS_ASYNC);
}

SpiNorFlash::SpiNorFlash(uint64_t size, uint32_t jedec_id, unsigned status_bytes,
                         const std::string& path)
    : storage_(size, path),
      jedec_id_(jedec_id),
      status_bytes_(status_bytes),
      sfdp_(build_sfdp(size)) {
    power_cycle();
}

// The mask works as a wrap only when the size is a power of two. Each pass copies up to the end of
// the array: with 4 MB, reading 4 bytes at 0x3FFFFE takes two from there and two from address 0.
void SpiNorFlash::read(uint64_t addr, uint8_t* out, std::size_t n) const {
    const uint64_t mask = size() - 1;
    for (std::size_t i = 0; i < n;) {
        uint64_t a = (addr + i) & mask;
        std::size_t chunk = std::min<uint64_t>(n - i, size() - a);
        std::memcpy(out + i, storage_.data() + a, chunk);
        i += chunk;
    }
}

Bytes SpiNorFlash::read(uint64_t addr, std::size_t n) const {
    Bytes out(n);
    read(addr, out.data(), n);
    return out;
}

void SpiNorFlash::program(uint64_t addr, ByteView data) {
    const uint64_t mask = size() - 1;
    uint8_t* base = storage_.data();
    // Each byte is ANDed with the old one, so writing 0x0F over 0xF0 leaves 0x00. The wrap is
    // applied to each address separately.
    for (std::size_t i = 0; i < data.size(); ++i) base[(addr + i) & mask] &= data[i];
}

void SpiNorFlash::erase(uint64_t addr, uint64_t n) {
    // Without this return, addr + n - 1 would wrap below zero for address 0 and the loop would run
    // over a huge range.
    if (n == 0) return;
    // Both ends are rounded to sectors: 2 bytes at 0x1FFF touch sectors 1 and 2, so both are
    // erased whole. Sector numbers past the end wrap by the modulo below.
    uint64_t first = addr / FLASH_SECTOR, last = (addr + n - 1) / FLASH_SECTOR;
    const uint64_t sectors = size() / FLASH_SECTOR;
    for (uint64_t s = first; s <= last; ++s)
        std::memset(storage_.data() + (s % sectors) * FLASH_SECTOR, 0xFF, FLASH_SECTOR);
}

void SpiNorFlash::erase_all() {
    std::memset(storage_.data(), 0xFF, size());
}

// Counts whole 64 KB blocks first and the rest as sectors: 0x13000 bytes are 19 sectors, so one
// block and three sectors, 0.150 + 0.135 = 0.285 s. Only the length counts, not where the range
// starts.
double SpiNorFlash::erase_time_s(uint64_t n) {
    uint64_t sectors = (n + FLASH_SECTOR - 1) / FLASH_SECTOR;
    uint64_t blocks = sectors / (FLASH_BLOCK / FLASH_SECTOR);
    sectors -= blocks * (FLASH_BLOCK / FLASH_SECTOR);
    return double(blocks) * NorTiming::BLOCK_ERASE_S + double(sectors) * NorTiming::SECTOR_ERASE_S;
}

double SpiNorFlash::program_time_s(uint64_t n) {
    // A started page costs a full page: 257 bytes take two, 1.4 ms.
    return double((n + FLASH_PAGE - 1) / FLASH_PAGE) * NorTiming::PAGE_PROGRAM_S;
}

double SpiNorFlash::chip_erase_time_s(uint64_t n) {
    return double(n) / double(1 << 20) * NorTiming::CHIP_ERASE_S_PER_MB;
}

// Undoes volatile status writes, clears the pending enables and ends deep power-down. The array
// and the lasting status bits stay as they are.
void SpiNorFlash::power_cycle() {
    std::copy(std::begin(status_nv_), std::end(status_nv_), std::begin(status_v_));
    wel_ = volatile_enable_ = reset_enable_ = powered_down_ = false;
}

uint32_t SpiNorFlash::status() const {
    uint32_t value = 0;
    for (unsigned i = 0; i < 3; ++i) {
        uint8_t b = i < status_bytes_ ? status_v_[i] : 0xFF;
        // Bit 0, busy, reads as 0 because every operation finishes within its call. Bit 1 comes
        // from the latch. A chip with one status byte holding zero and the latch set gives
        // 0xFFFF02.
        if (i == 0) b = uint8_t((b & 0xFC) | (wel_ ? 0x02 : 0));
        value |= uint32_t(b) << (8 * i);
    }
    return value;
}

void SpiNorFlash::write_status(int index, uint8_t value, bool is_volatile) {
    // Writes to a status byte this chip does not have are ignored.
    if (unsigned(index) >= status_bytes_) return;
    uint8_t mask = STATUS_WRITABLE[index];
    status_v_[index] = uint8_t((status_v_[index] & ~mask) | (value & mask));
    // A lasting write updates both copies; a volatile one changes only status_v_ and is gone after
    // power_cycle().
    if (!is_volatile) status_nv_[index] = uint8_t((status_nv_[index] & ~mask) | (value & mask));
}

unsigned SpiNorFlash::required_dummy(uint8_t command) const {
    return command == CMD_RDSFDP || command == CMD_FAST_READ ? 8 : 0;
}

// Bytes that a command does not define stay 0xFF, the level of an undriven line. The caller asks
// for more bytes than the reply needs, to leave room for the bit shift.
Bytes SpiNorFlash::output_stream(uint8_t command, uint32_t address, std::size_t n) {
    Bytes out(n, 0xFF);
    switch (command) {
        case CMD_RDID:
            // The ID goes out from its low byte: 0x1640EF is sent as EF 40 16.
            for (std::size_t i = 0; i < n && i < 3; ++i) out[i] = uint8_t(jedec_id_ >> (8 * i));
            break;
        case CMD_RDSR:
        case CMD_RDSR2:
        case CMD_RDSR3: {
            // The status byte repeats for the whole read, so a host may keep clocking while it
            // polls.
            int index = command == CMD_RDSR ? 0 : command == CMD_RDSR2 ? 1 : 2;
            if (unsigned(index) < status_bytes_)
                std::fill(out.begin(), out.end(), uint8_t(status() >> (8 * index)));
            break;
        }
        case CMD_READ:
        case CMD_FAST_READ:
            read(address, out.data(), n);
            break;
        case CMD_RDSFDP:
            for (std::size_t i = 0; i < n; ++i) {
                uint32_t a = (address + uint32_t(i)) & 0xFFFFFF;
                out[i] = a < sfdp_.size() ? sfdp_[a] : 0xFF;
            }
            break;
        default:
            break;
    }
    return out;
}

Bytes SpiNorFlash::transact(uint8_t command, std::optional<uint32_t> address, unsigned address_bits,
                            ByteView mosi, unsigned dummy_cycles, unsigned miso_bits) {
    // In deep power-down only the release command is heard; the data line floats high.
    if (powered_down_) {
        // Even the release command returns only 0xFF bytes; normal replies start with the next
        // transaction.
        if (command == CMD_RDP) powered_down_ = false;
        return Bytes((miso_bits + 7) / 8, 0xFF);
    }
    // Both one-shot enables are taken and cleared before decoding, so they count only for the
    // command directly after them. Any other command in between cancels them.
    bool volatile_write = volatile_enable_;
    volatile_enable_ = false;
    bool reset_armed = reset_enable_;
    reset_enable_ = false;
    uint32_t addr = address.value_or(0);
    if (address_bits < 32 && address_bits > 0) addr &= (1u << address_bits) - 1;

    switch (command) {
        case CMD_WREN:
            wel_ = true;
            break;
        case CMD_WRDI:
            wel_ = false;
            break;
        case CMD_WEVSR:
            volatile_enable_ = true;
            break;
        case CMD_RSTEN:
            reset_enable_ = true;
            break;
        case CMD_RST:
            // The reset works only straight after the reset-enable command.
            if (reset_armed) power_cycle();
            break;
        case CMD_DP:
            powered_down_ = true;
            break;
        case CMD_WRSR:
        case CMD_WRSR2:
        case CMD_WRSR3:
            if ((wel_ || volatile_write) && !mosi.empty()) {
                int index = command == CMD_WRSR ? 0 : command == CMD_WRSR2 ? 1 : 2;
                // The latch wins over the volatile enable: the write is volatile only when wel_ is
                // clear. That is why wel_ may be cleared only after both writes.
                write_status(index, mosi[0], !wel_);
                // Two bytes to the first command write the second byte too.
                if (command == CMD_WRSR && mosi.size() >= 2) write_status(1, mosi[1], !wel_);
                wel_ = false;
            }
            break;
        case CMD_PP:
            if (wel_) {
                // A page program wraps inside its 256-byte page.
                uint32_t page = addr & ~(FLASH_PAGE - 1);
                for (std::size_t i = 0; i < mosi.size(); ++i) {
                    // Four bytes at 0x1FE go to 0x1FE, 0x1FF, 0x100 and 0x101.
                    uint32_t a = page + ((addr + uint32_t(i)) & (FLASH_PAGE - 1));
                    program(a, ByteView(&mosi[i], 1));
                }
                wel_ = false;
            }
            break;
        case CMD_SE:
            // The address is rounded down first, because erase() clears each sector it touches:
            // 0x1000 bytes from 0x1234 would otherwise take two sectors. Without the latch the
            // command has no effect.
            if (wel_) erase(addr & ~(FLASH_SECTOR - 1), FLASH_SECTOR);
            wel_ = false;
            break;
        case CMD_BE32:
            if (wel_) erase(addr & ~0x7FFFu, 0x8000);
            wel_ = false;
            break;
        case CMD_BE64:
            if (wel_) erase(addr & ~(FLASH_BLOCK - 1), FLASH_BLOCK);
            wel_ = false;
            break;
        case CMD_CE:
        case CMD_CE2:
            if (wel_) erase_all();
            wel_ = false;
            break;
        default:
            break;
    }

    std::size_t n = (miso_bits + 7) / 8;
    if (n == 0) return {};
    // The flash starts driving data after its own dummy cycles; the controller samples after the
    // dummy cycles it was told to insert. A mismatch shifts the bits, as on the wire.
    unsigned lead = required_dummy(command);
    // With no lead, the last bit read lies dummy_cycles + n * 8 - 1 bits into the stream, so this
    // length covers the furthest index used below.
    std::size_t stream_bytes = n + (dummy_cycles + 7) / 8 + 1;
    Bytes stream = output_stream(command, addr, stream_bytes);
    Bytes out(n, 0);
    for (unsigned bit = 0; bit < n * 8; ++bit) {
        unsigned cycle = dummy_cycles + bit;
        bool level = true;
        // Before its lead has passed the flash drives nothing and the line reads high. A fast read
        // with 8 dummy cycles starts at its first data bit; with 0 it returns 0xFF first and the
        // data one byte late.
        if (cycle >= lead) {
            unsigned k = cycle - lead;
            level = (stream[k / 8] >> (7 - k % 8)) & 1;
        }
        if (level) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
    // Clears the bits that were not clocked: a 12-bit read keeps only the top four bits of its
    // second byte.
    if (miso_bits % 8) out[n - 1] &= uint8_t(0xFF << (8 - miso_bits % 8));
    return out;
}

}  // namespace zelkor::sim
