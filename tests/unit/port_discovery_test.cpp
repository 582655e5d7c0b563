/*
 * Checks how serial ports are ranked, filtered and offered for shell completion, using a fake
 * enumerator and a platform given as an argument, so the results do not depend on the machine.
 * Filters travel as key=value texts through parse_port_filters into get_port_list, which returns
 * the likeliest port last. Completion works from the same kind of list but offers the likeliest
 * first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "cli/port_discovery.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

using Names = std::vector<std::string>;

class FakePorts : public PortEnumerator {
public:
    explicit FakePorts(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
    std::vector<PortInfo> list_ports() override {
        // Stands for a failing system library with an exception that is not a FatalError, so the
        // caller has to convert it.
        if (broken_) throw std::runtime_error("enumeration library missing");
        return ports_;
    }
    bool broken_ = false;

private:
    std::vector<PortInfo> ports_;
};

PortInfo port(std::string device, std::optional<uint16_t> vid = {}, std::optional<uint16_t> pid = {},
              std::string serial = {}, std::string description = {}) {
    PortInfo p;
    p.device = device;
    // For a name without a slash, such as COM3, find_last_of gives npos, and npos + 1 wraps to 0,
    // so the whole name is kept.
    p.name = device.substr(device.find_last_of('/') + 1);
    p.vid = vid;
    p.pid = pid;
    p.serial_number = std::move(serial);
    p.description = std::move(description);
    return p;
}

std::string fatal_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalError& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so that a comparison with an expected message fails
    // readably.
    return "<no error>";
}

TEST(PortList, LinuxPutsTheMakersPortsLastThenAdapters) {
    // Vendor 0x303A must end up last although it is listed first, with /dev/ttyUSB0 just before it
    // and the ports without a vendor at the front.
    FakePorts ports({port("/dev/ttyACM0", 0x303A, 0x1001), port("/dev/ttyS0"), port("/dev/ttyUSB0", 0x10C4, 0xEA60),
                     port("/dev/ttyACM1", 0x2341, 0x0043), port("/dev/ttyS1")});
    EXPECT_EQ(get_port_list({}, Platform::LINUX, ports),
              (Names{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyACM1", "/dev/ttyUSB0", "/dev/ttyACM0"}));
    EXPECT_EQ(get_port_list({}, Platform::OTHER, ports), get_port_list({}, Platform::LINUX, ports));
}

TEST(PortList, WindowsRanksOnlyByVendor) {
    FakePorts ports({port("COM3", 0x303A, 0x1001), port("COM7", 0x10C4, 0xEA60), port("COM1")});
    // COM3 is last because of its vendor 0x303A, not its number; COM1 comes before COM7 although
    // it was listed after it.
    EXPECT_EQ(get_port_list({}, Platform::WINDOWS, ports), (Names{"COM1", "COM7", "COM3"}));
}

TEST(PortList, MacosHidesSystemPortsAndRanksUsbDevices) {
    FakePorts ports({port("/dev/cu.Bluetooth-Incoming-Port"), port("/dev/tty.Bluetooth-Incoming-Port"),
                     port("/dev/cu.wlan-debug"), port("/dev/cu.debug-console"), port("/dev/cu.usbmodem101", 0x303A),
                     port("/dev/cu.usbserial-1420", 0x1A86), port("/dev/cu.modem")});
    // Four of the seven ports are hidden: both Bluetooth ones, wlan-debug and debug-console. Of
    // the rest, the one without a vendor comes first and vendor 0x303A last.
    EXPECT_EQ(get_port_list({}, Platform::MACOS, ports),
              (Names{"/dev/cu.modem", "/dev/cu.usbserial-1420", "/dev/cu.usbmodem101"}));
    // Other systems have no such exclusions.
    EXPECT_EQ(get_port_list({}, Platform::LINUX, ports).size(), 7u);
}

TEST(PortList, FiltersOfDifferentKindsMustAllMatch) {
    FakePorts ports({port("/dev/ttyACM0", 0x303A, 0x1001, "AB12"), port("/dev/ttyUSB0", 0x10C4, 0xEA60, "ZZ99"),
                     port("/dev/ttyACM1", 0x2341, 0x0043), port("/dev/ttyS0")});
    // Filters of one kind are alternatives, so two vendors find two ports; adding name=ACM then
    // narrows them to one. Names are compared with case. A port without a vendor does not match
    // vid=0, so a missing value is not treated as zero.
    struct Case {
        const char* name;
        Names filters;
        Names expected;
    } cases[] = {
        {"either vendor", {"vid=0x303A", "vid=0x10C4"}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
        {"vendor and name", {"vid=0x303A", "vid=0x10C4", "name=ACM"}, {"/dev/ttyACM0"}},
        {"product in decimal", {"pid=60000"}, {"/dev/ttyUSB0"}},
        {"name with case", {"name=acm"}, {}},
        {"serial substring", {"serial=B1"}, {"/dev/ttyACM0"}},
        {"no serial number is no match", {"serial="}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
        {"no vendor is no match", {"vid=0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_port_list(parse_port_filters(c.filters), Platform::LINUX, ports), c.expected);
    }
}

TEST(ParsePortFilters, RefusesMalformedFilters) {
    struct Case {
        Names filters;
        const char* message;
    } cases[] = {
        {{"vid"}, "Option --port-filter argument must consist of key=value."},
        {{"name=a=b"}, "Option --port-filter argument must consist of key=value."},
        {{"port=COM3"}, "Option --port-filter argument key not recognized."},
        {{"VID=1"}, "Option --port-filter argument key not recognized."},
        {{"vid=CP2102"}, "Option --port-filter argument vid: 'CP2102' is not a valid integer."},
        {{"pid="}, "Option --port-filter argument pid: '' is not a valid integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters[0]);
        EXPECT_EQ(fatal_of([&] { parse_port_filters(c.filters); }), c.message);
    }
    // Numbers may be hexadecimal or decimal, while a serial such as 12 stays text because it is
    // matched as a substring.
    const auto filters = parse_port_filters(Names{"vid=0x303A", "pid=4097", "name=USB", "serial=12"});
    EXPECT_EQ(filters.vids, std::vector<int64_t>{0x303A});
    EXPECT_EQ(filters.pids, std::vector<int64_t>{4097});
    EXPECT_EQ(filters.names, Names{"USB"});
    EXPECT_EQ(filters.serials, Names{"12"});
}

TEST(PortList, AnEnumerationFailureIsAFatalErrorAskingForThePort) {
    FakePorts ports({});
    ports.broken_ = true;
    // The enumerator's own message is carried along in the brackets.
    EXPECT_EQ(fatal_of([&] { get_port_list({}, Platform::MACOS, ports); }),
              "Listing all serial ports is currently not available (enumeration library missing). Please try to "
              "specify the port when running zelkor or update the serial-port library.");
}

TEST(PortCompletion, OffersLikeliestPortsFirstMatchingWithoutCase) {
    FakePorts ports({port("/dev/ttyS0"), port("/dev/ttyUSB0", 0x10C4, 0xEA60, "", "CP2102 USB to UART"),
                     port("/dev/ttyACM0", 0x303A, 0x1001, "", "USB JTAG/serial debug unit")});
    // The typed prefix is in capitals and still matches all three ports, and their order is the
    // reverse of the ranked list.
    const auto items = complete_serial_port("/DEV/TTY", Platform::LINUX, ports);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].value, "/dev/ttyACM0");
    // The ids are shown in decimal: 0x303A is 12346 and 0x1001 is 4097.
    EXPECT_EQ(items[0].help, "Description: USB JTAG/serial debug unit, VID: 12346, PID: 4097");
    EXPECT_EQ(items[1].value, "/dev/ttyUSB0");
    EXPECT_EQ(items[2].value, "/dev/ttyS0");
    EXPECT_EQ(items[2].help, "");
    const auto usb = complete_serial_port("/dev/ttyU", Platform::LINUX, ports);
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].value, "/dev/ttyUSB0");
}

}  // namespace
}  // namespace zelkor
