/*
 * Runs the loader's connect against a recording port on which a simulated ROM answers commands,
 * then checks the reset sequences, the number of syncs, the messages and the chip check. The
 * fixture swaps the process-wide sleep functions, the reset printer and the port enumerator before
 * each test and puts them back afterwards. Reset delays are recorded as port events next to the
 * line changes, so sequences can be compared without waiting. A fatal connect closes the port, so
 * a test that goes on with the same port opens it again first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

// Port list with switches for its two ways of failing: the host cannot list at all, or the listing
// itself throws. A call is counted before it may throw, so failed listings count too.
class FakeEnumerator : public PortEnumerator {
  public:
    std::vector<PortInfo> ports;
    int calls = 0;
    bool listable = true;
    bool listing_fails = false;
    bool can_list_ports() const override { return listable; }
    std::vector<PortInfo> list_ports() override {
        ++calls;
        if (listing_fails) throw SerialError("Could not list the serial ports");
        return ports;
    }
};

// Leaving out the IDs describes a port that is listed but is not a USB device.
PortInfo listed(const std::string& device, std::optional<uint16_t> vid = std::nullopt,
                std::optional<uint16_t> pid = std::nullopt) {
    PortInfo info;
    info.device = device;
    info.vid = vid;
    info.pid = pid;
    return info;
}

struct ConnectTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>("/dev/ttyFAKE0");
    // Bound to the port above, so the port has to be declared, and thus constructed, first.
    FakeRom rom{*port};
    testing::LogCapture log_capture;
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
    ResetSleepFunction previous_reset_sleep;
    LinkSleepFunction previous_link_sleep;
    PrintOnce previous_printer{[](const std::string&) {}};

    void SetUp() override {
        // The delay goes into the event list of the port, in order with the line changes.
        previous_reset_sleep = set_reset_sleep([this](double s) { port->record_sleep(s); });
        // These sleeps are dropped without a record, so they do not appear among the events.
        previous_link_sleep = set_link_sleep([](double) {});
        // A new printer for each test, because one that has already printed a message would hold
        // it back in the next test.
        previous_printer = set_reset_print_once(make_reset_print_once());
        set_port_enumerator(enumerator);
    }
    void TearDown() override {
        // Each previous function goes back in place; the lambda set for resets captures this
        // fixture and must not outlive it.
        set_reset_sleep(std::move(previous_reset_sleep));
        set_link_sleep(std::move(previous_link_sleep));
        set_reset_print_once(std::move(previous_printer));
        set_port_enumerator(nullptr);
    }

    // Uses the fixture's port unless another one is passed, as the tests with network ports do.
    std::unique_ptr<ORVLoader> loader(const char* chip, std::shared_ptr<SerialPort> p = nullptr) {
        return find_chip(chip)->make(p ? p : port, 115200, false);
    }
    // The chip leaves reset as RTS is released; what it prints then is readable at once.
    void print_on_release(const std::string& text) {
        // The two events are how a release of reset looks in the two kinds of sequence: RTS alone
        // in the classic one, both lines at once in the tight one. The text is captured by value,
        // so it stays valid after this function returns.
        port->on_event = [text](RecordingPort& p, const std::string& e) {
            if (e == "RTS 0" || e == "DTR+RTS 1 0") p.queue_read(text);
        };
    }
    // Returns the error text, or a fixed string when nothing was thrown, so a missing error shows
    // up as a text mismatch. Exceptions other than FatalError pass through and fail the test.
    std::string fatal(const std::function<void()>& f) {
        try {
            f();
        } catch (const FatalError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // The complete line has to match, including a leading newline where the message has one.
    bool logged(const std::string& line) {
        const auto& l = log_capture->lines;
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

TEST_F(ConnectTest, NoResetNoSyncSendsNothingBeforeTheChipCheck) {
    // Chip ID 5 belongs to the ORV20-K1, so the chip check of the loader below succeeds.
    rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = loader("orv20k1");
    orv->connect("no-reset-no-sync", 7);
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_FALSE(rom.received.empty());
    // The first command is already the one of the chip check, so no sync came before it.
    EXPECT_EQ(rom.received.front().op, cmd::GET_SECURITY_INFO);
    EXPECT_TRUE(port->line_events().empty());
    EXPECT_TRUE(
        logged("Note: Pre-connection option \"no-reset-no-sync\" was selected. Connection "
               "may fail if the chip is not in bootloader or flasher stub mode."));
}

TEST_F(ConnectTest, SocketPortIsNeverReset) {
    auto socket = std::make_shared<RecordingPort>("socket://localhost:5555");
    // The fixture's ROM answers on its own port, so the socket port needs a second one.
    FakeRom socket_rom(*socket);
    socket_rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = loader("orv20k1", socket);
    orv->connect("no-reset", 7);
    EXPECT_TRUE(socket->line_events().empty());
    EXPECT_EQ(socket_rom.count(cmd::SYNC), 1);
    EXPECT_TRUE(
        logged("Note: Pre-connection option \"no-reset\" was selected. Connection may "
               "fail if the chip is not in bootloader or flasher stub mode."));
    EXPECT_TRUE(
        logged("Note: It's not possible to reset the chip over a TCP socket. Automatic "
               "resetting to bootloader has been disabled, reset the chip manually."));
    // Even when a reset was asked for.
    orv->connect("default-reset", 7);
    EXPECT_TRUE(socket->line_events().empty());
}

TEST_F(ConnectTest, DefaultAttemptsCycleTightAndClassicWithShortAndLongDelays) {
    // With -1 no sync is answered at all, so every attempt is used up.
    rom.ignore_syncs = -1;
    auto orv = loader("orv20k1");
    const std::string error = fatal([&] { orv->connect("default-reset", 7); });
    EXPECT_EQ(error,
              "Failed to connect to ORV20-K1: No serial data received.\nFor troubleshooting "
              "steps visit: https://zelkor.example.org/troubleshooting");
    // Each reset ends with its delay: the sleep after the release of the reset line.
    std::vector<std::string> kinds;
    const auto& events = port->events();
    // Picks out the end of each reset. A tight one ends with both lines set at once, a classic one
    // with RTS 0 and then DTR 1; the event after that is the delay. The bounds keep the look ahead
    // inside the list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i] == "DTR+RTS 1 0") kinds.push_back("tight " + events[i + 1]);
        if (events[i] == "RTS 0" && i + 2 < events.size() && events[i + 1] == "DTR 1")
            kinds.push_back("classic " + events[i + 2]);
    }
    // The cycle has four steps: tight and classic, each with a short and then a long delay. Seven
    // attempts are one full cycle and the first three steps of the next.
    EXPECT_EQ(kinds, (std::vector<std::string>{"tight sleep 0.05", "tight sleep 0.55",
                                               "classic sleep 0.05", "classic sleep 0.55",
                                               "tight sleep 0.05", "tight sleep 0.55",
                                               "classic sleep 0.05"}));
    // Seven attempts with five syncs each.
    EXPECT_EQ(rom.count(cmd::SYNC), 35);
    EXPECT_FALSE(port->is_open());
}

TEST_F(ConnectTest, ZeroAttemptsRetryUntilTheChipAnswers) {
    // Eleven attempts of five syncs are lost completely and three more in the twelfth, so sync
    // number 59 is the first to be answered. A count of 0 sets no limit on attempts.
    rom.ignore_syncs = 5 * 11 + 3;
    rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = loader("orv20k1");
    orv->connect("default-reset", 0);
    EXPECT_EQ(rom.count(cmd::SYNC), 5 * 11 + 4);
}

TEST_F(ConnectTest, BootMessagesReplaceTheSyncError) {
    struct Case {
        const char* printed;
        const char* reason;
    };
    // A boot line with mode 0x13 gives the wrong boot mode error, one with mode 0x3 followed by
    // the waiting text means that just the replies are missing, and text without a boot mode
    // leaves the plain sync error in place.
    const std::vector<Case> cases = {
        {"rst:0x1 (POWERON),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n",
         "Wrong boot mode detected (0x13)! The chip needs to be in download mode."},
        {"rst:0x1 (POWERON),boot:0x3 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n",
         "Download mode successfully detected, but getting no sync reply: The serial TX path "
         "seems to be down."},
        {"boot: nothing here\r\n", "No serial data received."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // The connect of the round before failed and closed the port.
        port->open();
        rom.ignore_syncs = -1;
        // The text has to arrive during the reset, since that is when the loader looks for what
        // the chip prints.
        print_on_release(c.printed);
        auto orv = loader("orv20k1");
        EXPECT_EQ(fatal([&] { orv->connect("default-reset", 2); }),
                  std::string("Failed to connect to ORV20-K1: ") + c.reason +
                      "\nFor troubleshooting steps visit: "
                      "https://zelkor.example.org/troubleshooting");
    }
}

TEST_F(ConnectTest, LowBaudNoteOnlyForTheChipThatNeedsIt) {
    rom.ignore_syncs = -1;
    // Both the port and the loader are set to 9600, below the recommended 115200.
    port->set_baudrate(9600);
    auto k0 = find_chip("orv20k0")->make(port, 9600, false);
    EXPECT_EQ(fatal([&] { k0->connect("no-reset", 1); }),
              "Failed to connect to ORV20-K0: No serial data received.\nNote: Please set a higher "
              "baud rate if ORV20-K0 doesn't connect (at least 115200 Bd is recommended).\nFor "
              "troubleshooting steps visit: https://zelkor.example.org/troubleshooting");
    port->open();
    auto k1 = find_chip("orv20k1")->make(port, 9600, false);
    // Same rate and same failure with another chip; the baud rate note must be absent.
    EXPECT_EQ(fatal([&] { k1->connect("no-reset", 1); }).find("Note:"), std::string::npos);
}

TEST_F(ConnectTest, UsbSerialJtagProductIdSelectsTheUsbResetOnly) {
    // The vendor ID is an unrelated one, so the product ID alone has to select the USB reset.
    enumerator->ports = {listed("/dev/ttyFAKE0", 0x1234, 0x1001)};
    rom.ignore_syncs = -1;
    auto orv = loader("orv20k1");
    fatal([&] { orv->connect("default-reset", 3); });
    for (const auto& e : port->line_events()) EXPECT_FALSE(e.starts_with("DTR+RTS")) << e;
    // Three USB resets: each ends with both lines released after its last 0.1 s wait.
    int usb_resets = 0;
    const auto lines = port->line_events();
    // Each match of the three consecutive events adds 1, as a true comparison converts to 1. One
    // match is expected per attempt.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        usb_resets += lines[i] == "sleep 0.1" && lines[i + 1] == "DTR 0" && lines[i + 2] == "RTS 0";
    EXPECT_EQ(usb_resets, 3);
    // A found pair is cached for the connection.
    EXPECT_EQ(enumerator->calls, 1);
}

TEST_F(ConnectTest, UsbModeFollowsTheVendorAndProductIds) {
    auto orv = loader("orv20m2");
    struct Case {
        uint16_t vid, pid;
        std::optional<std::string> mode;
        bool flow_control;
    };
    // Both IDs matter here. Product 0x1001 and 0x0009 of one vendor select a mode while 0x0005
    // does not, and flow control is reported for 0xEA64 but not for 0xEA60.
    const std::vector<Case> cases = {
        {0x303A, 0x1001, "USB-Serial/JTAG", false}, {0x303A, 0x0009, "USB-OTG", false},
        {0x303A, 0x0005, std::nullopt, false},      {0x10C4, 0xEA64, std::nullopt, true},
        {0x10C4, 0xEA60, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        // The loader is shared by all cases and keeps a pair it has found, so without these resets
        // the later cases would see the IDs of the first.
        orv->cache()->usb_vid.reset();
        orv->cache()->usb_pid.reset();
        enumerator->ports = {listed("/dev/ttyFAKE0", c.vid, c.pid)};
        EXPECT_EQ(orv->get_usb_mode(), c.mode);
        EXPECT_EQ(orv->uses_hardware_flow_control(), c.flow_control);
    }
}

TEST_F(ConnectTest, FailedUsbLookupsAreRepeatedWithTheirMessage) {
    auto orv = loader("orv20k1");
    orv->get_usb_vid_pid();
    orv->get_usb_vid_pid();
    // The enumerator has no ports, so nothing is found and nothing is cached: the second question
    // lists again and repeats the message.
    EXPECT_EQ(enumerator->calls, 2);
    EXPECT_EQ(std::count(log_capture->lines.begin(), log_capture->lines.end(),
                         "\nFailed to get VID/PID of a device on /dev/ttyFAKE0, using standard "
                         "reset sequence."),
              2);
    // A listed port without IDs (not a USB device) says nothing.
    log_capture->lines.clear();
    // The port is now found but has no IDs. That is a valid answer and not a failed lookup.
    enumerator->ports = {listed("/dev/ttyFAKE0")};
    EXPECT_FALSE(orv->get_usb_vid_pid().first);
    EXPECT_TRUE(log_capture->lines.empty());

    auto net = std::make_shared<RecordingPort>("rfc2217://localhost:4000");
    auto remote = loader("orv20k1", net);
    remote->get_usb_vid_pid();
    EXPECT_TRUE(
        logged("\nDevice VID/PID identification is only supported on COM and absolute "
               "device paths."));
}

TEST_F(ConnectTest, HostThatCannotListPortsGivesNoIdsAndTheStandardResets) {
    const std::string unavailable =
        "\nListing all serial ports is currently not available. Can't get device VID/PID.";
    // The first round has a host without any listing, the second one where listing is offered but
    // throws. The local port must give the same result in both.
    for (const bool listing_fails : {false, true}) {
        SCOPED_TRACE(listing_fails ? "listing fails" : "no listing on this host");
        log_capture->lines.clear();
        port->clear_events();
        // Listing is offered exactly in the round in which it is going to fail.
        enumerator->listable = listing_fails;
        enumerator->listing_fails = listing_fails;
        enumerator->calls = 0;
        // Even a name the lookup would refuse gets this message first.
        auto remote = loader("orv20k1", std::make_shared<RecordingPort>("rfc2217://h:1"));
        const auto ids = remote->get_usb_vid_pid();
        EXPECT_FALSE(ids.first || ids.second);
        // The remote name gets this message just when the host cannot list at all; in the other
        // round the message must be absent for it.
        EXPECT_EQ(logged(unavailable), !listing_fails);

        // Removes the messages of the remote port, so the checks below see those of the local one.
        log_capture->lines.clear();
        rom.security_info = FakeRom::long_security_info(0, 5);
        auto orv = loader("orv20k1");
        orv->connect("default-reset", 1);
        EXPECT_TRUE(logged(unavailable));
        EXPECT_FALSE(logged("\nFailed to get VID/PID of a device on /dev/ttyFAKE0, using "
                            "standard reset sequence."));
        EXPECT_FALSE(orv->get_usb_mode());
        // The tight reset of a local port, not the USB-Serial/JTAG one.
        EXPECT_EQ(port->line_events().front(), "DTR+RTS 0 0");
        // A failed listing is not remembered: each question lists again.
        EXPECT_EQ(enumerator->calls > 1, listing_fails);
    }
}

TEST_F(ConnectTest, RfcPortsKeepPendingInputAndUseClassicResets) {
    auto net = std::make_shared<RecordingPort>("rfc2217://localhost:4000");
    FakeRom net_rom(*net);
    net_rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = loader("orv20k1", net);
    // The loader is told explicitly that the port is a remote one.
    orv->set_uses_rfc2217(true);
    orv->connect("default-reset", 1);
    const auto& events = net->events();
    // The first event of the attempt is the reset itself, not an input flush.
    const auto first_line = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.starts_with("DTR") || e.starts_with("RTS") || e == "reset_input";
    });
    ASSERT_NE(first_line, events.end());
    EXPECT_EQ(*first_line, "DTR 0");
    // Changing both lines in one step is the mark of the tight reset, which must not be used here.
    for (const auto& e : events) EXPECT_FALSE(e.starts_with("DTR+RTS")) << e;
}

TEST_F(ConnectTest, PortWithoutModemLinesWarnsOnceAndStillConnects) {
    // Every attempt to set a line now fails with ENOTTY, the error for a device that does not
    // support the request.
    port->fail_modem_lines(ENOTTY);
    // Three attempts of five syncs fail, so several resets are tried, yet the list below holds a
    // single warning. The print-once function from SetUp makes that possible.
    rom.ignore_syncs = 5 * 3;  // three attempts pass before the chip answers
    rom.security_info = FakeRom::long_security_info(0, 5);
    auto orv = loader("orv20k1");
    orv->connect("default-reset", 7);
    EXPECT_EQ(log_capture->warnings,
              (std::vector<std::string>{
                  "Chip was NOT reset. Setting RTS/DTR lines is not supported for port "
                  "'/dev/ttyFAKE0'. Set --before and --after arguments to 'no-reset' and switch "
                  "to bootloader manually to avoid this warning."}));
}

TEST_F(ConnectTest, ChipCheckByChipId) {
    rom.security_info = FakeRom::long_security_info(0, 5);  // an ORV20-K1
    EXPECT_NO_THROW(loader("orv20k1")->connect("no-reset", 1));

    // The security info carries a known chip ID that differs from the model's, which is fatal and
    // closes the port.
    EXPECT_EQ(fatal([&] { loader("orv20m2")->connect("no-reset", 1); }),
              "This chip is ORV20-K1, not ORV20-M2. Wrong chip argument?");
    port->open();
    // A magic-value model given a chip with a chip ID.
    EXPECT_EQ(fatal([&] { loader("orv20")->connect("no-reset", 1); }),
              "This chip is ORV20-K1, not ORV20. Wrong chip argument?");
    port->open();

    // No model has chip ID 77, so the chip cannot be named. That leads to a warning, and the
    // connection is kept.
    rom.security_info = FakeRom::long_security_info(0, 77);
    auto orv = loader("orv20k1");
    orv->connect("no-reset", 1);
    EXPECT_EQ(log_capture->warnings.back(),
              "This chip doesn't appear to be an ORV20-K1 (read chip ID 77). Probably it is "
              "unsupported by this version of zelkor. Will attempt to continue anyway.");
    EXPECT_TRUE(port->is_open());
}

TEST_F(ConnectTest, ChipCheckByMagicValue) {
    // No security info is set in this test, so the chip has to be identified by the value in this
    // register.
    rom.regs[0x40001000] = 0x00F01D83;  // ORV20, no security-info command
    auto orv20 = loader("orv20");
    orv20->connect("no-reset", 1);
    EXPECT_FALSE(orv20->secure_download_mode);

    EXPECT_EQ(fatal([&] { loader("orv10")->connect("no-reset", 1); }),
              "This chip is ORV20, not ORV10. Wrong chip argument?");
    port->open();
    // This model is normally recognised by chip ID. The chip gives none, so the magic value is
    // used and still names the right chip.
    EXPECT_EQ(fatal([&] { loader("orv20k1")->connect("no-reset", 1); }),
              "This chip is ORV20, not ORV20-K1. Wrong chip argument?");
    port->open();

    // An unknown magic value is treated like an unknown chip ID, with a warning; the message pads
    // it to six digits, 0x001234.
    rom.regs[0x40001000] = 0x1234;
    loader("orv20")->connect("no-reset", 1);
    EXPECT_EQ(log_capture->warnings.back(),
              "This chip doesn't appear to be an ORV20 (read chip magic value 0x001234). Probably "
              "it is unsupported by this version of zelkor. Will attempt to continue anyway.");
}

TEST_F(ConnectTest, ChipCheckInSecureDownloadMode) {
    // An ORV20-M1: security info without chip ID, register reads refused.
    rom.security_info = FakeRom::short_security_info(0x4);
    // With neither a chip ID nor register reads, the chip has to be recognised from the refusal
    // and the short reply alone.
    rom.refuse_register_reads = true;
    auto m1 = loader("orv20m1");
    m1->connect("no-reset", 1);
    EXPECT_TRUE(m1->secure_download_mode);
    EXPECT_EQ(fatal([&] { loader("orv20k1")->connect("no-reset", 1); }),
              "This chip is ORV20-M1, not ORV20-K1. Wrong chip argument?");

    // A newer chip reports the mode in its flags and keeps its chip ID.
    port->open();
    // Register reads are still refused, but flag 0x4 gives the mode and chip ID 9 matches the
    // ORV20-M2.
    rom.security_info = FakeRom::long_security_info(0x4, 9);
    auto m2 = loader("orv20m2");
    m2->connect("no-reset", 1);
    EXPECT_TRUE(m2->secure_download_mode);
}

TEST_F(ConnectTest, FpgaBoardsWaitSevenSecondsOnOrv20Only) {
    // The blanks around the value show that it is trimmed before it is compared.
    setenv("ZELKOR_ENV_FPGA", " 1 ", 1);
    rom.regs[0x40001000] = 0x00F01D83;
    loader("orv20")->connect("default-reset", 1);
    // The environment belongs to the whole process, so the variable is removed before it can reach
    // other tests.
    unsetenv("ZELKOR_ENV_FPGA");
    const auto lines = port->line_events();
    // The wait is recorded and not carried out, so the test does not take seven seconds.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sleep 7"), lines.end());
}

TEST_F(ConnectTest, ConfiguredCustomSequenceIsTheOnlyStrategy) {
    const auto dir = std::filesystem::temp_directory_path() / "zelkor_connect_cfg";
    std::filesystem::create_directories(dir);
    const auto file = dir / "zelkor.cfg";
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the settings are loaded.
    std::ofstream(file) << "[zelkor]\ncustom_reset_sequence = R1|W0.25|R0\n";
    setenv("ZELKOR_CFGFILE", file.c_str(), 1);
    // Needed because settings may have been loaded earlier, before the variable pointed to this
    // file.
    reload_settings_for_tests();
    rom.ignore_syncs = -1;
    auto orv = loader("orv20k1");
    fatal([&] { orv->connect("default-reset", 2); });
    unsetenv("ZELKOR_CFGFILE");
    // Goes back to the normal settings once the variable is gone; otherwise the custom sequence
    // would stay active in later tests.
    reload_settings_for_tests();
    std::filesystem::remove_all(dir);
    // R sets RTS and W waits for the given seconds, so the sequence gives three events. Two
    // attempts repeat it with no built-in reset in between.
    EXPECT_EQ(port->line_events(), (std::vector<std::string>{"RTS 1", "sleep 0.25", "RTS 0",
                                                             "RTS 1", "sleep 0.25", "RTS 0"}));
}

TEST_F(ConnectTest, FailedSyncsPrintADotEach) {
    // Fewer than the five syncs of one attempt, so the fourth is answered and a single attempt is
    // enough.
    rom.ignore_syncs = 3;
    rom.security_info = FakeRom::long_security_info(0, 5);
    loader("orv20k1")->connect("no-reset", 1);
    // Each dot is a log entry of its own, so counting entries equal to a dot counts the failed
    // syncs.
    EXPECT_EQ(std::count(log_capture->lines.begin(), log_capture->lines.end(), "."), 3);
    EXPECT_EQ(log_capture->lines[1], "Connecting...");
}

}  // namespace
}  // namespace zelkor
