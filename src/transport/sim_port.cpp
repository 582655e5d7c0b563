/*
 * Runs a virtual chip behind the SerialPort interface, inside the process. Opening a port looks
 * its URL up in a process-wide map and creates the chip on first use; the port and the map then
 * share ownership, so closing the port leaves the chip's state in place. Reads, writes and purges
 * reach the chip through one check that the port is open and still connected. Read deadlines run
 * on the chip's own clock, not on the system's.
 */
#include "transport/sim_port.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "sim/clock.h"
#include "sim/options.h"
#include "sim/virtual_chip.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

// The chips of this process by URL.
std::map<std::string, std::shared_ptr<sim::VirtualChip>>& chips() {
    static std::map<std::string, std::shared_ptr<sim::VirtualChip>> all;
    return all;
}

class SimPort : public SerialPort {
  public:
    explicit SimPort(std::string url) : url_(std::move(url)) {}

    std::string name() const override { return url_; }
    bool is_open() const override { return chip_ != nullptr; }

    // The virtual chip's port knows its USB IDs (a USB-UART bridge unless told otherwise).
    std::optional<std::pair<std::optional<uint16_t>, std::optional<uint16_t>>> own_usb_ids()
        const override {
        // A URL that cannot be parsed still yields a filled outer optional, holding two empty IDs,
        // instead of an exception.
        try {
            const auto [vid, pid] = sim::usb_ids(sim::parse_sim_url(url_));
            return std::make_pair(std::optional<uint16_t>(vid), std::optional<uint16_t>(pid));
        } catch (const std::exception&) {
            return std::make_pair(std::optional<uint16_t>(), std::optional<uint16_t>());
        }
    }

    void open() override {
        // Opening an open port does nothing, so a port whose chip has disconnected must be closed
        // first for open() to reach the reset of disconnected_.
        if (chip_) return;
        auto& all = chips();
        auto it = all.find(url_);
        if (it == all.end()) {
            try {
                sim::SimOptions options = sim::parse_sim_url(url_);
                // Without timing emulation the chip never makes anyone wait: waits are skipped.
                auto clock =
                    options.emulates_timing() ? sim::make_real_clock() : sim::make_skipping_clock();
                // The key is the whole URL text, so the same options in another order give a
                // separate chip. The entry is added only after the chip is built, so a failed open
                // leaves nothing behind.
                it = all.emplace(url_, std::make_shared<sim::VirtualChip>(options, clock)).first;
            } catch (const sim::OptionError& e) {
                throw SerialError(e.what(), EINVAL);
            } catch (const std::system_error& e) {
                throw SerialError(e.what(), e.code().value());
            }
        }
        chip_ = it->second;
        disconnected_ = false;
        // Rate and line states set while the port was closed were only remembered; they reach the
        // chip here. A reopened chip also gets this port's values in place of those left by the
        // last one.
        chip_->set_host_baud(baud_);
        chip_->set_lines(dtr_, rts_);
    }

    void close() override { chip_.reset(); }

    void set_baudrate(uint32_t baud) override {
        baud_ = baud;
        if (chip_) chip_->set_host_baud(baud);
    }
    uint32_t baudrate() const override { return baud_; }

    void set_timeout(std::optional<double> timeout_s) override { timeout_ = timeout_s; }
    std::optional<double> timeout() const override { return timeout_; }
    bool supports_write_timeout() const override { return false; }
    void set_write_timeout(std::optional<double>) override {}

    std::size_t read(uint8_t* buffer, std::size_t size) override {
        sim::VirtualChip& chip = checked();
        std::size_t got = 0;
        // One deadline covers the whole call, however many pieces the data comes in. Without a
        // timeout this value is not used.
        double deadline = chip.clock().now() + timeout_.value_or(0);
        while (got < size) {
            double budget;
            if (timeout_) {
                budget = std::max(0.0, deadline - chip.clock().now());
            } else {
                // Without a timeout, wait as long as the chip still has something coming.
                auto next = chip.next_event_time();
                if (!next) break;
                // The extra millisecond carries the wait just past the event. With the clock at
                // 1.990 and the next event at 2.000 the budget is 0.011 s.
                budget = std::max(0.0, *next - chip.clock().now()) + 1e-3;
            }
            std::size_t n = chip.read_to_host(buffer + got, size - got, budget);
            got += n;
            // A disconnect does not throw here: bytes already read are still returned, and the
            // next call that goes through checked() fails.
            check_disconnect(chip);
            // With a timeout, an empty read ends the call. Without one, an event may pass without
            // giving bytes, so the loop goes on while another is scheduled.
            if (n == 0 && (timeout_ || !chip.next_event_time())) break;
        }
        return got;
    }

    void write(std::span<const uint8_t> data) override {
        sim::VirtualChip& chip = checked();
        chip.write_from_host(data);
        check_disconnect(chip);
    }

    std::size_t in_waiting() override { return checked().bytes_waiting(); }
    void reset_input_buffer() override { checked().purge_to_host(); }
    void reset_output_buffer() override { checked().purge_from_host(); }

    void set_dtr(bool state) override { set_dtr_rts(state, rts_); }
    void set_rts(bool state) override { set_dtr_rts(dtr_, state); }
    void set_dtr_rts(bool dtr, bool rts) override {
        // Both states are stored before the chip is touched, so they are kept when the port is
        // closed and open() can apply them.
        dtr_ = dtr;
        rts_ = rts;
        if (chip_) checked().set_lines(dtr, rts);
    }
    bool dtr() const override { return dtr_; }
    bool rts() const override { return rts_; }

  private:
    sim::VirtualChip& checked() {
        // A closed port gives EBADF and a dropped one EIO, so callers can tell the two apart. The
        // drop is tested second because chip_ stays set, and is_open() true, after a disconnect.
        if (!chip_) throw SerialError("Port " + url_ + " is not open", EBADF);
        if (disconnected_)
            throw SerialError("Device disconnected: the virtual chip dropped the connection", EIO);
        return *chip_;
    }
    void check_disconnect(sim::VirtualChip& chip) {
        // The flag is only ever raised here; a later call that finds no new disconnect must not
        // clear it.
        if (chip.take_disconnect()) disconnected_ = true;
    }

    std::string url_;
    std::shared_ptr<sim::VirtualChip> chip_;
    uint32_t baud_ = 115200;
    std::optional<double> timeout_;
    bool dtr_ = false, rts_ = false;
    bool disconnected_ = false;
};

}  // namespace

void register_sim_port_scheme() {
    register_port_scheme("sim", [](const std::string& url) -> std::unique_ptr<SerialPort> {
        return std::make_unique<SimPort>(url);
    });
}

void forget_sim_chips() {
    // A port that is still open keeps its chip alive through its own shared pointer. The next open
    // of that URL builds a fresh chip.
    chips().clear();
}

}  // namespace zelkor
