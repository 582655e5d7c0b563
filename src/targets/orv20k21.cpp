// The ORV20K21ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv20k21.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K21ROM::def() const {
    return DEF;
}

}  // namespace zelkor
