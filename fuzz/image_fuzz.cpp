// Fuzzes image loading, inspection and the flash-parameter patching for every chip.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace zelkor;
    fuzz::silence();
    if (size < 1) return 0;
    // The first byte makes two choices: its remainder picks the chip, and its top bit decides
    // below whether image_info is told that chip's name.
    const auto& entry = CHIP_DEFS[data[0] % CHIP_DEFS.size()];
    const Bytes bytes(data + 1, data + size);
    // Each call has its own try, so an input rejected with FatalError by one still reaches the
    // next; other exceptions escape to the fuzzer.
    try {
        image::LoadFirmwareImage(entry.name, bytes);
    } catch (const FatalError&) {
    }
    try {
        image_info(ImageSource(bytes),
                   data[0] & 0x80 ? std::optional<std::string>(entry.name) : std::nullopt);
    } catch (const FatalError&) {
    }
    try {
        _update_image_flash_params(*entry.def, entry.def->BOOTLOADER_FLASH_OFFSET, "keep", "dio",
                                   "keep", bytes);
    } catch (const FatalError&) {
    }
    return 0;
}
