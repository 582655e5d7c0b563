#include "util/helpers.h"

#include <chrono>
#include <charconv>
#include <thread>

#include "zelkor/errors.h"

namespace zelkor {

Bytes pad_to(Bytes data, std::size_t alignment, uint8_t pad_byte) {
    const std::size_t rem = data.size() % alignment;
    if (rem) data.resize(data.size() + alignment - rem, pad_byte);
    return data;
}

uint64_t flash_size_bytes(std::string_view text) {
    auto number = [&](std::string_view digits) -> std::optional<uint64_t> {
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        return n;
    };
    if (text.size() > 2) {
        const auto unit = text.substr(text.size() - 2);
        if (auto n = number(text.substr(0, text.size() - 2))) {
            if (unit == "MB") return *n * 1024 * 1024;
            if (unit == "KB") return *n * 1024;
        }
    }
    throw FatalError("Unknown size " + std::string(text));
}

std::string hexify(ByteView data, bool uppercase) {
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string sanitize_string(ByteView data) {
    std::string out;
    out.reserve(data.size());
    for (uint8_t b : data)
        if (b) out.push_back(char(b));
    return out;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace zelkor
