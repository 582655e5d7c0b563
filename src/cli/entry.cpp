/*
 * Turns the process's or a library caller's arguments into one run of the command group. _main
 * stores the process arguments, loads the settings and calls main, which expands "@file" words and
 * hands the result to a Group. main catches nothing, so a library caller gets the exceptions
 * themselves, while _main maps them to a message and an exit code. The stored arguments are the
 * state the two share: main falls back on them when it is given an empty list.
 */
#include "cli/entry.h"

#include <unistd.h>

#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <system_error>

#include "cli/app.h"
#include "cli/run_flow.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace {

// Empty until _main assigns it; a function-local static is built on first use, whatever the
// initialization order of other globals.
std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

// The process's own arguments when the library entry is called without any.
std::vector<std::string> own_arguments() {
    // An empty store means that _main did not run, or ran without arguments; the second case reads
    // the same empty list again below.
    if (!process_args().empty()) return process_args();
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string word;
    bool first = true;
    // The kernel ends each argument with a NUL, so this yields one word per argument, empty ones
    // included. The first is the program name and is dropped. If the file can't be opened, the
    // list stays empty.
    while (std::getline(cmdline, word, '\0')) {
        if (!first) args.push_back(word);
        first = false;
    }
    return args;
}

// Runs as a signal handler, so it keeps to write and _exit, which are async-signal-safe; the
// logger or a normal exit could deadlock on a lock held by the interrupted code.
void on_interrupt(int) {
    static const char message[] = "KeyboardInterrupt: Run cancelled by user.\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(2);
}

}  // namespace

std::vector<std::string> split_shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word, because a quoted empty string is a word too: a "" b gives three words,
    // the middle one empty.
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\\') {
            in_word = true;
            // The escaped character is taken literally, even a blank or a quote. A backslash that
            // ends the line adds nothing.
            if (i + 1 < line.size()) word.push_back(line[++i]);
        } else if (c == '\'') {
            in_word = true;
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) throw FatalError("No closing quotation in: " + line);
            // Nothing is an escape between single quotes. For 'ab' at i = 0 the closing quote is
            // at 3, so two characters are copied from position 1. The word stays open: 'ab'c gives
            // abc.
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            in_word = true;
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // Between double quotes a backslash escapes only the characters listed here;
                // before another one it is kept, so "a\d" stays a\d.
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::strchr("\\\"$`\n", line[j + 1])) {
                    word.push_back(line[++j]);
                } else {
                    word.push_back(line[j]);
                }
            }
            if (j >= line.size()) throw FatalError("No closing quotation in: " + line);
            i = j;
        } else {
            in_word = true;
            word.push_back(c);
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// Words read from a file go straight to the output, so an "@" word among them stays as it is. Each
// line is split by itself, so a quotation can't span two lines.
std::vector<std::string> expand_file_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    bool expanded = false;
    for (const auto& arg : argv) {
        if (arg.size() > 0 && arg[0] == '@') {
            const std::string path = arg.substr(1);
            // Prints the message here because _main only returns the code of an ExitRequest and
            // shows nothing.
            auto unreadable = [&path]() {
                const std::string message =
                    "Argument file '" + path + "' not found or not readable.";
                log.print("Error: " + message, "\n", stderr);
                return ExitRequest(2, message);
            };
            std::error_code ec;
            // A directory opens as a stream but reads nothing: refuse it like a missing file.
            std::ifstream file;
            if (!std::filesystem::is_directory(path, ec)) file.open(path);
            if (!file.is_open()) throw unreadable();
            std::string line;
            while (std::getline(file, line)) {
                try {
                    for (auto& w : split_shell_words(line)) out.push_back(std::move(w));
                } catch (const FatalError& e) {
                    // The splitter knows only the line, so the file's name is added here.
                    throw FatalError("Argument file '" + path + "': " + e.what());
                }
            }
            // Reaching the end of the file also ends the loop; bad() singles out a real read
            // error, so a half-read file is not run.
            if (file.bad()) throw unreadable();
            expanded = true;
        } else {
            out.push_back(arg);
        }
    }
    // Shows the resulting command line only if a file contributed to it. Words are joined without
    // quoting.
    if (expanded) {
        std::string joined = "zelkor";
        for (const auto& w : out) joined += " " + w;
        log.print(joined);
    }
    return out;
}

void main(std::vector<std::string> argv, ORVLoader* orv) {
    register_builtin_port_schemes();
    if (argv.empty()) argv = own_arguments();
    argv = expand_file_arguments(argv);
    Group group;
    group(argv, orv);
}

int _main(int argc, char** argv) {
    std::signal(SIGINT, on_interrupt);
    process_args().assign(argv + 1, argv + argc);
    // The first matching handler wins, so the general std::system_error and std::exception stand
    // after the specific types.
    try {
        // The link's timeouts come from the configuration file; a bad value stops the run here.
        settings();
        // main takes the list by value, so expanding it leaves the stored arguments unchanged.
        main(process_args());
        return 0;
    } catch (const ExitRequest& e) {
        return e.code();
    } catch (const FatalError& e) {
        log.error(std::string("\nA fatal error occurred: ") + e.what());
    } catch (const UnsupportedCommandError& e) {
        log.error(std::string("\nA fatal error occurred: ") + e.what());
    } catch (const SerialError& e) {
        log.error(std::string("\nA serial exception error occurred: ") + e.what());
        log.note("This error originates from the serial port layer, not from zelkor. It is "
                 "most likely a problem with the hardware connection or the drivers.");
        log.print(std::string("For troubleshooting steps visit: ") + TROUBLESHOOTING_URL);
        // Serial failures have the exit code 1; the other handlers that print a message fall
        // through to 2 below.
        return 1;
    } catch (const StreamEndedError& e) {
        log.error(std::string("Stopped at: ") + e.what());
        log.error("\nA fatal error occurred: The chip stopped responding.");
    } catch (const std::system_error& e) {
        log.error(std::string("\nA fatal error occurred: ") + e.what());
    } catch (const std::exception& e) {
        // A failure nobody expected still ends the run with a message, not an abort.
        log.error(std::string("\nA fatal error occurred: Internal error: ") + e.what());
    } catch (...) {
        log.error("\nA fatal error occurred: Internal error.");
    }
    return 2;
}

}  // namespace zelkor
