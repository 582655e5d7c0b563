// The USB vendor and product IDs of the loader's port, from the host's port list.
#include <filesystem>
#include <system_error>

#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {
namespace {

constexpr const char* LISTING_UNAVAILABLE =
    "\nListing all serial ports is currently not available. Can't get device VID/PID.";

bool starts_with_com(const std::string& name) {
    return name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') &&
           (name[1] == 'o' || name[1] == 'O') && (name[2] == 'm' || name[2] == 'M');
}

// The names the port may be listed under: the target of a symbolic link first.
std::vector<std::string> candidate_names(const std::string& port_name) {
    std::vector<std::string> names;
    std::error_code ec;
    if (std::filesystem::is_symlink(port_name, ec)) {
        const auto target = std::filesystem::canonical(port_name, ec);
        if (!ec && std::filesystem::exists(target, ec) && target.string() != port_name)
            names.push_back(target.string());
    }
    names.push_back(port_name);
#ifdef __APPLE__
    // macOS lists each device twice, as /dev/tty.* and /dev/cu.*.
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = names[i].find("tty");
        if (at != std::string::npos) names.push_back(std::string(names[i]).replace(at, 3, "cu"));
    }
#endif
    return names;
}

}  // namespace

std::pair<std::optional<uint16_t>, std::optional<uint16_t>> ORVLoader::get_usb_vid_pid() {
    if (cache_->usb_vid && cache_->usb_pid) return {cache_->usb_vid, cache_->usb_pid};
    if (auto own = port_->own_usb_ids()) {
        if (own->first && own->second) {
            cache_->usb_vid = own->first;
            cache_->usb_pid = own->second;
        }
        return *own;
    }
    const std::string& name = port_name_;
    PortEnumerator& enumerator = port_enumerator();
    if (!enumerator.can_list_ports()) {
        log.print(LISTING_UNAVAILABLE);
        return {};
    }
    if (!starts_with_com(name) && !std::filesystem::path(name).is_absolute()) {
        log.print(
            "\nDevice VID/PID identification is only supported on COM and absolute device "
            "paths.");
        return {};
    }
    bool found_without_ids = false;
    std::vector<PortInfo> ports;
    try {
        ports = enumerator.list_ports();
    } catch (const SerialError&) {
        // The IDs only choose the reset sequence; a host that fails to list its ports gets
        // the standard one rather than a failed connection.
        log.print(LISTING_UNAVAILABLE);
        return {};
    }
    for (const std::string& candidate : candidate_names(name)) {
        for (const PortInfo& info : ports) {
            if (info.device != candidate) continue;
            if (info.vid && info.pid) {
                cache_->usb_vid = info.vid;
                cache_->usb_pid = info.pid;
                return {info.vid, info.pid};
            }
            found_without_ids = true;
        }
    }
    // A listed port without IDs is not a USB device: nothing to say about it.
    if (!found_without_ids)
        log.print("\nFailed to get VID/PID of a device on " + name +
                  ", using standard reset sequence.");
    return {};
}

namespace {

using UsbIds = std::pair<std::optional<uint16_t>, std::optional<uint16_t>>;

bool is_usb_jtag_serial(const ChipDef& def, const UsbIds& ids) {
    return ids.first == def.QUILVANE_VID && ids.second == def.USB_JTAG_SERIAL_PID;
}

// A chip's own USB-OTG port reports the chip's identifier as its product ID.
bool is_usb_otg(const ChipDef& def, const UsbIds& ids) {
    return def.IMAGE_CHIP_ID && ids.first == def.QUILVANE_VID && ids.second &&
           uint32_t(*ids.second) == *def.IMAGE_CHIP_ID;
}

}  // namespace

bool ORVLoader::uses_usb_jtag_serial() {
    return is_usb_jtag_serial(def(), get_usb_vid_pid());
}

bool ORVLoader::uses_usb_otg() {
    return is_usb_otg(def(), get_usb_vid_pid());
}

bool ORVLoader::uses_hardware_flow_control() {
    const auto [vid, pid] = get_usb_vid_pid();
    if (!vid || !pid) return false;
    for (const auto& [v, p] : def().HARDWARE_FLOW_CONTROL_VID_PIDS)
        if (v == *vid && p == *pid) return true;
    return false;
}

std::optional<std::string> ORVLoader::get_usb_mode() {
    const UsbIds ids = get_usb_vid_pid();
    if (is_usb_jtag_serial(def(), ids)) return "USB-Serial/JTAG";
    if (is_usb_otg(def(), ids)) return "USB-OTG";
    return std::nullopt;
}

}  // namespace zelkor
