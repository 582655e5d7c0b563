// Patching the flash mode, frequency and size of bootloader images.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "image_capture_log.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// The lookup result is dereferenced at once, so pass only names that the chip table knows.
const ChipDef& chip(std::string_view name) {
    return *chip_def_by_name(name);
}

// An ORV20 bootloader image in dio, 40 MHz, 4MB.
Bytes orv20_bootloader(bool digest = true) {
    image::ORV20FirmwareImage image(digest);
    image.flash_mode = 2;
    // The high four bits hold the flash size and the low four the frequency, so 0x20 is 4MB (2) at
    // 40 MHz (0).
    image.flash_size_freq = 0x20;
    image.segments.emplace_back(0x3FFF0000, Bytes(0x40, 0x11));
    image.segments.emplace_back(0x40078000, Bytes(0x80, 0x22));
    return image.save().image;
}

// Hashes the first len bytes and compares the result with the 32 bytes right behind them. len must
// not exceed the size of data; if fewer than 32 bytes follow, the answer is false.
bool digest_valid(const Bytes& data, std::size_t len) {
    unsigned char md[32];
    SHA256(data.data(), len, md);
    return data.size() >= len + 32 && std::equal(md, md + 32, data.begin() + long(len));
}

TEST(UpdateImageFlashParams, LeavesDataAloneWhenItIsNoBootloaderImage) {
    zelkor::testing::LogCapture capture;
    const Bytes boot = orv20_bootloader();
    EXPECT_EQ(
        _update_image_flash_params(chip("orv20"), 0x1000, "keep", "qio", "keep", Bytes(7, 0xE9)),
        Bytes(7, 0xE9));
    // The same valid image at an offset other than 0x1000 is not taken for a bootloader, even
    // though real settings are given.
    EXPECT_EQ(_update_image_flash_params(chip("orv20"), 0x10000, "40m", "qio", "4MB", boot), boot);
    EXPECT_EQ(_update_image_flash_params(chip("orv20"), 0x1000, "keep", "keep", "keep", boot),
              boot);
    // The three calls so far return their input silently. The two below also return it unchanged,
    // but with a warning each, so this check has to come before them.
    EXPECT_TRUE(capture->lines.empty());

    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    EXPECT_EQ(_update_image_flash_params(chip("orv20"), 0x1000, "keep", "qio", "keep", text), text);
    Bytes truncated = boot;
    // The first byte still marks an image, but 40 bytes end inside the first segment: 24 bytes of
    // headers, 8 of segment header and only 8 of its 0x40 data bytes. This leads to the second
    // warning, not the first.
    truncated.resize(40);
    EXPECT_EQ(_update_image_flash_params(chip("orv20"), 0x1000, "keep", "qio", "keep", truncated),
              truncated);
    EXPECT_EQ(capture->warnings,
              (std::vector<std::string>{
                  "Image file at 0x1000 doesn't look like an image file, so not changing any flash "
                  "settings.",
                  "Image file at 0x1000 is not a valid ORV20 image, so not changing any flash "
                  "settings."}));
}

TEST(UpdateImageFlashParams, RewritesHeaderAndRefreshesDigest) {
    zelkor::testing::LogCapture capture;
    const Bytes boot = orv20_bootloader();
    const Bytes out =
        _update_image_flash_params(chip("orv20"), 0x1000, "keep", "qio", "keep", boot);
    // Byte 2 is the mode, and qio is 0. Byte 3 keeps its 0x20 because size and frequency were
    // "keep". The log line shows both bytes as one number, 0x0020.
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x20);
    EXPECT_EQ(capture->lines, (std::vector<std::string>{"Flash parameters set to 0x0020.",
                                                        "SHA digest in image updated."}));
    ASSERT_EQ(out.size(), boot.size());
    EXPECT_FALSE(digest_valid(boot, boot.size() - 32) && boot[2] == 0);
    EXPECT_TRUE(digest_valid(out, out.size() - 32));
    // Only bytes 2-3 and the digest change.
    for (std::size_t i = 4; i < out.size() - 32; ++i) ASSERT_EQ(out[i], boot[i]) << i;
}

