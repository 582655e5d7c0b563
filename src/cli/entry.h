// Program entry: _main (process) and main (library).
#pragma once

#include <string>
#include <vector>

namespace zelkor {
int _main(int argc, char** argv);
}
