/*
 * Checks the process-wide logger by catching its writes in an output sink and comparing the exact
 * bytes, terminal escapes included. Tests that depend on terminal features fix them through the
 * verbosity level, or set the environment and redirect the real standard output when the automatic
 * choice itself is under test. The logger is one shared object, so the fixture resets it before
 * and after each test. Stage tests clear the caught text just before finishing the stage, which
 * leaves only the erasing and repeating to compare. The last tests swap the logger behind the
 * global log object and then put it back.
 */
#include "zelkor/logger.h"
#include "unit/scoped_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor {
namespace {

// Moves the cursor up one line and erases that whole line, so one copy is needed for each line end
// to undo.
const std::string UP_CLEAR = "\x1b[1A\x1b[2K";
const std::string YELLOW = "\x1b[0;33m";
const std::string BLUE = "\x1b[1;36m";
const std::string RED = "\x1b[1;31m";
const std::string NORMAL = "\x1b[0m";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

int line_ends(const std::string& s) {
    return int(std::count(s.begin(), s.end(), '\n'));
}

using testing::ScopedEnv;

// Points the process's standard output at a file, so it is not a terminal.
class StdoutToFile {
  public:
    StdoutToFile() {
        // Text still buffered belongs to the old output and has to leave before the descriptor
        // changes.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        // Replaces descriptor 1 itself, so a terminal check on standard output sees the file. The
        // saved duplicate is the only way back.
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutToFile() {
        // Flushed while descriptor 1 is still the file; later, the buffered text would come out on
        // the restored output.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
    }

  private:
    int saved_;
    std::FILE* file_;
};

// The process's logger, writing into strings, from the start-up state with no verbosity set.
class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger.reset_for_tests();
        // The sink outlives reset_for_tests: tests below reset the logger midway and still read
        // what it writes here.
        logger.set_output_sink([this](std::FILE* file, std::string_view data) {
            (file == stderr ? err : out).append(data);
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        logger.set_output_sink({});
        logger.reset_for_tests();
        logger.set_verbosity("auto");
    }
    void smart() { logger.set_verbosity("compact"); }
    void dumb() { logger.set_verbosity("verbose"); }

    ZelkorLogger& logger = ZelkorLogger::instance();
    std::string out, err;
};

TEST_F(LoggerTest, InstanceIsTheOneProcessLogger) {
    EXPECT_EQ(&ZelkorLogger::instance(), &logger);
    EXPECT_EQ(&log.current(), &logger);
}

TEST_F(LoggerTest, RejectsUnknownVerbosityLevels) {
    // Level names are matched exactly: a capital letter, a trailing space or an empty name is
    // refused.
    for (const char* level : {"", "Verbose", "quiet", "debug", "auto "}) {
        SCOPED_TRACE(level);
        try {
            logger.set_verbosity(level);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "Invalid verbosity level: " + std::string(level));
        }
    }
}

TEST_F(LoggerTest, LevelsSetTerminalFeatures) {
    smart();
    EXPECT_TRUE(logger.smart_features());
    EXPECT_EQ(logger.red, RED);
    EXPECT_EQ(logger.clear_eol, "\x1b[K");
    logger.set_verbosity("silent");  // keeps what was there
    EXPECT_TRUE(logger.smart_features());
    dumb();
    EXPECT_FALSE(logger.smart_features());
    // In plain mode the sequences are empty strings, so text built from them carries no escapes.
    for (const auto* seq : {&logger.red, &logger.yellow, &logger.blue, &logger.normal,
                            &logger.clear_eol, &logger.line_up, &logger.clear_line})
        EXPECT_EQ(*seq, "");
    logger.set_verbosity("silent");
    EXPECT_FALSE(logger.smart_features());
}

TEST(SmartFeatures, DecidedFromTerminalAndEnvironment) {
    struct Case {
        bool tty;
        const char* term;
        const char* no_color;
        bool expected;
    };
    // A terminal is accepted whatever the variables say. Otherwise TERM must be a known name,
    // compared whole and without case, so "xterm-kitty" fails where "XTERM-256color" passes.
    // NO_COLOR then blocks only with a value that means yes, trimmed and without case: " TRUE "
    // does, while "0" and "no" do not.
    const Case cases[] = {
        {true, nullptr, nullptr, true},
        {true, "dumb", "1", true},
        {false, "xterm", nullptr, true},
        {false, "XTERM-256color", nullptr, true},
        {false, "screen", "", true},
        {false, "screen-256color", "0", true},
        {false, "linux", "no", true},
        {false, "vt100", nullptr, true},
        {false, "xterm", "1", false},
        {false, "xterm", " TRUE ", false},
        {false, "xterm", "yes", false},
        {false, "dumb", nullptr, false},
        {false, "xterm-kitty", nullptr, false},
        {false, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tty << " TERM=" << (c.term ? c.term : "(unset)")
                                          << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)"));
        EXPECT_EQ(ZelkorLogger::smart_features_for(c.tty, c.term, c.no_color), c.expected);
    }
}

TEST_F(LoggerTest, AutoWithNoColorAndRedirectedOutputHasNoColoursAndNoCollapsing) {
    ScopedEnv term("TERM", "xterm");
    ScopedEnv no_color("NO_COLOR", "1");
    StdoutToFile redirect;
    // The choice is made inside this call, so the variables and the redirection have to be in
    // place first. TERM alone would allow the features; NO_COLOR turns them off because the output
    // is a file.
    logger.set_verbosity("auto");
    EXPECT_FALSE(logger.smart_features());
    logger.stage();
    logger.print("working");
    logger.warning("careful");
    out.clear();
    logger.stage(true);
    EXPECT_EQ(out, "");
    logger.warning("plain");
    EXPECT_EQ(out, "Warning: plain\n");
}

TEST_F(LoggerTest, SettingAutoAgainDoesNotDecideAgain) {
    ScopedEnv term("TERM", "xterm");
    ScopedEnv no_color("NO_COLOR", nullptr);
    StdoutToFile redirect;
    logger.set_verbosity("auto");
    EXPECT_TRUE(logger.smart_features());
    // Changed by hand so that a fresh decision would show: selecting "auto" while it is already
    // active keeps false, but coming back to it from "verbose" decides again and gives true.
    logger.set_smart_features(false);
    logger.set_verbosity("auto");
    EXPECT_FALSE(logger.smart_features());
    dumb();
    logger.set_verbosity("auto");
    EXPECT_TRUE(logger.smart_features());
}

TEST_F(LoggerTest, NotesWarningsAndErrorsAreBuiltWithColours) {
    smart();
    logger.note("n");
    logger.warning("w");
    logger.error("e");
    logger.print("p", "");
    // Notes and warnings colour only their label, an error its whole text, and the error alone
    // goes to stderr.
    EXPECT_EQ(out, BLUE + "Note:" + NORMAL + " n\n" + YELLOW + "Warning:" + NORMAL + " w\np");
    EXPECT_EQ(err, RED + "e" + NORMAL + "\n");
}

TEST_F(LoggerTest, SilentModePrintsOnlyErrors) {
    smart();
    logger.set_verbosity("silent");
    logger.print("plain");
    logger.note("n");
    logger.warning("w");
    logger.progress_bar(1, 2);
    logger.error("bad");
    // An error gets through but does not lift the silence for what follows.
    logger.print("after the error");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, RED + "bad" + NORMAL + "\n");
}

