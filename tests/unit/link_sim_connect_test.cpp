// Connecting in process to the virtual chip: a misbehaving chip fails detection and the chip
// check with the port closed behind it, and a good one hands its port to the model's loader.
// The chips start in their loader and are not reset: with the host's pauses skipped, a reset
// sequence would release the boot-mode line before the chip samples it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "transport/sim_port.h"
#include "unit/image_capture_log.h"
#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/serial_port.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

struct SimConnectTest : ::testing::Test {
    testing::LogCapture log_capture;
    ResetSleepFunction previous_reset_sleep;
    LinkSleepFunction previous_link_sleep;

    void SetUp() override {
        register_sim_port_scheme();
        previous_reset_sleep = set_reset_sleep([](double) {});
        previous_link_sleep = set_link_sleep([](double) {});
    }
    void TearDown() override {
        set_reset_sleep(std::move(previous_reset_sleep));
        set_link_sleep(std::move(previous_link_sleep));
        forget_sim_chips();
    }
    static std::shared_ptr<SerialPort> open(const std::string& url) {
        return std::shared_ptr<SerialPort>(serial_for_url(url));
    }
};

TEST_F(SimConnectTest, MisbehavingChipFailsDetectionAndClosesThePort) {
    const std::pair<const char*, const char*> cases[] = {
        {"sim://orv20k1?corrupt-bytes=1&fault-dir=to-host", "Invalid head of packet (0x"},
        {"sim://orv20k1?drop=1&fault-dir=to-host&faults-after=3", ": No serial data received."},
        {"sim://orv20k1?wrong-op=1", ": Serial data stream stopped: "},
        // Astray after the sync: detection connects again, and the sync answers are astray too.
        {"sim://orv20k1?wrong-op=1&faults-after=8", ": Serial data stream stopped: "},
        {"sim://orv20k1?start=flash&app-crash=LoadProhibited",
         ": Guru Meditation Error detected (LoadProhibited)."},
        {"sim://orv20k1?start=flash", ": No serial data received."},
        {"sim://orv20k1?chip-id=999", "Unexpected chip ID value 999. Failed to autodetect"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        auto port = open(url);
        ASSERT_TRUE(port->is_open());
        try {
            detect_chip(port, 115200, "no-reset", false, 2);
            ADD_FAILURE() << "detected a chip";
        } catch (const FatalError& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(port->is_open());
    }
}

TEST_F(SimConnectTest, DroppedConnectionIsASerialErrorAndClosesThePort) {
    auto port = open("sim://orv20k1?disconnect-after=20");
    EXPECT_THROW(detect_chip(port, 115200, "no-reset", false, 2), SerialError);
    EXPECT_FALSE(port->is_open());
}

TEST_F(SimConnectTest, FailedChipCheckClosesThePort) {
    auto port = open("sim://orv20k1");
    auto orv = find_chip("orv20m2")->make(port, 115200, false);
    try {
        orv->connect("no-reset", 2, false, false);
        ADD_FAILURE() << "connected to the wrong chip";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "This chip is ORV20-K1, not ORV20-M2. Wrong chip argument?");
    }
    EXPECT_FALSE(port->is_open());
}

TEST_F(SimConnectTest, DetectedLoaderOwnsTheSamePortAndSeesTheSameChip) {
    auto port = open("sim://orv20k2?mac=02:00:00:00:00:07&rev=1.3");
    auto orv = detect_chip(port, 115200, "no-reset", false, 2);
    EXPECT_EQ(orv->chip_name(), "ORV20-K2");
    EXPECT_EQ(orv->port_ptr(), port);
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(orv->get_chip_revision(), 103u);
    EXPECT_EQ(orv->read_mac("BASE_MAC"), (Bytes{0x02, 0, 0, 0, 0, 0x07}));
    EXPECT_FALSE(orv->secure_download_mode);
    EXPECT_FALSE(orv->sync_stub_detected);
}

}  // namespace
}  // namespace zelkor
