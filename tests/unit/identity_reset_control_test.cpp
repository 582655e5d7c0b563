/*
 * Checks what the loaders do to a chip around connecting and resetting: taming watchdogs, choosing
 * a reset method, powering flash and overriding the VDDSDIO regulator. The fake ROM keeps the
 * register writes it receives, while the recording port keeps one ordered list of RTS, DTR and
 * sleep events. Tests compare both with exact expected sequences, since order matters as much as
 * content. The USB IDs given to a loader, the register contents and the secure download flag
 * decide which path a chip takes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/link_sleep.h"
#include "link/reset.h"
#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

struct ResetControlTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    FakeRom rom{*port};
    testing::LogCapture log_capture;
    ResetSleepFunction previous_reset_sleep;
    LinkSleepFunction previous_link_sleep;

    // Sleeps become events in the port's list, so tests need no real waiting and can check where a
    // pause falls between line changes. Reset and link code have separate hooks, and both are
    // replaced.
    void SetUp() override {
        previous_reset_sleep = set_reset_sleep([this](double s) { port->record_sleep(s); });
        previous_link_sleep = set_link_sleep([this](double s) { port->record_sleep(s); });
    }
    // The hooks capture this fixture, which is destroyed after the test, so the previous functions
    // must go back before then.
    void TearDown() override {
        set_reset_sleep(std::move(previous_reset_sleep));
        set_link_sleep(std::move(previous_link_sleep));
    }
    // A chip's loader whose port has the given USB IDs.
    std::unique_ptr<ORVLoader> chip(const char* name, uint16_t vid = 0x10C4, uint16_t pid = 0xEA60) {
        // The IDs are written straight into the loader's cache before the caller uses it. The
        // default pair selects none of the special USB paths tested below.
        auto orv = find_chip(name)->make(port, 115200, false);
        orv->cache()->usb_vid = vid;
        orv->cache()->usb_pid = pid;
        return orv;
    }
    std::unique_ptr<ORV20R1ROM> r1() { return std::make_unique<ORV20R1ROM>(port, 115200, false); }
    // Returns a copy; the first three words of an entry are address, value and mask.
    std::vector<std::array<uint32_t, 4>> writes() const { return rom.reg_writes; }
};

constexpr uint32_t FULL = 0xFFFFFFFF;

// Nothing is sent on an ordinary port, nor on the chip's own USB port while a stub already runs;
// only the third loader gets the writes.
TEST_F(ResetControlTest, Orv20k1TamesWatchdogsOnlyOnItsUsbSerialJtagPort) {
    chip("orv20k1")->_post_connect();
    EXPECT_TRUE(rom.received.empty());

    auto stub_running = chip("orv20k1", 0x303A, 0x1001);
    stub_running->sync_stub_detected = true;
    stub_running->_post_connect();
    EXPECT_TRUE(rom.received.empty());

    const ChipDef& d = ORV20K1_DEF;
    // The starting 0x12 shows that the SWD word is read, changed and written back: bit 31 is added
    // and the old bits survive, giving 0x80000012.
    rom.regs[*d.RTC_CNTL_SWD_CONF_REG] = 0x12;
    chip("orv20k1", 0x303A, 0x1001)->_post_connect();
    // Six steps, the fifth a read followed by its write.
    EXPECT_EQ(rom.received.size(), 7u);
    // Each of the two watchdogs has its own lock: the key is written first, then the setting, then
    // 0 to lock it again.
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 4>>{
                            {*d.RTC_CNTL_WDTWPROTECT_REG, *d.RTC_CNTL_WDT_WKEY, FULL, 0},
                            {*d.RTC_CNTL_WDTCONFIG0_REG, 0, FULL, 0},
                            {*d.RTC_CNTL_WDTWPROTECT_REG, 0, FULL, 0},
                            {*d.RTC_CNTL_SWD_WPROTECT_REG, *d.RTC_CNTL_SWD_WKEY, FULL, 0},
                            {*d.RTC_CNTL_SWD_CONF_REG, 0x80000012, FULL, 0},
                            {*d.RTC_CNTL_SWD_WPROTECT_REG, 0, FULL, 0},
                        }));
}

// CONFIG1 is written before CONFIG0, and the lock closes only after both. No control line moves;
// the one port event is a half-second pause.
TEST_F(ResetControlTest, WatchdogResetProgramsTheWatchdogToFire) {
    const ChipDef& d = ORV20K1_DEF;
    chip("orv20k1")->watchdog_reset();
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 4>>{
                            {*d.RTC_CNTL_WDTWPROTECT_REG, *d.RTC_CNTL_WDT_WKEY, FULL, 0},
                            {*d.RTC_CNTL_WDTCONFIG1_REG, 2000, FULL, 0},
                            {*d.RTC_CNTL_WDTCONFIG0_REG, 0xD0000102, FULL, 0},
                            {*d.RTC_CNTL_WDTWPROTECT_REG, 0, FULL, 0},
                        }));
    EXPECT_EQ(log_capture->lines.front(), "Hard resetting with a watchdog...");
    EXPECT_EQ(port->line_events(), (std::vector<std::string>{"sleep 0.5"}));
}

// The fallback is the plain pulse, with RTS held for 0.1 s and no pause after its release. The
// loaders in the loop share one port, so its events are cleared for each chip.
TEST_F(ResetControlTest, ChipsWithoutAWatchdogResetPulseRts) {
    for (const char* name : {"orv20k2", "orv20t1", "orv20t11", "orv20t2", "orv20w1", "orv20"}) {
        SCOPED_TRACE(name);
        log_capture->lines.clear();
        port->clear_events();
        auto orv = chip(name);
        orv->watchdog_reset();
        EXPECT_EQ(log_capture->lines.at(0),
                  "Note: Watchdog hard reset is not supported on " + std::string(orv->chip_name()) +
                      ", attempting classic hard reset instead.");
        EXPECT_EQ(port->line_events(),
                  (std::vector<std::string>{"RTS 1", "DTR 0", "sleep 0.1", "RTS 0", "DTR 0"}));
        EXPECT_TRUE(rom.received.empty());
    }
}

TEST_F(ResetControlTest, UsbOtgHardResetFollowsTheStraps) {
    // A strap register that was never set reads as 0, which counts as strapped for download boot.
    const ChipDef& d = ORV20M1_DEF;
    // Strapped for download boot: only the watchdog restarts the chip into its program.
    chip("orv20m1", 0x303A, 0x0002)->hard_reset();
    EXPECT_EQ(log_capture->lines.front(), "Hard resetting with a watchdog...");
    EXPECT_TRUE(port->line_events() == std::vector<std::string>{"sleep 0.5"});

    // Strapped for flash boot: the RTS pulse with the USB timing.
    port->clear_events();
    log_capture->lines.clear();
    rom.regs[*d.GPIO_STRAP_REG] = *d.GPIO_STRAP_SPI_BOOT_MASK;
    chip("orv20m1", 0x303A, 0x0002)->hard_reset();
    EXPECT_EQ(log_capture->lines.front(), "Hard resetting via RTS pin...");
    EXPECT_EQ(port->line_events(), (std::vector<std::string>{"RTS 1", "DTR 0", "sleep 0.2",
                                                             "RTS 0", "DTR 0", "sleep 0.2"}));

    // ORV20-W1 asks for the watchdog, which it has not: one note, one plain pulse.
    port->clear_events();
    log_capture->lines.clear();
    rom.regs.clear();
    chip("orv20w1", 0x303A, 31)->hard_reset();
    EXPECT_TRUE(log_capture->lines.front().starts_with("Note: Watchdog hard reset is not supported"));
    // The sequence appears once, so the watchdog request that could not be met did not lead to a
    // second pulse.
    EXPECT_EQ(port->line_events(),
              (std::vector<std::string>{"RTS 1", "DTR 0", "sleep 0.1", "RTS 0", "DTR 0"}));
}

// Secure Download Mode refuses register access, so the strap test and the watchdog are out of
// reach on the USB-OTG port: every such chip falls back to its RTS pulse and the run ends cleanly.
TEST_F(ResetControlTest, UsbOtgHardResetInSecureDownloadModePulsesRtsWithoutRegisterAccess) {
    const std::vector<std::string> usb_pulse{"RTS 1", "DTR 0", "sleep 0.2",
                                             "RTS 0", "DTR 0", "sleep 0.2"};
    const std::vector<std::string> plain_pulse{"RTS 1", "DTR 0", "sleep 0.1", "RTS 0", "DTR 0"};
    struct Case {
        const char* chip;
        const std::vector<std::string>& pulse;
        int writes_tried;  // ORV20-M2 still tries its force-download clearing write
    };
    const Case cases[] = {
        {"orv20m1", usb_pulse, 0},   {"orv20m2", usb_pulse, 1},   {"orv20w1", plain_pulse, 0},
        {"orv20r1", plain_pulse, 0}, {"orv20m3", plain_pulse, 0},
    };
    // Returning false leaves a command to the fake ROM's normal handling; true means it has been
    // answered here, with an error status for register access.
    rom.handler = [](FakeRom& r, const FakeRom::Received& c) {
        if (c.op != cmd::READ_REG && c.op != cmd::WRITE_REG) return false;
        r.respond(c.op, 0, {1, 6});
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        rom.received.clear();
        port->clear_events();
        log_capture->lines.clear();
        // The image chip ID serves as the product ID that marks the chip's USB-OTG port.
        auto orv = chip(c.chip, 0x303A, uint16_t(*find_chip(c.chip)->def->IMAGE_CHIP_ID));
        orv->secure_download_mode = true;
        EXPECT_NO_THROW(orv->hard_reset());
        // No read was even attempted, so the strap test was skipped rather than tried and refused.
        // ORV20-M2's one refused write must not stop the pulse.
        EXPECT_EQ(rom.count(cmd::READ_REG), 0);
        EXPECT_EQ(rom.count(cmd::WRITE_REG), c.writes_tried);
        EXPECT_EQ(log_capture->lines.front(), "Hard resetting via RTS pin...");
        EXPECT_EQ(port->line_events(), c.pulse);
    }
}

TEST_F(ResetControlTest, Orv20m2ClearsForceDownloadEvenWhenTheWriteFails) {
    const ChipDef& d = ORV20M2_DEF;
    rom.regs[*d.RTC_CNTL_OPTION1_REG] = 0x3;
    chip("orv20m2")->hard_reset();
    ASSERT_FALSE(writes().empty());
    // The mask limits the write to the force-download bit: 0x3 becomes 0x2 and the neighbouring
    // bit survives.
    EXPECT_EQ(writes()[0], (std::array<uint32_t, 4>{*d.RTC_CNTL_OPTION1_REG, 0,
                                                    *d.RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK, 0}));
    EXPECT_EQ(rom.regs[*d.RTC_CNTL_OPTION1_REG], 0x2u);

    // From here on each register write is refused, yet the reset has to go on to the pulse.
    rom.handler = [](FakeRom& r, const FakeRom::Received& c) {
        if (c.op != cmd::WRITE_REG) return false;
        r.respond(c.op, 0, {1, 6});
        return true;
    };
    // Without this, front() would return the RTS event of the first reset and prove nothing.
    port->clear_events();
    EXPECT_NO_THROW(chip("orv20m2")->hard_reset());
    EXPECT_EQ(port->line_events().front(), "RTS 1");
}

// The RAM block drops from 0x1800 (6144) to 0x800 (2048) bytes in _post_connect, so the size is
// read only after that call.
TEST_F(ResetControlTest, UsbOtgPortsShrinkTheRamBlock) {
    for (const char* name : {"orv20m1", "orv20m2", "orv20r1", "orv20m3"}) {
        SCOPED_TRACE(name);
        auto bridge = chip(name);
        auto otg = chip(name, 0x303A, uint16_t(*find_chip(name)->def->IMAGE_CHIP_ID));
        otg->secure_download_mode = true;  // nothing else to do after connecting
        bridge->secure_download_mode = true;
        bridge->_post_connect();
        otg->_post_connect();
        EXPECT_EQ(bridge->ram_block(), 0x1800u);
        EXPECT_EQ(otg->ram_block(), 0x800u);
    }
    // ORV20-W1's chip class keeps the normal block on that port.
    auto w1 = chip("orv20w1", 0x303A, 31);
    w1->_post_connect();
    EXPECT_EQ(w1->ram_block(), 0x1800u);
}

// Registers left at 0 read as revision v0.0. IS_STUB is set beforehand to show that _post_connect
// clears it as well as setting stub_is_disabled.
TEST_F(ResetControlTest, Orv20k0FirstRevisionCannotRunTheStub) {
    const ChipDef& d = ORV20K0_DEF;
    auto v00 = chip("orv20k0");
    v00->IS_STUB = true;
    v00->_post_connect();
    EXPECT_TRUE(v00->stub_is_disabled);
    EXPECT_FALSE(v00->IS_STUB);

    rom.regs[*d.EFUSE_BLOCK2_ADDR + 4] = 1u << 20;  // v1.0
    auto v10 = chip("orv20k0");
    v10->_post_connect();
    EXPECT_FALSE(v10->stub_is_disabled);
}

TEST_F(ResetControlTest, Orv20r1PowersItsFlashOnRevisions31And32) {
    const ChipDef& d = ORV20R1_DEF;
    // Packs a revision the way the chip stores it: the major's low two bits from bit 4, its third
    // bit at bit 23, the minor at the bottom. Revision 3.2 becomes 0x32.
    auto revision = [&](uint32_t major, uint32_t minor) {
        rom.regs[*d.EFUSE_BLOCK1_ADDR + 8] = (major & 3) << 4 | (major >> 2) << 23 | minor;
    };
    revision(1, 0);
    r1()->power_on_flash();
    EXPECT_TRUE(writes().empty());

    revision(3, 2);
    rom.regs[*d.EFUSE_RD_REPEAT_DATA1_REG] = *d.EFUSE_DOWNLOAD_MODE_XPD_ON_MASK;
    r1()->power_on_flash();
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 4>>{{*d.PMU_DATE_REG, 0, FULL, 0}}));

    rom.reg_writes.clear();
    revision(3, 1);
    // Bits 23 to 30 start set so that clearing them is visible at the end. The efuse word from the
    // 3.2 case is still in place, yet revision 3.1 makes eight writes instead of one.
    rom.regs[*d.PMU_EXT_LDO_P0_0P1A_REG] = 0x7F800000;
    r1()->power_on_flash();
    const auto w = writes();
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0], (std::array<uint32_t, 4>{*d.LP_SYSTEM_REG_ANA_XPD_PAD_GROUP_REG, 1, FULL, 0}));
    EXPECT_EQ(w[3][0], *d.PMU_DATE_REG);
    EXPECT_EQ(w[3][1] & 3, 3u);
    // The LDO ends with its target field cleared; bit 7, set on the way, is the force bit that
    // the last step clears again.
    EXPECT_EQ(rom.regs[*d.PMU_EXT_LDO_P0_0P1A_REG], 0u);
    EXPECT_EQ(rom.regs[*d.PMU_EXT_LDO_P0_0P1A_ANA_REG] & *d.PMU_ANA_0P1A_EN_CUR_LIM_0, 0u);

    auto sdm = r1();
    sdm->secure_download_mode = true;
    EXPECT_THROW(sdm->power_on_flash(), NotSupportedError);
}

// The pulse is held for 0.2 s and followed by a second pause, unlike the plain 0.1 s pulse.
TEST_F(ResetControlTest, Orv20k3UsesTheUsbTimingOnItsOwnPort) {
    chip("orv20k3", 0x303A, 0x1001)->hard_reset();
    EXPECT_EQ(port->line_events(), (std::vector<std::string>{"RTS 1", "DTR 0", "sleep 0.2",
                                                             "RTS 0", "DTR 0", "sleep 0.2"}));
}

}  // namespace
}  // namespace zelkor

namespace zelkor {
namespace {

TEST_F(ResetControlTest, Orv20VddsdioOverrideWritesTheRegulatorWord) {
    struct Case {
        const char* given;
        uint32_t value;
        const char* printed;
    };
    // The given text is matched without regard to case. All three words share 0x00600000: OFF adds
    // nothing, 1.8V adds bit 31 and 1.9V sets bits 25 to 31.
    const Case cases[] = {
        {"1.9v", 0xFE600000, "VDDSDIO regulator set to 1.9V."},
        {"1.8V", 0x80600000, "VDDSDIO regulator set to 1.8V."},
        {"OFF", 0x00600000, "VDDSDIO regulator set to OFF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        rom.reg_writes.clear();
        chip("orv20")->override_vddsdio(c.given);
        ASSERT_EQ(rom.reg_writes.size(), 1u);
        EXPECT_EQ(rom.reg_writes[0][0], 0x3FF48074u);
        EXPECT_EQ(rom.reg_writes[0][1], c.value);
        EXPECT_EQ(rom.reg_writes[0][2], 0xFFFFFFFFu);
    }
}

TEST_F(ResetControlTest, VddsdioOverrideRefusals) {
    // Returns the error text, or a marker that matches none of the expected messages when the call
    // succeeds.
    auto message = [&](const char* chip_name, const char* value) -> std::string {
        try {
            chip(chip_name)->override_vddsdio(value);
        } catch (const FatalError& e) {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(message("orv20", "2.5V"), "The only accepted VDDSDIO overrides are 1.8V, 1.9V, OFF");
    EXPECT_EQ(message("orv20m3", "1.8V"), "VDD_SDIO overrides are not supported for ORV20-M3");
    EXPECT_EQ(message("orv20k1", "1.8V"), "Overriding VDDSDIO is not supported by ORV20-K1.");
    EXPECT_TRUE(rom.reg_writes.empty());
}

}  // namespace
}  // namespace zelkor
