// Identifying the chip end to end: every model of the virtual chip, configured with its MAC,
// revision and variant fields, is found by detection and by its own name, and the connected-chip
// report shows what was configured; wrong and unknown chips get their error or warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/sim_server.h"

namespace zelkor::e2e {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One row of the table below. The chip and its options build the port URL, and the other fields
// are what the report must then show. The pointers refer to string literals, so nothing has to be
// freed.
struct Model {
    const char* chip;      // command-line name
    const char* name;      // display name
    const char* config;    // sim:// options
    // The value as printed, revision included where the model reports one; the ORV10 row has none.
    const char* type;      // "Chip type" line
    // Compared up to the end of the line, so order, commas and spacing count.
    const char* features;  // "Features" line
    // Without xtal= in the options this is the model's own default, for example 40 for orv20k1 and
    // 32 for orv20t1.
    int crystal_mhz;
    const char* mac;    // base MAC as configured
    // The two extension bytes stand between the third and fourth byte of the base MAC:
    // f2:00:01:02:03:08 with 12:34 becomes f2:00:01:12:34:02:03:08.
    const char* eui64;  // EUI-64 for the models that have one, else nullptr
    // Set it exactly when eui64 is set, because expected_report() reads it without a check of its
    // own. The orv20t11 row configures no extension and expects ff:fe.
    const char* mac_ext;
};

// The expected texts are the documented ones: package names, revision form, feature lists and
// MAC layouts per model; the configuration picks values that reach the upper bits of split fields.
const Model MODELS[] = {
    {"orv10", "ORV10", "mac=ac:d0:74:12:34:56&flash-cap=1&pkg=1", "ORV11-F1H",
     "Wi-Fi, 160MHz, Embedded Flash", 26, "ac:d0:74:12:34:56", nullptr, nullptr},
    {"orv20", "ORV20", "mac=24:0a:c4:f0:e1:d2&rev=3.1&pkg=5&xtal=26",
     "ORV20-SIP-R3 (revision v3.1)",
     "Wi-Fi, BT, Dual Core + LP Core, Embedded Flash, Coding Scheme None", 26, "24:0a:c4:f0:e1:d2",
     nullptr, nullptr},
    {"orv20m1", "ORV20-M1", "mac=f2:00:01:02:03:04&rev=1.12&flash-cap=2&psram-cap=1",
     "ORV20-M1F4P2 (revision v1.12)",
     "Wi-Fi, Single Core, 240MHz, Embedded Flash 4MB, Embedded PSRAM 2MB, ADC and temperature "
     "sensor calibration in BLK2 of eFuse V2",
     40, "f2:00:01:02:03:04", nullptr, nullptr},
    {"orv20m2", "ORV20-M2",
     "mac=f2:00:01:02:03:05&rev=1.8&flash-cap=1&flash-vendor=2&psram-cap=4&psram-vendor=2",
     "ORV20-M2 (QFN56) (revision v1.8)",
     "Wi-Fi, BT 5 (LE), Dual Core + LP Core, 240MHz, Embedded Flash 8MB (GD), Embedded PSRAM 4MB "
     "(AP_1v8)",
     40, "f2:00:01:02:03:05", nullptr, nullptr},
    {"orv20k1", "ORV20-K1", "mac=f2:00:01:02:03:06&rev=1.9&pkg=2&flash-cap=3&flash-vendor=5",
     "ORV20-K1F2 (QFN32) (revision v1.9)",
     "Wi-Fi, BT 5 (LE), Single Core, 160MHz, Embedded Flash 1MB (ZBIT)", 40, "f2:00:01:02:03:06",
     nullptr, nullptr},
    {"orv20k0", "ORV20-K0",
     "mac=f2:00:01:02:03:07&rev=1.3&pkg=1&flash-cap=1&flash-vendor=1&xtal=26",
     "ORV20-K0F (revision v1.3)", "Wi-Fi, BT 5 (LE), Single Core, 120MHz, Embedded Flash 4MB (XMC)",
     26, "f2:00:01:02:03:07", nullptr, nullptr},
    {"orv20k2", "ORV20-K2", "mac=f2:00:01:02:03:08&rev=1.2&pkg=1&flash-cap=2&mac-ext=12:34",
     "ORV20-K2F8 (QFN32) (revision v1.2)",
     "Wi-Fi 6, BT 5 (LE), IEEE802.15.4, Single Core + LP Core, 160MHz, Embedded Flash 8MB", 40,
     "f2:00:01:02:03:08", "f2:00:01:12:34:02:03:08", "12:34"},
    {"orv20k21", "ORV20-K21", "mac=f2:00:01:02:03:09&rev=1.2", "ORV20-K21 (revision v1.2)",
     "Wi-Fi 6, BT 5 (LE), Single Core, 160MHz", 40, "f2:00:01:02:03:09", nullptr, nullptr},
    {"orv20k3", "ORV20-K3", "mac=f2:00:01:02:03:0a&rev=1.1&xtal=48&mac-ext=ab:cd",
     "ORV20-K3 (revision v1.1)",
     "Wi-Fi 6 (dual-band), BT 5 (LE), IEEE802.15.4, Single Core + LP Core, 240MHz", 48,
     "f2:00:01:02:03:0a", "f2:00:01:ab:cd:02:03:0a", "ab:cd"},
    {"orv20w1", "ORV20-W1", "mac=f2:00:01:02:03:0b&xtal=26", "ORV20-W1 (revision v0.0)",
     "Wi-Fi 6E (tri-band, 2x2 MU-MIMO), BT 5.4 (LE) + Classic, Dual Core, 500MHz", 26,
     "f2:00:01:02:03:0b", nullptr, nullptr},
    {"orv20t1", "ORV20-T1", "mac=f2:00:01:02:03:0c&rev=1.3&mac-ext=00:01",
     "ORV20-T1 (revision v1.3)", "BT 5 (LE), IEEE802.15.4, Single Core, 96MHz", 32,
     "f2:00:01:02:03:0c", "f2:00:01:00:01:02:03:0c", "00:01"},
    {"orv20t11", "ORV20-T11", "mac=f2:00:01:02:03:0d&rev=0.5", "ORV20-T11 (revision v0.5)",
     "BT 5 (LE), IEEE802.15.4, Single Core, 96MHz", 32, "f2:00:01:02:03:0d",
     "f2:00:01:ff:fe:02:03:0d", "ff:fe"},
    {"orv20r1", "ORV20-R1", "mac=f2:00:01:02:03:0e&rev=5.3", "ORV20-R1 (revision v5.3)",
     "Dual Core + LP Core, 400MHz", 40, "f2:00:01:02:03:0e", nullptr, nullptr},
    {"orv20t2", "ORV20-T2", "mac=f2:00:01:02:03:0f&rev=1.1&mac-ext=fe:dc",
     "ORV20-T2 (QFN40) (revision v1.1)", "BT 5 (LE), IEEE802.15.4, Dual Core, 96MHz", 32,
     "f2:00:01:02:03:0f", "f2:00:01:fe:dc:02:03:0f", "fe:dc"},
    {"orv20m3", "ORV20-M3", "mac=f2:00:01:02:03:10&rev=1.2", "ORV20-M3 (revision v1.2)",
     "Wi-Fi 6, BT 5.4 (LE), IEEE802.15.4, Dual Core + LP Core, 300MHz", 40, "f2:00:01:02:03:10",
     nullptr, nullptr},
};

// Pads the label and its colon to 20 columns, so "MAC:" is followed by 16 spaces. resize would
// also cut a longer label; the longest one used here, "Crystal frequency:", has 18 characters.
std::string field(const std::string& label, const std::string& value) {
    std::string line = label + ":";
    line.resize(20, ' ');
    return line + value + "\n";
}

// Builds the report as one string. Searching for it as a whole also checks the order of the lines
// and that nothing is printed between them.
std::string expected_report(const Model& m, const std::string& port) {
    std::string text = "Connected to " + std::string(m.name) + " on " + port + ":\n";
    text += field("Chip type", m.type);
    text += field("Features", m.features);
    text += field("Crystal frequency", std::to_string(m.crystal_mhz) + "MHz");
    // With an EUI-64 the MAC line shows the long address, and the configured six bytes move to the
    // BASE MAC line.
    if (m.eui64) {
        text += field("MAC", m.eui64) + field("BASE MAC", m.mac) + field("MAC_EXT", m.mac_ext);
    } else {
        text += field("MAC", m.mac);
    }
    return text;
}

// GoogleTest finds this overload through the namespace of Model and shows the chip name for a
// failing row instead of the raw bytes of the struct.
void PrintTo(const Model& m, std::ostream* os) {
    *os << m.chip;
}

// Holds no state; TEST_P needs a class that carries the parameter type.
class EveryModel : public ::testing::TestWithParam<Model> {};

TEST_P(EveryModel, IsDetectedAndNamedAndReportsWhatWasConfigured) {
    const Model& m = GetParam();
    // The settings take effect through the working directory, so a run has to pass .cwd to use
    // them.
    ConfigDir dir(fast_link_settings());
    const std::string port = std::string("sim://") + m.chip + "?" + m.config;
    // Both entries are const char*. Copying them into a std::string makes the == and + below work
    // on the text and not on pointers.
    for (const std::string chip_arg : {"auto", m.chip}) {
        SCOPED_TRACE("--chip " + chip_arg);
        const auto r =
            zelkor({"--port", port, "--chip", chip_arg, "--after", "no-reset", "read-mac"},
                   {.cwd = dir.path(), .timeout_s = 20});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, expected_report(m, port))) << r.out;
        // Compares two truth values: the detection line must be there with auto and must be absent
        // when the chip was named.
        EXPECT_EQ(has(r.out, "Detecting chip type... " + std::string(m.name) + "\n"),
                  chip_arg == "auto")
            << r.out;
        // The configured revisions and variants are all known ones, so a warning here means a
        // field was read wrongly or a chip check misfired.
        EXPECT_FALSE(has(r.out, "Warning")) << r.out;
    }
}

