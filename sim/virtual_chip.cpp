/*
 * Simulates the chip in virtual time: queued bytes, boots, reboots and watchdogs each carry a time
 * in seconds on the shared clock, and advance_to replays whatever is due in time order. Host bytes
 * run from write_from_host through the fault stage into input_, then through the SLIP decoder to
 * the loader, whose answers are framed and stamped into output_ for read_to_host. Calls that
 * change the lines, the host's rate or the queues first catch up with the clock, so that they act
 * on the state of that moment. Both queues stay sorted by time, which the loops that look just at
 * the front or back rely on.
 */
#include "sim/virtual_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zelkor::sim {
namespace {

constexpr uint32_t BOOT_BAUD = 115200;
constexpr double BOOT_MESSAGE_S = 0.0005;
constexpr double REBOOT_S = 0.0005;
constexpr double USB_BYTE_S = 1e-6;
constexpr double BAUD_TOLERANCE = 0.03;
// A program that faults as it starts: the panic handler prints its report and restarts the chip
// this long after boot.
constexpr double APP_CRASH_REBOOT_S = 0.02;
// What the host's side of the line buffers for it; a host that sends without reading loses what
// does not fit, as an overflowing receive buffer would.
constexpr std::size_t MAX_QUEUED_TO_HOST = 4u << 20;

// Validation comes first because the lookup result is dereferenced as it is. This runs in the
// constructor's initializer list, so bad options throw before flash_ and memory_ are built.
const ChipModel& checked_chip(const SimOptions& options) {
    validate_options(options);
    return *find_chip_model(options.chip);
}

// The capacity byte is the smallest power of two that holds the size: 4 MiB is 2^22, so capacity
// is 22 (0x16) and the ID is 0x1640EF.
uint32_t default_jedec_id(uint64_t size) {
    unsigned capacity = 0;
    while ((1ull << capacity) < size) ++capacity;
    return capacity << 16 | 0x40 << 8 | 0xEF;
}

// What a byte sent at one rate looks like when received at another.
uint8_t garble(uint8_t b) {
    // Rotates left by 3, then flips bits, so a given byte is always spoilt the same way: 0x55
    // becomes 0xAA, then 0xF0. A SLIP delimiter 0xC0 turns into 0x5C and no longer ends a frame.
    return uint8_t(((b << 3) | (b >> 5)) ^ 0x5A);
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

}  // namespace

// Members are built in the header's order, not the list's. The parameter is moved into options_
// first, so the later initializers must read options_. Each fault injector is enabled unless
// faults are limited to the opposite direction.
VirtualChip::VirtualChip(SimOptions options, std::shared_ptr<Clock> clock)
    : options_(std::move(options)),
      chip_(checked_chip(options_)),
      clock_(std::move(clock)),
      flash_(options_.flash_size, options_.flash_id.value_or(default_jedec_id(options_.flash_size)),
             options_.flash_status_bytes, options_.flash_file),
      memory_(chip_, options_, flash_),
      loader_(chip_, options_, memory_, flash_),
      circuit_(options_.usb, options_.boot),
      to_host_faults_(options_, 1, options_.fault_dir != FaultDirection::ToChip),
      to_chip_faults_(options_, 2, options_.fault_dir != FaultDirection::ToHost) {
    double now = clock_->now();
    busy_until_ = line_in_free_ = line_out_free_ = now;
    // Without this branch the chip starts in the Loader state with autobaud_ on, ready for packets
    // and with no boot message. A running stub takes precedence over a start from flash.
    if (options_.start == StartState::Flash && !options_.stub_running) {
        state_ = State::FlashProgram;
        memory_.set_booted_from_flash(true);
        if (!options_.app_crash.empty()) schedule_app_crash(now);
    }
    if (options_.stub_running) {
        StubStart stub;
        stub.result = StubStart::Result::Stub;
        stub.generation = 2;
        loader_.start_stub(stub);
        // With measuring off, the line stays at 115200 until the loader asks for another rate; on
        // a UART, bytes sent at a rate too far from that arrive garbled.
        autobaud_ = false;
    }
}

VirtualChip::~VirtualChip() {
    flash_.sync();
}

double VirtualChip::byte_time(uint32_t baud) const {
    if (options_.usb != PortKind::Uart) return USB_BYTE_S;
    // A byte takes ten bit times: start bit, eight data bits, stop bit. At 115200 that is about
    // 86.8 microseconds. An unknown rate of 0 falls back to the chip's own, which also avoids
    // dividing by zero.
    return 10.0 / double(baud ? baud : device_baud_);
}

bool VirtualChip::rates_match(uint32_t a, uint32_t b) const {
    if (options_.usb != PortKind::Uart || a == 0 || b == 0) return true;
    // The tolerance is relative to the faster rate: for 115200 it is 3456, so 112000 still matches
    // and 111000 does not.
    return std::fabs(double(a) - double(b)) <= BAUD_TOLERANCE * std::max(a, b);
}

void VirtualChip::advance() {
    advance_to(clock_->now());
}

// Runs everything due up to and including t. The earliest event is picked anew each round because
// handling one can schedule or cancel others. Handlers get the event's own time instead of t, so a
// late call gives the same timestamps as a prompt one.
void VirtualChip::advance_to(double t) {
    constexpr double NEVER = std::numeric_limits<double>::infinity();
    while (true) {
        double booting = boot_at_.value_or(NEVER), reboot = reboot_at_.value_or(NEVER);
        double watchdog = watchdog_at_.value_or(NEVER);
        // A byte is taken once it has arrived and the loader is free: arriving at 1.0 with the
        // loader busy until 1.2, it is handled at 1.2.
        double in = input_.empty() ? NEVER : std::max(input_.front().arrival, busy_until_);
        double next = std::min({booting, reboot, watchdog, in});
        if (next > t) return;
        if (next == booting) {
            boot_at_.reset();
            boot(next, boot_forced_download_);
        } else if (next == reboot) {
            reboot_at_.reset();
            bool to_loader = reboot_to_loader_;
            enter_reset(next, ResetCause::Software);
            // Has to follow enter_reset, which clears boot_at_; set earlier, it would be lost and
            // the chip would stay held.
            boot_at_ = next + REBOOT_S;
            boot_forced_download_ = to_loader;
        } else if (next == watchdog) {
            watchdog_at_.reset();
            enter_reset(next, ResetCause::Watchdog);
            boot_at_ = next + REBOOT_S;
            boot_forced_download_ = false;
        } else {
            InByte b = input_.front();
            input_.pop_front();
            take_byte(b, next);
        }
    }
}

void VirtualChip::take_byte(const InByte& in, double t) {
    if (state_ != State::Loader) return;  // nobody listens: held in reset, or a program runs
    uint8_t b = in.value;
    if (in.baud != 0 && options_.usb == PortKind::Uart) {
        if (autobaud_) {
            // The ROM measures the host's rate on the first byte it receives after boot.
            device_baud_ = in.baud;
            memory_.set_uart_baud(device_baud_);
            autobaud_ = false;
        } else if (!rates_match(in.baud, device_baud_)) {
            b = garble(b);
        }
    }
    // The decoder keeps partial frames between calls, so a packet is handled at the time its last
    // byte is taken.
    if (auto packet = decoder_.feed(b)) handle_packet(*packet, t);
}

void VirtualChip::handle_packet(const Bytes& packet, double t) {
    Outcome out = loader_.handle(packet, device_baud_);
    // A complete packet settles the rate even if its bytes carried rate 0 and measured nothing; a
    // later byte can't change it by itself.
    autobaud_ = false;
    for (const auto& frame : out.frames)
        queue_frame(frame.packet, t + frame.at_s + options_.latency_s);
    busy_until_ = std::max(busy_until_, t + out.busy_s);
    if (out.new_baud) {
        // Comes after the answers are queued: queue_raw stamps the current rate on each byte, so
        // the reply to a rate change still leaves at the old rate.
        device_baud_ = *out.new_baud;
        memory_.set_uart_baud(device_baud_);
    }
    // Counted from the time of this packet. A new request replaces a pending deadline; no request
    // leaves it running.
    if (auto w = memory_.take_watchdog_request()) watchdog_at_ = t + *w;
    // When the last queued byte has left the chip. A reboot is counted from here because
    // enter_reset discards output not yet sent, which would cut off the answer.
    double tail = std::max(t, line_out_free_);
    switch (out.next) {
        case Outcome::Next::Stay:
        case Outcome::Next::StartStub:
            break;
        case Outcome::Next::RunFlash:
            // The change takes effect at once, without a reset or boot message. From here
            // take_byte ignores host bytes until a reset leads back to the loader.
            state_ = State::FlashProgram;
            break;
        case Outcome::Next::RunRam:
            state_ = State::RamProgram;
            break;
        case Outcome::Next::Reboot:
        case Outcome::Next::RebootToLoader:
            reboot_at_ = tail + REBOOT_S;
            reboot_to_loader_ = out.next == Outcome::Next::RebootToLoader;
            break;
        case Outcome::Next::Crash:
            state_ = State::Halted;
            queue_text("\r\nGuru Meditation Error: Core 0 panic'ed (" + out.crash_cause +
                           "). Exception was unhandled.\r\n",
                       tail);
            break;
    }
}

void VirtualChip::queue_frame(ByteView packet, double t) {
    // Declared outside the branch because packet becomes a view of its bytes and is still read by
    // slip_encode below.
    Bytes wrong;
    if (packet.size() >= 2 && to_host_faults_.wrong_op()) {
        // An answer that names another command than the one it answers.
        wrong.assign(packet.begin(), packet.end());
        wrong[1] = uint8_t(wrong[1] + 1);
        packet = ByteView(wrong.data(), wrong.size());
    }
    Bytes encoded = slip_encode(packet);
    // Faults act on the encoded bytes, as they would on the wire. A dropped frame takes up no line
    // time.
    FaultInjector::Fate fate = to_host_faults_.frame(encoded);
    if (fate.drop) return;
    queue_raw(std::move(encoded), t + fate.delay_s, true);
}

void VirtualChip::queue_text(const std::string& text, double t) {
    queue_raw(to_bytes(text), t, false);
}

void VirtualChip::queue_raw(Bytes bytes, double t, bool frame) {
    // Rate 0 marks bytes that match any host rate, so USB output is never garbled.
    uint32_t baud = options_.usb == PortKind::Uart ? device_baud_ : 0;
    for (uint8_t b : bytes) {
        if (!to_host_faults_.byte(b, frame)) continue;
        if (output_.size() >= MAX_QUEUED_TO_HOST) return;
        double ready = std::max(t, line_out_free_);
        // Bytes follow one another at line speed: three queued at t on an idle 115200 line are
        // ready about 87, 174 and 260 microseconds later. Without line_rate they are all ready
        // together.
        if (options_.line_rate) ready += byte_time(device_baud_);
        line_out_free_ = ready;
        output_.push_back({ready, baud, b});
    }
}

void VirtualChip::enter_reset(double t, ResetCause cause) {
    // What already left the chip stays with the host; the rest is lost.
    while (!output_.empty() && output_.back().ready > t) output_.pop_back();
    // The discarded bytes no longer occupy the line; otherwise the next boot message would wait
    // behind output that is gone.
    line_out_free_ = output_.empty() ? t : std::max(t, output_.back().ready);
    input_.clear();
    held_frame_.clear();
    decoder_.reset();
    busy_until_ = t;
    loader_.reset();
    memory_.reset(cause == ResetCause::ChipEnable || cause == ResetCause::PowerOn);
    flash_.power_cycle();
    state_ = State::Held;
    // Pending events belong to the run that just ended. A caller that wants the chip to start
    // again sets boot_at_ afterwards; with EnterReset it stays held until the lines release it.
    boot_at_.reset();
    watchdog_at_.reset();
    reboot_at_.reset();
    last_reset_ = cause;
}

void VirtualChip::boot(double t, bool force_download) {
    // Any one of three sources selects download: the caller, a request held in memory_, or the
    // strapping, which is told whether the last reset came from chip enable.
    bool download = force_download || memory_.force_download_boot() ||
                    circuit_.download_strapped(last_reset_ == ResetCause::ChipEnable);
    memory_.set_booted_from_flash(!download);
    // Set before the message below is queued, so on a UART it goes out at 115200 even if a higher
    // rate was in use; a host still reading at 921600 sees it garbled.
    device_baud_ = BOOT_BAUD;
    memory_.set_uart_baud(BOOT_BAUD);
    autobaud_ = true;
    loader_.reset();
    decoder_.reset();

    const char* cause = "0x1 (power on)";
    if (last_reset_ == ResetCause::ChipEnable) cause = "0x1 (chip enable)";
    if (last_reset_ == ResetCause::Software) cause = "0x3 (software)";
    if (last_reset_ == ResetCause::Watchdog) cause = "0x10 (watchdog)";
    std::string text =
        "\r\nQuilvane ROM, virtual " + std::string(chip_.name) + "\r\nreset " + cause;
    if (download) {
        const char* via = options_.usb == PortKind::Uart ? "UART" : "USB";
        text += std::string(", boot:0x3 (download over ") + via + ")\r\nwaiting for download\r\n";
        state_ = State::Loader;
    } else {
        // Just the first byte of the bootloader is looked at, and it affects the wording alone:
        // the state becomes FlashProgram either way.
        uint8_t magic = 0;
        flash_.read(chip_.bootloader_offset, &magic, 1);
        text += ", boot:0x13 (SPI flash)\r\n";
        text += magic == 0xE9 ? "starting the program in flash at " + hex32(chip_.bootloader_offset)
                              : "no program in flash at " + hex32(chip_.bootloader_offset);
        text += "\r\n";
        state_ = State::FlashProgram;
        if (!options_.app_crash.empty()) {
            text += "Guru Meditation Error: Core 0 panic'ed (" + options_.app_crash +
                    "). Exception was unhandled.\r\nRebooting...\r\n";
            schedule_app_crash(t);
        }
    }
    queue_text(text, t + BOOT_MESSAGE_S);
}

// With app_crash set this forms a loop: restart 20 ms after boot, boot again 0.5 ms later, and so
// on until a boot enters download mode or the chip is held in reset.
void VirtualChip::schedule_app_crash(double t) {
    reboot_at_ = t + APP_CRASH_REBOOT_S;
    reboot_to_loader_ = false;
}

void VirtualChip::set_lines(bool dtr, bool rts) {
    double now = clock_->now();
    // Everything due before the change must run with the old line levels.
    advance_to(now);
    switch (circuit_.set_lines(dtr, rts)) {
        case ResetCircuit::Change::EnterReset:
            enter_reset(now, ResetCause::ChipEnable);
            break;
        case ResetCircuit::Change::Release:
            boot_at_ = now + circuit_.release_delay_s();
            boot_forced_download_ = false;
            break;
        case ResetCircuit::Change::None:
            break;
    }
}

void VirtualChip::set_host_baud(uint32_t baud) {
    advance();
    // Host bytes already written keep the rate they were stamped with, but output is compared with
    // the host's rate when read, so unread device bytes are affected too.
    host_baud_ = baud;
}

void VirtualChip::pass_to_chip(const InByte& in) {
    InByte b = in;
    // A frame delayed by a fault holds back what follows: if its last byte arrives at 1.5, a byte
    // due at 1.1 also gets 1.5. This keeps input_ sorted.
    if (!input_.empty()) b.arrival = std::max(b.arrival, input_.back().arrival);
    input_.push_back(b);
}

void VirtualChip::write_from_host(ByteView data) {
    double now = clock_->now();
    advance_to(now);
    for (uint8_t value : data) {
        // Checked before a byte is counted: with a limit of 100, the first 100 bytes pass, and the
        // next one triggers the disconnect and is lost with the rest of this call. It happens
        // once; later calls go through.
        if (options_.disconnect_after && !disconnected_once_ &&
            bytes_from_host_ >= *options_.disconnect_after) {
            disconnected_once_ = disconnect_pending_ = true;
            break;
        }
        ++bytes_from_host_;
        double arrival = std::max(now, line_in_free_);
        if (options_.line_rate) arrival += byte_time(host_baud_);
        line_in_free_ = arrival;
        InByte in{arrival, host_baud_, value};
        if (!to_chip_faults_.active()) {
            pass_to_chip(in);
            continue;
        }
        if (!to_chip_faults_.byte(in.value, false)) continue;
        // Outside a frame, bytes pass straight on. A delimiter starts collecting, so that frame
        // faults can act on the whole frame before the chip sees any of it.
        if (held_frame_.empty()) {
            if (in.value == SLIP_END)
                held_frame_.push_back(in);
            else
                pass_to_chip(in);
            continue;
        }
        held_frame_.push_back(in);
        if (in.value != SLIP_END) continue;
        if (held_frame_.size() == 2) {
            // Two delimiters in a row: the first closed nothing.
            pass_to_chip(held_frame_[0]);
            // The second delimiter stays as the possible start of the next frame.
            held_frame_.erase(held_frame_.begin());
            continue;
        }
        Bytes frame;
        for (const InByte& b : held_frame_) frame.push_back(b.value);
        // The bytes are read back from frame by index below, so changes made by the injector reach
        // the chip; it must keep the length. Arrival times and rates still come from the held
        // bytes.
        FaultInjector::Fate fate = to_chip_faults_.frame(frame);
        if (!fate.drop) {
            for (std::size_t i = 0; i < held_frame_.size(); ++i) {
                InByte b = held_frame_[i];
                b.value = frame[i];
                b.arrival += fate.delay_s;
                pass_to_chip(b);
            }
        }
        held_frame_.clear();
    }
    // Without a line rate the new bytes arrive at now, so this second pass handles them, and their
    // answers are queued, before the call returns.
    advance_to(now);
}

std::size_t VirtualChip::read_to_host(uint8_t* buffer, std::size_t max, double budget_s) {
    double deadline = clock_->now() + std::max(0.0, budget_s);
    auto take = [&]() {
        double now = clock_->now();
        std::size_t n = 0;
        while (n < max && !output_.empty() && output_.front().ready <= now) {
            OutByte b = output_.front();
            output_.pop_front();
            // The mismatch is judged with the host's rate at the moment of reading.
            buffer[n++] = rates_match(host_baud_, b.baud) ? b.value : garble(b.value);
        }
        return n;
    };
    while (true) {
        advance();
        if (std::size_t n = take()) return n;
        // The next event need not be a readable byte: it may be a boot or an input byte that leads
        // to output, so the loop advances and tries again after each wait.
        std::optional<double> next = next_event_time();
        if (!next || *next > deadline) {
            clock_->wait_until(deadline);
            advance();
            return take();
        }
        clock_->wait_until(*next);
    }
}

std::size_t VirtualChip::bytes_waiting() {
    advance();
    double now = clock_->now();
    std::size_t n = 0;
    for (const OutByte& b : output_) {
        if (b.ready > now) break;
        ++n;
    }
    return n;
}

std::optional<double> VirtualChip::next_event_time() {
    std::optional<double> next;
    // Keeps the earliest time; events that are not scheduled are skipped.
    auto consider = [&](std::optional<double> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    consider(boot_at_);
    consider(reboot_at_);
    consider(watchdog_at_);
    // Must agree with the formula in advance_to, or a waiting reader would wake before the byte
    // can be taken, or too late.
    if (!input_.empty()) consider(std::max(input_.front().arrival, busy_until_));
    // May lie in the past while the host has unread bytes.
    if (!output_.empty()) consider(output_.front().ready);
    return next;
}

// Drops just what the host could read now; bytes still on their way arrive later.
void VirtualChip::purge_to_host() {
    advance();
    double now = clock_->now();
    while (!output_.empty() && output_.front().ready <= now) output_.pop_front();
}

// Drops bytes still travelling, from the latest back. Those that have arrived and wait for a busy
// loader stay queued, while a partly collected frame is forgotten.
void VirtualChip::purge_from_host() {
    advance();
    double now = clock_->now();
    while (!input_.empty() && input_.back().arrival > now) input_.pop_back();
    held_frame_.clear();
}

bool VirtualChip::take_disconnect() {
    bool pending = disconnect_pending_;
    disconnect_pending_ = false;
    return pending;
}

}  // namespace zelkor::sim