TEST_F(LoggerTest, PrintGoesToTheChosenStream) {
    dumb();
    logger.print("to stderr", "\n", stderr);
    logger.print("a", "-");
    EXPECT_EQ(err, "to stderr\n");
    EXPECT_EQ(out, "a-");
}

TEST_F(LoggerTest, FinishingAStageErasesItsLinesOnlyOnASmartTerminal) {
    struct Case {
        bool smart;
        std::string expected_after_finish;
    };
    // Three prints and the warning make four line ends to erase, after which the warning is
    // written again so that it survives the stage. Without smart features nothing was hidden, so
    // nothing is written.
    const Case cases[] = {
        {true, repeat(UP_CLEAR, 4) + YELLOW + "Warning:" + NORMAL + " careful\n"},
        {false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.smart ? "smart" : "dumb");
        // Both cases use the same logger, so the second must not inherit the stage or level of the
        // first.
        logger.reset_for_tests();
        c.smart ? smart() : dumb();
        logger.stage();
        logger.print("one");
        logger.print("two");
        logger.print("three");
        logger.warning("careful");
        out.clear();
        logger.stage(true);
        EXPECT_EQ(out, c.expected_after_finish);
        // The stage is over: nothing of it is erased or repeated again.
        out.clear();
        logger.stage(true);
        logger.stage();
        logger.stage(true);
        EXPECT_EQ(out, "");
    }
}

