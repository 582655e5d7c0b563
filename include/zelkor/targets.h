// The chip models and their registry: command-line names, chip classes and name forms.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/chip_def.h"
#include "zelkor/loader.h"
#include "zelkor/targets/orv10.h"
#include "zelkor/targets/orv20.h"
#include "zelkor/targets/orv20k0.h"
#include "zelkor/targets/orv20k1.h"
#include "zelkor/targets/orv20k2.h"
#include "zelkor/targets/orv20k21.h"
#include "zelkor/targets/orv20k3.h"
#include "zelkor/targets/orv20m1.h"
#include "zelkor/targets/orv20m2.h"
#include "zelkor/targets/orv20m3.h"
#include "zelkor/targets/orv20r1.h"
#include "zelkor/targets/orv20t1.h"
#include "zelkor/targets/orv20t11.h"
#include "zelkor/targets/orv20t2.h"
#include "zelkor/targets/orv20w1.h"

namespace zelkor {

// Builds a chip class's loader: on a port name or URL, or on an already open port.
using LoaderFactory = std::unique_ptr<ORVLoader> (*)(PortArg port, uint32_t baud,
                                                     bool trace_enabled);

// One registry entry: a chip class by its command-line name.
struct ChipEntry {
    std::string_view name;  // command-line name ("orv20k1")
    const ChipDef* def;     // the class's resolved constants
    LoaderFactory make;     // constructs the chip class
};

inline constexpr std::size_t CHIP_COUNT = 15;

// Command-line name -> chip class, in registry order (the --chip choices and detection order).
extern const std::array<ChipEntry, CHIP_COUNT> CHIP_DEFS;
// The command-line names in registry order.
extern const std::array<std::string_view, CHIP_COUNT> CHIP_LIST;
// The chip classes in registry order.
extern const std::span<const ChipEntry, CHIP_COUNT> ROM_LIST;

// The entry of a command-line name ("orv20k1"), or nullptr.
const ChipEntry* find_chip(std::string_view name);
// The constants of the chip with that command-line name, or nullptr.
const ChipDef* chip_def_by_name(std::string_view name);

// Display name -> command-line name: lower case without "-", "(" and ")" ("ORV20-K1" -> "orv20k1").
std::string strip_chip_name(std::string_view name);
// Command-line name -> display name ("orv20m2beta2" -> "ORV20-M2(beta2)").
std::string expand_chip_name(std::string_view name);

// The stub flasher image file of a chip: "{command-line name}.json"; an ORV20-R1 below
// revision 300 (v3.0) takes "orv20r1-rev1.json". Without a known revision, the current file.
std::string stub_json_name(const ChipDef& def, std::optional<int> revision = std::nullopt);

// The names, in map order, of every region of the chip's memory map that holds addr.
std::vector<std::string_view> memory_region_names(const ChipDef& def, uint32_t addr);

}  // namespace zelkor
