// The reset wiring: DTR and RTS through the auto-reset circuit (or the chip's USB-Serial/JTAG
// logic) into download mode only with the right timing; watchdog and software resets.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace zelkor::sim::test {
namespace {

// Moves the DTR and RTS lines of a simulated chip through the reset sequences a host uses, then
// finds out where the chip ended up. Lines keeps the two levels, the sequence functions step them
// with waits between, and in_download_mode reads the boot text and tries a sync. A chip in its
// loader answers that sync eight times, while the program in flash stays silent. The watchdog and
// software reset tests restart the chip through register writes and flash commands instead.
constexpr uint8_t WRITE_REG = 0x09, FLASH_BEGIN = 0x02, FLASH_END = 0x04;

// The host's line steps: an RTS write is followed by a rewrite of DTR.
struct Lines {
    ChipHarness& h;
    // set_lines takes both levels at once, so the last value of each line is kept here for the
    // setter that changes only the other one.
    bool dtr = false, rts = false;
    void set_dtr(bool v) { dtr = v, h.chip->set_lines(dtr, rts); }
    void set_rts(bool v) { rts = v, h.chip->set_lines(dtr, rts), h.chip->set_lines(dtr, rts); }
    // Both levels change in one call, so the chip sees no state in between, as it would with
    // set_dtr followed by set_rts.
    void both(bool d, bool r) { dtr = d, rts = r, h.chip->set_lines(dtr, rts); }
    void wait(double s) { h.wait(s); }
};

// RTS alone holds the chip in reset. DTR goes on before RTS goes off, so the boot pin is held when
// the chip is released, and delay is how long it stays held after that. The tests use 0.05 s,
// which works, and 0.001 s, which is too short.
void classic_reset(Lines& l, double delay) {
    l.set_dtr(false);
    l.set_rts(true);
    l.wait(0.1);
    l.set_dtr(true);
    l.set_rts(false);
    l.wait(delay);
    l.set_dtr(false);
}

void tight_reset(Lines& l, double delay) {
    l.both(false, false);
    l.both(true, true);
    l.both(false, true);
    l.wait(0.1);
    // Reset is released and the boot pin asserted in a single step, so there is no moment with
    // both lines off in which the chip could start normally.
    l.both(true, false);
    l.wait(delay);
    l.both(false, false);
    l.set_dtr(false);
}

void usb_jtag_reset(Lines& l) {
    l.set_rts(false);
    l.set_dtr(false);
    l.wait(0.1);
    l.set_dtr(true);
    l.set_rts(false);
    l.wait(0.1);
    // RTS goes on before DTR goes off, so the lines pass through both on, not both off, on the way
    // to RTS alone.
    l.set_rts(true);
    l.set_dtr(false);
    l.set_rts(true);
    l.wait(0.1);
    l.set_dtr(false);
    l.set_rts(false);
}

// DTR is left at its last level. With DTR off, this is a plain restart that does not ask for
// download mode.
void hard_reset(Lines& l, double pulse) {
    l.set_rts(true);
    l.wait(pulse);
    l.set_rts(false);
}

bool in_download_mode(ChipHarness& h, std::string* boot_text = nullptr) {
    std::string text = h.read_text(0.1);
    if (boot_text) *boot_text = text;
    // The order matters: the boot text is read first because the purge would discard it, and the
    // purge comes before the sync so that leftover text does not mix with the answers.
    h.chip->purge_to_host();
    return h.sync().size() == 8;
}

TEST(ResetCircuit, ClassicAndTightSequencesEnterDownloadMode) {
    for (auto seq : {&classic_reset, &tight_reset}) {
        ChipHarness h(ChipHarness::opts("orv20k1", {{"start", "flash"}}));
        EXPECT_TRUE(h.sync().empty());  // the program in flash does not answer
        Lines l{h};
        seq(l, 0.05);
        std::string text;
        EXPECT_TRUE(in_download_mode(h, &text));
        // The search cannot mistake one mode for the other, because "boot:0x3" does not occur
        // inside "boot:0x13".
        EXPECT_NE(text.find("boot:0x3"), std::string::npos) << text;
        EXPECT_NE(text.find("waiting for download"), std::string::npos) << text;
    }
}

TEST(ResetCircuit, ReleasingTheBootPinTooEarlyBootsTheProgramInFlash) {
    // The chip leaves reset a few milliseconds after enable is released and samples the pin then.
    ChipHarness h(ChipHarness::opts("orv20k1"));
    Lines l{h};
    classic_reset(l, 0.001);
    std::string text;
    EXPECT_FALSE(in_download_mode(h, &text));
    EXPECT_NE(text.find("boot:0x13"), std::string::npos) << text;
    EXPECT_EQ(text.find("waiting for download"), std::string::npos) << text;
}

TEST(ResetCircuit, PlainRtsPulseRestartsIntoTheProgramInFlash) {
    ChipHarness h(ChipHarness::opts("orv20k2"));
    // Shows that the loader answers before the pulse, so silence afterwards is the effect of the
    // restart.
    ASSERT_EQ(h.sync().size(), 8u);
    Lines l{h};
    hard_reset(l, 0.1);
    EXPECT_FALSE(in_download_mode(h));
}

TEST(ResetCircuit, StrappingDecidesWhenTheBoardHasNoAutoReset) {
    {
        // With this strapping even the sequence and delay that work on orv20k1 above end in the
        // flash program.
        ChipHarness h(ChipHarness::opts("orv20k1", {{"boot", "flash"}}));
        Lines l{h};
        classic_reset(l, 0.05);
        EXPECT_FALSE(in_download_mode(h));
    }
    {
        // Here a pulse that never touches DTR still ends in the loader.
        ChipHarness h(ChipHarness::opts("orv20k1", {{"boot", "download"}}));
        Lines l{h};
        hard_reset(l, 0.1);
        EXPECT_TRUE(in_download_mode(h));
    }
}

TEST(ResetCircuit, UsbSerialJtagPortFollowsItsOwnLineLogic) {
    {
        ChipHarness h(ChipHarness::opts("orv20k2", {{"usb", "usb-jtag"}}));
        Lines l{h};
        usb_jtag_reset(l);
        std::string text;
        EXPECT_TRUE(in_download_mode(h, &text));
        EXPECT_NE(text.find("download over USB"), std::string::npos);
    }
    {
        // The bridge's classic sequence does not reach download mode on this port.
        ChipHarness h(ChipHarness::opts("orv20k2", {{"usb", "usb-jtag"}}));
        Lines l{h};
        classic_reset(l, 0.05);
        EXPECT_FALSE(in_download_mode(h));
    }
    {
        ChipHarness h(ChipHarness::opts("orv20k2", {{"usb", "usb-jtag"}}));
        Lines l{h};
        usb_jtag_reset(l);
        // Without this check the last expectation could pass on a chip that had never entered
        // download mode.
        ASSERT_TRUE(in_download_mode(h));
        hard_reset(l, 0.2);
        EXPECT_FALSE(in_download_mode(h));
    }
}

TEST(ResetCircuit, UsbSerialJtagDownloadRequestHoldsOnlyForTheResetItMade) {
    // The USB logic asked for download mode for its own reset; a reset the chip makes itself
    // afterwards (watchdog, ROM reboot) samples the boot pin and starts the program in flash.
    auto arm_watchdog = [](ChipHarness& h) {
        auto wr = [&](uint32_t a, uint32_t v) {
            h.command(WRITE_REG, words({a, v, 0xFFFFFFFF, 0}));
        };
        // The unlock value comes first because a locked watchdog ignores its configuration. The
        // timeout is written before the configuration that arms it, and the closing 0 locks the
        // registers again.
        wr(0x600080A8, 0x12345678);
        wr(0x60008094, 2000);
        wr(0x60008090, 0xD0000102);
        wr(0x600080A8, 0);
    };
    auto rom_reboot = [](ChipHarness& h) {
        h.command(FLASH_BEGIN, words({0, 0, 0x400, 0, 0}));
        h.command(FLASH_END, words({0}));
    };
    // The unary plus turns each lambda, which captures nothing, into a plain function pointer.
    // Both then have the same type, which the braced list needs.
    for (auto restart : {+arm_watchdog, +rom_reboot}) {
        ChipHarness h(ChipHarness::opts("orv20k1", {{"usb", "usb-jtag"}}));
        Lines l{h};
        usb_jtag_reset(l);
        ASSERT_TRUE(in_download_mode(h));
        restart(h);
        h.wait(0.05);
        std::string text = h.read_text(0.1);
        EXPECT_NE(text.find("boot:0x13"), std::string::npos) << text;
        EXPECT_TRUE(h.sync().empty());
    }
}

TEST(ResetCircuit, ResetDropsWhatTheChipHadNotSentYet) {
    ChipHarness h(ChipHarness::opts("orv20k1", {{"line-rate", "1"}}));
    h.send(request(0x08, sync_data()));
    h.wait(0.0045);  // the sync has arrived (4 ms at 115200), the first answer is under way
    Lines l{h};
    // RTS stays on to the end of the test, so the chip does not restart and add boot text to the
    // bytes counted below.
    l.set_rts(true);
    h.wait(0.1);
    std::string text = h.read_text(0.1);
    EXPECT_GT(text.size(), 0u);
    // At 115200 a byte takes about 87 microseconds, so the 0.5 ms after the request arrived leaves
    // room for about five bytes. More than 0 shows that the answer had begun, and fewer than 14
    // that it was cut off.
    EXPECT_LT(text.size(), 14u);
}

TEST(Watchdog, ArmedWatchdogResetsTheChip) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    auto wr = [&](uint32_t a, uint32_t v) { h.command(WRITE_REG, words({a, v, 0xFFFFFFFF, 0})); };
    wr(0x600080A8, 0x12345678);  // unlock
    wr(0x60008094, 2000);        // stage 0 timeout in slow-clock ticks
    wr(0x60008090, 0xD0000102);
    wr(0x600080A8, 0);
    h.wait(0.05);
    std::string text = h.read_text(0.1);
    EXPECT_NE(text.find("watchdog"), std::string::npos) << text;
    EXPECT_NE(text.find("boot:0x13"), std::string::npos) << text;
}

