// A logger for the image tests: records every line instead of printing it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zelkor/logger.h"

namespace zelkor::testing {

class CaptureLogger : public TemplateLogger {
  public:
    std::vector<std::string> lines;     // print, note and warning lines in order
    std::vector<std::string> warnings;  // warning messages without the prefix
    std::vector<std::string> errors;

    void print(const std::string& text, const std::string& = "\n", std::FILE* = stdout,
               bool = false) override {
        lines.push_back(text);
    }
    void note(const std::string& message) override { lines.push_back("Note: " + message); }
    void warning(const std::string& message) override {
        lines.push_back("Warning: " + message);
        warnings.push_back(message);
    }
    void error(const std::string& message) override {
        lines.push_back(message);
        errors.push_back(message);
    }
    void stage(bool = false) override {}
    void progress_bar(uint64_t, uint64_t, const std::string& = "", const std::string& = "",
                      int = 30) override {}
    void set_verbosity(const std::string&) override {}

    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// Installs a CaptureLogger for the lifetime of the object.
class LogCapture {
  public:
    LogCapture() : logger_(std::make_shared<CaptureLogger>()) { set_logger(logger_); }
    ~LogCapture() { reset_logger(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    CaptureLogger* operator->() { return logger_.get(); }
    CaptureLogger& operator*() { return *logger_; }

  private:
    std::shared_ptr<CaptureLogger> logger_;
};

}  // namespace zelkor::testing
