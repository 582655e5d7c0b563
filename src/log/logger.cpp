/*
 * Prints the program's messages and can wipe a stage's passing output once the stage ends. Calls
 * on the global log go to the installed TemplateLogger or, without one, to the shared
 * ZelkorLogger. There note, warning, error and progress_bar build a line for print, which applies
 * silent mode, counts line ends during a stage and hands the text to write. The stage method later
 * uses that count to erase the lines and prints the kept notes, warnings and errors again.
 */
#include "zelkor/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zelkor {

namespace {

constexpr std::string_view SMART_TERMS[] = {"xterm",           "xterm-256color", "screen",
                                            "screen-256color", "linux",          "vt100"};

std::string lower_trimmed(std::string_view text) {
    // The casts matter because isspace and tolower are undefined for negative char values.
    auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

ZelkorLogger& ZelkorLogger::instance() {
    // Built at first use, so code that runs during static initialisation can log too.
    static ZelkorLogger logger;
    return logger;
}

ZelkorLogger::ZelkorLogger() {
    set_verbosity("auto");
}

void ZelkorLogger::reset_for_tests() {
    // An empty level equals no valid one, so the next set_verbosity takes effect even if it names
    // the level used before.
    verbosity_.clear();
    silent_ = false;
    set_smart_features(false);
    stage_active_ = false;
    line_count_ = 0;
    kept_lines_.clear();
    print_anyway_ = false;
}

// A terminal always gets the features, whatever the variables say. For other output TERM must name
// a known terminal and NO_COLOR must not be 1, true or yes: " XTERM " with NO_COLOR "0" gives
// true.
bool ZelkorLogger::smart_features_for(bool stdout_is_terminal, const char* term,
                                      const char* no_color) {
    if (stdout_is_terminal) return true;
    if (!term) return false;
    const std::string term_name = lower_trimmed(term);
    bool known = std::find(std::begin(SMART_TERMS), std::end(SMART_TERMS), term_name) !=
                 std::end(SMART_TERMS);
    if (!known) return false;
    if (!no_color) return true;
    const std::string no = lower_trimmed(no_color);
    return no != "1" && no != "true" && no != "yes";
}

void ZelkorLogger::set_smart_features(bool on) {
    smart_ = on;
    if (on) {
        red = "\x1b[1;31m";
        yellow = "\x1b[0;33m";
        blue = "\x1b[1;36m";
        normal = "\x1b[0m";
        clear_eol = "\x1b[K";
        line_up = "\x1b[1A";
        clear_line = "\x1b[2K";
    } else {
        red.clear();
        yellow.clear();
        blue.clear();
        normal.clear();
        clear_eol.clear();
        line_up.clear();
        clear_line.clear();
    }
}

void ZelkorLogger::disable_terminal_features() {
    // The escape strings stay as they are, so colours remain while stages stop erasing and each
    // progress bar update ends its line.
    smart_ = false;
}

void ZelkorLogger::set_verbosity(const std::string& verbosity) {
    // Checked before any member changes, so a wrong level leaves the logger as it was.
    if (verbosity != "auto" && verbosity != "verbose" && verbosity != "silent" &&
        verbosity != "compact")
        throw std::invalid_argument("Invalid verbosity level: " + verbosity);
    // Repeating the current level changes nothing, which preserves features that were switched off
    // separately in the meantime.
    if (verbosity == verbosity_) return;
    verbosity_ = verbosity;
    silent_ = verbosity == "silent";
    if (verbosity == "auto")
        set_smart_features(smart_features_for(isatty(STDOUT_FILENO) == 1, std::getenv("TERM"),
                                              std::getenv("NO_COLOR")));
    else if (verbosity == "verbose")
        set_smart_features(false);
    else if (verbosity == "compact")
        set_smart_features(true);
    // "silent" leaves the terminal features as they are.
}

void ZelkorLogger::write(std::FILE* file, std::string_view data, bool flush) {
    // A sink replaces the streams entirely: nothing is written to the file or flushed.
    if (sink_) {
        sink_(file, data);
        return;
    }
    // Lines already printed come first: with both streams in one pipe or log file, an error
    // must not overtake the output that led to it.
    if (file == stderr) std::fflush(stdout);
    std::fwrite(data.data(), 1, data.size(), file);
    if (flush) std::fflush(file);
}

void ZelkorLogger::print(const std::string& text, const std::string& end, std::FILE* file,
                         bool flush) {
    if (silent_ && !print_anyway_) return;
    if (stage_active_) {
        // Every line end that reaches the terminal is one line to erase when the stage ends.
        line_count_ += int(std::count(text.begin(), text.end(), '\n'));
        // The text "a\nb" with the end "\n" adds two. An unfinished progress bar has an empty end
        // and adds none, because its next update redraws the same row.
        line_count_ += int(std::count(end.begin(), end.end(), '\n'));
        flush = true;
    }
    if (end.empty()) {
        write(file, text, flush);
    } else {
        // Text and end are joined so that the line goes out in one write.
        std::string line;
        line.reserve(text.size() + end.size());
        line.append(text).append(end);
        write(file, line, flush);
    }
    // The exemption from silent mode holds for one message, so it is withdrawn here.
    print_anyway_ = false;
}

void ZelkorLogger::note(const std::string& message) {
    std::string line = blue + "Note:" + normal + " " + message;
    // The copy is kept because this line is erased with the others when the stage ends.
    if (stage_active_) kept_lines_.emplace_back(line, stdout);
    print(line);
}

void ZelkorLogger::warning(const std::string& message) {
    std::string line = yellow + "Warning:" + normal + " " + message;
    if (stage_active_) kept_lines_.emplace_back(line, stdout);
    print(line);
}

void ZelkorLogger::error(const std::string& message) {
    std::string line = red + message + normal;
    // Kept like notes, so that a finished stage never erases an error from the screen.
    if (stage_active_) kept_lines_.emplace_back(line, stderr);
    print_anyway_ = true;
    print(line, "\n", stderr);
}

void ZelkorLogger::stage(bool finish) {
    if (!finish) {
        stage_active_ = true;
        return;
    }
    if (!stage_active_) return;
    // Cleared before the erasing and reprinting below, so that print does not count those lines.
    stage_active_ = false;
    // In silent mode only errors reached the screen, and they stay there.
    if (smart_ && !silent_) {
        std::string erase;
        erase.reserve(std::size_t(line_count_) * (line_up.size() + clear_line.size()));
        // Three counted lines give three pairs of cursor-up and clear-line, which leaves the
        // cursor where the stage's first line began. The empty end in the print below keeps it
        // there.
        for (int i = 0; i < line_count_; ++i) erase.append(line_up).append(clear_line);
        if (!erase.empty()) print(erase, "", stdout, true);
        for (const auto& [line, file] : kept_lines_) {
            if (file == stderr) print_anyway_ = true;
            print(line, "\n", file);
        }
    }
    // Done even when nothing was erased, so that the next stage starts with no lines of this one.
    kept_lines_.clear();
    line_count_ = 0;
}

void ZelkorLogger::progress_bar(uint64_t cur_iter, uint64_t total_iters, const std::string& prefix,
                                const std::string& suffix, int bar_length) {
    // An empty transfer is complete; a count past the end is shown as the end.
    if (total_iters == 0) cur_iter = total_iters = 1;
    cur_iter = std::min(cur_iter, total_iters);
    const auto length = uint64_t(std::max(bar_length, 0));
    // Integer division rounds down, so a bar is full only at the very end. With length 20 and 5 of
    // 10 done, filled is 10: nine "=", one ">" and ten spaces.
    const uint64_t filled = length * cur_iter / total_iters;

    std::string line = "\r";
    line.reserve(prefix.size() + suffix.size() + length + 24);
    line += clear_eol;
    line += prefix;
    line += '[';
    if (filled == length) {
        line.append(length, '=');
    } else if (filled == 0) {
        line.append(length, ' ');
    } else {
        // The zero case is handled above, because filled - 1 would wrap around to a huge count.
        line.append(filled - 1, '=');
        line += '>';
        line.append(length - filled, ' ');
    }
    line += "] ";
    line += fmt::format("{:5.1f}", 100.0 * double(cur_iter) / double(total_iters));
    line += '%';
    line += suffix;
    line += ' ';
    // Without smart features each update becomes a line of its own; with them the row stays open
    // for redrawing until the count is complete.
    const bool ends_line = !smart_ || cur_iter == total_iters;
    print(line, ends_line ? "\n" : "", stdout, true);
}

// The proxy: every call goes to the logger installed last.

namespace {
// Owner of the installed logger, and a plain pointer to it for the hot path.
std::shared_ptr<TemplateLogger>& installed_owner() {
    // A local static exists from its first use, so a logger can be installed during static
    // initialisation.
    static std::shared_ptr<TemplateLogger> owner;
    return owner;
}
TemplateLogger* installed = nullptr;
}  // namespace

LogProxy log;

TemplateLogger& LogProxy::current() {
    // The plain pointer is valid because installed_owner holds the same logger until it is
    // replaced or reset.
    if (installed) return *installed;
    return ZelkorLogger::instance();
}

void LogProxy::print(const std::string& text, const std::string& end, std::FILE* file, bool flush) {
    current().print(text, end, file, flush);
}
void LogProxy::note(const std::string& message) {
    current().note(message);
}
void LogProxy::warning(const std::string& message) {
    current().warning(message);
}
void LogProxy::error(const std::string& message) {
    current().error(message);
}
void LogProxy::stage(bool finish) {
    current().stage(finish);
}
void LogProxy::progress_bar(uint64_t cur_iter, uint64_t total_iters, const std::string& prefix,
                            const std::string& suffix, int bar_length) {
    current().progress_bar(cur_iter, total_iters, prefix, suffix, bar_length);
}
void LogProxy::set_verbosity(const std::string& verbosity) {
    current().set_verbosity(verbosity);
}

void set_logger(std::shared_ptr<TemplateLogger> new_logger) {
    if (!new_logger)
        throw std::invalid_argument(
            "New logger must implement the TemplateLogger interface, got 'nullptr'");
    // The pointer is taken before the move empties new_logger. It also points to the new logger
    // before the assignment releases the old one, so a message from the old one's destructor goes
    // to the new.
    installed = new_logger.get();
    installed_owner() = std::move(new_logger);
}

void reset_logger() {
    // Cleared before the owner lets go, so a log call made during the logger's destruction falls
    // back to ZelkorLogger.
    installed = nullptr;
    installed_owner().reset();
}

}  // namespace zelkor
