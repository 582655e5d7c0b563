// The ORV20K0ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv20k0.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K0ROM::def() const {
    return DEF;
}

}  // namespace zelkor
