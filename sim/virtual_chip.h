// One virtual chip: a model's address space, flash and loader behind a serial line with its reset
// wiring. It is single-threaded and driven from outside: host bytes go in (write_from_host),
// device bytes come out (read_to_host), the modem lines and the baud rate are set, and time comes
// from a Clock, so the in-process port needs no threads and the servers only poll.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "sim/address_space.h"
#include "sim/bytes.h"
#include "sim/chip_data.h"
#include "sim/clock.h"
#include "sim/faults.h"
#include "sim/loader.h"
#include "sim/options.h"
#include "sim/reset_circuit.h"
#include "sim/slip.h"
#include "sim/spi_flash.h"

namespace zelkor::sim {

class VirtualChip {
  public:
    enum class State { Held, Loader, FlashProgram, RamProgram, Halted };

    // Fails with OptionError for options that do not fit, std::system_error for a flash file.
    VirtualChip(SimOptions options, std::shared_ptr<Clock> clock);
    ~VirtualChip();

    void write_from_host(ByteView data);
    // Up to max bytes; waits (on the clock) up to budget_s for the first one.
    std::size_t read_to_host(uint8_t* buffer, std::size_t max, double budget_s);
    // Bytes the host could read now.
    std::size_t bytes_waiting();
    // When something happens next on its own (a byte becomes readable, the chip boots, ...).
    std::optional<double> next_event_time();
    // Brings the chip up to the clock's time.
    void advance();

    void set_dtr(bool dtr) { set_lines(dtr, circuit_.rts()); }
    void set_rts(bool rts) { set_lines(circuit_.dtr(), rts); }
    void set_lines(bool dtr, bool rts);
    // The rate the host's side of the line runs at; 0 when unknown (a raw TCP socket), in
    // which case the two sides are taken to match.
    void set_host_baud(uint32_t baud);
    // Drops device bytes not yet read / host bytes not yet taken in.
    void purge_to_host();
    void purge_from_host();
    // True once when the configured disconnect point has been reached.
    bool take_disconnect();

    const SimOptions& options() const { return options_; }
    const ChipModel& chip() const { return chip_; }
    Clock& clock() { return *clock_; }
    State state() {
        advance();
        return state_;
    }
    bool stub_running() {
        advance();
        return state_ == State::Loader && loader_.is_stub();
    }
    uint32_t uart_baud() const { return device_baud_; }
    SpiNorFlash& flash() { return flash_; }
    AddressSpace& memory() { return memory_; }

  private:
    struct InByte {
        double arrival;
        uint32_t baud;
        uint8_t value;
    };
    struct OutByte {
        double ready;
        uint32_t baud;
        uint8_t value;
    };
    enum class ResetCause { PowerOn, ChipEnable, Watchdog, Software };

    void advance_to(double t);
    void take_byte(const InByte& in, double t);
    void handle_packet(const Bytes& packet, double t);
    void queue_frame(ByteView packet, double t);
    void queue_text(const std::string& text, double t);
    void queue_raw(Bytes bytes, double t, bool frame);
    void enter_reset(double t, ResetCause cause);
    void boot(double t, bool force_download);
    // The faulting program in flash restarts the chip a moment after t.
    void schedule_app_crash(double t);
    void pass_to_chip(const InByte& in);
    double byte_time(uint32_t baud) const;
    bool rates_match(uint32_t a, uint32_t b) const;

    SimOptions options_;
    const ChipModel& chip_;
    std::shared_ptr<Clock> clock_;
    SpiNorFlash flash_;
    AddressSpace memory_;
    Loader loader_;
    ResetCircuit circuit_;
    FaultInjector to_host_faults_, to_chip_faults_;
    SlipDecoder decoder_;

    State state_ = State::Loader;
    ResetCause last_reset_ = ResetCause::PowerOn;
    std::optional<double> boot_at_;
    bool boot_forced_download_ = false;
    std::optional<double> watchdog_at_;
    std::optional<double> reboot_at_;
    bool reboot_to_loader_ = false;

    uint32_t device_baud_ = 115200;
    bool autobaud_ = true;
    uint32_t host_baud_ = 0;
    double busy_until_ = 0;

    std::deque<InByte> input_;
    double line_in_free_ = 0;
    std::deque<OutByte> output_;
    double line_out_free_ = 0;
    std::vector<InByte> held_frame_;  // a host frame being collected for frame faults

    uint64_t bytes_from_host_ = 0;
    bool disconnected_once_ = false;
    bool disconnect_pending_ = false;
};

}  // namespace zelkor::sim