TEST(UpdateImageFlashParams, SameValuesStillRefreshTheDigest) {
    zelkor::testing::LogCapture capture;
    Bytes boot = orv20_bootloader();
    boot.back() ^= 0xFF;                // a stale digest
    boot.insert(boot.end(), 16, 0xFF);  // and size padding behind it
    // These are the values the image already has, so no "Flash parameters" line is logged, yet the
    // digest is computed again.
    const Bytes out = _update_image_flash_params(chip("orv20"), 0x1000, "40m", "dio", "4MB", boot);
    EXPECT_EQ(capture->lines, std::vector<std::string>{"SHA digest in image updated."});
    // boot now ends with 32 digest bytes and 16 padding bytes, so the hashed part ends 48 bytes
    // before its end. The digest has to be located from the image contents, as counting back from
    // the end of the file would hit the padding.
    EXPECT_TRUE(digest_valid(out, boot.size() - 48));
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xFF));
}

TEST(UpdateImageFlashParams, TruncatedDigestIsCompletedNotOverrun) {
    zelkor::testing::LogCapture capture;
    Bytes boot = orv20_bootloader();
    const std::size_t len = boot.size() - 32;
    // Cuts 10 of the 32 digest bytes. The result must grow back to len + 32 instead of the digest
    // being written past the end of the buffer.
    boot.resize(boot.size() - 10);
    const Bytes out =
        _update_image_flash_params(chip("orv20"), 0x1000, "80m", "keep", "keep", boot);
    ASSERT_EQ(out.size(), len + 32);
    // Only the low four bits change: 80m is 0xF, and the size stays 2.
    EXPECT_EQ(out[3], 0x2F);
    EXPECT_TRUE(digest_valid(out, len));
}

TEST(UpdateImageFlashParams, OldestChipGetsHeaderButNoDigest) {
    zelkor::testing::LogCapture capture;
    image::ORV10ROMFirmwareImage v1;
    // The data starts at 16, after 8 bytes of file header and 8 of segment header. In the longer
    // ORV20 header, byte 23 says whether a digest follows, so a 1 here would be misread if the
    // chip were ignored.
    v1.segments.emplace_back(0x40100000, Bytes(0x20, 1));  // byte 23 is data: 1
    const Bytes boot = v1.save().image;
    ASSERT_EQ(boot[23], 1);
    const Bytes out = _update_image_flash_params(chip("orv10"), 0, "keep", "dout", "4MB", boot);
    EXPECT_EQ(out[2], 3);
    // 4MB is coded as 4 in the high bits on this chip, where ORV20 uses 2.
    EXPECT_EQ(out[3], 0x40);
    EXPECT_EQ(out.size(), boot.size());
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(boot.begin() + 4, boot.end()));
    EXPECT_EQ(capture->lines, std::vector<std::string>{"Flash parameters set to 0x0340."});
}

TEST(UpdateImageFlashParams, UnsupportedValuesFail) {
    const Bytes boot = orv20_bootloader();
    try {
        _update_image_flash_params(chip("orv20"), 0x1000, "60m", "keep", "keep", boot);
        // FAIL returns from the test, so a missing error here also leaves the size case below
        // unchecked.
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Flash frequency '60m' is not supported by this chip type. Supported "
                     "frequencies: 80m, 40m, 26m, 20m");
    }
    try {
        _update_image_flash_params(chip("orv20"), 0x1000, "keep", "keep", "2MB-c1", boot);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Flash size '2MB-c1' is not supported by this chip type. Supported "
                     "sizes: 1MB, 2MB, 4MB, 8MB, 16MB, 32MB, 64MB, 128MB");
    }
}

}  // namespace
}  // namespace zelkor
