#include "zelkor/chip_def.h"

namespace zelkor {
const ChipDef BASE_CHIP_DEF{};
}
