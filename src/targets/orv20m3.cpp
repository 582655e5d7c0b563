// The ORV20M3ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv20m3.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20M3ROM::def() const {
    return DEF;
}

}  // namespace zelkor
