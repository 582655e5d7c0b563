// Console output: every line the program prints goes through the one logger `log`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelkor {

// The logger interface; a library caller may install an implementation of its own.
class TemplateLogger {
public:
    virtual ~TemplateLogger() = default;
    // A plain message, written as it is followed by `end`, to stdout or stderr.
    virtual void print(const std::string& text, const std::string& end = "\n",
                       std::FILE* file = stdout, bool flush = false) = 0;
    // "Note: {message}".
    virtual void note(const std::string& message) = 0;
    // "Warning: {message}".
    virtual void warning(const std::string& message) = 0;
    // An error, to the error stream, shown in silent mode too.
    virtual void error(const std::string& message) = 0;
    // Starts, or with finish ends, a collapsible stage.
    virtual void stage(bool finish = false) = 0;
    // One update of a progress bar.
    virtual void progress_bar(uint64_t cur_iter, uint64_t total_iters, const std::string& prefix = "",
                              const std::string& suffix = "", int bar_length = 30) = 0;
    // "auto", "verbose", "silent" or "compact".
    virtual void set_verbosity(const std::string& verbosity) = 0;
};

// The default logger: one per process, verbosity "auto" at start.
class ZelkorLogger : public TemplateLogger {
public:
    static ZelkorLogger& instance();

    void print(const std::string& text, const std::string& end = "\n", std::FILE* file = stdout,
               bool flush = false) override;
    void note(const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    void stage(bool finish = false) override;
    void progress_bar(uint64_t cur_iter, uint64_t total_iters, const std::string& prefix = "",
                      const std::string& suffix = "", int bar_length = 30) override;
    void set_verbosity(const std::string& verbosity) override;

    // Terminal control on or off (colours, erasing stages, in-place progress bars).
    void set_smart_features(bool on);
    // Only the stage/progress behaviour off, colours kept (used with --trace).
    void disable_terminal_features();
    bool smart_features() const { return smart_; }
    const std::string& verbosity() const { return verbosity_; }

    // The terminal sequences, empty when smart features are off.
    std::string red, yellow, blue, normal, clear_eol, line_up, clear_line;

private:
    ZelkorLogger();
    bool decide_smart_features() const;

    std::string verbosity_;
    bool smart_ = false;
    bool collapse_ = false;  // stage erasing and in-place progress bars
    bool stage_active_ = false;
    int line_count_ = 0;
    std::vector<std::string> kept_lines_;
    bool print_anyway_ = false;
};

// Forwards every call to the logger currently installed (ZelkorLogger unless set_logger ran).
class LogProxy {
public:
    void print(const std::string& text = "", const std::string& end = "\n",
               std::FILE* file = stdout, bool flush = false);
    void note(const std::string& message);
    void warning(const std::string& message);
    void error(const std::string& message);
    void stage(bool finish = false);
    void progress_bar(uint64_t cur_iter, uint64_t total_iters, const std::string& prefix = "",
                      const std::string& suffix = "", int bar_length = 30);
    void set_verbosity(const std::string& verbosity);
    TemplateLogger& current();
};

// The process-wide logger.
extern LogProxy log;

// From now on every call on `log` goes to new_logger. A null logger fails with
// std::invalid_argument.
void set_logger(std::shared_ptr<TemplateLogger> new_logger);

// Passes its text to the callback on the first call only.
class PrintOnce {
public:
    explicit PrintOnce(std::function<void(const std::string&)> callback)
        : callback_(std::move(callback)) {}
    void operator()(const std::string& text) {
        if (done_) return;
        done_ = true;
        callback_(text);
    }

private:
    std::function<void(const std::string&)> callback_;
    bool done_ = false;
};

}  // namespace zelkor
