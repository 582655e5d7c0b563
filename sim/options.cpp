#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "sim/chip_data.h"

namespace zelkor::sim {
namespace {

// A common USB-to-UART bridge, as the host would list it.
constexpr uint16_t BRIDGE_VID = 0x10C4, BRIDGE_PID = 0xEA60;
// Both USB kinds other than the bridge report this vendor ID. The product ID here is for the
// usb-jtag kind; usb_ids takes the one for usb-otg from the chip model.
constexpr uint16_t QUILVANE_VID = 0x303A, USB_JTAG_SERIAL_PID = 0x1001;

// Being marked as not returning, it lets the parsers below end in a call to it without a return
// value.
[[noreturn]] void fail(std::string_view key, std::string_view value, std::string_view why) {
    throw OptionError("Invalid value '" + std::string(value) + "' for option '" + std::string(key) +
                      "': " + std::string(why));
}

// Reads the whole text as decimal, or as hex after 0x. A leading zero doesn't mean octal, so 010
// is ten. Signs, spaces, empty text and values beyond 64 bits are refused.
uint64_t parse_uint(std::string_view key, std::string_view text) {
    std::string_view digits = text;
    int base = 10;
    // from_chars doesn't accept the 0x itself, so it is removed first. A bare 0x is too short for
    // this branch and fails below, as decimal parsing stops at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The end test refuses trailing characters: 12abc parses as 12 but stops before the a.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        fail(key, text, "expected a number");
    return value;
}

// The limit itself is allowed, so with a maximum of 31 the value 31 passes and 32 fails.
uint64_t parse_uint_max(std::string_view key, std::string_view text, uint64_t max) {
    uint64_t v = parse_uint(key, text);
    if (v > max) fail(key, text, "at most " + std::to_string(max));
    return v;
}

double parse_double(std::string_view key, std::string_view text) {
    std::string s(text);
    try {
        std::size_t used = 0;
        double v = std::stod(s, &used);
        // stod stops quietly at the first character it can't use, so 0.5s would pass as 0.5
        // without the length test. It also reads inf and nan, which isfinite refuses.
        if (used != s.size() || !std::isfinite(v) || v < 0)
            fail(key, text, "expected a number >= 0");
        // When stod finds no number or one out of range it throws a kind of logic_error, which the
        // handler below turns into the same message as the other cases.
        return v;
    } catch (const std::logic_error&) {
        fail(key, text, "expected a number >= 0");
    }
}

// Shares are fractions and not percentages: 0.05 means five in a hundred, and both 0 and 1 are
// allowed.
double parse_share(std::string_view key, std::string_view text) {
    double v = parse_double(key, text);
    if (v > 1) fail(key, text, "expected a share between 0 and 1");
    return v;
}

bool parse_bool(std::string_view key, std::string_view text) {
    std::string t(text);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    // Empty text counts as true, so a flag can be given by its name alone, as --secure-boot or as
    // a URL key without a value.
    if (t.empty() || t == "1" || t == "true" || t == "yes" || t == "on") return true;
    if (t == "0" || t == "false" || t == "no" || t == "off") return false;
    fail(key, text, "expected 1 or 0");
}

// Reads sizes such as 512KB, which is 512 times 1024, or 524288. The units are powers of two and
// may be in either case; a number without a unit is in bytes, and a lone M or K is refused.
uint64_t parse_size(std::string_view key, std::string_view text) {
    std::string t(text);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    uint64_t unit = 1;
    if (t.size() > 2 && t.ends_with("MB")) {
        unit = 1u << 20;
        t.resize(t.size() - 2);
    } else if (t.size() > 2 && t.ends_with("KB")) {
        unit = 1u << 10;
        t.resize(t.size() - 2);
    } else if (t.starts_with("0X")) {
        t[1] = 'x';
    }
    uint64_t size = parse_uint(key, t) * unit;
    // A power of two has a single bit set, so ANDing it with itself less one gives 0. For 3MB,
    // 0x300000 and 0x2FFFFF share the bit 0x200000, so it is refused. The lower limit also rules
    // out 0, which would pass the bit test.
    if (size < 64 * 1024 || size > (256u << 20) || (size & (size - 1)))
        fail(key, text, "a power of two between 64KB and 256MB");
    return size;
}

// Keeps empty parts, so there is one more part than separators and empty text gives one empty
// part. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(sep, start);
        // After the last separator pos is npos, and the huge length that results is cut by substr
        // to the rest of the text.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

// Checks the form and returns the text unchanged, upper and lower case included. A byte may have
// one digit, as in 6:55:f9:0:0:1.
std::string check_mac(std::string_view key, std::string_view text) {
    auto parts = split(text, ':');
    if (parts.size() != 6) fail(key, text, "expected six hex bytes such as 60:55:f9:00:00:01");
    for (auto p : parts)
        if (p.empty() || p.size() > 2 ||
            p.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            fail(key, text, "expected six hex bytes such as 60:55:f9:00:00:01");
    return std::string(text);
}

// Each entry holds the name, the placeholder for the value and the help text, and the help lists
// them in this order. An empty placeholder marks a flag, so the command line won't take the next
// argument as its value.
const std::vector<OptionInfo> OPTIONS = {
    {"chip", "NAME", "chip model (orv10, orv20, orv20m1, ... orv20m3)"},
    {"rev", "MAJOR.MINOR", "chip revision, e.g. 1.0 (also: revision)"},
    {"major", "N", "chip revision, major version"},
    {"minor", "N", "chip revision, minor version"},
    {"mac", "XX:XX:XX:XX:XX:XX", "base MAC address"},
    {"mac-ext", "XX:XX", "the two bytes an EUI-64 inserts (models that have one; default ff:fe)"},
    {"chip-id", "N", "chip ID the security-info answer reports (default the model's own)"},
    {"flash-size", "SIZE", "SPI NOR flash size: 4MB, 512KB, 0x200000 (default 4MB)"},
    {"flash-id", "ID", "24-bit JEDEC ID: manufacturer in bits 0-7 (default 0x..40ef by size)"},
    {"flash-status-bytes", "1|2|3", "status register bytes the flash has (default 3)"},
    {"flash-file", "PATH", "keep the flash contents in this file (created when missing)"},
    {"xtal", "MHZ", "crystal frequency, seen through the UART clock divider"},
    {"rom-xtal", "MHZ", "crystal frequency the ROM assumes for baud-rate changes"},
    {"pkg", "N", "package code"},
    {"flash-cap", "N", "embedded flash capacity code"},
    {"flash-vendor", "N", "embedded flash vendor code"},
    {"psram-cap", "N", "embedded PSRAM capacity code"},
    {"psram-vendor", "N", "embedded PSRAM vendor code"},
    {"secure-boot", "", "secure boot enabled"},
    {"flash-encryption", "", "flash encryption enabled (odd encryption counter, key present)"},
    {"secure-download", "", "Secure Download Mode: register and RAM access refused"},
    {"download-encrypt-disabled", "", "encrypting in download mode disabled"},
    {"key-manager", "", "flash-encryption key comes from the key manager"},
    {"security-flags", "N", "extra security-info flag bits"},
    {"key-purposes", "N,N,...", "purpose codes of key blocks 0 to 5"},
    {"efuse", "ADDR:VALUE,...", "override eFuse or register words"},
    {"stub-running", "", "the stub flasher is already running"},
    {"app-crash", "CAUSE",
     "the program in flash faults as it starts, prints a crash report, restarts"},
    {"start", "download|flash", "state at start (default download: in its ROM loader)"},
    {"boot", "auto|flash|download", "boot-mode strapping: auto follows DTR/RTS (default)"},
    {"usb", "uart|usb-jtag|usb-otg", "kind of port (default uart, a USB-to-UART bridge)"},
    {"vid", "N", "USB vendor ID the port reports"},
    {"pid", "N", "USB product ID the port reports"},
    {"line-rate", "", "emulate the line rate: 10 bit times per byte, both directions"},
    {"latency", "SECONDS", "extra delay before every frame the chip sends"},
    {"nor-timing", "", "NOR erase and program take time (see README)"},
    {"seed", "N", "seed of the fault injection (default 1)"},
    {"drop", "SHARE", "share of frames lost"},
    {"corrupt", "SHARE", "share of frames with one byte altered"},
    {"delay", "SHARE", "share of frames delayed by delay-s"},
    {"delay-s", "SECONDS", "delay of a delayed frame (default 0.5)"},
    {"drop-bytes", "SHARE", "share of bytes lost"},
    {"corrupt-bytes", "SHARE", "share of bytes altered"},
    {"wrong-op", "SHARE", "share of answers sent under another command's opcode"},
    {"fault-dir", "both|to-host|to-chip", "which direction faults hit (default both)"},
    {"faults-after", "N", "frames in each direction that pass unharmed first"},
    {"disconnect-after", "N", "drop the connection once after N bytes from the host"},
};

}  // namespace

// The table lives as long as the program, so pointers to its entries, such as those find_option in
// main.cpp returns, stay valid.
const std::vector<OptionInfo>& option_table() {
    return OPTIONS;
}

// Sets the field or fields for one key, throwing OptionError on a bad value. A later call replaces
// what an earlier one set, except that efuse pairs add up. The chip may not be chosen yet, so
// limits that depend on it wait for validate_options.
void apply_option(SimOptions& o, std::string_view key, std::string_view value) {
    if (key == "chip") {
        const ChipModel* chip = find_chip_model(value);
        if (!chip) fail(key, value, "unknown chip model");
        // Keeps the model's own name and not the text given, so later lookups and comparisons see
        // a single spelling.
        o.chip = chip->cli_name;
    } else if (key == "rev" || key == "revision") {
        auto parts = split(value, '.');
        if (parts.size() != 2) fail(key, value, "expected MAJOR.MINOR such as 1.0");
        // General limits that hold whatever the chip; validate_options compares the revision with
        // the chip's own fields. This key sets both parts, so a major or minor given afterwards
        // changes just that part.
        o.major = unsigned(parse_uint_max(key, parts[0], 31));
        o.minor = unsigned(parse_uint_max(key, parts[1], 63));
    } else if (key == "major") {
        o.major = unsigned(parse_uint_max(key, value, 31));
    } else if (key == "minor") {
        o.minor = unsigned(parse_uint_max(key, value, 63));
    } else if (key == "mac") {
        o.mac = check_mac(key, value);
    } else if (key == "mac-ext") {
        auto parts = split(value, ':');
        if (parts.size() != 2) fail(key, value, "expected two hex bytes such as ff:fe");
        // The 0x is put in front because these bytes are written in hex without it. For ff:fe, hi
        // is 0xFF and lo is 0xFE, which combine to 0xFFFE.
        uint64_t hi = parse_uint_max(key, "0x" + std::string(parts[0]), 255);
        uint64_t lo = parse_uint_max(key, "0x" + std::string(parts[1]), 255);
        o.mac_ext = uint16_t(hi << 8 | lo);
    } else if (key == "chip-id") {
        o.chip_id = uint32_t(parse_uint_max(key, value, 0xFFFFFFFF));
    } else if (key == "flash-size") {
        o.flash_size = parse_size(key, value);
    } else if (key == "flash-id") {
        o.flash_id = uint32_t(parse_uint_max(key, value, 0xFFFFFF));
    } else if (key == "flash-status-bytes") {
        uint64_t n = parse_uint(key, value);
        // Zero would get past a check of the maximum alone, so both ends are tested.
        if (n < 1 || n > 3) fail(key, value, "expected 1, 2 or 3");
        o.flash_status_bytes = unsigned(n);
    } else if (key == "flash-file") {
        if (value.empty()) fail(key, value, "expected a path");
        o.flash_file = std::string(value);
    } else if (key == "xtal") {
        o.xtal_mhz = unsigned(parse_uint_max(key, value, 100));
        // parse_uint_max lets 0 through, but a crystal frequency of 0 has no meaning, so it is
        // refused separately.
        if (*o.xtal_mhz == 0) fail(key, value, "expected a frequency in MHz");
    } else if (key == "rom-xtal") {
        o.rom_xtal_mhz = unsigned(parse_uint_max(key, value, 100));
        if (*o.rom_xtal_mhz == 0) fail(key, value, "expected a frequency in MHz");
    } else if (key == "pkg") {
        o.pkg = unsigned(parse_uint_max(key, value, 255));
    } else if (key == "flash-cap") {
        o.flash_cap = unsigned(parse_uint_max(key, value, 255));
    } else if (key == "flash-vendor") {
        o.flash_vendor = unsigned(parse_uint_max(key, value, 255));
    } else if (key == "psram-cap") {
        o.psram_cap = unsigned(parse_uint_max(key, value, 255));
    } else if (key == "psram-vendor") {
        o.psram_vendor = unsigned(parse_uint_max(key, value, 255));
    } else if (key == "secure-boot") {
        o.secure_boot = parse_bool(key, value);
    } else if (key == "flash-encryption") {
        o.flash_encryption = parse_bool(key, value);
    } else if (key == "secure-download") {
        o.secure_download = parse_bool(key, value);
    } else if (key == "download-encrypt-disabled") {
        o.download_encrypt_disabled = parse_bool(key, value);
    } else if (key == "key-manager") {
        o.key_manager = parse_bool(key, value);
    } else if (key == "security-flags") {
        o.security_flags = uint32_t(parse_uint_max(key, value, 0xFFFFFFFF));
    } else if (key == "key-purposes") {
        std::vector<unsigned> purposes;
        // Position in the list is the key block number, so no entry may be left empty: 5,,3 fails,
        // since the empty part isn't a number. Fewer than six are accepted.
        for (auto p : split(value, ',')) purposes.push_back(unsigned(parse_uint_max(key, p, 31)));
        if (purposes.size() > 6) fail(key, value, "at most six key blocks");
        // Replaces the whole list given by an earlier key-purposes option instead of extending it.
        o.key_purposes = purposes;
    } else if (key == "efuse") {
        // The pairs are added to those already there, in the order given, so the option can be
        // repeated. Numbers without 0x are read as decimal, addresses included.
        for (auto item : split(value, ',')) {
            auto pos = item.find(':');
            if (pos == std::string_view::npos) fail(key, value, "expected ADDR:VALUE pairs");
            uint64_t addr = parse_uint_max(key, item.substr(0, pos), 0xFFFFFFFF);
            uint64_t word = parse_uint_max(key, item.substr(pos + 1), 0xFFFFFFFF);
            // An override replaces a whole 32-bit word, so its address must lie on a word
            // boundary.
            if (addr % 4) fail(key, value, "addresses must be multiples of 4");
            o.efuse_overrides.emplace_back(uint32_t(addr), uint32_t(word));
        }
    } else if (key == "stub-running") {
        o.stub_running = parse_bool(key, value);
    } else if (key == "app-crash") {
        // Letters and spaces pass, while digits, punctuation and empty text are refused.
        if (value.empty() ||
            value.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ ") != std::string_view::npos)
            fail(key, value, "expected a cause made of letters, such as LoadProhibited");
        o.app_crash = std::string(value);
    } else if (key == "start") {
        // The named choices here and for boot, usb and fault-dir are compared exactly, so unlike
        // the words for true and false they must be in lower case.
        if (value == "download")
            o.start = StartState::Download;
        else if (value == "flash")
            o.start = StartState::Flash;
        else
            fail(key, value, "expected download or flash");
    } else if (key == "boot") {
        if (value == "auto")
            o.boot = BootStrap::Auto;
        else if (value == "flash")
            o.boot = BootStrap::Flash;
        else if (value == "download")
            o.boot = BootStrap::Download;
        else
            fail(key, value, "expected auto, flash or download");
    } else if (key == "usb") {
        if (value == "uart")
            o.usb = PortKind::Uart;
        else if (value == "usb-jtag")
            o.usb = PortKind::UsbJtag;
        else if (value == "usb-otg")
            o.usb = PortKind::UsbOtg;
        else
            fail(key, value, "expected uart, usb-jtag or usb-otg");
    } else if (key == "vid") {
        o.vid = uint16_t(parse_uint_max(key, value, 0xFFFF));
    } else if (key == "pid") {
        o.pid = uint16_t(parse_uint_max(key, value, 0xFFFF));
    } else if (key == "line-rate") {
        o.line_rate = parse_bool(key, value);
    } else if (key == "latency") {
        o.latency_s = parse_double(key, value);
    } else if (key == "nor-timing") {
        o.nor_timing = parse_bool(key, value);
    } else if (key == "seed") {
        // Any 64-bit number will do, as no limit is applied.
        o.seed = parse_uint(key, value);
    } else if (key == "drop") {
        o.drop = parse_share(key, value);
    } else if (key == "corrupt") {
        o.corrupt = parse_share(key, value);
    } else if (key == "delay") {
        o.delay = parse_share(key, value);
    } else if (key == "delay-s") {
        o.delay_s = parse_double(key, value);
    } else if (key == "drop-bytes") {
        o.drop_bytes = parse_share(key, value);
    } else if (key == "corrupt-bytes") {
        o.corrupt_bytes = parse_share(key, value);
    } else if (key == "wrong-op") {
        o.wrong_op = parse_share(key, value);
    } else if (key == "fault-dir") {
        if (value == "both")
            o.fault_dir = FaultDirection::Both;
        else if (value == "to-host")
            o.fault_dir = FaultDirection::ToHost;
        else if (value == "to-chip")
            o.fault_dir = FaultDirection::ToChip;
        else
            fail(key, value, "expected both, to-host or to-chip");
    } else if (key == "faults-after") {
        o.faults_after = parse_uint(key, value);
    } else if (key == "disconnect-after") {
        o.disconnect_after = parse_uint(key, value);
    } else {
        throw OptionError("Unknown option '" + std::string(key) + "'");
    }
}

// Checks what depends on several options or on the chip model. It changes nothing and throws at
// the first conflict, so it must run after the last apply_option call.
void validate_options(const SimOptions& o) {
    const ChipModel* chip = find_chip_model(o.chip);
    if (!chip) throw OptionError("Unknown chip model '" + o.chip + "'");
    if (chip->identity.major.present()) {
        // A part that wasn't given takes the model's default, so setting the minor version alone
        // is checked together with the default major.
        unsigned major = o.major.value_or(chip->default_major);
        unsigned minor = o.minor.value_or(chip->default_minor);
        // A field of w bits holds values below 1 shifted left by w: with 2 bits, major 3 fits and
        // 4 is refused.
        if (major >= (1u << chip->identity.major.width()) ||
            minor >= (1u << chip->identity.minor.width()))
            throw OptionError("Revision v" + std::to_string(major) + "." + std::to_string(minor) +
                              " does not fit the eFuse fields of " + chip->name);
    } else if (chip->is_orv10 && (o.major || o.minor)) {
        // Any revision option counts here, even 0, because what is tested is whether one was given
        // and not its value.
        throw OptionError(std::string(chip->name) + " has no revision");
    } else if (std::string_view(chip->cli_name) == "orv20" &&
               (o.major.value_or(0) > 3 || o.minor.value_or(0) > 3)) {
        throw OptionError("ORV20 revisions go up to v3.3");
    } else if (std::string_view(chip->cli_name) == "orv20w1" && (o.major || o.minor)) {
        throw OptionError("ORV20-W1 always reports revision v0.0");
    }
    // A code wider than its eFuse field would read back as another code.
    auto check_fits = [&](const char* what, unsigned value, unsigned width) {
        // With a 3-bit field 7 passes and 8 fails. A width of 0 means no check, and widths of 32
        // or more are left out because shifting a 32-bit value that far is undefined.
        if (width && width < 32 && value >= (1u << width))
            throw OptionError(std::string(what) + " " + std::to_string(value) +
                              " does not fit the eFuse field of " + chip->name);
    };
    const IdentityLayout& id = chip->identity;
    // For this model the package code is checked against a fixed width of 4 bits, so the highest
    // is 15.
    if (std::string_view(chip->cli_name) == "orv20") check_fits("pkg", o.pkg, 4);
    // A field that the model's layout doesn't have is skipped, so its option is accepted without a
    // check here.
    if (id.pkg.present()) check_fits("pkg", o.pkg, id.pkg.width());
    if (id.flash_cap.present()) check_fits("flash-cap", o.flash_cap, id.flash_cap.width());
    if (id.flash_vendor.present())
        check_fits("flash-vendor", o.flash_vendor, id.flash_vendor.width());
    if (id.psram_cap.present()) check_fits("psram-cap", o.psram_cap, id.psram_cap.width());
    if (id.psram_vendor.present())
        check_fits("psram-vendor", o.psram_vendor, id.psram_vendor.width());
    if (o.stub_running && !chip->has_stub)
        throw OptionError(std::string(chip->name) + " has no stub flasher");
    // The two oldest ROMs have no Secure Download Mode (nor the security-info command that
    // reports it); a host would take such a chip for an ORV20-M1.
    if (o.secure_download && !chip->rom_security_info)
        throw OptionError(std::string(chip->name) + " has no Secure Download Mode");
    // Each of the two settings may be fine for the chip by itself; it is the pair that is refused.
    if (o.stub_running && o.secure_download)
        throw OptionError("The stub flasher cannot run in Secure Download Mode");
}

SimOptions parse_sim_url(std::string_view url) {
    constexpr std::string_view PREFIX = "sim://";
    if (!url.starts_with(PREFIX)) throw OptionError("Not a sim:// URL: " + std::string(url));
    url.remove_prefix(PREFIX.size());
    SimOptions options;
    std::size_t q = url.find('?');
    // Without a question mark q is npos, and the whole rest of the URL is the chip name.
    std::string_view chip = url.substr(0, q);
    // With no name before the question mark the default chip of SimOptions stays, unless a chip
    // key in the query sets one.
    if (!chip.empty()) apply_option(options, "chip", chip);
    if (q != std::string_view::npos) {
        for (auto item : split(url.substr(q + 1), '&')) {
            // Empty items come from a doubled or trailing ampersand, or from a question mark with
            // nothing after it.
            if (item.empty()) continue;
            // Splitting at the first equals sign lets a value, such as a file path, contain
            // others.
            std::size_t eq = item.find('=');
            apply_option(options, item.substr(0, eq),
                         eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
        }
    }
    validate_options(options);
    return options;
}

// Gives the vendor and product ID the port reports: a default pair for the kind of port, in which
// the vid and pid options each replace their own half.
std::pair<uint16_t, uint16_t> usb_ids(const SimOptions& o) {
    uint16_t vid = BRIDGE_VID, pid = BRIDGE_PID;
    if (o.usb == PortKind::UsbJtag) {
        vid = QUILVANE_VID;
        pid = USB_JTAG_SERIAL_PID;
    } else if (o.usb == PortKind::UsbOtg) {
        const ChipModel* chip = find_chip_model(o.chip);
        vid = QUILVANE_VID;
        // Uses the ID from the model, so the chip-id option doesn't change it. An unknown model
        // gives 0.
        pid = chip ? uint16_t(chip->chip_id) : 0;
    }
    return {o.vid.value_or(vid), o.pid.value_or(pid)};
}

}  // namespace zelkor::sim