TEST_F(LoggerTest, StageCountsEveryLineEndPrinted) {
    smart();
    logger.stage();
    logger.print("a\nb");       // two line ends
    logger.print("c", "");      // none
    logger.print("d\n", " ");   // one
    logger.note("n");           // one, kept
    logger.stage();             // starting again continues the stage
    logger.progress_bar(1, 2);  // left open
    logger.progress_bar(2, 2);  // ends its line
    out.clear();
    logger.stage(true);
    // The line ends add up to 2 + 0 + 1 + 1 + 0 + 1 = 5. If the second stage() had started afresh,
    // only the bar's single line would be erased and the note would be lost.
    EXPECT_EQ(out, repeat(UP_CLEAR, 5) + BLUE + "Note:" + NORMAL + " n\n");
}

TEST_F(LoggerTest, FinishingAStageThatNeverStartedPrintsNothing) {
    for (bool is_smart : {true, false}) {
        logger.reset_for_tests();
        is_smart ? smart() : dumb();
        logger.stage(true);
        EXPECT_EQ(out, "");
    }
}

TEST_F(LoggerTest, ErrorInsideAStageIsNotErased) {
    smart();
    logger.stage();
    logger.print("line");
    logger.error("broken");
    out.clear();
    err.clear();
    logger.stage(true);
    // The error's line is counted with the printed one, so two lines are cleared, and the error is
    // then written to stderr a second time.
    EXPECT_EQ(out, repeat(UP_CLEAR, 2));
    EXPECT_EQ(err, RED + "broken" + NORMAL + "\n");
}

TEST_F(LoggerTest, SilentStageLeavesItsErrorsAlone) {
    smart();
    logger.set_verbosity("silent");
    logger.stage();
    logger.warning("quiet");
    logger.error("loud");
    out.clear();
    err.clear();
    logger.stage(true);
    // In silent mode the stage put no ordinary lines on the screen, so finishing neither moves the
    // cursor nor repeats the error, which is still there.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST_F(LoggerTest, TraceKeepsColoursButStopsCollapsingAndRedrawing) {
    smart();
    logger.disable_terminal_features();
    EXPECT_FALSE(logger.smart_features());
    logger.stage();
    logger.print("chatter");
    logger.warning("w");
    logger.progress_bar(1, 2);
    out.clear();
    logger.stage(true);
    EXPECT_EQ(out, "");
    logger.warning("w");
    logger.progress_bar(1, 2);
    // The colours and the line clearing stay, but the unfinished bar now ends with a line end
    // instead of waiting to be redrawn.
    EXPECT_EQ(out, YELLOW + "Warning:" + NORMAL + " w\n\r\x1b[K[" + std::string(14, '=') + ">" +
                       std::string(15, ' ') + "]  50.0% \n");
}

TEST_F(LoggerTest, ProgressBarArithmetic) {
    struct Case {
        uint64_t cur, total;
        int length;
        std::string bar, percent;
    };
    // The filled width is length * cur / total rounded down, and its last place is the arrow until
    // the transfer is complete. For 12 of 40 at length 30 that is 9: eight "=", the arrow and 21
    // spaces. 1 of 1000 rounds to 0 and shows no arrow. The percentage is padded to five
    // characters.
    const Case cases[] = {
        {12, 40, 30, std::string(8, '=') + ">" + std::string(21, ' '), " 30.0"},
        {0, 40, 30, std::string(30, ' '), "  0.0"},
        {40, 40, 30, std::string(30, '='), "100.0"},
        {1, 30, 30, ">" + std::string(29, ' '), "  3.3"},
        {29, 30, 30, std::string(28, '=') + "> ", " 96.7"},
        {1, 3, 10, "==>" + std::string(7, ' '), " 33.3"},
        {2, 3, 10, "=====>" + std::string(4, ' '), " 66.7"},
        {1, 1000, 30, std::string(30, ' '), "  0.1"},
        {0, 0, 5, "=====", "100.0"},  // an empty transfer is complete
        {9, 4, 4, "====", "100.0"},   // past the end shows the end
    };
    dumb();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cur << " of " << c.total << " length " << c.length);
        out.clear();
        logger.progress_bar(c.cur, c.total, "", "", c.length);
        EXPECT_EQ(out, "\r[" + c.bar + "] " + c.percent + "% \n");
    }
}

