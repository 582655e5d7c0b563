// Fuzzes the ELF reader and the conversion of what it reads into every image format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.h"
#include "zelkor/image_elf.h"
#include "zelkor/ops_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace zelkor;
    fuzz::silence();
    const Bytes bytes(data, data + size);
    try {
        image::ELFFile elf(bytes, std::nullopt);
    } catch (const FatalError&) {
        return 0;
    }
    const Elf2ImageOptions conversions[] = {
        {.chip = "orv20k1"},
        {.chip = "orv20", .secure_pad = true},
        {.chip = "orv20k2", .use_segments = true},
        {.chip = "orv20k3", .ram_only_header = true},
        {.chip = "orv10", .version = 1},
        {.chip = "orv10", .version = 2},
        {.chip = "orv10", .version = 3},
    };
    for (const auto& options : conversions) {
        std::optional<image::ImageBytes> out;
        try {
            out = elf2image(ImageSource(bytes), options);
        } catch (const FatalError&) {
            continue;
        }
        // What we write, we must be able to read back (padding segments may push the count
        // past what the reader accepts).
        try {
            if (out && options.chip != "orv10") image::LoadFirmwareImage(options.chip, out->image);
        } catch (const FatalError& e) {
            if (!std::string_view(e.what()).starts_with("Invalid segment count")) std::abort();
        }
    }
    return 0;
}