// Test names may contain letters, digits and underscores only and must be unique. The command-line
// names fit, while display names such as ORV20-K1 have a hyphen.
INSTANTIATE_TEST_SUITE_P(Connect, EveryModel, ::testing::ValuesIn(MODELS),
                         [](const auto& info) { return std::string(info.param.chip); });

struct WrongChip {
    const char* port;
    const char* chip_arg;
    // The text after the common "A fatal error occurred: " prefix, which the loop adds.
    const char* error;
};

TEST(ConnectChipCheck, WrongChipArgumentNamesTheChipFound) {
    ConfigDir dir(fast_link_settings());
    const WrongChip cases[] = {
        // By chip ID, by magic value both ways, and by Secure Download Mode without a chip ID.
        {"sim://orv20k1", "orv20m2", "This chip is ORV20-K1, not ORV20-M2. Wrong chip argument?"},
        {"sim://orv20t2", "orv20k1", "This chip is ORV20-T2, not ORV20-K1. Wrong chip argument?"},
        {"sim://orv10", "orv20", "This chip is ORV10, not ORV20. Wrong chip argument?"},
        {"sim://orv20", "orv20k1", "This chip is ORV20, not ORV20-K1. Wrong chip argument?"},
        {"sim://orv20k2", "orv20", "This chip is ORV20-K2, not ORV20. Wrong chip argument?"},
        {"sim://orv20m1?secure-download", "orv20k1",
         "This chip is ORV20-M1, not ORV20-K1. Wrong chip argument?"},
    };
    for (const WrongChip& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " --chip " + c.chip_arg);
        const auto r = zelkor({"--port", c.port, "--chip", c.chip_arg, "read-mac"},
                              {.cwd = dir.path(), .timeout_s = 20});
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, std::string("A fatal error occurred: ") + c.error)) << r.err;
        // The report starts after the chip check, so its absence shows that the run stopped there.
        EXPECT_FALSE(has(r.out, "Chip type:")) << r.out;
    }
}

