// Running the command group in-process: captured output, a port scheme that records every
// attempt to open a port, and a loader double for library-style runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/app.h"
#include "unit/image_capture_log.h"
#include "unit/recording_port.h"
#include "zelkor/errors.h"
#include "zelkor/serial_port.h"

namespace zelkor::testing {

// "probe://NAME" ports: opening one is recorded and fails, so a test sees whether (and which)
// ports a run tried to open.
inline std::vector<std::string>& probe_opens() {
    static std::vector<std::string> opens;
    static bool registered = false;
    if (!registered) {
        register_port_scheme("probe", [](const std::string& url) -> std::unique_ptr<SerialPort> {
            probe_opens().push_back(url);
            throw SerialError("could not open port " + url + ": probe ports never open");
        });
        registered = true;
    }
    return opens;
}

// The outcome of one run of the group.
struct GroupRun {
    int code = 0;       // 0, or the exit code of the ExitRequest / 2 for a FatalError
    std::string error;  // the FatalError's message
    std::string text;   // everything the logger printed, one line per call
    std::vector<std::string> warnings;
};

inline GroupRun run_group(const std::vector<std::string>& args, ORVLoader* orv = nullptr) {
    LogCapture capture;
    GroupRun run;
    try {
        Group group;
        group(args, orv);
    } catch (const ExitRequest& e) {
        run.code = e.code();
    } catch (const FatalError& e) {
        run.code = 2;
        run.error = e.what();
    } catch (const SerialError& e) {
        run.code = 1;
        run.error = e.what();
    }
    run.text = capture->text();
    run.warnings = capture->warnings;
    return run;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace zelkor::testing

#include <filesystem>
#include <map>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "unit/fake_rom.h"
#include "zelkor/loader.h"

namespace zelkor::testing {

// A port with a miniature chip loader behind it.
struct FakeChipPort : RecordingPort {
    explicit FakeChipPort(const std::string& name) : RecordingPort(name, false) {}
    FakeRom rom{*this};
};

// A loader for library-style runs: identity answers without eFuse reads.
class FakeChipLoader : public ORVLoader {
  public:
    explicit FakeChipLoader(std::shared_ptr<FakeChipPort> port)
        : ORVLoader(std::shared_ptr<SerialPort>(port), 115200, false), fake(std::move(port)) {}
    std::shared_ptr<FakeChipPort> fake;
    bool has_eui64 = false;
    // The chip model whose constants the loader answers with (the base loader's when null).
    const ChipDef* chip = nullptr;

    const ChipDef& def() const override { return chip ? *chip : ORVLoader::def(); }
    std::string get_chip_description() override { return "Fake chip (revision v1.0)"; }
    std::vector<std::string> get_chip_features() override { return {"Wi-Fi", "BLE"}; }
    int get_crystal_freq() override { return 40; }
    std::optional<Bytes> read_mac(const std::string& mac_type) override {
        if (mac_type == "BASE_MAC") return Bytes{0x24, 0x0a, 0xc4, 0x01, 0x02, 0x03};
        if (has_eui64 && mac_type == "EUI64")
            return Bytes{0x24, 0x0a, 0xc4, 0xff, 0xfe, 0x01, 0x02, 0x03};
        if (has_eui64 && mac_type == "MAC_EXT") return Bytes{0xff, 0xfe};
        return std::nullopt;
    }
};

// Every sleep of the link and the reset strategies returns at once while this lives.
struct NoSleeps {
    ResetSleepFunction reset = set_reset_sleep([](double) {});
    LinkSleepFunction link = set_link_sleep([](double) {});
    ~NoSleeps() {
        set_reset_sleep(std::move(reset));
        set_link_sleep(std::move(link));
    }
};

// A port list for discovery; restores an empty list afterwards.
struct FakeEnumerator : PortEnumerator {
    std::vector<PortInfo> ports;
    std::vector<PortInfo> list_ports() override { return ports; }
};

// The number of file descriptors this process holds.
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace zelkor::testing
