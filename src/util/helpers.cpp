#include "util/helpers.h"

#include <chrono>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include "util/interrupt.h"
#include "zelkor/errors.h"

namespace zelkor {

Bytes pad_to(Bytes data, std::size_t alignment, uint8_t pad_byte) {
    if (alignment <= 1) return data;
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
            // A count so large that the byte size wraps is no size at all.
            if (unit == "MB" && *n <= UINT64_MAX >> 20) return *n << 20;
            if (unit == "KB" && *n <= UINT64_MAX >> 10) return *n << 10;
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

std::pair<std::size_t, bool> utf8_sequence(const uint8_t* p, std::size_t available) {
    const uint8_t c = p[0];
    if (c < 0x80) return {1, true};
    std::size_t extra;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (k >= available || p[k] < min || p[k] > max) return {k, false};
    }
    return {extra + 1, true};
}

std::string sanitize_string(ByteView data) {
    // Text read from a chip or an image may be anything: a broken sequence becomes U+FFFD,
    // so the terminal never receives invalid UTF-8.
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size();) {
        if (data[i] == 0) {
            ++i;
            continue;
        }
        const auto [n, well_formed] = utf8_sequence(data.data() + i, data.size() - i);
        if (well_formed)
            out.append(reinterpret_cast<const char*>(data.data() + i), n);
        else
            out += REPLACEMENT;
        i += n;
    }
    return out;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds) {
    if (seconds <= 0) return;
    timespec left{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    // A Ctrl-C cuts the sleep short and ends the run.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) check_interrupt();
}

}  // namespace zelkor