TEST(ConnectChipCheck, SecureDownloadModeIsRecognisedWithAndWithoutAChipId) {
    ConfigDir dir(fast_link_settings());
    // ORV20-M1 answers without a chip ID and refuses the magic-value read; ORV20-K1 names itself.
    for (const auto& [chip, name] : {std::pair{"orv20m1", "ORV20-M1"}, {"orv20k1", "ORV20-K1"}}) {
        // The explicit name must lead to the same result as detection, although the two learn the
        // model in different ways.
        for (const std::string chip_arg : {"auto", chip}) {
            SCOPED_TRACE(chip_arg + " on " + chip);
            // get-security-info is the command to use here, because read-mac is refused in Secure
            // Download Mode and would end with code 2.
            const auto r = zelkor({"--port", std::string("sim://") + chip + "?secure-download",
                                   "--chip", chip_arg, "--after", "no-reset", "get-security-info"},
                                  {.cwd = dir.path(), .timeout_s = 20});
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            // The mode takes the place of the package and revision that normally follow the model
            // name.
            EXPECT_TRUE(
                has(r.out, field("Chip type", std::string(name) + " in Secure Download Mode")))
                << r.out;
            EXPECT_TRUE(has(r.out, "Flags: 0x00000004 (0b100)\n")) << r.out;
        }
    }
}

