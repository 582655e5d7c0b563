#include <fmt/format.h>

#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {

// Synchronises with a chip that is already in its loader; resets arrive with the reset strategies.
void ORVLoader::connect(const std::string& mode, int attempts, bool, bool) {
    if (mode == "no-reset-no-sync") return;
    std::string last_error = "No serial data received.";
    for (int attempt = 0; attempts <= 0 || attempt < attempts; ++attempt) {
        for (int i = 0; i < 5; ++i) {
            flush_input();
            try {
                sync();
                return;
            } catch (const FatalError& e) {
                last_error = e.what();
            }
        }
    }
    throw FatalError(fmt::format("Failed to connect to {}: {}", chip_name(), last_error));
}

}  // namespace zelkor
