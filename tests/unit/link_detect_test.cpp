/*
 * Runs chip detection against a scripted ROM on a recorded serial port. A test first sets what the
 * fake will answer (security info, registers, or a handler that takes over single commands), then
 * calls detect() and checks the loader it gets, the commands counted and the captured log. Port,
 * fake and log last for a whole test, so loops over several models reopen the port and set fresh
 * answers on each pass. Sleeps are replaced by empty functions, so retries and resets take no real
 * time.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

struct DetectTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>("/dev/ttyFAKE0");
    // Must stay below port: members are initialised in declaration order, and this one binds to
    // *port.
    FakeRom rom{*port};
    testing::LogCapture log_capture;
    ResetSleepFunction previous_reset_sleep;
    LinkSleepFunction previous_link_sleep;

    // Each setter returns the function it replaces, which is kept so that TearDown can put it back
    // for later tests.
    void SetUp() override {
        previous_reset_sleep = set_reset_sleep([](double) {});
        previous_link_sleep = set_link_sleep([](double) {});
    }
    void TearDown() override {
        set_reset_sleep(std::move(previous_reset_sleep));
        set_link_sleep(std::move(previous_link_sleep));
        // A factory set by a test may capture that test's locals by reference, so it must not
        // outlive the test.
        set_stub_loader_factory(nullptr);
    }
    std::unique_ptr<ORVLoader> detect() { return detect_chip(port, 115200, "no-reset", false, 3); }
    // The "Detecting chip type..." line as the terminal shows it.
    std::string detecting_line() {
        const auto& l = log_capture->lines;
        const auto at = std::find(l.begin(), l.end(), "Detecting chip type...");
        // The message and the chip name are logged as two entries, the second with a leading
        // space. If either is missing the result is empty, which fails the comparison without
        // reading past the end.
        if (at == l.end() || at + 1 == l.end()) return {};
        return *at + *(at + 1);
    }
};

TEST_F(DetectTest, EveryChipIdModelIsFoundByItsId) {
    for (const ChipEntry& entry : ROM_LIST) {
        // Models known by a register value have their own test below; the others need
        // IMAGE_CHIP_ID, which is dereferenced here.
        if (entry.def->USES_MAGIC_VALUE) continue;
        SCOPED_TRACE(std::string(entry.name));
        port->open();
        // The checks below count the requests and log lines of one model, so those of the previous
        // pass are dropped.
        rom.received.clear();
        log_capture->lines.clear();
        rom.security_info = FakeRom::long_security_info(0, *entry.def->IMAGE_CHIP_ID);
        auto orv = detect();
        EXPECT_EQ(orv->def().CHIP_NAME, entry.def->CHIP_NAME);
        EXPECT_FALSE(orv->secure_download_mode);
        // One by the detection loader, one by the model's own loader.
        EXPECT_EQ(rom.count(cmd::GET_SECURITY_INFO), 2);
        EXPECT_EQ(detecting_line(), "Detecting chip type... " + std::string(entry.def->CHIP_NAME));
        EXPECT_EQ(orv->port_ptr(), port);
    }
}

TEST_F(DetectTest, MagicValueModelsAreFoundByTheirValue) {
    for (const char* name : {"orv10", "orv20", "orv20m1"}) {
        SCOPED_TRACE(name);
        const ChipDef& def = *find_chip(name)->def;
        port->open();
        rom.regs[0x40001000] = *def.MAGIC_VALUE;
        rom.security_info.reset();
        // This model does answer the command, but the short form carries no chip ID, so the
        // register value still has to decide.
        if (def.CHIP_NAME == "ORV20-M1") rom.security_info = FakeRom::short_security_info(0);
        auto orv = detect();
        EXPECT_EQ(orv->def().CHIP_NAME, def.CHIP_NAME);
        EXPECT_FALSE(orv->secure_download_mode);
    }
}

TEST_F(DetectTest, Orv20m1InSecureDownloadMode) {
    rom.security_info = FakeRom::short_security_info(0x4);
    // With no chip ID in the short answer and the register unreadable, neither identifier is
    // available; the model has to follow from that combination.
    rom.refuse_register_reads = true;
    auto orv = detect();
    EXPECT_EQ(orv->def().CHIP_NAME, "ORV20-M1");
    EXPECT_TRUE(orv->secure_download_mode);
}

TEST_F(DetectTest, SecureDownloadModeOfAChipIdModelComesFromItsOwnAnswer) {
    rom.security_info = FakeRom::long_security_info(0x4, 9);
    auto orv = detect();
    EXPECT_EQ(orv->def().CHIP_NAME, "ORV20-M2");
    EXPECT_TRUE(orv->secure_download_mode);
}

TEST_F(DetectTest, RunningStubIsHandedToTheStubLoaderFactory) {
    rom.stub = true;
    rom.security_info = FakeRom::long_security_info(0, 5);
    std::string built_from;
    set_stub_loader_factory([&](std::unique_ptr<ORVLoader> rom_loader) {
        // Seeing the model's name here shows that the factory is given the model's own loader, not
        // the generic one used for detection.
        built_from = rom_loader->chip_name();
        rom_loader->IS_STUB = true;
        return rom_loader;
    });
    auto orv = detect();
    EXPECT_EQ(built_from, "ORV20-K1");
    EXPECT_TRUE(orv->IS_STUB);
    EXPECT_TRUE(orv->sync_stub_detected);
}

TEST_F(DetectTest, UnknownIdentifiersFailAndCloseThePort) {
    struct Case {
        std::optional<FakeRom::Bytes> security_info;
        uint32_t magic;
        const char* error_text;
    };
    // ID 99 matches no model, so the first case ends there. The second has no security info, so
    // the register value is looked up instead and reported padded to eight digits.
    const std::vector<Case> cases = {
        {FakeRom::long_security_info(0, 99), 0, "Unexpected chip ID value 99."},
        {std::nullopt, 0x1234, "Unexpected chip magic value 0x00001234."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_text);
        // The previous case leaves the port closed, as checked at the end of the loop.
        port->open();
        rom.security_info = c.security_info;
        rom.regs[0x40001000] = c.magic;
        try {
            detect();
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(c.error_text) +
                          " Failed to autodetect chip type.\nProbably it is unsupported by this "
                          "version of zelkor.");
        }
        EXPECT_FALSE(port->is_open());
    }
}

TEST_F(DetectTest, ChipNameEndsTheLineOnlyOnceTheModelLoaderHasItsAnswer) {
    rom.security_info = FakeRom::long_security_info(0, *find_chip("orv20k1")->def->IMAGE_CHIP_ID);
    // The detection loader's question is answered; the model loader's own is not.
    rom.handler = [](FakeRom& r, const FakeRom::Received& got) {
        // Returning false leaves the answer to the fake's normal behaviour. The count includes the
        // request being handled, so it is 1 for the detection loader and 2 and 3 for the refused
        // ones.
        if (got.op != cmd::GET_SECURITY_INFO || r.count(cmd::GET_SECURITY_INFO) == 1) return false;
        r.respond(cmd::GET_SECURITY_INFO, 0, {1, 7});
        return true;
    };
    EXPECT_THROW(detect(), FatalError);
    EXPECT_EQ(rom.count(cmd::GET_SECURITY_INFO), 3);  // the model loader's long and short tries
    for (const auto& line : log_capture->lines) EXPECT_NE(line, " ORV20-K1");
    EXPECT_FALSE(port->is_open());
}

TEST_F(DetectTest, FailedMagicReadConnectsAgainOnce) {
    rom.regs[0x40001000] = 0x00F01D83;
    // The handler captures this by reference: the first register read is refused and brings it to
    // 0, and later reads get the normal answer.
    int failures = 1;
    rom.handler = [&](FakeRom& r, const FakeRom::Received& c) {
        if (c.op != cmd::READ_REG || failures == 0) return false;
        --failures;
        r.respond(c.op, 0, {1, 7});
        return true;
    };
    auto orv = detect();
    EXPECT_EQ(orv->def().CHIP_NAME, "ORV20");
    // One sync for the first connection and one for the second, after the refused read.
    EXPECT_EQ(rom.count(cmd::SYNC), 2);
    const auto& lines = log_capture->lines;
    const auto retry =
        std::find(lines.begin(), lines.end(), " Autodetection failed, trying again...");
    // Must be fatal, since the entries on both sides of retry are dereferenced next.
    ASSERT_NE(retry, lines.end());
    EXPECT_EQ(*(retry - 1), "Detecting chip type...");
    EXPECT_EQ(*(retry + 1), "Connecting...");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Detecting chip type...", " ORV20"}));
}

TEST_F(DetectTest, ConnectionFailureNamesTheDetectionLoader) {
    // No connection means no model is known yet, so the error can only carry the generic device
    // name.
    rom.ignore_syncs = -1;
    try {
        detect();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "Failed to connect to Quilvane device: No serial data received."))
            << e.what();
    }
    EXPECT_FALSE(port->is_open());
}

}  // namespace
}  // namespace zelkor
