// host:port[?options] URLs of the network ports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelkor::transport {

struct NetworkUrl {
    std::string host;  // without the brackets of an IPv6 literal
    uint16_t port = 0;
    // "key=value" or a bare "key" (value empty), in the order given, separated by '&'.
    std::vector<std::pair<std::string, std::string>> options;
};

// Parses "{scheme}://host:port[?options]"; anything else fails with SerialError naming the
// expected form.
NetworkUrl parse_network_url(const std::string& url, const std::string& scheme);

}  // namespace zelkor::transport
