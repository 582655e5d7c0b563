// Finding the chip's serial port when none is given: the host's ports, without system ports that
// are never a chip, narrowed by --port-filter and ordered so that the likeliest port comes last.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/serial_port.h"

namespace zelkor {

// The maker's USB vendor ID.
inline constexpr uint16_t QUILVANE_VID = 0x303A;
inline constexpr std::array<std::string_view, 2> LINUX_DEVICE_PATTERNS = {"ttyUSB", "ttyACM"};
inline constexpr std::array<std::string_view, 2> MACOS_DEVICE_PATTERNS = {"usbserial", "usbmodem"};
// macOS devices that are never a chip, by the end of their device name.
inline constexpr std::array<std::string_view, 3> MACOS_EXCLUDED_DEVICES = {"Bluetooth-Incoming-Port", "wlan-debug",
                                                                          "cu.debug-console"};

// The system whose naming and priorities apply.
enum class Platform { LINUX, MACOS, WINDOWS, OTHER };
// The system this program was built for.
Platform host_platform();

// The --port-filter rules; an empty list does not filter. Kinds must all match; within one kind
// any value suffices.
struct PortFilters {
    std::vector<int64_t> vids;
    std::vector<int64_t> pids;
    std::vector<std::string> names;    // substrings of the short name, with case
    std::vector<std::string> serials;  // substrings of the serial number, with case
};

// Reads "vid=NUMBER", "pid=NUMBER", "name=SUBSTRING", "serial=SUBSTRING" texts; fails with FatalError.
PortFilters parse_port_filters(std::span<const std::string> values);

// The ports that pass the filters, ascending by (priority, device name): the maker's USB ports
// last, then USB-to-serial adapters, then the rest. Callers try them from the end.
// Fails with FatalError when the ports cannot be listed.
std::vector<PortInfo> _get_port_list(const PortFilters& filters = {}, Platform platform = host_platform(),
                                     PortEnumerator& enumerator = port_enumerator());

// The same list as device names.
std::vector<std::string> get_port_list(const PortFilters& filters = {}, Platform platform = host_platform(),
                                       PortEnumerator& enumerator = port_enumerator());

// The sort priority of one port on a system (higher is tried earlier).
int port_priority(const PortInfo& port, Platform platform);

}  // namespace zelkor
