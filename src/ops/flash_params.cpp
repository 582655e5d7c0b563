// The flash mode, frequency and size that the ROM reads from a bootloader image's header.
#include <fmt/format.h>

#include "image/digest.h"
#include "zelkor/logger.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace image {
namespace {

// Turns flash setting names into header codes and rewrites those codes in a finished bootloader
// image. The three lookup functions throw on an unknown name and list the accepted ones, using
// keys_of. _update_image_flash_params changes only an image that sits at the chip's bootloader
// offset and passes its format's checks, and otherwise hands the bytes back as they came. After
// the header is patched, an appended SHA-256 digest is computed again, because it covers the
// header bytes too.
std::string keys_of(std::span<const NamedCode> table) {
    std::string keys;
    for (const auto& entry : table) {
        if (!keys.empty()) keys += ", ";
        keys += entry.first;
    }
    return keys;
}

}  // namespace

uint8_t flash_size_code(const ChipDef& chip, std::string_view size) {
    if (auto code = code_for_key(chip.FLASH_SIZES, size)) return *code;
    throw FatalError(
        fmt::format("Flash size '{}' is not supported by this chip type. Supported "
                    "sizes: {}",
                    size, keys_of(chip.FLASH_SIZES)));
}

// No frequency gives code 0, so adding it to a size code leaves the lower four bits clear.
uint8_t flash_freq_code(const ChipDef& chip, std::optional<std::string_view> freq) {
    if (!freq) return 0;
    if (auto code = code_for_key(chip.FLASH_FREQUENCY, *freq)) return *code;
    throw FatalError(
        fmt::format("Flash frequency '{}' is not supported by this chip type. "
                    "Supported frequencies: {}",
                    *freq, keys_of(chip.FLASH_FREQUENCY)));
}

uint8_t flash_mode_code(std::string_view mode) {
    if (auto code = code_for_key(FLASH_MODES, mode)) return *code;
    throw FatalError(fmt::format("Flash mode '{}' is not supported. Supported modes: {}", mode,
                                 keys_of(FLASH_MODES)));
}

}  // namespace image

// Works on its own copy of the image and returns it. An image that does not qualify comes back
// unchanged, while an unknown setting name throws.
Bytes _update_image_flash_params(const ChipDef& chip, uint32_t address, std::string_view flash_freq,
                                 std::string_view flash_mode, std::string_view flash_size,
                                 Bytes image) {
    // Guards the fixed header positions read and written below.
    if (image.size() < 8) return image;
    if (address != chip.BOOTLOADER_FLASH_OFFSET) return image;
    if (flash_freq == "keep" && flash_mode == "keep" && flash_size == "keep") return image;
    if (image[0] != chip.ORV_IMAGE_MAGIC) {
        log.warning(
            fmt::format("Image file at {:#x} doesn't look like an image file, so not "
                        "changing any flash settings.",
                        address));
        return image;
    }
    const image::ImageClass* cls = image::image_class_for(chip);
    // Reads image by reference, so a second call parses the patched bytes. Any parsing or checking
    // error becomes a null result, which the caller turns into a warning.
    const auto load = [&]() -> std::unique_ptr<image::BaseFirmwareImage> {
        if (!cls || !cls->load) return nullptr;
        try {
            auto loaded = cls->load(image);
            loaded->verify();
            return loaded;
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    auto loaded = load();
    if (!loaded) {
        log.warning(
            fmt::format("Image file at {:#x} is not a valid {} image, so not changing any "
                        "flash settings.",
                        address, chip.CHIP_NAME));
        return image;
    }
    // Byte 23 set to 1 marks an appended digest. The orv10 header has no such field, so there the
    // byte is ordinary data; the size test keeps the index in range.
    const bool sha_appended =
        strip_chip_name(chip.CHIP_NAME) != "orv10" && image.size() > 23 && image[23] == 1;

    const uint8_t mode = flash_mode == "keep" ? image[2] : image::flash_mode_code(flash_mode);
    // Byte 3 holds the size in its upper half and the frequency in its lower half, so "keep" masks
    // out just its own half.
    const uint8_t freq =
        flash_freq == "keep" ? uint8_t(image[3] & 0x0F) : image::flash_freq_code(chip, flash_freq);
    const uint8_t size =
        flash_size == "keep" ? uint8_t(image[3] & 0xF0) : image::flash_size_code(chip, flash_size);
    // With 0x2F in the header, keeping the size and choosing frequency code 0x00 gives 0x20 + 0x00
    // = 0x20.
    const uint8_t size_freq = uint8_t(size + freq);
    if (mode != image[2] || size_freq != image[3]) {
        // Mode 0x02 with size and frequency byte 0x20 is shown as 0x0220.
        log.print(fmt::format("Flash parameters set to {:#06x}.", mode << 8 | size_freq));
        image[2] = mode;
        image[3] = size_freq;
    }
    if (sha_appended) {
        // Parsed again from the patched bytes to learn how much data the digest covers.
        const auto patched = load();
        const auto* app = dynamic_cast<const image::ORV20FirmwareImage*>(patched.get());
        if (app && app->data_length) {
            const std::size_t len = *app->data_length;
            // A digest cut short by the end of the file is completed rather than written past
            // the end of the data.
            if (image.size() < len + 32) image.resize(len + 32, 0);
            // Covers the first len bytes, with the new header among them; the 32 digest bytes go
            // directly behind.
            const auto digest = image::sha256(ByteView(image).first(len));
            std::copy(digest.begin(), digest.end(), image.begin() + std::ptrdiff_t(len));
            log.print("SHA digest in image updated.");
        }
    }
    return image;
}

}  // namespace zelkor
