/*
 * Checks how command-line arguments are prepared: splitting a line into words as a shell would,
 * and replacing "@file" arguments with the words in that file. The file tests write their argument
 * files into a TempDir and pass the paths on with an "@" in front. Where printed text matters,
 * CapturedOutput takes over the process-wide logger's sink for the length of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/entry.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;

// The path depends on the process id alone, so keep one instance alive at a time: a second would
// share the directory, and the first destructor would delete it for both.
struct TempDir {
    fs::path path = fs::temp_directory_path() / fs::path("zelkor-entry-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
};

TEST(SplitShellWords, QuotesEscapesAndHash) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // A backslash escapes a quote inside double quotes but is plain text inside single quotes. An
    // empty pair of quotes still yields a word, and quoted text touching other text joins it, so
    // pre'fix'post is one word.
    const std::vector<Case> cases = {
        {"--port /dev/ttyUSB0", {"--port", "/dev/ttyUSB0"}},
        {"  a   b\t c ", {"a", "b", "c"}},
        {"'two words' \"and more\"", {"two words", "and more"}},
        {"a\\ b", {"a b"}},
        {"\"x\\\"y\" 'x\\y'", {"x\"y", "x\\y"}},
        {"# not a comment", {"#", "not", "a", "comment"}},
        {"''", {""}},
        {"pre'fix'post", {"prefixpost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_shell_words(c.line), c.words);
    }
    EXPECT_THROW(split_shell_words("'open"), FatalError);
}

TEST(ExpandFileArguments, ReplacesAtFilesOneLevelDeep) {
    TempDir dir;
    const std::string inner = dir.write("inner.txt", "--baud 9600\n");
    const std::string two_lines = dir.write("two.txt", "--port\n/dev/ttyUSB1\n@" + inner + "\n");
    const std::string one_line = dir.write("one.txt", "--port /dev/ttyUSB1 @" + inner + "\n");
    // The words take the place of the "@" argument, between orv20 and read-mac. The nested "@"
    // argument stays as written, so --baud 9600 must not appear.
    const std::vector<std::string> expected = {"--chip", "orv20", "--port", "/dev/ttyUSB1",
                                               "@" + inner, "read-mac"};
    EXPECT_EQ(expand_file_arguments({"--chip", "orv20", "@" + two_lines, "read-mac"}), expected);
    EXPECT_EQ(expand_file_arguments({"--chip", "orv20", "@" + one_line, "read-mac"}), expected);
}

TEST(ExpandFileArguments, UnchangedWithoutAtFiles) {
    const std::vector<std::string> args = {"--chip", "auto", "version"};
    EXPECT_EQ(expand_file_arguments(args), args);
}

TEST(ExpandFileArguments, MissingFileIsAUsageError) {
    try {
        expand_file_arguments({"@/nonexistent/args.txt"});
        FAIL();
    } catch (const ExitRequest& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

// Collects what the process logger writes, per stream.
struct CapturedOutput {
    std::string out, err;
    CapturedOutput() {
        // The sink holds this, so the object must stay where it was built; the destructor removes
        // the sink before the strings are gone.
        ZelkorLogger::instance().set_output_sink([this](std::FILE* f, std::string_view data) {
            (f == stderr ? err : out).append(data);
        });
    }
    ~CapturedOutput() { ZelkorLogger::instance().set_output_sink({}); }
};

TEST(ExpandFileArguments, EchoesTheExpandedCommandLineOnce) {
    TempDir dir;
    const std::string a = dir.write("a.txt", "--port\n/dev/ttyUSB1\n");
    const std::string b = dir.write("b.txt", "--baud 9600\n");
    CapturedOutput captured;
    expand_file_arguments({"@" + a, "@" + b, "read-mac"});
    // Two argument files give one echo, printed with both already expanded. Without an "@"
    // argument nothing is echoed.
    EXPECT_EQ(captured.out, "zelkor --port /dev/ttyUSB1 --baud 9600 read-mac\n");
    captured.out.clear();
    expand_file_arguments({"--port", "x", "read-mac"});
    EXPECT_EQ(captured.out, "");
}

TEST(ExpandFileArguments, DirectoryOrUnclosedQuoteIsAClearError) {
    TempDir dir;
    CapturedOutput captured;
    try {
        std::string arg = "@";
        arg += dir.path.string();
        expand_file_arguments({arg});
        FAIL() << "a directory was expanded";
    } catch (const ExitRequest& e) {
        EXPECT_EQ(e.code(), 2);
        std::string expected = "Error: Argument file '";
        expected += dir.path.string();
        expected += "' not found or not readable.\n";
        // For a directory the message goes to stderr and the exception carries the exit code,
        // whereas the unclosed quote below puts its text, with file and line, into a FatalError.
        EXPECT_EQ(captured.err, expected);
    }
    const std::string bad = dir.write("bad.txt", "--port 'open\n");
    try {
        expand_file_arguments({"@" + bad});
        FAIL() << "an unclosed quote was accepted";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Argument file '" + bad + "': No closing quotation in: --port 'open");
    }
}

}  // namespace
}  // namespace zelkor
