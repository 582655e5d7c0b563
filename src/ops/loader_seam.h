// SEAM(stub): stand-ins for the stub flasher start until the stub flasher is part of the
// library. The run flow calls them where the stub's StubFlasher.set_stub_subdir and run_stub
// will be called; with them the run goes on with the ROM loader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelkor/loader.h"

namespace zelkor::seam {

// The stub loader that takes over the port, or nullptr to go on with the same loader.
inline std::unique_ptr<ORVLoader> run_stub(ORVLoader&,
                                           const std::optional<std::vector<std::string>>&) {
    return nullptr;
}

inline void set_stub_subdir(const std::string&) {}

}  // namespace zelkor::seam
