/*
 * Checks what a loader puts on the wire for register access, RAM download and resets, and the
 * errors it raises. Calls go through a recorded port to a fake ROM, and the packets it received
 * are compared as lists of 32-bit words. Most tests use the fixture's loader; those that need
 * another model build a second one on the same port, so its packets land in the same list. Setting
 * IS_STUB by hand switches a loader to stub behaviour without uploading a stub.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/reset.h"
#include "unit/fake_rom.h"
#include "unit/image_capture_log.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

using testing::FakeRom;

// A loader that plays a running stub resident at fixed addresses.
class StubLike : public ORVLoader {
  public:
    using ORVLoader::ORVLoader;
    // The end addresses are exclusive: a load that starts at 0x3FFB2000 is accepted below.
    std::vector<AddressRange> stub_resident_ranges() override {
        return {{0x3FFB0000, 0x3FFB2000}, {0x40080000, 0x40084000}};
    }
};

struct RegistersTest : ::testing::Test {
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    FakeRom rom{*port};
    // Built on the same port as rom, so whatever this loader sends can be read back from
    // rom.received.
    std::unique_ptr<ORVLoader> orv = find_chip("orv20k1")->make(port, 115200, false);
    testing::LogCapture log_capture;
    ResetSleepFunction previous_sleep;

    void SetUp() override {
        // Sleeps go into the port's event list, which lets a test check where a delay falls
        // between line changes. The lambda holds this, so TearDown must replace it before the
        // fixture is destroyed.
        previous_sleep = set_reset_sleep([this](double s) { port->record_sleep(s); });
    }
    void TearDown() override { set_reset_sleep(std::move(previous_sleep)); }
};

// Reads packet data as little-endian words, so bytes 1, 2, 3, 4 become 0x04030201. One to three
// bytes left at the end are dropped, so a check of the exact length has to use data.size().
std::vector<uint32_t> words(const Bytes& data) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) out.push_back(le32(data.data() + i));
    return out;
}

TEST_F(RegistersTest, ReadRegReturnsTheValueField) {
    rom.regs[0x60008844] = 0xDEADBEEF;
    EXPECT_EQ(orv->read_reg(0x60008844), 0xDEADBEEFu);
    ASSERT_EQ(rom.received.size(), 1u);
    EXPECT_EQ(rom.received[0].op, cmd::READ_REG);
    EXPECT_EQ(words(rom.received[0].data), (std::vector<uint32_t>{0x60008844}));
}

TEST_F(RegistersTest, WriteRegSendsOneGroupOrTwoWithADelayAfter) {
    orv->write_reg(0x1000, 5, 0xFF, 7);
    // The 500 does not go into the first group, whose delay word stays 0; it is the last word of a
    // second group added just to carry it.
    orv->write_reg(0x1000, 5, 0xFFFFFFFF, 0, 500);
    ASSERT_EQ(rom.received.size(), 2u);
    EXPECT_EQ(words(rom.received[0].data), (std::vector<uint32_t>{0x1000, 5, 0xFF, 7}));
    // The second group addresses the chip's harmless UART date register with mask 0.
    EXPECT_EQ(words(rom.received[1].data),
              (std::vector<uint32_t>{0x1000, 5, 0xFFFFFFFF, 0, 0x6000007C, 0, 0, 500}));
}

TEST_F(RegistersTest, UpdateRegInsertsTheValueUnderTheMask) {
    rom.regs[0x2000] = 0x1234;
    // The value is shifted to the lowest set bit of the mask: 0x5 becomes 0x50, and 0x1234 with
    // the masked bits cleared is 0x1204, giving 0x1254. With 0x15 the shifted value is 0x150, of
    // which the mask keeps 0x50, so the result is the same.
    EXPECT_EQ(orv->update_reg(0x2000, 0x00F0, 0x5), 0x1254u);
    EXPECT_EQ(rom.regs[0x2000], 0x1254u);
    // Bits of the new value outside the mask are dropped.
    EXPECT_EQ(orv->update_reg(0x2000, 0x00F0, 0x15), 0x1254u);
}

TEST_F(RegistersTest, RegisterFailureNamesTheOperationAndResult) {
    rom.handler = [](FakeRom& r, const FakeRom::Received& c) {
        // The two bytes are the failure status and the error code; the message prints them
        // together as 0105.
        r.respond(c.op, 0, {1, 5});
        return true;
    };
    try {
        orv->read_reg(0);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to read target memory (result was 0105: The format of the received "
                     "message is invalid)");
    }
}

TEST_F(RegistersTest, RamDownloadPacketsAndEntryFlag) {
    orv->mem_begin(0x20, 1, 0x1800, 0x40080000);
    const Bytes payload{1, 2, 3, 4};
    orv->mem_block(payload, 0);
    orv->mem_finish(0);
    orv->mem_finish(0x40080000);
    ASSERT_EQ(rom.received.size(), 4u);
    EXPECT_EQ(words(rom.received[0].data), (std::vector<uint32_t>{0x20, 1, 0x1800, 0x40080000}));
    // Four header words come before the payload: its length, the block number and two zeros.
    EXPECT_EQ(words(rom.received[1].data), (std::vector<uint32_t>{4, 0, 0, 0, 0x04030201}));
    // The checksum starts from 0xEF and covers the payload bytes only, not the header: here it
    // comes to 0xEB.
    EXPECT_EQ(rom.received[1].checksum, 0xEFu ^ 1 ^ 2 ^ 3 ^ 4);
    // The first word says that there is no entry point: address 0 sends 1, while a real address
    // sends 0 followed by that address.
    EXPECT_EQ(words(rom.received[2].data), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(words(rom.received[3].data), (std::vector<uint32_t>{0, 0x40080000}));
}

TEST_F(RegistersTest, RomMayJumpWithoutAnsweringMemEnd) {
    rom.silent_mem_end = true;
    // A ROM that jumps to the loaded code may never reply, so the missing answer is tolerated. A
    // stub is expected to reply, so the same silence is an error.
    EXPECT_NO_THROW(orv->mem_finish(0x40080000));
    orv->IS_STUB = true;
    EXPECT_THROW(orv->mem_finish(0x40080000), FatalError);
}

TEST(RegistersStub, LoadOverTheResidentStubIsRefusedBeforeAnythingIsSent) {
    auto port = std::make_shared<RecordingPort>();
    FakeRom rom(*port);
    StubLike orv(port, 115200, false);
    orv.IS_STUB = true;
    try {
        // The load would cover 0x3FFB1800 to 0x3FFB2800 and so overlap the last 0x800 bytes of the
        // first resident range.
        orv.mem_begin(0x1000, 1, 0x1800, 0x3FFB1800);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Stub flasher is resident at 0x3ffb0000-0x3ffb2000. Can't load binary at "
                     "overlapping address range 0x3ffb1800-0x3ffb2800. Either change binary "
                     "loading address, or disable the stub flasher.");
    }
    // The refusal has to come before the first packet, or the running stub could already be
    // disturbed.
    EXPECT_TRUE(rom.received.empty());
    // Ranges that only touch the stub's are fine.
    orv.mem_begin(0x1000, 1, 0x1800, 0x3FFB2000);
    // Ends at 0x40000000 + 0x80000 = 0x40080000, exactly where the second resident range begins.
    orv.mem_begin(0x80000, 1, 0x1800, 0x40000000);
    EXPECT_EQ(rom.received.size(), 2u);
}

TEST_F(RegistersTest, SoftResetOfTheRomLeavesForTheFlashProgram) {
    // The ROM loader is already running, so staying in it needs no command.
    orv->soft_reset(true);
    EXPECT_TRUE(rom.received.empty());
    orv->soft_reset(false);
    ASSERT_EQ(rom.received.size(), 2u);
    EXPECT_EQ(rom.received[0].op, cmd::FLASH_BEGIN);
    // An empty flash download, begun and ended without data, is what makes the ROM leave. The
    // fifth word is the encryption word that the oldest ROMs do not get.
    EXPECT_EQ(words(rom.received[0].data), (std::vector<uint32_t>{0, 0, 0x400, 0, 0}));
    EXPECT_EQ(rom.received[1].op, cmd::FLASH_END);
    EXPECT_EQ(words(rom.received[1].data), (std::vector<uint32_t>{1}));
}

TEST_F(RegistersTest, SoftResetOfAStub) {
    orv->IS_STUB = true;
    orv->soft_reset(true);  // reboot into the ROM loader
    ASSERT_EQ(rom.received.size(), 2u);
    // 0 asks for a reboot, where the ROM case above sends 1.
    EXPECT_EQ(words(rom.received[1].data), (std::vector<uint32_t>{0}));
    rom.received.clear();
    try {
        orv->soft_reset(false);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Soft resetting is currently only supported on ORV10");
    }
    EXPECT_TRUE(rom.received.empty());

    // The list is still empty after the refused call, so the single packet counted below comes
    // from this loader.
    auto orv10 = find_chip("orv10")->make(port, 115200, false);
    orv10->IS_STUB = true;
    orv10->soft_reset(false);
    ASSERT_EQ(rom.received.size(), 1u);
    EXPECT_EQ(rom.received[0].op, cmd::RUN_USER_CODE);
}

TEST_F(RegistersTest, OldestRomsGetNoEncryptionWordInFlashBegin) {
    auto orv20 = find_chip("orv20")->make(port, 115200, false);
    orv20->run();
    ASSERT_EQ(rom.received.size(), 2u);
    // Four words of four bytes; the newer model above sends five words.
    EXPECT_EQ(rom.received[0].data.size(), 16u);
    EXPECT_EQ(words(rom.received[1].data), (std::vector<uint32_t>{1}));
}

TEST_F(RegistersTest, HardResetPrintsAndPulsesRts) {
    orv->hard_reset();
    // The whole list is compared, so the delay must fall while RTS is set, and each RTS change
    // must be followed by a write of DTR.
    EXPECT_EQ(port->line_events(),
              (std::vector<std::string>{"RTS 1", "DTR 0", "sleep 0.1", "RTS 0", "DTR 0"}));
    EXPECT_EQ(log_capture->lines.front(), "Hard resetting via RTS pin...");
}

TEST_F(RegistersTest, BaseWatchdogResetFallsBackToTheRtsPulse) {
    // The base behaviour, reached through a loader whose model has no watchdog reset.
    ORVLoader plain(port, 115200, false);
    plain.watchdog_reset();
    EXPECT_EQ(log_capture->lines.front(),
              "Note: Watchdog hard reset is not supported on Quilvane device, attempting classic "
              "hard reset instead.");
    EXPECT_EQ(log_capture->lines[1], "Hard resetting via RTS pin...");
    EXPECT_EQ(port->line_events().front(), "RTS 1");
}

TEST_F(RegistersTest, MemoryRegionLookupTakesTheFirstOfThatName) {
    auto orv20 = find_chip("orv20")->make(port, 115200, false);
    auto irom = orv20->get_memory_region("IROM");
    // Fatal, because the region is dereferenced next.
    ASSERT_TRUE(irom);
    EXPECT_EQ(irom->start, 0x40000000u);
    EXPECT_EQ(irom->end, 0x40070000u);
    // An unknown name gives an empty result, not an exception.
    EXPECT_FALSE(orv20->get_memory_region("NOWHERE"));
}

TEST_F(RegistersTest, BaseHooksFailWithTheirDocumentedErrors) {
    ORVLoader plain(port, 115200, false);
    auto text = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const FatalError& e) {
            return e.what();
        }
        // Lets a hook that wrongly succeeds show up as a text mismatch.
        return "(no error)";
    };
    EXPECT_EQ(text([&] { plain.chip_id(); }),
              "Function chip_id is not supported by Quilvane device.");
    EXPECT_EQ(text([&] { plain.get_major_chip_version(); }),
              "Quilvane device ROM does not support function get_major_chip_version.");
    EXPECT_EQ(text([&] { plain.read_mac(); }),
              "Quilvane device ROM does not support function read_mac.");
    EXPECT_EQ(text([&] { plain.override_vddsdio("1.8V"); }),
              "Overriding VDDSDIO is not supported by Quilvane device.");
    EXPECT_EQ(text([&] { plain.get_flash_voltage(); }),
              "Reading flash voltage is not supported by Quilvane device.");
    EXPECT_EQ(text([&] { plain.is_flash_encryption_key_valid(); }),
              "Flash encryption is not supported by Quilvane device.");
    // These two hooks have a usable default, so they return false and an empty value where the
    // others throw.
    EXPECT_FALSE(plain.get_secure_boot_enabled());
    EXPECT_FALSE(plain.flash_type());
}

}  // namespace
}  // namespace zelkor
