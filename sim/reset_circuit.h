// How the port's DTR and RTS lines reach the chip's enable (reset) and boot-mode pins.
//
// USB-to-UART bridge (and the chip's USB-OTG port, whose ROM reads the lines the same way): the
// usual two-transistor circuit. Enable is pulled low while RTS is asserted and DTR is not; the
// boot-mode pin is pulled low (download) while DTR is asserted and RTS is not. An RC delay on
// enable means the chip leaves reset EN_RELEASE_S after enable is let go and samples the
// boot-mode pin then.
//
// USB-Serial/JTAG port: the chip's own USB logic. The chip is held in reset while RTS is asserted
// and DTR is not; it enters download mode when DTR was asserted just before the reset began. That
// request belongs to the reset the USB logic made: a watchdog or software reset afterwards samples
// the boot-mode pin, which nothing on this port holds, and boots the program in flash.
#pragma once

#include <optional>

#include "sim/options.h"

namespace zelkor::sim {

class ResetCircuit {
  public:
    static constexpr double EN_RELEASE_S = 0.005;
    static constexpr double USB_RELEASE_S = 0.001;

    enum class Change { None, EnterReset, Release };

    ResetCircuit(PortKind kind, BootStrap strap) : kind_(kind), strap_(strap) {}

    // New line levels (true = asserted); tells whether the chip's enable changed.
    Change set_lines(bool dtr, bool rts);
    bool held_in_reset() const { return held_; }
    // Seconds from the release of enable to the chip running.
    double release_delay_s() const {
        return kind_ == PortKind::UsbJtag ? USB_RELEASE_S : EN_RELEASE_S;
    }
    // Whether the chip boots into its download mode if it left reset now; `line_reset` tells a
    // reset made through enable (the lines) from one the chip made itself (watchdog, software).
    bool download_strapped(bool line_reset) const;
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

  private:
    PortKind kind_;
    BootStrap strap_;
    bool dtr_ = false, rts_ = false;
    bool held_ = false;
    bool usb_download_latch_ = false;
};

}  // namespace zelkor::sim
