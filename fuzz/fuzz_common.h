// Shared set-up of the fuzz targets: output goes nowhere, so only crashes and sanitizer reports
// are seen.
#pragma once

#include <memory>

#include "zelkor/logger.h"

namespace zelkor::fuzz {

class SilentLogger : public TemplateLogger {
  public:
    void print(const std::string&, const std::string&, std::FILE*, bool) override {}
    void note(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    void stage(bool) override {}
    void progress_bar(uint64_t, uint64_t, const std::string&, const std::string&, int) override {}
    void set_verbosity(const std::string&) override {}
};

inline void silence() {
    static bool done = false;
    if (!done) set_logger(std::make_shared<SilentLogger>());
    done = true;
}

}  // namespace zelkor::fuzz
