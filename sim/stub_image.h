// The placeholder stub flasher images that ship for the virtual chip carry a header at the start
// of their code segment. The chip checks it when the host jumps into uploaded code: a complete,
// intact image for this chip model, entered at its entry address, starts the stub.
//
// Code segment header (little-endian):
//   0  "QVSTUBIM"            8  format (1)          12 stub generation (1 legacy, 2 current)
//   16 chip name, 16 bytes   32 entry address       36 code length (header included)
//   40 CRC-32 of code[64:]   44 data address (0: none)  48 data length
//   52 CRC-32 of the data, plugin table zeroed      56 plugin table offset (0xFFFFFFFF: none)
//   60 plugin table entries
// Plugin code segments start with "QVPLUGIN", then the plugin name (16 bytes), its code length
// and the CRC-32 of the code after its 32-byte header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace zelkor::sim {

class AddressSpace;

constexpr char STUB_MAGIC[] = "QVSTUBIM";
constexpr char PLUGIN_MAGIC[] = "QVPLUGIN";
constexpr std::size_t STUB_HEADER_SIZE = 64;
constexpr std::size_t PLUGIN_HEADER_SIZE = 32;
constexpr uint32_t NO_PLUGIN_TABLE = 0xFFFFFFFF;

// A RAM range whose download completed (every announced byte arrived).
struct Upload {
    uint32_t addr, size;
};

struct StubStart {
    enum class Result { Stub, Program, Crash } result = Result::Crash;
    unsigned generation = 0;
    // Opcodes that have a plugin handler loaded (the "nand" commands).
    std::vector<uint8_t> plugin_opcodes;
    std::string crash_cause;
};

// What happens when the chip jumps to `entry` after the given uploads.
StubStart recognise_jump(const AddressSpace& memory, const std::vector<Upload>& uploads,
                         const std::string& chip_name, uint32_t entry);

}  // namespace zelkor::sim
