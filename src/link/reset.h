// Reset strategies: timed sequences of DTR and RTS changes that restart the chip, into its ROM
// bootloader before connecting or into its program afterwards. RTS drives the chip's reset line,
// DTR its boot-mode input.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/logger.h"
#include "zelkor/serial_port.h"

namespace zelkor {

// The short reset delay; the long one is this plus 0.5 s.
inline constexpr double DEFAULT_RESET_DELAY = 0.05;
// The pause before a strategy reopens a port that failed (a USB port may vanish while the chip
// resets and come back a moment later).
inline constexpr double RESET_RETRY_DELAY = 0.5;
inline constexpr int RESET_TRIES = 3;

// The sleep every strategy waits with. Production sleeps for real; tests install a recorder.
using ResetSleepFunction = std::function<void(double seconds)>;
// Installs a sleep function (an empty one restores the real sleep); returns the previous one.
ResetSleepFunction set_reset_sleep(ResetSleepFunction sleep);

// The printer of the warning about ports that cannot drive DTR/RTS. Every strategy of the
// process shares it, so the warning appears at most once per run.
PrintOnce& reset_print_once();
// A fresh printer that passes its one warning to log.warning.
PrintOnce make_reset_print_once();
// Replaces the shared printer (a library caller starting a new run, tests); returns the
// previous one.
PrintOnce set_reset_print_once(PrintOnce printer);

// The warning printed when a port cannot drive its modem-control lines.
std::string lines_not_supported_warning(const std::string& port_name);

// The base of all strategies. Calling a strategy runs `reset` with up to three tries.
class ResetStrategy {
public:
    explicit ResetStrategy(SerialPort& port, double reset_delay = DEFAULT_RESET_DELAY,
                           bool flow_control = false)
        : port_(port), reset_delay_(reset_delay), flow_control_(flow_control) {}
    virtual ~ResetStrategy() = default;
    ResetStrategy(const ResetStrategy&) = delete;
    ResetStrategy& operator=(const ResetStrategy&) = delete;

    // Opens the port if it is closed and runs the sequence. A port that cannot drive the lines
    // (ENOTTY, EINVAL) gets the one-time warning and no error; other OS errors are retried with
    // the port reopened, and escape on the third try.
    void operator()();

    // The sequence itself; empty in the base.
    virtual void reset() {}

    SerialPort& port() const { return port_; }
    double reset_delay() const { return reset_delay_; }
    bool flow_control() const { return flow_control_; }

    // Line operations ("true" = the line asserted).
    void _setDTR(bool state);
    // Sets RTS, then writes DTR again with the state it has: some serial drivers apply a changed
    // RTS only when DTR is written.
    void _setRTS(bool state);
    // Both lines in one modem-control write, so no intermediate state reaches the chip.
    void _setDTRandRTS(bool dtr, bool rts);
    // Sets or clears the port's hang-up-on-close flag; false when the port has none (no terminal
    // descriptor, or a system without the flag).
    bool _setHUPCL(bool enabled);

protected:
    static void wait(double seconds);

private:
    SerialPort& port_;
    double reset_delay_;
    bool flow_control_;
};

// Boot-mode line held while the reset line is pulsed, with separate line writes.
class ClassicReset : public ResetStrategy {
public:
    explicit ClassicReset(SerialPort& port, double reset_delay = DEFAULT_RESET_DELAY,
                          bool flow_control = false)
        : ResetStrategy(port, reset_delay, flow_control) {}
    void reset() override;
};

// The classic sequence with both lines changed together (POSIX modem-control requests).
class UnixTightReset : public ResetStrategy {
public:
    explicit UnixTightReset(SerialPort& port, double reset_delay = DEFAULT_RESET_DELAY,
                            bool flow_control = false)
        : ResetStrategy(port, reset_delay, flow_control) {}
    void reset() override;
};

// For a chip's built-in USB Serial/JTAG port, which decodes the line changes itself.
class USBJTAGSerialReset : public ResetStrategy {
public:
    explicit USBJTAGSerialReset(SerialPort& port) : ResetStrategy(port) {}
    void reset() override;
};

// Restarts the chip into its normal program with a pulse on the reset line.
class HardReset : public ResetStrategy {
public:
    explicit HardReset(SerialPort& port, bool uses_usb = false, bool flow_control = false)
        : ResetStrategy(port, DEFAULT_RESET_DELAY, flow_control), uses_usb_(uses_usb) {}
    void reset() override;
    bool uses_usb() const { return uses_usb_; }

private:
    bool uses_usb_;
};

// A sequence written in the small reset language: steps separated by "|", each a code letter and
// its argument. D0/D1 and R0/R1 write DTR or RTS directly, W{seconds} waits, U{dtr},{rts} sets
// both lines at once. The text is checked when the strategy is made; a malformed one fails with
// FatalError "Invalid custom reset sequence option format: {detail}".
class CustomReset : public ResetStrategy {
public:
    struct Step {
        char code;           // 'D', 'R', 'W' or 'U'
        bool dtr = false;    // D and U
        bool rts = false;    // R and U
        double seconds = 0;  // W
        bool operator==(const Step&) const = default;
    };

    CustomReset(SerialPort& port, std::string_view sequence);
    void reset() override;
    const std::vector<Step>& steps() const { return steps_; }

    static std::vector<Step> parse(std::string_view sequence);

private:
    std::vector<Step> steps_;
};

using ResetStrategyList = std::vector<std::unique_ptr<ResetStrategy>>;

// What the connection code knows when it picks the strategies for a port.
struct ResetSequenceOptions {
    // The connection mode ("default-reset", "usb-reset", "no-reset", "no-reset-no-sync").
    std::string mode = "default-reset";
    // The configured custom reset sequence; when present it is the only strategy.
    std::optional<std::string> custom_reset_sequence;
    // Sets both delays (the configured reset_delay, or 7 s for an FPGA board); otherwise they
    // are DEFAULT_RESET_DELAY and DEFAULT_RESET_DELAY + 0.5.
    std::optional<double> reset_delay;
    // The port's USB product ID; asked only when the mode does not already decide the strategy.
    std::function<std::optional<uint16_t>()> usb_pid;
    // The chip model's USB-Serial/JTAG product ID.
    uint16_t usb_jtag_serial_pid = 0x1001;
    // Whether the port's adapter uses hardware flow control; asked only for the built-in
    // strategies that need it.
    std::function<bool()> uses_hardware_flow_control;
};

// The strategies connection attempts cycle through, attempt k using entry k modulo the size.
ResetStrategyList construct_reset_strategy_sequence(SerialPort& port,
                                                     const ResetSequenceOptions& options);

}  // namespace zelkor
