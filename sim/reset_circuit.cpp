/*
 * Turns DTR and RTS levels into reset changes, and on the USB-JTAG port remembers the DTR level
 * from before each line reset to choose the boot mode.
 */
#include "sim/reset_circuit.h"

namespace zelkor::sim {

ResetCircuit::Change ResetCircuit::set_lines(bool dtr, bool rts) {
    bool previous_dtr = dtr_;
    dtr_ = dtr;
    rts_ = rts;
    bool hold = rts && !dtr;
    if (hold == held_) return Change::None;
    held_ = hold;
    // Entering reset needs DTR off, so the earlier level counts: DTR alone, then RTS alone,
    // latches true.
    if (hold && kind_ == PortKind::UsbJtag) usb_download_latch_ = previous_dtr;
    return hold ? Change::EnterReset : Change::Release;
}

bool ResetCircuit::download_strapped(bool line_reset) const {
    if (strap_ == BootStrap::Download) return true;
    if (strap_ == BootStrap::Flash) return false;
    if (kind_ == PortKind::UsbJtag) return line_reset && usb_download_latch_;
    return dtr_ && !rts_;
}

}  // namespace zelkor::sim
