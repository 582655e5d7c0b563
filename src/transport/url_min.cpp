// Temporary until the port back ends land.
#include "zelkor/errors.h"
#include "zelkor/serial_port.h"

namespace zelkor {
std::vector<uint8_t> SerialPort::read(std::size_t size) {
    std::vector<uint8_t> out(size);
    out.resize(read(out.data(), size));
    return out;
}
std::unique_ptr<SerialPort> serial_for_url(const std::string& url, bool) {
    throw SerialError("[Errno 2] could not open port " + url + ": [Errno 2] No such file or directory: '" + url + "'", 2);
}
namespace {
// No ports are listed until the port enumeration lands.
class EmptyEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> list_ports() override { return {}; }
};
std::shared_ptr<PortEnumerator>& enumerator_slot() {
    static std::shared_ptr<PortEnumerator> e = std::make_shared<EmptyEnumerator>();
    return e;
}
}  // namespace
PortEnumerator& port_enumerator() { return *enumerator_slot(); }
void set_port_enumerator(std::shared_ptr<PortEnumerator> enumerator) {
    enumerator_slot() = enumerator ? std::move(enumerator) : std::make_shared<EmptyEnumerator>();
}
}  // namespace zelkor
