// The ORV20ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv20.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20ROM::def() const {
    return DEF;
}

}  // namespace zelkor
