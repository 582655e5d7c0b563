// The connection sequence: reset strategies, boot messages, synchronisation with retries.
#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "util/urls.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace {

constexpr int SYNC_TRIES_PER_ATTEMPT = 5;
constexpr double SYNC_RETRY_PAUSE = 0.05;

struct BootMessage {
    std::string boot_mode;
    bool waiting_for_download = false;
};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "boot:0x13 ..." in what the chip printed while it started, and whether it went on to say
// that it waits for a download.
std::optional<BootMessage> find_boot_message(std::string_view text) {
    // Goes on to the next occurrence when no hex digit follows, so a garbled "boot:0x" does not
    // hide a complete one later in the text.
    for (std::size_t at = text.find("boot:0x"); at != std::string_view::npos;
         at = text.find("boot:0x", at + 1)) {
        // The prefix "boot:0x" is 7 characters long, and the mode is copied from the fifth on, so
        // "boot:0x13 (" yields "0x13".
        std::size_t end = at + 7;
        while (end < text.size() && is_hex_digit(text[end])) ++end;
        if (end == at + 7) continue;
        BootMessage found{std::string(text.substr(at + 5, end - at - 5)), false};
        found.waiting_for_download =
            text.find("waiting for download", end) != std::string_view::npos;
        return found;
    }
    return std::nullopt;
}

// Surrounding white space is ignored, but the rest has to be exactly "1": " 1\n" counts, "01" and
// "true" do not.
bool fpga_board() {
    const char* value = std::getenv("ZELKOR_ENV_FPGA");
    if (!value) return false;
    std::string_view v(value);
    const auto first = v.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    v = v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
    return v == "1";
}

// Ends the "Connecting..." line however the attempts end.
struct LineEnd {
    ~LineEnd() { log.print(""); }
};

}  // namespace

// Tries reset strategies until one attempt synchronises, then checks the chip and runs the
// follow-up setup. On failure in any of these stages the port is closed before the error leaves.
void ORVLoader::connect(const std::string& requested_mode, int attempts, bool detecting,
                        bool warnings) {
    std::string mode = requested_mode;
    if (warnings && (mode == "no-reset" || mode == "no-reset-no-sync"))
        log.note(
            fmt::format("Pre-connection option \"{}\" was selected. Connection may fail if "
                        "the chip is not in bootloader or flasher stub mode.",
                        mode));
    // Overrides whatever mode was requested, since a socket carries no reset lines.
    if (port_name_.starts_with("socket:")) {
        mode = "no-reset";
        log.note(
            "It's not possible to reset the chip over a TCP socket. Automatic resetting to "
            "bootloader has been disabled, reset the chip manually.");
    }

    std::optional<std::string> last_error;
    try {
        log.print("Connecting...", "", stdout, true);
        // Declared inside the try block so that the line ends before the handler or the failure
        // message further down runs.
        LineEnd line_end;
        auto strategies = _construct_reset_strategy_sequence(mode);
        last_error = "No serial data received.";
        // Zero or negative attempts mean no limit. The strategies take turns: with two of them,
        // attempts 0, 2 and 4 use the first. An empty result from the attempt means success and
        // ends the loop.
        for (long attempt = 0; attempts <= 0 || attempt < attempts; ++attempt) {
            last_error = _connect_attempt(*strategies[attempt % strategies.size()], mode);
            if (!last_error) break;
        }
    } catch (...) {
        port_->close();
        throw;
    }
    if (last_error) {
        std::string extra;
        if (chip_name() == "ORV20-K0" && port_->baudrate() < 115200)
            extra =
                "\nNote: Please set a higher baud rate if ORV20-K0 doesn't connect (at least "
                "115200 Bd is recommended).";
        port_->close();
        throw FatalError(
            fmt::format("Failed to connect to {}: {}{}\nFor troubleshooting steps "
                        "visit: {}",
                        chip_name(), *last_error, extra, TROUBLESHOOTING_URL));
    }
    // During detection the loader's model is not settled yet, so the chip check and the follow-up
    // setup are left out and the port stays open.
    if (detecting) return;
    try {
        _check_chip(warnings);
        _post_connect();
    } catch (...) {
        port_->close();
        throw;
    }
}

// Returns nothing on success and the reason as text on failure, so the caller can move on to the
// next strategy. Only FatalError from sync counts as a failed try; other exceptions reach connect,
// which closes the port.
std::optional<std::string> ORVLoader::_connect_attempt(ResetStrategy& reset_strategy,
                                                       const std::string& mode) {
    if (mode == "no-reset-no-sync") return std::nullopt;

    std::optional<BootMessage> boot;
    // Old input is dropped before the reset, so a boot message found afterwards comes from this
    // reset and not an earlier one. With "no-reset" there is no boot message to look for.
    if (mode != "no-reset") {
        // An RFC 2217 server may still be delivering bytes that belong to this attempt.
        if (!uses_rfc2217()) port_->reset_input_buffer();
        reset_strategy();
        // Reads only what has already arrived, so a silent chip does not hold up the attempt.
        const std::size_t waiting = port_->in_waiting();
        if (waiting > 0) {
            const Bytes printed = port_->read(waiting);
            boot = find_boot_message(
                std::string_view(reinterpret_cast<const char*>(printed.data()), printed.size()));
        }
    }

    std::string last_error;
    for (int i = 0; i < SYNC_TRIES_PER_ATTEMPT; ++i) {
        // Both directions are emptied before each try, so leftovers from the previous one are not
        // taken for a reply.
        flush_input();
        port_->reset_output_buffer();
        try {
            sync();
            return std::nullopt;
        } catch (const FatalError& e) {
            log.print(".", "", stdout, true);
            link_sleep(SYNC_RETRY_PAUSE);
            last_error = e.what();
        }
    }
    // A boot message explains the failure better than the last sync error. If the chip said it
    // waits for a download, it can be heard but its replies are missing; otherwise it started in
    // another mode, which the text names, such as 0x13.
    if (boot) {
        if (boot->waiting_for_download)
            return "Download mode successfully detected, but getting no sync reply: The serial TX "
                   "path seems to be down.";
        return fmt::format("Wrong boot mode detected ({})! The chip needs to be in download mode.",
                           boot->boot_mode);
    }
    return last_error;
}

// Collects the settings and hands them on with the port. The two callbacks capture this loader, so
// they must not be called after it is gone.
std::vector<std::unique_ptr<ResetStrategy>> ORVLoader::_construct_reset_strategy_sequence(
    const std::string& mode) {
    ResetSequenceOptions options;
    options.mode = mode;
    options.custom_reset_sequence = settings().custom_reset_sequence;
    options.reset_delay = settings().reset_delay;
    // A board with an FPGA model of the chip boots far more slowly.
    if (chip_name() == "ORV20" && fpga_board()) options.reset_delay = 7.0;
    options.usb_pid = [this] { return get_usb_vid_pid().second; };
    options.usb_jtag_serial_pid = def().USB_JTAG_SERIAL_PID;
    options.uses_hardware_flow_control = [this] { return uses_hardware_flow_control(); };
    return construct_reset_strategy_sequence(*port_, options);
}

}  // namespace zelkor
