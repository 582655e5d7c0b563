/*
 * Takes a network port URL apart from the outside in: the scheme prefix comes off first, then the
 * query, and what is left is split into host and port. A step that fails throws a SerialError
 * built by one shared lambda, so the messages all end with the expected form.
 */
#include "transport/network_url.h"

#include "zelkor/errors.h"

namespace zelkor::transport {

NetworkUrl parse_network_url(const std::string& url, const std::string& scheme) {
    const std::string prefix = scheme + "://";
    auto bad = [&](const std::string& why) -> SerialError {
        return SerialError("Invalid URL '" + url + "': " + why + " (expected " + scheme +
                           "://host:port)");
    };
    if (url.size() < prefix.size()) throw bad("missing " + prefix);
    std::string rest = url.substr(prefix.size());
    NetworkUrl out;

    std::string query;
    // The query is cut off before the port is looked for, or a ':' inside an option would be taken
    // for the port separator by rfind().
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    std::string port_text;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) throw bad("unterminated IPv6 address");
        // "[::1]:4000" gives host "::1" and port text "4000".
        out.host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':') throw bad("missing port");
        port_text = rest.substr(close + 2);
    } else {
        auto colon = rest.rfind(':');
        if (colon == std::string::npos) throw bad("missing port");
        out.host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
    }
    if (out.host.empty()) throw bad("missing host");
    // At most five digits, so stoul() cannot overflow; "70000" passes here and fails the range
    // check.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos)
        throw bad("port is not a number");
    unsigned long port = std::stoul(port_text);
    if (port == 0 || port > 65535) throw bad("port out of range");
    out.port = uint16_t(port);

    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string::npos)
                out.options.emplace_back(item, "");
            else
                out.options.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        // Steps over the '&': "a=1&&b" gives ("a", "1") and ("b", ""), the empty item being
        // skipped.
        start = end + 1;
    }
    return out;
}

}  // namespace zelkor::transport
