// Lookups over any chip's constants.
#include "zelkor/targets.h"

namespace zelkor {

std::vector<std::string_view> memory_region_names(const ChipDef& def, uint32_t addr) {
    std::vector<std::string_view> names;
    for (const MemoryRegion& region : def.MEMORY_MAP)
        if (region.start <= addr && addr < region.end) names.push_back(region.name);
    return names;
}

}  // namespace zelkor
