// Console output: every line the program prints goes through the one logger `log`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    virtual void progress_bar(uint64_t cur_iter, uint64_t total_iters,
                              const std::string& prefix = "", const std::string& suffix = "",
                              int bar_length = 30) = 0;
    // "auto", "verbose", "silent" or "compact"; anything else throws std::invalid_argument.
    virtual void set_verbosity(const std::string& verbosity) = 0;
};

// The default logger: one per process, verbosity "auto" at start.
class ZelkorLogger : public TemplateLogger {
  public:
    // Receives every write instead of the real streams (tests); `file` is stdout or stderr.
    using OutputSink = std::function<void(std::FILE* file, std::string_view data)>;

    // The one instance, made on first use.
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

    // Terminal control on or off: the flag and the seven sequences together.
    void set_smart_features(bool on);
    // Lets the next print through in silent mode, as errors are (the parser's usage report).
    void let_next_print_through() { print_anyway_ = true; }
    // Only the flag off (no stage erasing, no in-place progress bars); colours kept (--trace).
    void disable_terminal_features();
    bool smart_features() const { return smart_; }
    // Empty before the first setting.
    const std::string& verbosity() const { return verbosity_; }

    // Whether "auto" turns smart features on for this terminal and environment.
    static bool smart_features_for(bool stdout_is_terminal, const char* term, const char* no_color);

    // Sends all output to `sink` instead of the streams; an empty sink restores the streams.
    void set_output_sink(OutputSink sink) { sink_ = std::move(sink); }
    // Back to the start-up state without deciding anything: no verbosity, smart features off,
    // no stage. Tests use it to start from a known state.
    void reset_for_tests();

    // The terminal sequences, empty when smart features are off.
    std::string red, yellow, blue, normal, clear_eol, line_up, clear_line;

  private:
    ZelkorLogger();
    void write(std::FILE* file, std::string_view data, bool flush);

    std::string verbosity_;
    bool silent_ = false;
    bool smart_ = false;
    bool stage_active_ = false;
    int line_count_ = 0;
    // The notes, warnings and errors of the open stage, with the stream each went to.
    std::vector<std::pair<std::string, std::FILE*>> kept_lines_;
    bool print_anyway_ = false;
    OutputSink sink_;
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
// Hands `log` back to the default ZelkorLogger.
void reset_logger();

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
