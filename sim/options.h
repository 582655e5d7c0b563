// The virtual chip's configuration: one set of named options, given as zelkor-sim flags
// (--flash-size 8MB) or as sim:// query keys (sim://orv20k1?flash-size=8MB), same names.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor::sim {

// An option name or value that cannot be used.
class OptionError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

enum class StartState { Download, Flash };
enum class BootStrap { Auto, Flash, Download };
enum class PortKind { Uart, UsbJtag, UsbOtg };
enum class FaultDirection { Both, ToHost, ToChip };

struct SimOptions {
    std::string chip = "orv20k1";
    std::optional<unsigned> major, minor;
    std::optional<std::string> mac;
    std::optional<uint16_t> mac_ext;
    std::optional<uint32_t> chip_id;  // reported in place of the model's own

    uint64_t flash_size = 4u << 20;
    std::optional<uint32_t> flash_id;
    unsigned flash_status_bytes = 3;
    std::string flash_file;

    std::optional<unsigned> xtal_mhz, rom_xtal_mhz;
    unsigned pkg = 0, flash_cap = 0, flash_vendor = 0, psram_cap = 0, psram_vendor = 0;

    bool secure_boot = false, flash_encryption = false, secure_download = false;
    bool download_encrypt_disabled = false, key_manager = false;
    uint32_t security_flags = 0;
    std::optional<std::vector<unsigned>> key_purposes;
    std::vector<std::pair<uint32_t, uint32_t>> efuse_overrides;

    bool stub_running = false;
    std::string app_crash;  // the program in flash faults with this cause
    StartState start = StartState::Download;
    BootStrap boot = BootStrap::Auto;
    PortKind usb = PortKind::Uart;
    std::optional<uint16_t> vid, pid;

    bool line_rate = false;
    double latency_s = 0;
    bool nor_timing = false;

    uint64_t seed = 1;
    double drop = 0, corrupt = 0, delay = 0, drop_bytes = 0, corrupt_bytes = 0, wrong_op = 0;
    double delay_s = 0.5;
    FaultDirection fault_dir = FaultDirection::Both;
    uint64_t faults_after = 0;
    std::optional<uint64_t> disconnect_after;

    // True when any option asks for time to pass the way it would on real hardware.
    bool emulates_timing() const { return line_rate || latency_s > 0 || nor_timing; }
    bool injects_faults() const {
        return drop > 0 || corrupt > 0 || delay > 0 || drop_bytes > 0 || corrupt_bytes > 0 ||
               wrong_op > 0;
    }
};

struct OptionInfo {
    const char* name;
    const char* value;  // the value's form, "" for a flag
    const char* help;
};

// Every option, in the order the help lists them.
const std::vector<OptionInfo>& option_table();
// Sets one option; an empty value for a flag means "on". Fails with OptionError.
void apply_option(SimOptions& options, std::string_view key, std::string_view value);
// Checks the options against each other and the chip (revision fits its fields, ...).
void validate_options(const SimOptions& options);
// Parses "sim://CHIP[?key=value&...]". Fails with OptionError.
SimOptions parse_sim_url(std::string_view url);
// The port's USB vendor and product IDs as the host would see them.
std::pair<uint16_t, uint16_t> usb_ids(const SimOptions& options);

}  // namespace zelkor::sim