TEST_F(LoggerTest, ProgressBarLayoutOnASmartTerminal) {
    smart();
    logger.progress_bar(12, 40, "Writing ", " (12 of 40)");
    // An unfinished bar has no line end, so the next one can return to the line start and clear
    // what is left of it.
    EXPECT_EQ(out, "\r\x1b[KWriting [" + std::string(8, '=') + ">" + std::string(21, ' ') +
                       "]  30.0% (12 of 40) ");
    out.clear();
    logger.progress_bar(40, 40, "Writing ", " (40 of 40)");
    EXPECT_EQ(out, "\r\x1b[KWriting [" + std::string(30, '=') + "] 100.0% (40 of 40) \n");
}

TEST_F(LoggerTest, ProgressBarRedrawnInPlaceOnlyOnASmartTerminal) {
    for (bool is_smart : {true, false}) {
        SCOPED_TRACE(is_smart ? "smart" : "dumb");
        logger.reset_for_tests();
        is_smart ? smart() : dumb();
        out.clear();
        for (uint64_t cur : {0, 50, 100}) logger.progress_bar(cur, 100);
        // On a smart terminal only the update to 100 ends its line; otherwise each of the three
        // updates does.
        EXPECT_EQ(line_ends(out), is_smart ? 1 : 3);
    }
}

// Records every call it receives.
class RecordingLogger : public TemplateLogger {
  public:
    // Keeps the line end in the record, so the default "\n" that log.print fills in can be seen.
    void print(const std::string& text, const std::string& end, std::FILE*, bool) override {
        calls.push_back("print:" + text + end);
    }
    void note(const std::string& m) override { calls.push_back("note:" + m); }
    void warning(const std::string& m) override { calls.push_back("warning:" + m); }
    void error(const std::string& m) override { calls.push_back("error:" + m); }
    void stage(bool finish) override { calls.push_back(finish ? "stage:finish" : "stage:start"); }
    void progress_bar(uint64_t cur, uint64_t total, const std::string&, const std::string&,
                      int) override {
        calls.push_back("progress:" + std::to_string(cur) + "/" + std::to_string(total));
    }
    void set_verbosity(const std::string& v) override { calls.push_back("verbosity:" + v); }
    std::vector<std::string> calls;
};

TEST_F(LoggerTest, SetLoggerRoutesEveryCallToTheNewLogger) {
    dumb();
    auto recorder = std::make_shared<RecordingLogger>();
    set_logger(recorder);
    log.print("p");
    log.note("n");
    log.warning("w");
    log.error("e");
    log.stage();
    log.progress_bar(1, 2);
    log.stage(true);
    // The real logger would refuse this level. The recorder receives it unchanged, so the check
    // belongs to the logger and not to the routing.
    log.set_verbosity("anything");
    // Must come before the test ends, or later tests would still write to the recorder.
    reset_logger();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"print:p\n", "note:n", "warning:w",
                                                         "error:e", "stage:start", "progress:1/2",
                                                         "stage:finish", "verbosity:anything"}));
    EXPECT_EQ(out, "");
    log.print("back");
    EXPECT_EQ(out, "back\n");
}

TEST_F(LoggerTest, SetLoggerRefusesNull) {
    try {
        set_logger(nullptr);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "New logger must implement the TemplateLogger interface, got 'nullptr'");
    }
    // A refused logger leaves the current one in place.
    EXPECT_EQ(&log.current(), &logger);
}

TEST(PrintOnce, PassesOnlyTheFirstText) {
    std::vector<std::string> seen;
    PrintOnce once([&](const std::string& text) { seen.push_back(text); });
    once("first");
    // Dropped although its text is new: what counts is that a call was made before, not what it
    // said.
    once("second");
    once("first");
    EXPECT_EQ(seen, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace zelkor
