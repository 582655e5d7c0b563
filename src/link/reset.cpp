#include "link/reset.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "zelkor/errors.h"

#ifndef _WIN32
#include <termios.h>
#endif

namespace zelkor {
namespace {

void real_sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ResetSleepFunction& sleep_slot() {
    static ResetSleepFunction sleep = real_sleep;
    return sleep;
}

PrintOnce& print_once_slot() {
    static PrintOnce printer = make_reset_print_once();
    return printer;
}

bool means_lines_unsupported(int code) { return code == ENOTTY || code == EINVAL; }

}  // namespace

ResetSleepFunction set_reset_sleep(ResetSleepFunction sleep) {
    ResetSleepFunction previous = std::move(sleep_slot());
    sleep_slot() = sleep ? std::move(sleep) : ResetSleepFunction(real_sleep);
    return previous;
}

PrintOnce make_reset_print_once() {
    return PrintOnce([](const std::string& text) { log.warning(text); });
}

PrintOnce& reset_print_once() { return print_once_slot(); }

PrintOnce set_reset_print_once(PrintOnce printer) {
    PrintOnce previous = std::move(print_once_slot());
    print_once_slot() = std::move(printer);
    return previous;
}

std::string lines_not_supported_warning(const std::string& port_name) {
    return "Chip was NOT reset. Setting RTS/DTR lines is not supported for port '" + port_name +
           "'. Set --before and --after arguments to 'no-reset' and switch to bootloader "
           "manually to avoid this warning.";
}

void ResetStrategy::wait(double seconds) { sleep_slot()(seconds); }

void ResetStrategy::operator()() {
    for (int attempt = 1;; ++attempt) {
        // The port layer reports OS failures either as std::system_error (line requests) or
        // as SerialError carrying errno (opening); both are handled alike.
        int code = 0;
        std::exception_ptr failure;
        try {
            if (!port_.is_open()) port_.open();
            reset();
            return;
        } catch (const std::system_error& e) {
            const auto& category = e.code().category();
            const bool from_os =
                category == std::generic_category() || category == std::system_category();
            code = from_os ? e.code().value() : -1;
            failure = std::current_exception();
        } catch (const SerialError& e) {
            code = e.os_errno();
            failure = std::current_exception();
        }
        if (means_lines_unsupported(code)) {
            reset_print_once()(lines_not_supported_warning(port_.name()));
            return;
        }
        if (attempt >= RESET_TRIES) std::rethrow_exception(failure);
        // A chip's own USB port drops off the bus while the chip restarts: reopen it.
        try {
            port_.close();
        } catch (const std::exception&) {
            // Closing a port whose device vanished may fail too; reopening is what matters.
        }
        wait(RESET_RETRY_DELAY);
    }
}

void ResetStrategy::_setDTR(bool state) { port_.set_dtr(state); }

void ResetStrategy::_setRTS(bool state) {
    port_.set_rts(state);
    port_.set_dtr(port_.dtr());
}

void ResetStrategy::_setDTRandRTS(bool dtr, bool rts) { port_.set_dtr_rts(dtr, rts); }

bool ResetStrategy::_setHUPCL(bool enabled) {
#if !defined(_WIN32) && defined(HUPCL)
    const int fd = port_.fileno();
    if (fd < 0) return false;
    termios attrs{};
    if (tcgetattr(fd, &attrs) != 0) return false;
    if (enabled)
        attrs.c_cflag |= HUPCL;
    else
        attrs.c_cflag &= ~tcflag_t(HUPCL);
    return tcsetattr(fd, TCSANOW, &attrs) == 0;
#else
    (void)enabled;
    return false;
#endif
}

void ClassicReset::reset() {
    _setDTR(false);  // boot-mode input released...
    _setRTS(true);   // ...while the chip is held in reset
    wait(0.1);
    _setDTR(true);  // boot-mode input to download...
    _setRTS(false);  // ...as the chip leaves reset
    wait(reset_delay());
    // An adapter with hardware flow control is left with DTR asserted.
    if (!flow_control()) _setDTR(false);
}

void UnixTightReset::reset() {
    _setDTRandRTS(false, false);
    _setDTRandRTS(true, true);
    _setDTRandRTS(false, true);  // chip in reset, boot-mode input released
    wait(0.1);
    _setDTRandRTS(true, false);  // out of reset with the boot-mode input at download
    wait(reset_delay());
    if (!flow_control()) {
        _setDTRandRTS(false, false);
        _setDTR(false);
    }
}

void USBJTAGSerialReset::reset() {
    // The USB bridge in the chip decodes these line states itself; there is no separate
    // reset wire, so the states follow each other in this exact order.
    _setRTS(false);
    _setDTR(false);
    wait(0.1);
    _setDTR(true);
    _setRTS(false);
    wait(0.1);
    _setRTS(true);
    _setDTR(false);
    _setRTS(true);
    wait(0.1);
    _setDTR(false);
    _setRTS(false);
}

void HardReset::reset() {
    if (flow_control()) {
        // With the hang-up flag cleared, closing the port later leaves the lines as they are
        // and the restarted chip undisturbed.
        const bool hupcl_cleared = _setHUPCL(false);
        _setDTR(false);
        _setRTS(true);
        wait(0.1);
        _setDTR(true);
        wait(0.1);
        _setRTS(false);
        if (!hupcl_cleared) _setDTR(false);
    } else if (uses_usb()) {
        // A chip's own USB port needs a longer pulse, and time to come back before it is used.
        _setRTS(true);
        wait(0.2);
        _setRTS(false);
        wait(0.2);
    } else {
        _setRTS(true);
        wait(0.1);
        _setRTS(false);
    }
}

}  // namespace zelkor
