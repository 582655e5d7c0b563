// A SerialPort test double: scripted reads, recorded writes, and an ordered log of every line
// change, open, close, buffer reset and (when a test routes them here) sleep.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "zelkor/errors.h"
#include "zelkor/serial_port.h"

namespace zelkor {

class RecordingPort : public SerialPort {
public:
    using Bytes = std::vector<uint8_t>;

    explicit RecordingPort(std::string name = "/dev/ttyFAKE0", bool is_open = true)
        : name_(std::move(name)), open_(is_open) {}

    // --- scripting what the chip sends ---
    // Bytes that become readable (after whatever was queued before).
    void queue_read(const Bytes& data) { script_.emplace_back(data); }
    void queue_read(std::string_view text) { script_.emplace_back(Bytes(text.begin(), text.end())); }
    // A read that reaches this point returns what it has gathered so far (possibly nothing).
    void queue_timeout() { script_.emplace_back(std::nullopt); }
    // Called after every write with the bytes written; may queue a response or throw.
    std::function<void(RecordingPort&, std::span<const uint8_t>)> on_write;
    // Called after every recorded event, with the event text.
    std::function<void(RecordingPort&, const std::string&)> on_event;

    // --- failures ---
    // Modem-line calls (set_dtr, set_rts, set_dtr_rts) fail with std::system_error(error):
    // the first `skip` calls succeed, then `count` calls fail (-1: all of them).
    void fail_modem_lines(int error, int count = -1, int skip = 0) {
        line_error_ = error;
        line_failures_left_ = count;
        line_skip_ = skip;
    }
    // The next `count` opens fail with SerialError carrying error.
    void fail_open(int error, int count = 1) {
        open_error_ = error;
        open_failures_left_ = count;
    }
    void set_fileno(int fd) { fileno_ = fd; }
    void set_is_socket(bool on) { socket_ = on; }
    void set_is_rfc2217(bool on) { rfc2217_ = on; }

    // --- what happened ---
    // "open", "close", "DTR 1", "RTS 0", "DTR+RTS 1 0", "sleep 0.1", "write 12", "baud 115200",
    // "reset_input", "reset_output", "flush", "HUPCL 0"; failed line calls end in " failed".
    const std::vector<std::string>& events() const { return events_; }
    // Only the line changes and sleeps.
    std::vector<std::string> line_events() const {
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.starts_with("DTR") || e.starts_with("RTS") || e.starts_with("sleep"))
                out.push_back(e);
        return out;
    }
    void clear_events() { events_.clear(); }
    const std::vector<Bytes>& writes() const { return writes_; }
    Bytes written() const {
        Bytes all;
        for (const auto& w : writes_) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    // For a sleep hook that logs into this port.
    void record_sleep(double seconds) { record(fmt::format("sleep {}", seconds)); }
    void record(std::string event) {
        events_.push_back(std::move(event));
        if (on_event) on_event(*this, events_.back());
    }

    // --- SerialPort ---
    std::string name() const override { return name_; }
    bool is_open() const override { return open_; }
    void open() override {
        if (open_failures_left_ != 0) {
            if (open_failures_left_ > 0) --open_failures_left_;
            record("open failed");
            throw SerialError(fmt::format("could not open port {}: {}", name_,
                                          std::strerror(open_error_)),
                              open_error_);
        }
        open_ = true;
        record("open");
    }
    void close() override {
        open_ = false;
        record("close");
    }

    void set_baudrate(uint32_t baud) override {
        baud_ = baud;
        record(fmt::format("baud {}", baud));
    }
    uint32_t baudrate() const override { return baud_; }
    void set_timeout(std::optional<double> timeout_s) override { timeout_ = timeout_s; }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double> timeout_s) override { write_timeout_ = timeout_s; }
    std::optional<double> write_timeout() const { return write_timeout_; }

    using SerialPort::read;
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        require_open();
        std::size_t n = 0;
        while (n < size && !script_.empty()) {
            auto& front = script_.front();
            if (!front) {
                script_.pop_front();
                break;
            }
            const std::size_t take = std::min(size - n, front->size());
            std::memcpy(buffer + n, front->data(), take);
            front->erase(front->begin(), front->begin() + static_cast<std::ptrdiff_t>(take));
            n += take;
            if (front->empty()) script_.pop_front();
        }
        return n;
    }
    void write(std::span<const uint8_t> data) override {
        require_open();
        writes_.emplace_back(data.begin(), data.end());
        record(fmt::format("write {}", data.size()));
        if (on_write) on_write(*this, data);
    }
    std::size_t in_waiting() override {
        std::size_t n = 0;
        for (const auto& chunk : script_) {
            if (!chunk) break;
            n += chunk->size();
        }
        return n;
    }
    // Drops what is readable now, up to the next scripted timeout.
    void reset_input_buffer() override {
        while (!script_.empty() && script_.front()) script_.pop_front();
        record("reset_input");
    }
    void reset_output_buffer() override { record("reset_output"); }
    void flush() override { record("flush"); }

    void set_dtr(bool state) override {
        line_call(fmt::format("DTR {:d}", state));
        dtr_ = state;
    }
    void set_rts(bool state) override {
        line_call(fmt::format("RTS {:d}", state));
        rts_ = state;
    }
    void set_dtr_rts(bool dtr, bool rts) override {
        line_call(fmt::format("DTR+RTS {:d} {:d}", dtr, rts));
        dtr_ = dtr;
        rts_ = rts;
    }
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }
    void set_hupcl(bool state) override { record(fmt::format("HUPCL {:d}", state)); }
    int fileno() const override { return fileno_; }
    bool is_socket() const override { return socket_; }
    bool is_rfc2217() const override { return rfc2217_; }

private:
    void require_open() const {
        if (!open_) throw SerialError("Attempting to use a port that is not open");
    }
    void line_call(std::string event) {
        if (line_failures_left_ != 0 && line_skip_ > 0) {
            --line_skip_;
        } else if (line_failures_left_ != 0) {
            if (line_failures_left_ > 0) --line_failures_left_;
            record(event + " failed");
            throw std::system_error(line_error_, std::generic_category(), event);
        }
        record(std::move(event));
    }

    std::string name_;
    bool open_;
    uint32_t baud_ = 115200;
    std::optional<double> timeout_;
    std::optional<double> write_timeout_;
    std::deque<std::optional<Bytes>> script_;
    std::vector<Bytes> writes_;
    std::vector<std::string> events_;
    bool dtr_ = false;
    bool rts_ = false;
    int line_error_ = 0;
    int line_failures_left_ = 0;
    int line_skip_ = 0;
    int open_error_ = 0;
    int open_failures_left_ = 0;
    int fileno_ = -1;
    bool socket_ = false;
    bool rfc2217_ = false;
};

}  // namespace zelkor
