// A SerialPort that delivers scripted chunks and records what the host wrote.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zelkor/serial_port.h"

namespace zelkor::testing {

// A port that never waits: each read hands over at most one scripted chunk, so a test decides
// exactly where the incoming data is split. It always counts as open, and timeouts are only
// recorded, not acted on.
class ScriptPort : public SerialPort {
public:
    // Each chunk arrives as one read; an empty chunk stands for a read timeout.
    std::deque<std::vector<uint8_t>> chunks;
    // One entry per write call, so tests can tell separate writes from one long one.
    std::vector<std::vector<uint8_t>> writes;
    std::vector<std::optional<double>> timeouts_set;
    std::optional<double> timeout_ = std::nullopt;
    int input_resets = 0;
    uint32_t baud_ = 115200;

    void add(std::vector<uint8_t> chunk) { chunks.push_back(std::move(chunk)); }
    void add_timeout() { chunks.emplace_back(); }

    std::string name() const override { return "script"; }
    bool is_open() const override { return true; }
    void open() override {}
    void close() override {}
    void set_baudrate(uint32_t baud) override { baud_ = baud; }
    uint32_t baudrate() const override { return baud_; }
    void set_timeout(std::optional<double> t) override {
        timeout_ = t;
        timeouts_set.push_back(t);
    }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double>) override {}
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        // A script that has run out acts like a timeout, so a reader that asks for too much gets
        // an answer instead of hanging.
        if (chunks.empty()) return 0;
        auto& front = chunks.front();
        if (front.empty()) {
            chunks.pop_front();
            return 0;
        }
        // A chunk longer than the request comes in pieces: five bytes read three at a time give 3
        // and then 2.
        const std::size_t n = std::min(size, front.size());
        std::copy(front.begin(), front.begin() + n, buffer);
        front.erase(front.begin(), front.begin() + n);
        // A used-up chunk must go at once, because left in place it would look like a scripted
        // timeout to the next read.
        if (front.empty()) chunks.pop_front();
        return n;
    }
    using SerialPort::read;
    void write(std::span<const uint8_t> data) override { writes.emplace_back(data.begin(), data.end()); }
    std::size_t in_waiting() override { return chunks.empty() ? 0 : chunks.front().size(); }
    // Only counts the call. Scripted chunks stay, so replies queued in advance survive a reset.
    void reset_input_buffer() override {
        ++input_resets;
    }
    void reset_output_buffer() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
};

}  // namespace zelkor::testing

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
