// Ctrl-C: the first one ends the run through the normal error path (so the chip is still reset
// and the port closed); a second one ends the process at once.
#pragma once

namespace zelkor {

// Installs the SIGINT handler; blocking waits are then interrupted instead of resumed.
void install_interrupt_handler();
// Throws KeyboardInterrupt once when Ctrl-C was pressed since the last check.
void check_interrupt();

}  // namespace zelkor
