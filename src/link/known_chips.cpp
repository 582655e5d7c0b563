#include "link/known_chips.h"

namespace zelkor {

// Filled from the chip registry once the chip models are built.
const std::vector<const ChipDef*>& known_chip_defs() {
    static const std::vector<const ChipDef*> defs;
    return defs;
}

}  // namespace zelkor