TEST(ConnectChipCheck, UnknownChipIsWarnedAboutByNameAndRefusedByDetection) {
    ConfigDir dir(fast_link_settings());
    // One chip and its two outcomes. With --chip the user's word stands and the mismatch is a
    // warning; detection has no model to fall back on, so the same answer is fatal.
    struct Unknown {
        const char* port;
        const char* chip;
        const char* warning;
        const char* detection_error;
    };
    // The first row changes the chip ID, the second the word that holds the magic value. That
    // value has six digits in the warning (0x00abcd) and eight in the detection error
    // (0x0000abcd).
    const Unknown cases[] = {
        {"sim://orv20k1?chip-id=999", "orv20k1",
         "This chip doesn't appear to be an ORV20-K1 (read chip ID 999). Probably it is "
         "unsupported by this version of zelkor. Will attempt to continue anyway.",
         "Unexpected chip ID value 999. Failed to autodetect chip type.\nProbably it is "
         "unsupported by this version of zelkor."},
        {"sim://orv20?efuse=0x40001000:0xabcd", "orv20",
         "This chip doesn't appear to be an ORV20 (read chip magic value 0x00abcd). Probably it is "
         "unsupported by this version of zelkor. Will attempt to continue anyway.",
         "Unexpected chip magic value 0x0000abcd. Failed to autodetect chip type.\nProbably it is "
         "unsupported by this version of zelkor."},
    };
    for (const Unknown& c : cases) {
        SCOPED_TRACE(c.port);
        const auto named =
            zelkor({"--port", c.port, "--chip", c.chip, "--after", "no-reset", "read-mac"},
                   {.cwd = dir.path(), .timeout_s = 20});
        EXPECT_EQ(named.code, 0) << named.out << named.err;
        // The two streams are joined so that the count below covers the warning wherever it is
        // printed.
        const std::string all = named.out + named.err;
        const auto at = all.find(c.warning);
        EXPECT_NE(at, std::string::npos) << all;
        // The search resumes one character after the first hit. If there was no hit, at is npos
        // and at + 1 wraps to 0, so the whole text is searched again, nothing is found, and the
        // check above is the one that fails.
        EXPECT_EQ(all.find(c.warning, at + 1), std::string::npos) << "warned once";
        // The connection stands: the report and the command follow.
        EXPECT_TRUE(has(named.out, "Chip type:")) << named.out;

        // The same port without --chip, so that the model has to be detected.
        const auto detected =
            zelkor({"--port", c.port, "read-mac"}, {.cwd = dir.path(), .timeout_s = 20});
        EXPECT_EQ(detected.code, 2) << detected.out;
        EXPECT_TRUE(has(detected.err, std::string("A fatal error occurred: ") + c.detection_error))
            << detected.err;
    }
}

