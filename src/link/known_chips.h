// The chip models' constants in registry order, as the chip check and detection see them.
#pragma once

#include <vector>

#include "zelkor/chip_def.h"

namespace zelkor {

const std::vector<const ChipDef*>& known_chip_defs();

}  // namespace zelkor
