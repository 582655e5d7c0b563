#include "zelkor/serial_port.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "transport/posix_serial_port.h"
#include "transport/rfc2217_port.h"
#include "transport/socket_port.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

struct SchemeRegistry {
    std::mutex mutex;
    std::map<std::string, PortFactory> factories{
        {"socket", [](const std::string& url) { return std::make_unique<SocketSerialPort>(url); }},
        {"rfc2217",
         [](const std::string& url) { return std::make_unique<Rfc2217SerialPort>(url); }},
    };
};

SchemeRegistry& schemes() {
    // Built on first use, so a scheme can be registered even during static initialisation of
    // another source file.
    static SchemeRegistry registry;
    return registry;
}

}  // namespace

std::vector<uint8_t> SerialPort::read(std::size_t size) {
    std::vector<uint8_t> data(size);
    // The virtual read may return fewer bytes than asked; shrinking to its count keeps the zero
    // padding out of the result.
    data.resize(read(data.data(), size));
    return data;
}

void register_port_scheme(const std::string& scheme, PortFactory factory) {
    auto& registry = schemes();
    std::lock_guard lock(registry.mutex);
    // Assignment replaces an existing entry, so a later registration overrides a built-in scheme.
    registry.factories[lower(scheme)] = std::move(factory);
}

std::unique_ptr<SerialPort> serial_for_url(const std::string& url, bool do_not_open) {
    std::unique_ptr<SerialPort> port;
    auto separator = url.find("://");
    if (separator == std::string::npos) {
        if (url.empty()) throw SerialError("No serial port given.");
        port = std::make_unique<PosixSerialPort>(url);
    } else {
        std::string scheme = lower(url.substr(0, separator));
        PortFactory factory;
        std::string known;
        {
            // The lock covers only the lookup. The factory is copied out and called unlocked, so
            // it may itself register a scheme without deadlocking.
            auto& registry = schemes();
            std::lock_guard lock(registry.mutex);
            if (auto it = registry.factories.find(scheme); it != registry.factories.end())
                factory = it->second;
            for (const auto& [name, _] : registry.factories)
                known += (known.empty() ? "" : ", ") + name;
        }
        if (!factory)
            throw SerialError("Unknown URL scheme '" + scheme + "' in port '" + url +
                              "' (known schemes: " + known + ")");
        port = factory(url);
        if (!port) throw SerialError("Could not create a port for '" + url + "'");
    }
    if (!do_not_open && !port->is_open()) port->open();
    return port;
}

}  // namespace zelkor