TEST(Watchdog, LockedWatchdogIgnoresConfiguration) {
    ChipHarness h(ChipHarness::opts("orv20k1"));
    h.command(WRITE_REG, words({0x60008090, 0xD0000102, 0xFFFFFFFF, 0}));
    // The armed watchdog in the test above fires within 0.05 s, so 2 s leaves ample time. A reset
    // would have started the program in flash and left the sync unanswered.
    h.wait(2.0);
    EXPECT_EQ(h.sync().size(), 8u);
}

TEST(SoftwareReset, RomRunsTheFlashProgramStubRebootsIntoTheLoader) {
    {
        ChipHarness h(ChipHarness::opts("orv20k1"));
        ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0, 0, 0x400, 0, 0}))).first, 0);
        ASSERT_EQ(ChipHarness::status(h.command(FLASH_END, words({1}))).first, 0);
        EXPECT_TRUE(h.sync().empty());
    }
    {
        ChipHarness h(ChipHarness::opts("orv20k1", {{"stub-running", "1"}}));
        ASSERT_EQ(ChipHarness::status(h.command(FLASH_BEGIN, words({0, 0, 0x4000, 0, 0}))).first,
                  0);
        ASSERT_EQ(ChipHarness::status(h.command(FLASH_END, words({0}))).first, 0);
        std::string text;
        EXPECT_TRUE(in_download_mode(h, &text));
        EXPECT_NE(text.find("waiting for download"), std::string::npos);
        // in_download_mode reports only the number of answers, so a second sync is needed to look
        // at the value.
        auto answers = h.sync();
        ASSERT_EQ(answers.size(), 8u);
        EXPECT_NE(answers[0].value, 0u);  // the ROM again, not the stub
    }
}

}  // namespace
}  // namespace zelkor::sim::test
