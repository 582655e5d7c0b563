/*
 * Checks the strategies that reset a chip by moving the DTR and RTS lines, the retry wrapper
 * around them, the custom sequence language and the choice of strategies for a port. A
 * RecordingPort turns each line change into an event string, and a replaced sleep function logs
 * delays into the same list, so tests compare whole ordered sequences without waiting. The sleep
 * function and the one-time warning printer are shared by all strategies; the fixture swaps them
 * in before a test and puts the old ones back afterwards. A test that drives a port of its own
 * must point the sleep function at that port if it wants delays in that port's log.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "link/reset.h"
#include "unit/recording_port.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {
namespace {

using Events = std::vector<std::string>;

// Routes the strategies' sleeps into the port's event log and their one-time warning into a list.
class ResetTest : public ::testing::Test {
protected:
    // Both setters return what they replaced, and that is kept for TearDown. The new functions
    // capture this fixture, so they must not outlive it.
    void SetUp() override {
        previous_sleep_ = set_reset_sleep([this](double s) { port.record_sleep(s); });
        previous_printer_ =
            set_reset_print_once(PrintOnce([this](const std::string& t) { warnings.push_back(t); }));
    }
    // Runs while the fixture still exists, so no later sleep or warning can reach a destroyed port
    // or list. It also removes functions that a test body installed over the fixture's, some of
    // which refer to ports local to that body.
    void TearDown() override {
        set_reset_sleep(std::move(previous_sleep_));
        set_reset_print_once(std::move(previous_printer_));
    }

    // Starts out open and with descriptor -1, so the hang-up flag can't be changed until a test
    // supplies a descriptor.
    RecordingPort port{"/dev/ttyUSB0"};
    std::vector<std::string> warnings;

private:
    ResetSleepFunction previous_sleep_;
    // A printer that does nothing holds the place until SetUp stores the real previous one.
    PrintOnce previous_printer_{[](const std::string&) {}};
};

// The text contains the port's name, so it only matches warnings about a port called /dev/ttyUSB0.
const std::string USB0_WARNING =
    "Chip was NOT reset. Setting RTS/DTR lines is not supported for port '/dev/ttyUSB0'. Set "
    "--before and --after arguments to 'no-reset' and switch to bootloader manually to avoid "
    "this warning.";

// A strategy is bound to its port when it is built, so a case carries a factory instead of a
// finished strategy, and each run can have a fresh port.
struct SequenceCase {
    const char* name;
    std::function<std::unique_ptr<ResetStrategy>(SerialPort&)> make;
    Events expected;
    bool final_dtr;
    bool final_rts;
};

// An RTS step shows up as two events, because DTR is written again at its current value after it.
// The classic reset is therefore DTR off, RTS on (plus DTR 0 again), a wait, DTR on, RTS off (plus
// DTR 1 again), the configured wait, DTR off. With flow control the last step is left out, giving
// 8 events instead of 9 and a final DTR of 1.
TEST_F(ResetTest, BuiltInStrategiesDriveTheLinesStepByStep) {
    // The USB Serial/JTAG sequence turns RTS on while DTR is still on and only then drops DTR, so
    // the lines go from 1,0 to 0,1 through 1,1 and not through 0,0. The tight variants set both
    // lines in one call, which leaves no such step between, and write DTR alone once more at the
    // end unless flow control is on.
    const SequenceCase cases[] = {
        {"classic, short delay",
         [](SerialPort& p) { return std::make_unique<ClassicReset>(p, 0.05, false); },
         {"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1", "RTS 0", "DTR 1", "sleep 0.05", "DTR 0"},
         false, false},
        {"classic, flow control keeps DTR on",
         [](SerialPort& p) { return std::make_unique<ClassicReset>(p, 0.55, true); },
         {"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1", "RTS 0", "DTR 1", "sleep 0.55"},
         true, false},
        {"tight, short delay",
         [](SerialPort& p) { return std::make_unique<UnixTightReset>(p, 0.05, false); },
         {"DTR+RTS 0 0", "DTR+RTS 1 1", "DTR+RTS 0 1", "sleep 0.1", "DTR+RTS 1 0", "sleep 0.05",
          "DTR+RTS 0 0", "DTR 0"},
         false, false},
        {"tight, flow control keeps DTR on",
         [](SerialPort& p) { return std::make_unique<UnixTightReset>(p, 7.0, true); },
         {"DTR+RTS 0 0", "DTR+RTS 1 1", "DTR+RTS 0 1", "sleep 0.1", "DTR+RTS 1 0", "sleep 7"},
         true, false},
        {"USB Serial/JTAG",
         [](SerialPort& p) { return std::make_unique<USBJTAGSerialReset>(p); },
         {"RTS 0", "DTR 0", "DTR 0", "sleep 0.1", "DTR 1", "RTS 0", "DTR 1", "sleep 0.1",
          "RTS 1", "DTR 1", "DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 0", "RTS 0", "DTR 0"},
         false, false},
        {"hard reset",
         [](SerialPort& p) { return std::make_unique<HardReset>(p); },
         {"RTS 1", "DTR 0", "sleep 0.1", "RTS 0", "DTR 0"}, false, false},
        {"hard reset, USB timing",
         [](SerialPort& p) { return std::make_unique<HardReset>(p, true); },
         {"RTS 1", "DTR 0", "sleep 0.2", "RTS 0", "DTR 0", "sleep 0.2"}, false, false},
        // Without a terminal descriptor the hang-up flag cannot be cleared, so DTR is dropped.
        {"hard reset, flow control, hang-up flag kept",
         [](SerialPort& p) { return std::make_unique<HardReset>(p, false, true); },
         {"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1", "sleep 0.1", "RTS 0", "DTR 1", "DTR 0"},
         false, false},
        {"hard reset, flow control wins over USB timing",
         [](SerialPort& p) { return std::make_unique<HardReset>(p, true, true); },
         {"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1", "sleep 0.1", "RTS 0", "DTR 1", "DTR 0"},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPort p{"/dev/ttyUSB0"};
        // The function from the previous round refers to a port that no longer exists, so it has
        // to be replaced before the strategy runs. The returned function can be dropped because
        // the fixture already holds the one to restore.
        set_reset_sleep([&p](double s) { p.record_sleep(s); });
        auto strategy = c.make(p);
        (*strategy)();
        // Comparing the complete log also catches extra steps, such as an unexpected open or close
        // on a port that is already open.
        EXPECT_EQ(p.events(), c.expected);
        EXPECT_EQ(p.dtr(), c.final_dtr);
        EXPECT_EQ(p.rts(), c.final_rts);
    }
    // Checked once after the loop: a sequence that completes must not produce the warning.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ResetTest, RtsChangeRewritesTheCurrentDtr) {
    ResetStrategy strategy(port);
    port.set_dtr(true);
    port.clear_events();
    // DTR is on at this point, so the rewrite repeats 1. Writing a fixed 0 here would move the
    // line.
    strategy._setRTS(true);
    EXPECT_EQ(port.events(), (Events{"RTS 1", "DTR 1"}));
    // The paired call already carries a value for DTR, so no rewrite follows it.
    strategy._setDTRandRTS(false, false);
    EXPECT_EQ(port.events(), (Events{"RTS 1", "DTR 1", "DTR+RTS 0 0"}));
}

TEST_F(ResetTest, ClosedPortIsOpenedBeforeTheSequence) {
    // Sleeps still go to the fixture's port here, so this port's log holds only its own open and
    // line changes.
    RecordingPort closed{"/dev/ttyUSB0", false};
    HardReset strategy(closed);
    strategy();
    ASSERT_FALSE(closed.events().empty());
    EXPECT_EQ(closed.events().front(), "open");
    EXPECT_TRUE(closed.is_open());
}

// A pseudo-terminal stands in for a local device whose terminal flags can be changed.
class PseudoTerminal {
public:
    // The slave can be opened only after the master has been granted and unlocked. A failure at
    // any step leaves fd() at -1, which callers must check. O_NOCTTY keeps the pseudo-terminal
    // from becoming the test process's controlling terminal.
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    // The constructor can stop halfway, with the master open and no slave, so each descriptor is
    // tested on its own.
    ~PseudoTerminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    int fd() const { return slave_; }
    // Asks the terminal itself, because a change made through the descriptor leaves no event in
    // the port's log. The structure starts zeroed, so a failed query reads as a cleared flag.
    bool hupcl() const {
        termios t{};
        tcgetattr(slave_, &t);
        return (t.c_cflag & HUPCL) != 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(ResetTest, HardResetWithFlowControlClearsHangUpAndLeavesDtrOn) {
    PseudoTerminal pty;
    ASSERT_GE(pty.fd(), 0);
    ResetStrategy probe(port);
    // The probe was built before the descriptor was set and still works below, so the descriptor
    // is looked up at call time and not when the strategy is made.
    port.set_fileno(pty.fd());
    // Turns the flag on first. Without this, the flag could be off from the start and the later
    // check would prove nothing.
    ASSERT_TRUE(probe._setHUPCL(true));
    ASSERT_TRUE(pty.hupcl());

    HardReset strategy(port, false, true);
    strategy();
    EXPECT_FALSE(pty.hupcl());
    // The same sequence as the table's flow control case but without its ninth event, the final
    // DTR 0: once the hang-up flag is cleared, DTR can stay on.
    EXPECT_EQ(port.events(),
              (Events{"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1", "sleep 0.1", "RTS 0", "DTR 1"}));
    EXPECT_TRUE(port.dtr());
    EXPECT_FALSE(port.rts());
}

TEST_F(ResetTest, HangUpFlagNeedsATerminalDescriptor) {
    ResetStrategy strategy(port);
    EXPECT_FALSE(strategy._setHUPCL(false));  // no descriptor
    // Opens like a device but has no terminal settings, which separates a descriptor of the wrong
    // kind from having none at all.
    const int not_a_tty = ::open("/dev/null", O_RDWR);
    ASSERT_GE(not_a_tty, 0);
    port.set_fileno(not_a_tty);
    EXPECT_FALSE(strategy._setHUPCL(false));
    ::close(not_a_tty);
}

// --- the three-try wrapper ---

TEST_F(ResetTest, PortWithoutModemLinesWarnsOnceAndStopsWithoutError) {
    // Both codes count as a port that has no modem lines, unlike other system errors, which lead
    // to a retry.
    for (int error : {ENOTTY, EINVAL}) {
        SCOPED_TRACE(error);
        warnings.clear();
        // A printer stays silent after its first message, so each error code needs a new one or
        // the second round would see no warning.
        set_reset_print_once(PrintOnce([this](const std::string& t) { warnings.push_back(t); }));
        RecordingPort p{"/dev/ttyUSB0"};
        set_reset_sleep([&p](double s) { p.record_sleep(s); });
        // With the default count of -1 every line call fails, however many strategies run.
        p.fail_modem_lines(error);

        // Every strategy a connection cycles through meets the same port.
        ClassicReset classic(p);
        UnixTightReset tight(p);
        USBJTAGSerialReset usb(p);
        HardReset hard(p);
        // The four run in this order on one port, so the log below should hold exactly one refused
        // call from each, namely the first step of its sequence.
        EXPECT_NO_THROW(classic());
        EXPECT_NO_THROW(tight());
        EXPECT_NO_THROW(usb());
        EXPECT_NO_THROW(hard());

        // The sequence ends at the first refused line; nothing is retried or reopened.
        EXPECT_EQ(p.events(), (Events{"DTR 0 failed", "DTR+RTS 0 0 failed", "RTS 0 failed",
                                      "RTS 1 failed"}));
        // Four refusals give one message because the strategies share the printer.
        EXPECT_EQ(warnings, (std::vector<std::string>{USB0_WARNING}));
    }
}

// Keeps the warnings a run prints.
class WarningLog : public TemplateLogger {
public:
    std::vector<std::string> warnings;
    void print(const std::string&, const std::string&, std::FILE*, bool) override {}
    void note(const std::string&) override {}
    // The warning is the only output kept; the other overrides discard theirs.
    void warning(const std::string& message) override { warnings.push_back(message); }
    void error(const std::string&) override {}
    void stage(bool) override {}
    void progress_bar(uint64_t, uint64_t, const std::string&, const std::string&, int) override {}
    void set_verbosity(const std::string&) override {}
};

TEST_F(ResetTest, WarningIsPrintedThroughTheLogger) {
    auto captured = std::make_shared<WarningLog>();
    set_logger(captured);
    // Takes the place of the fixture's collecting printer, so the text has to pass through the
    // installed logger to be seen. The fixture's list stays empty in this test.
    set_reset_print_once(make_reset_print_once());
    port.fail_modem_lines(EINVAL);
    ClassicReset first(port);
    ClassicReset second(port);
    first();
    second();
    // Puts the process-wide logger back so later tests don't write into the captured one. The
    // deleter does nothing because the singleton isn't owned by this pointer and must not be
    // destroyed with it.
    set_logger(std::shared_ptr<TemplateLogger>(&ZelkorLogger::instance(), [](TemplateLogger*) {}));
    EXPECT_EQ(captured->warnings, (std::vector<std::string>{USB0_WARNING}));
}

TEST_F(ResetTest, LinesRefusedMidSequenceEndTheResetThere) {
    // The first three line calls succeed (DTR 0, RTS 1 and the DTR 0 rewrite) and the fourth
    // fails. The sleep isn't a line call and doesn't count, so the failure lands on DTR 1.
    port.fail_modem_lines(ENOTTY, -1, 3);
    ClassicReset strategy(port);
    strategy();
    EXPECT_EQ(port.events(), (Events{"DTR 0", "RTS 1", "DTR 0", "sleep 0.1", "DTR 1 failed"}));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(ResetTest, OtherOsErrorReopensThePortAndTriesAgain) {
    // Only the first call fails. After the reopen the sequence starts again from its first step
    // instead of carrying on where it stopped.
    port.fail_modem_lines(EIO, 1);
    HardReset strategy(port);
    strategy();
    EXPECT_EQ(port.events(), (Events{"RTS 1 failed", "close", "sleep 0.5", "open", "RTS 1", "DTR 0",
                                     "sleep 0.1", "RTS 0", "DTR 0"}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ResetTest, OtherOsErrorEscapesOnTheThirdTry) {
    // Each try fails at its first step. The port is closed and reopened after the first and second
    // tries, while the third error is passed on with no further close.
    port.fail_modem_lines(EIO);
    HardReset strategy(port);
    try {
        strategy();
        // Reached only if nothing was thrown, and makes that a failure instead of a silent pass.
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    EXPECT_EQ(port.events(), (Events{"RTS 1 failed", "close", "sleep 0.5", "open", "RTS 1 failed",
                                     "close", "sleep 0.5", "open", "RTS 1 failed"}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ResetTest, VanishedPortIsReopenedWhenItComesBack) {
    RecordingPort gone{"/dev/ttyACM0", false};
    set_reset_sleep([&gone](double s) { gone.record_sleep(s); });
    // A failed open uses up a try just as a failed line does, so two failures leave the third and
    // last try to succeed.
    gone.fail_open(ENOENT, 2);
    USBJTAGSerialReset strategy(gone);
    strategy();
    // A reference to the live log, not a copy. The sleep function keeps writing there during the
    // second half of the test, so the checks on the last event must come before that.
    const Events& e = gone.events();
    ASSERT_GE(e.size(), 7u);
    // Two failed rounds of three events each plus the successful open make seven.
    EXPECT_EQ(Events(e.begin(), e.begin() + 7), (Events{"open failed", "close", "sleep 0.5",
                                                        "open failed", "close", "sleep 0.5", "open"}));
    EXPECT_EQ(e.back(), "DTR 0");

    RecordingPort never{"/dev/ttyACM0", false};
    // A count of -1 makes every open fail, so the tries run out and the open error reaches the
    // caller.
    never.fail_open(ENOENT, -1);
    USBJTAGSerialReset again(never);
    EXPECT_THROW(again(), SerialError);
}

TEST_F(ResetTest, ErrorsThatAreNotOsErrorsEscapeAtOnce) {
    // The hook runs after the event is recorded but still inside the line call, so RTS 1 appears
    // in the log and the exception comes out of the strategy's first step.
    port.on_event = [](RecordingPort&, const std::string& event) {
        if (event == "RTS 1") throw FatalError("adapter unplugged");
    };
    HardReset strategy(port);
    EXPECT_THROW(strategy(), FatalError);
    // No close, sleep or open follows, so the error went past the retry handling.
    EXPECT_EQ(port.events(), (Events{"RTS 1"}));
}

// --- the custom language ---

TEST_F(ResetTest, CustomSequencePerformsEveryCommandAsWritten) {
    // The two values after U are DTR and then RTS: U0,1 becomes one paired call with DTR 0 and RTS
    // 1.
    CustomReset strategy(port, "D1|R1|W0.25|U0,1|D0|R0|U1,0|W2");
    strategy();
    // D and R write the line alone: no DTR rewrite after an RTS step.
    EXPECT_EQ(port.events(), (Events{"DTR 1", "RTS 1", "sleep 0.25", "DTR+RTS 0 1", "DTR 0",
                                     "RTS 0", "DTR+RTS 1 0", "sleep 2"}));
}

TEST_F(ResetTest, CustomSequenceExamples) {
    struct Case {
        const char* text;
        Events expected;
    };
    // Spaces around a step are ignored, and a number may leave out the digits on one side of its
    // point: W.5 waits 0.5 and W3. waits 3.
    const Case cases[] = {
        {"D0|R1|W0.1|D1|R0|W0.05|D0",
         {"DTR 0", "RTS 1", "sleep 0.1", "DTR 1", "RTS 0", "sleep 0.05", "DTR 0"}},
        {"R1|W0.1|R0", {"RTS 1", "sleep 0.1", "RTS 0"}},
        {" D1 | W.5 |R0 ", {"DTR 1", "sleep 0.5", "RTS 0"}},
        {"W3.", {"sleep 3"}},
        {"U1,1", {"DTR+RTS 1 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All cases share the fixture's port, so the previous case's events have to go first.
        port.clear_events();
        CustomReset strategy(port, c.text);
        strategy();
        EXPECT_EQ(port.events(), c.expected);
    }
}

TEST_F(ResetTest, MalformedCustomSequenceFailsWhenTheStrategyIsMade) {
    struct Case {
        const char* text;
        const char* detail;
    };
    // Steps are counted from 1, so D0| names step 2 as missing. Spaces are dropped only around a
    // step, which is why D 1 fails. A wait takes plain digits with at most one point and must be
    // above zero, so W1e3, Winf and W0.0 are all refused.
    const Case cases[] = {
        {"X1", "unknown command \"X\" in step \"X1\""},
        {"d0", "unknown command \"d\" in step \"d0\""},
        {"D0||R1", "missing command in step 2 of \"D0||R1\""},
        {"", "missing command in step 1 of \"\""},
        {"D0|", "missing command in step 2 of \"D0|\""},
        {"|D0", "missing command in step 1 of \"|D0\""},
        {"D", "\"D\": D takes 0 or 1"},
        {"D2", "\"D2\": D takes 0 or 1"},
        {"R10", "\"R10\": R takes 0 or 1"},
        {"D 1", "\"D 1\": D takes 0 or 1"},
        {"W", "\"W\": W takes a positive number of seconds"},
        {"W0", "\"W0\": W takes a positive number of seconds"},
        {"W0.0", "\"W0.0\": W takes a positive number of seconds"},
        {"W-1", "\"W-1\": W takes a positive number of seconds"},
        {"W.", "\"W.\": W takes a positive number of seconds"},
        {"W1.2.3", "\"W1.2.3\": W takes a positive number of seconds"},
        {"W1e3", "\"W1e3\": W takes a positive number of seconds"},
        {"Winf", "\"Winf\": W takes a positive number of seconds"},
        {"W0.1s", "\"W0.1s\": W takes a positive number of seconds"},
        {"U1", "\"U1\": U takes two values 0 or 1 separated by a comma, DTR then RTS"},
        {"U0,", "\"U0,\": U takes two values 0 or 1 separated by a comma, DTR then RTS"},
        {"U0,1,1", "\"U0,1,1\": U takes two values 0 or 1 separated by a comma, DTR then RTS"},
        {"U2,0", "\"U2,0\": U takes two values 0 or 1 separated by a comma, DTR then RTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            CustomReset strategy(port, c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Invalid custom reset sequence option format: ") + c.detail);
        }
    }
    // The text is parsed in the constructor, so a bad sequence is refused before any line has
    // moved.
    EXPECT_TRUE(port.events().empty());
}

TEST_F(ResetTest, CustomSequenceOnAPortWithoutLinesGetsTheSharedWarning) {
    port.fail_modem_lines(ENOTTY);
    CustomReset custom(port, "R1|W0.1|R0");
    HardReset hard(port);
    // Stops at R1, so its wait and R0 never happen. It also uses up the one warning, which leaves
    // the hard reset silent.
    custom();
    hard();
    EXPECT_EQ(port.events(), (Events{"RTS 1 failed", "RTS 1 failed"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{USB0_WARNING}));
}

// --- choosing the strategies ---

class StrategySequenceTest : public ResetTest {
protected:
    // Both callbacks note that they were called, which lets a test see which questions the
    // selection asks and in what order. They hold a pointer to the fixture, so the options must
    // not outlive it.
    ResetSequenceOptions options(std::optional<uint16_t> pid = std::nullopt, bool flow = false) {
        ResetSequenceOptions o;
        o.usb_pid = [this, pid] {
            asked.push_back("pid");
            return pid;
        };
        o.uses_hardware_flow_control = [this, flow] {
            asked.push_back("flow");
            return flow;
        };
        return o;
    }
    std::vector<std::string> asked;
};

template <typename T>
void expect_strategy(const ResetStrategyList& list, std::size_t i, double delay, bool flow) {
    SCOPED_TRACE(i);
    // Stops before the index is used on a list that is too short. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_LT(i, list.size());
    // Gives null for a strategy of another type, so the check below has to come before the delay
    // and flow control are read.
    const auto* s = dynamic_cast<const T*>(list[i].get());
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->reset_delay(), delay);
    EXPECT_EQ(s->flow_control(), flow);
}

TEST_F(StrategySequenceTest, LocalPortCyclesTightThenClassicShortAndLong) {
    for (bool flow : {false, true}) {
        SCOPED_TRACE(flow);
        asked.clear();
        // This product ID isn't the USB Serial/JTAG one (0x1001), so the general list is built.
        // Its long delay is the short one plus half a second: 0.05 and 0.55.
        auto list = construct_reset_strategy_sequence(port, options(0xEA60, flow));
        ASSERT_EQ(list.size(), 4u);
        expect_strategy<UnixTightReset>(list, 0, 0.05, flow);
        expect_strategy<UnixTightReset>(list, 1, 0.55, flow);
        expect_strategy<ClassicReset>(list, 2, 0.05, flow);
        expect_strategy<ClassicReset>(list, 3, 0.55, flow);
        // The flow control answer is fetched once and given to all four strategies.
        EXPECT_EQ(asked, (std::vector<std::string>{"pid", "flow"}));
    }
}

TEST_F(StrategySequenceTest, Rfc2217PortUsesOnlyTheClassicReset) {
    // The double's is_rfc2217() still returns false here, so it is the name's prefix that rules
    // out the tight resets.
    RecordingPort remote{"rfc2217://localhost:4000"};
    auto list = construct_reset_strategy_sequence(remote, options());
    ASSERT_EQ(list.size(), 2u);
    expect_strategy<ClassicReset>(list, 0, 0.05, false);
    expect_strategy<ClassicReset>(list, 1, 0.55, false);
}

TEST_F(StrategySequenceTest, ConfiguredDelaySetsBothDelays) {
    auto o = options();
    // Replaces the short and the long delay alike; nothing is added for the long one.
    o.reset_delay = 7.0;
    auto list = construct_reset_strategy_sequence(port, o);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_DOUBLE_EQ(list[i]->reset_delay(), 7.0);
}

TEST_F(StrategySequenceTest, UsbSerialJtagPortGetsOnlyItsOwnReset) {
    // Any vendor: only the product ID is compared.
    auto by_pid = construct_reset_strategy_sequence(port, options(0x1001, true));
    ASSERT_EQ(by_pid.size(), 1u);
    EXPECT_NE(dynamic_cast<USBJTAGSerialReset*>(by_pid[0].get()), nullptr);
    // Flow control is never asked about, even though the options would answer yes, because this
    // reset doesn't take it.
    EXPECT_EQ(asked, (std::vector<std::string>{"pid"}));

    asked.clear();
    auto o = options(0xEA60);
    // The mode alone settles the choice, so the product ID isn't looked up and its other value has
    // no effect.
    o.mode = "usb-reset";
    auto by_mode = construct_reset_strategy_sequence(port, o);
    ASSERT_EQ(by_mode.size(), 1u);
    EXPECT_NE(dynamic_cast<USBJTAGSerialReset*>(by_mode[0].get()), nullptr);
    EXPECT_TRUE(asked.empty());
}

TEST_F(StrategySequenceTest, CustomSequenceReplacesEveryBuiltInStrategy) {
    // The product ID and the mode both point to the USB reset here, so the result shows that a
    // custom sequence comes before either.
    auto o = options(0x1001);
    o.mode = "usb-reset";
    o.custom_reset_sequence = "D0|R1|W0.1|R0";
    auto list = construct_reset_strategy_sequence(port, o);
    ASSERT_EQ(list.size(), 1u);
    auto* custom = dynamic_cast<CustomReset*>(list[0].get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->steps().size(), 4u);
    EXPECT_TRUE(asked.empty());

    // Building the list builds the strategy, so a bad step is reported here and not at the first
    // reset.
    o.custom_reset_sequence = "D0|Q1";
    EXPECT_THROW(construct_reset_strategy_sequence(port, o), FatalError);
}

}  // namespace
}  // namespace zelkor
