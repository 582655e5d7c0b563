/*
 * Turns --port-filter arguments into filters, then turns the host's serial ports into a list of
 * candidates. A port that fails a filter is dropped, and the rest are sorted by ascending
 * priority, so the most promising port comes last and a caller that tries them in order of promise
 * walks the list backwards. The platform is a parameter of the ranking and listing, so the rules
 * of one system can be applied on another.
 */
#include "cli/port_discovery.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/arg_types.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <typename Patterns>
bool contains_any(std::string_view text, const Patterns& patterns) {
    return std::any_of(std::begin(patterns), std::end(patterns), [&](const auto& p) { return contains(text, p); });
}

// An empty list means no filter. A port without an id fails once a filter is set. Both sides are
// compared as int64_t, so a filter value above 65535 matches nothing instead of wrapping onto a
// 16-bit id.
bool id_matches(const std::optional<uint16_t>& id, const std::vector<int64_t>& allowed) {
    if (allowed.empty()) return true;
    return id && std::find(allowed.begin(), allowed.end(), int64_t(*id)) != allowed.end();
}

bool text_matches(const std::string& text, const std::vector<std::string>& substrings) {
    if (substrings.empty()) return true;
    return !text.empty() && contains_any(text, substrings);
}

}  // namespace

Platform host_platform() {
#if defined(_WIN32)
    return Platform::WINDOWS;
#elif defined(__APPLE__)
    return Platform::MACOS;
#elif defined(__linux__)
    return Platform::LINUX;
#else
    return Platform::OTHER;
#endif
}

PortFilters parse_port_filters(std::span<const std::string> values) {
    PortFilters filters;
    for (const auto& value : values) {
        const auto eq = value.find('=');
        // Exactly one '=' is accepted: "name=a=b" is rejected, not split at the first sign.
        if (eq == std::string::npos || value.find('=', eq + 1) != std::string::npos)
            throw FatalError("Option --port-filter argument must consist of key=value.");
        const std::string key = value.substr(0, eq);
        const std::string text = value.substr(eq + 1);
        if (key == "vid" || key == "pid") {
            const auto number = try_arg_auto_int(text);
            if (!number)
                throw FatalError(fmt::format("Option --port-filter argument {}: '{}' is not a valid integer.", key, text));
            (key == "vid" ? filters.vids : filters.pids).push_back(*number);
        } else if (key == "name") {
            filters.names.push_back(text);
        } else if (key == "serial") {
            filters.serials.push_back(text);
        } else {
            throw FatalError("Option --port-filter argument key not recognized.");
        }
    }
    return filters;
}

// A larger number means a better candidate. On Linux a port with the maker's vendor id gets 3, one
// whose device path contains a known pattern 2, and the remaining ports 1; Windows has no device
// patterns, so its scale ends at 2.
int port_priority(const PortInfo& port, Platform platform) {
    const bool is_makers = port.vid && *port.vid == QUILVANE_VID;
    switch (platform) {
        case Platform::WINDOWS:
            return is_makers ? 2 : 1;
        case Platform::MACOS:
            if (is_makers) return 3;
            return contains_any(port.device, MACOS_DEVICE_PATTERNS) ? 2 : 1;
        case Platform::LINUX:
        case Platform::OTHER:
            break;
    }
    if (is_makers) return 3;
    return contains_any(port.device, LINUX_DEVICE_PATTERNS) ? 2 : 1;
}

std::vector<PortInfo> _get_port_list(const PortFilters& filters, Platform platform, PortEnumerator& enumerator) {
    std::vector<PortInfo> listed;
    try {
        listed = enumerator.list_ports();
    } catch (const FatalError&) {
        // Already worded for the user, so it passes unchanged; the handler below would wrap it in
        // a second message.
        throw;
    } catch (const std::exception& e) {
        throw FatalError(fmt::format(
            "Listing all serial ports is currently not available ({}). Please try to specify the port when "
            "running zelkor or update the serial-port library.",
            e.what()));
    }
    std::vector<PortInfo> ports;
    for (auto& port : listed) {
        if (platform == Platform::MACOS &&
            std::any_of(MACOS_EXCLUDED_DEVICES.begin(), MACOS_EXCLUDED_DEVICES.end(),
                        [&](std::string_view name) { return ends_with(port.device, name); }))
            continue;
        // Values of one key are alternatives, while different keys must hold together: vid=1,
        // vid=2 and name=x keep a port whose vid is 1 or 2 and whose name contains x.
        if (!id_matches(port.vid, filters.vids) || !id_matches(port.pid, filters.pids)) continue;
        if (!text_matches(port.name, filters.names) || !text_matches(port.serial_number, filters.serials)) continue;
        ports.push_back(std::move(port));
    }
    std::stable_sort(ports.begin(), ports.end(), [platform](const PortInfo& a, const PortInfo& b) {
        const int pa = port_priority(a, platform), pb = port_priority(b, platform);
        // Ports of equal priority are ordered by device path as plain text, so "ttyUSB10" sorts
        // before "ttyUSB2".
        if (pa != pb) return pa < pb;
        return a.device < b.device;
    });
    return ports;
}

std::vector<std::string> get_port_list(const PortFilters& filters, Platform platform, PortEnumerator& enumerator) {
    std::vector<std::string> devices;
    for (const auto& port : _get_port_list(filters, platform, enumerator)) devices.push_back(port.device);
    return devices;
}

}  // namespace zelkor
