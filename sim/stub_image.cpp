/*
 * Decides what a jump into RAM leads to by reading back what the uploads hold at that moment.
 * recognise_jump() looks for a stub header that names the entry address, then checks chip name,
 * code, data and plugins in turn; the first failure ends in a crash result. If no header names the
 * entry, the address must lie inside an upload that does not begin with the stub magic, and then
 * counts as a plain program.
 */
#include "sim/stub_image.h"

#include <zlib.h>

#include <cstring>

#include "sim/address_space.h"

namespace zelkor::sim {
namespace {

constexpr uint8_t FIRST_PLUGIN_OPCODE = 0xD5;

uint32_t crc32_of(ByteView data) {
    return uint32_t(::crc32(0L, data.data(), uInt(data.size())));
}

bool has_magic(const AddressSpace& memory, uint32_t addr, const char* magic) {
    Bytes head = memory.read_ram(addr, 8);
    return std::memcmp(head.data(), magic, 8) == 0;
}

const Upload* find_upload(const std::vector<Upload>& uploads, uint32_t addr) {
    for (const Upload& u : uploads)
        if (addr >= u.addr && addr - u.addr < u.size) return &u;
    return nullptr;
}

// A handler may point anywhere inside its plugin's upload. The first upload that contains it
// decides the result.
bool plugin_intact(const AddressSpace& memory, const std::vector<Upload>& uploads,
                   uint32_t handler) {
    for (const Upload& u : uploads) {
        if (handler < u.addr || handler - u.addr >= u.size) continue;
        if (!has_magic(memory, u.addr, PLUGIN_MAGIC)) return false;
        Bytes header = memory.read_ram(u.addr, PLUGIN_HEADER_SIZE);
        uint32_t length = get_le32(header, 24), crc = get_le32(header, 28);
        // The lower bound must hold before the subtraction below, which would wrap for a length
        // under 32.
        if (length < PLUGIN_HEADER_SIZE || length > u.size) return false;
        Bytes code = memory.read_ram(u.addr + PLUGIN_HEADER_SIZE, length - PLUGIN_HEADER_SIZE);
        return crc32_of(code) == crc;
    }
    return false;
}

}  // namespace

StubStart recognise_jump(const AddressSpace& memory, const std::vector<Upload>& uploads,
                         const std::string& chip_name, uint32_t entry) {
    StubStart start;
    const Upload* at_entry = find_upload(uploads, entry);
    // A stub header whose entry is this address, in any completed upload.
    for (const Upload& u : uploads) {
        if (u.size < STUB_HEADER_SIZE || !has_magic(memory, u.addr, STUB_MAGIC)) continue;
        Bytes h = memory.read_ram(u.addr, STUB_HEADER_SIZE);
        if (get_le32(h, 32) != entry) continue;
        std::string name(reinterpret_cast<const char*>(h.data() + 16), 16);
        // Cuts the name at its first zero byte; a name that fills all 16 bytes stays whole.
        name.resize(std::strlen(name.c_str()));
        uint32_t text_len = get_le32(h, 36), text_crc = get_le32(h, 40);
        uint32_t data_addr = get_le32(h, 44), data_len = get_le32(h, 48);
        uint32_t data_crc = get_le32(h, 52), table = get_le32(h, 56);
        uint32_t entries = get_le32(h, 60);
        // Set before the checks so that each early return below reports this cause, with the
        // result still at its default, Crash.
        start.crash_cause = "IllegalInstruction";
        if (name != chip_name || text_len < STUB_HEADER_SIZE || text_len > u.size) return start;
        Bytes code = memory.read_ram(u.addr + STUB_HEADER_SIZE, text_len - STUB_HEADER_SIZE);
        if (crc32_of(code) != text_crc) return start;
        std::vector<uint32_t> handlers;
        if (data_addr) {
            const Upload* d = find_upload(uploads, data_addr);
            // The 64-bit sum keeps a huge data_len from wrapping round and passing the test.
            if (!d || data_addr - d->addr + uint64_t(data_len) > d->size) return start;
            Bytes data = memory.read_ram(data_addr, data_len);
            if (table != NO_PLUGIN_TABLE) {
                // The whole table must lie inside the data: at offset 0xF8 of 0x100 bytes, two
                // entries fit and three do not.
                if (uint64_t(table) + 4ull * entries > data_len) return start;
                for (uint32_t i = 0; i < entries; ++i) {
                    // The handlers are saved before their slots are zeroed, since the data CRC is
                    // taken over a zeroed table and they are needed afterwards.
                    handlers.push_back(get_le32(data, table + 4 * i));
                    std::memset(data.data() + table + 4 * i, 0, 4);
                }
            }
            if (crc32_of(data) != data_crc) return start;
        }
        for (uint32_t i = 0; i < handlers.size(); ++i) {
            // An empty slot adds no opcode but still counts as a position: with slots 0 and 2
            // filled, the opcodes are 0xD5 and 0xD7.
            if (handlers[i] == 0) continue;
            if (!plugin_intact(memory, uploads, handlers[i])) return start;
            start.plugin_opcodes.push_back(uint8_t(FIRST_PLUGIN_OPCODE + i));
        }
        start.result = StubStart::Result::Stub;
        start.generation = get_le32(h, 12);
        start.crash_cause.clear();
        return start;
    }
    // Reached only when no upload holds a stub header for this entry.
    if (!at_entry) {
        start.crash_cause = "InstrFetchProhibited";
        return start;
    }
    // Uploaded code that is a damaged stub crashes; anything else is somebody's program.
    if (has_magic(memory, at_entry->addr, STUB_MAGIC)) {
        start.crash_cause = "IllegalInstruction";
        return start;
    }
    start.result = StubStart::Result::Program;
    return start;
}

}  // namespace zelkor::sim
