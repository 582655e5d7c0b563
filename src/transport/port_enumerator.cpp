/*
 * Lists the host's serial ports through libserialport and keeps the enumerator that the rest of
 * the program asks for them. The enumerator sits in one process-wide slot, which starts with the
 * system implementation and can be given another. A mutex guards looking up and exchanging the
 * slot's pointer.
 */
#include <libserialport.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>

#include "zelkor/errors.h"
#include "zelkor/serial_port.h"

namespace zelkor {

namespace {

// A detail the library does not have comes as null, which std::string must not be built from.
std::string text_or_empty(const char* text) {
    return text ? text : "";
}

std::string basename_of(const std::string& device) {
    auto slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

// The USB interface the tty hangs off, by its sysfs name ("1-1.2:1.0": bus 1, hub port 1, port
// 2, configuration 1, interface 0). Stable across reboots for the same socket, unlike the
// device number; empty for ports that are not on USB or where sysfs is not there.
std::string usb_location(const std::string& name) {
#if defined(__linux__)
    // With an error code, canonical() reports a missing sysfs entry instead of throwing.
    std::error_code ec;
    auto device = std::filesystem::canonical("/sys/class/tty/" + name + "/device", ec);
    if (ec) return {};
    static const std::regex INTERFACE(R"(^\d+-[\d.]+:\d+\.\d+$)");
    // Climbs from the device directory towards the root: in ".../1-1.2:1.0/ttyUSB0" the last part
    // does not match, its parent does.
    for (auto p = device; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (std::regex_match(p.filename().string(), INTERFACE)) return p.filename().string();
#else
    (void)name;
#endif
    return {};
}

// The host's ports as libserialport lists them.
class SystemPortEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> list_ports() override {
        sp_port** list = nullptr;
        if (sp_list_ports(&list) != SP_OK) {
            char* message = sp_last_error_message();
            // Copied before the library's message is freed.
            std::string text = text_or_empty(message);
            sp_free_error_message(message);
            throw SerialError("Could not list the serial ports: " + text);
        }
        std::vector<PortInfo> ports;
        // The list ends with a null pointer.
        for (sp_port** p = list; *p; ++p) {
            PortInfo info;
            info.device = text_or_empty(sp_get_port_name(*p));
            info.name = basename_of(info.device);
            info.description = text_or_empty(sp_get_port_description(*p));
            if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
                int vid = 0, pid = 0;
                if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                    info.vid = uint16_t(vid);
                    info.pid = uint16_t(pid);
                }
                info.serial_number = text_or_empty(sp_get_port_usb_serial(*p));
                info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(*p));
                info.product = text_or_empty(sp_get_port_usb_product(*p));
                // The product name the device itself reports takes precedence over the library's
                // description.
                if (!info.product.empty()) info.description = info.product;
                info.location = usb_location(info.name);
            }
            ports.push_back(std::move(info));
        }
        // Frees the ports too, so the entries above hold copies of their strings.
        sp_free_port_list(list);
        return ports;
    }
};

struct EnumeratorSlot {
    std::mutex mutex;
    std::shared_ptr<PortEnumerator> current = std::make_shared<SystemPortEnumerator>();
};

// Built on first use, so it also works during the start-up of other static objects.
EnumeratorSlot& slot() {
    static EnumeratorSlot s;
    return s;
}

}  // namespace

PortEnumerator& port_enumerator() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return *s.current;
}

void set_port_enumerator(std::shared_ptr<PortEnumerator> enumerator) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // Null brings the system enumerator back.
    s.current = enumerator ? std::move(enumerator) : std::make_shared<SystemPortEnumerator>();
}

}  // namespace zelkor
