// The strategies a connection cycles through, chosen from the port and the configuration.
#include "link/reset.h"

namespace zelkor {

ResetStrategyList construct_reset_strategy_sequence(SerialPort& port,
                                                     const ResetSequenceOptions& options) {
    ResetStrategyList list;
    if (options.custom_reset_sequence) {
        list.push_back(std::make_unique<CustomReset>(port, *options.custom_reset_sequence));
        return list;
    }

    const double short_delay = options.reset_delay.value_or(DEFAULT_RESET_DELAY);
    const double long_delay = options.reset_delay.value_or(DEFAULT_RESET_DELAY + 0.5);

    // The product ID alone decides: every chip's built-in USB Serial/JTAG port has the same one.
    if (options.mode == "usb-reset" ||
        (options.usb_pid && options.usb_pid() == options.usb_jtag_serial_pid)) {
        list.push_back(std::make_unique<USBJTAGSerialReset>(port));
        return list;
    }

    const bool flow_control =
        options.uses_hardware_flow_control && options.uses_hardware_flow_control();
#ifdef _WIN32
    const bool tight = false;
#else
    // An RFC 2217 server sets the lines one at a time, so the tight sequence gains nothing.
    const bool tight = port.name().rfind("rfc2217:", 0) != 0;
#endif
    if (tight) {
        list.push_back(std::make_unique<UnixTightReset>(port, short_delay, flow_control));
        list.push_back(std::make_unique<UnixTightReset>(port, long_delay, flow_control));
    }
    list.push_back(std::make_unique<ClassicReset>(port, short_delay, flow_control));
    list.push_back(std::make_unique<ClassicReset>(port, long_delay, flow_control));
    return list;
}

}  // namespace zelkor