// Each model restarts its own way after the command: a watchdog where it has one, the RTS pulse
// (with a note) where it has not, the watchdog on a USB-OTG port strapped for download, and the
// RTS pulse whenever Secure Download Mode keeps the registers out of reach.
TEST(ChipResetControl, EachModelLeavesDownloadModeItsOwnWay) {
    ConfigDir dir(fast_link_settings());
    const std::string WATCHDOG = "\nHard resetting with a watchdog...\n";
    const std::string RTS = "\nHard resetting via RTS pin...\n";
    // The note and the RTS line are joined into one expected text, so nothing may be printed
    // between them. RTS begins with the newline that ends the note.
    auto fallback = [&](const std::string& chip) {
        return "\nNote: Watchdog hard reset is not supported on " + chip +
               ", attempting classic hard reset instead." + RTS;
    };
    // The bare message without prefix or line end, since it is searched for as a part of the
    // output.
    const std::string SDM_WARNING =
        "Watchdog hard reset is not supported in Secure Download Mode, attempting classic hard "
        "reset instead.";
    // The members are std::string and not const char* because fallback() builds its text at run
    // time, and a pointer into that temporary would dangle.
    struct Case {
        std::string port;
        std::string after;
        std::string shown;       // in standard output
        // The default lets a row leave this out; empty means that no warning is looked for.
        std::string warned = {};  // in standard error
    };
    // The rows for one model show what decides. orv20m1 with hard-reset pulses RTS on its plain
    // port, uses the watchdog on a USB-OTG port, and goes back to RTS once secure-download is
    // added. A new model needs its rows for all the cases that apply to it.
    const Case cases[] = {
        {"sim://orv20k1", "watchdog-reset", WATCHDOG},
        {"sim://orv20k21", "watchdog-reset", WATCHDOG},
        {"sim://orv20k2", "watchdog-reset", fallback("ORV20-K2")},
        {"sim://orv20t2", "watchdog-reset", fallback("ORV20-T2")},
        {"sim://orv20m1", "hard-reset", RTS},
        {"sim://orv20m1?usb=usb-otg", "hard-reset", WATCHDOG},
        {"sim://orv20m2?usb=usb-otg", "hard-reset", WATCHDOG},
        {"sim://orv20w1?usb=usb-otg", "hard-reset", fallback("ORV20-W1")},
        {"sim://orv20r1?usb=usb-otg", "hard-reset", WATCHDOG},
        {"sim://orv20m3?usb=usb-otg", "hard-reset", WATCHDOG},
        {"sim://orv20m1?usb=usb-otg&secure-download", "hard-reset", RTS},
        {"sim://orv20m2?usb=usb-otg&secure-download", "hard-reset", RTS},
        {"sim://orv20w1?usb=usb-otg&secure-download", "hard-reset", RTS},
        {"sim://orv20r1?usb=usb-otg&secure-download", "hard-reset", RTS},
        {"sim://orv20r1?usb=usb-otg&secure-download", "watchdog-reset", RTS, SDM_WARNING},
        {"sim://orv20m3?usb=usb-otg&secure-download", "watchdog-reset", RTS, SDM_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + " --after " + c.after);
        // The mode is read from the URL, so a row needs no flag of its own. It selects a command
        // that works there: read-mac would be refused, and a refused command ends without the
        // reset this test looks for.
        const bool sdm = has(c.port, "secure-download");
        const auto r = zelkor({"--port", c.port, "--after", c.after,
                               sdm ? "get-security-info" : "read-mac"},
                              {.cwd = dir.path(), .timeout_s = 20});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.shown)) << r.out;
        if (!c.warned.empty()) {
            // Searches both streams, so the check does not depend on which one carries the
            // warning.
            EXPECT_TRUE(has(r.err + r.out, c.warned)) << r.err;
        }
        // Falling back to another kind of reset is a note or a warning and must not turn into an
        // error.
        EXPECT_FALSE(has(r.err, "A fatal error occurred")) << r.err;
    }
}

}  // namespace
}  // namespace zelkor::e2e
