// The ORV10ROM chip class: hooks where this chip differs from its parent.
#include "zelkor/targets/orv10.h"

namespace zelkor {

// Defined out of line so that the class's virtual table lives in this file.
const ChipDef& ORV10ROM::def() const {
    return DEF;
}

}  // namespace zelkor
