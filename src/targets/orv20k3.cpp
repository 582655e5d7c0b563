// The ORV20K3ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv20k3.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV20K3ROM::def() const {
    return DEF;
}

}  // namespace zelkor
