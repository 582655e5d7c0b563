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
}  // namespace zelkor
