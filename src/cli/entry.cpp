#include "cli/entry.h"

#include <cstdio>

namespace zelkor {
int _main(int, char**) {
    std::puts("zelkor v5.3.1");
    return 0;
}
}  // namespace zelkor
