// Speaks raw bytes to a virtual chip for the tests: an own small SLIP codec and packet builder,
// so that a fault in the chip's codec cannot hide behind the same code on both sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/options.h"
#include "sim/virtual_chip.h"

namespace zelkor::sim::test {

using Bytes = std::vector<uint8_t>;

inline void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t rd32(const Bytes& b, std::size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
           uint32_t(b[o + 3]) << 24;
}
inline Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws) le32(b, w);
    return b;
}

inline Bytes frame(const Bytes& packet) {
    Bytes out{0xC0};
    for (uint8_t c : packet) {
        if (c == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (c == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(0xC0);
    return out;
}

inline Bytes request(uint8_t op, const Bytes& data, uint32_t checksum = 0) {
    Bytes p{0x00, op, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    le32(p, checksum);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline uint8_t checksum(const Bytes& payload) {
    uint8_t s = 0xEF;
    for (uint8_t b : payload) s ^= b;
    return s;
}

// A data-block command: length, sequence, 0, 0, payload; the checksum of the payload.
inline Bytes block_request(uint8_t op, const Bytes& payload, uint32_t seq) {
    Bytes data = words({uint32_t(payload.size()), seq, 0, 0});
    data.insert(data.end(), payload.begin(), payload.end());
    return request(op, data, checksum(payload));
}

struct Response {
    uint8_t op = 0;
    uint32_t value = 0;
    Bytes data;  // response data including the status bytes
};

inline Bytes sync_data() {
    Bytes d(36, 0x55);
    d[0] = 0x07, d[1] = 0x07, d[2] = 0x12, d[3] = 0x20;
    return d;
}

// A chip on a hand-stepped clock, with a frame reader on the host side.
class ChipHarness {
  public:
    explicit ChipHarness(SimOptions options, uint32_t host_baud = 115200)
        : clock(std::make_shared<ManualClock>()),
          chip(std::make_unique<VirtualChip>(std::move(options), clock)) {
        chip->set_host_baud(host_baud);
    }
    static SimOptions opts(const std::string& chip_name,
                           std::initializer_list<std::pair<const char*, const char*>> kv = {}) {
        SimOptions o;
        apply_option(o, "chip", chip_name);
        for (auto& [k, v] : kv) apply_option(o, k, v);
        validate_options(o);
        return o;
    }

    void send_raw(const Bytes& bytes) { chip->write_from_host(bytes); }
    void send(const Bytes& packet) { send_raw(frame(packet)); }

    // Reads until a whole frame arrived or the budget (simulated seconds) ran out.
    std::optional<Bytes> read_frame(double budget_s = 3.0) {
        double deadline = clock->now() + budget_s;
        while (true) {
            for (; pos_ < pending_.size(); ++pos_) {
                uint8_t c = pending_[pos_];
                if (!in_frame_) {
                    if (c == 0xC0) {
                        in_frame_ = true;
                        current_.clear();
                    } else {
                        noise.push_back(c);
                    }
                } else if (escape_) {
                    current_.push_back(c == 0xDC ? 0xC0 : c == 0xDD ? 0xDB : 0xFF);
                    escape_ = false;
                } else if (c == 0xDB) {
                    escape_ = true;
                } else if (c == 0xC0) {
                    if (current_.empty()) continue;
                    in_frame_ = false;
                    ++pos_;
                    return current_;
                } else {
                    current_.push_back(c);
                }
            }
            pending_.clear();
            pos_ = 0;
            double left = deadline - clock->now();
            if (left <= 0) return std::nullopt;
            uint8_t buf[4096];
            std::size_t n = chip->read_to_host(buf, sizeof buf, left);
            pending_.assign(buf, buf + n);
            if (n == 0 && clock->now() >= deadline) return std::nullopt;
        }
    }

    std::optional<Response> read_response(double budget_s = 3.0) {
        auto f = read_frame(budget_s);
        if (!f || f->size() < 8 || (*f)[0] != 1) return std::nullopt;
        Response r;
        r.op = (*f)[1];
        r.value = rd32(*f, 4);
        r.data.assign(f->begin() + 8, f->end());
        return r;
    }

    Response command(uint8_t op, const Bytes& data = {}, uint32_t chk = 0, double budget_s = 3.0) {
        send(request(op, data, chk));
        auto r = read_response(budget_s);
        if (!r) {
            ADD_FAILURE() << "no response to command 0x" << std::hex << int(op);
            return {};
        }
        return *r;
    }

    // The status byte pair after `data_len` response bytes.
    static std::pair<uint8_t, uint8_t> status(const Response& r, std::size_t data_len = 0) {
        if (r.data.size() < data_len + 2) return {0xFF, 0xFF};
        return {r.data[data_len], r.data[data_len + 1]};
    }

    // Sends SYNC and collects its answers.
    std::vector<Response> sync() {
        send(request(0x08, sync_data()));
        std::vector<Response> answers;
        while (auto r = read_response(0.5)) answers.push_back(*r);
        return answers;
    }

    // Everything readable within the budget, as text (boot messages).
    std::string read_text(double budget_s = 0.2) {
        std::string text(pending_.begin() + long(pos_), pending_.end());
        pending_.clear();
        pos_ = 0;
        double deadline = clock->now() + budget_s;
        uint8_t buf[4096];
        while (clock->now() < deadline) {
            std::size_t n = chip->read_to_host(buf, sizeof buf, deadline - clock->now());
            text.append(buf, buf + n);
        }
        return text;
    }

    void wait(double seconds) {
        clock->advance(seconds);
        chip->advance();
    }

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<VirtualChip> chip;
    Bytes noise;

  private:
    Bytes pending_;
    std::size_t pos_ = 0;
    Bytes current_;
    bool in_frame_ = false, escape_ = false;
};

}  // namespace zelkor::sim::test
