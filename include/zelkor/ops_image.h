// The operations on files alone: ELF to image conversion, image inspection, merging binaries,
// and the flash-parameter patching of bootloader images that writing and merging share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelkor/chip_def.h"
#include "zelkor/image.h"
#include "zelkor/image_source.h"

namespace zelkor {

// --- flash header codes ---
namespace image {
// The chip's header code for a flash size text; an unknown text fails with FatalError
// "Flash size '{arg}' is not supported by this chip type. Supported sizes: ...".
uint8_t flash_size_code(const ChipDef& chip, std::string_view size);
// The header code for a frequency text, 0 for none; an unknown text fails with FatalError.
uint8_t flash_freq_code(const ChipDef& chip, std::optional<std::string_view> freq);
// The header code of a flash mode ("qio" 0, "qout" 1, "dio" 2, "dout" 3).
uint8_t flash_mode_code(std::string_view mode);
}  // namespace image

// Rewrites the flash mode, frequency and size in the header of a bootloader image meant for the
// chip's bootloader offset, and refreshes its appended digest. Any other data, or data that is
// not a valid image of the chip, comes back unchanged (with a warning for the latter). "keep"
// leaves a field as it is; callers resolve "detect" before.
Bytes _update_image_flash_params(const ChipDef& chip, uint32_t address, std::string_view flash_freq,
                                 std::string_view flash_mode, std::string_view flash_size,
                                 Bytes image);

// --- elf2image ---
struct Elf2ImageOptions {
    std::string chip = {};                             // command-line chip name, required
    std::optional<std::string> output = std::nullopt;  // a file name, "auto", or none: the bytes
    std::optional<std::string> flash_freq = std::nullopt;
    std::string flash_mode = "qio";
    std::string flash_size = "1MB";
    int version = 1;  // ORV10 only: 1, 2 or 3
    int min_rev = 0;
    int min_rev_full = 0;
    int max_rev_full = 65535;
    bool secure_pad = false;
    bool secure_pad_v2 = false;
    std::optional<uint32_t> elf_sha256_offset = std::nullopt;
    bool append_digest = true;
    bool use_segments = false;
    std::optional<std::string> flash_mmu_page_size = std::nullopt;  // size text: "16KB"
    std::optional<std::string> pad_to_size = std::nullopt;          // size text: "1MB"
    bool ram_only_header = false;
};

// Converts an ELF file into the chip's firmware image. With an output name the file (or, for
// ORV10 version 1, the two files) is written and nothing is returned; without one the image
// comes back.
std::optional<image::ImageBytes> elf2image(const ImageSource& input,
                                           const Elf2ImageOptions& options);

// --- image_info ---
// Prints what an image holds; without a chip the image tells which chip it is for.
void image_info(const ImageSource& input, std::optional<std::string> chip = std::nullopt);
// Prints each part of a merged file (region start or none, data).
void image_info(const std::vector<std::pair<std::optional<uint32_t>, ImageSource>>& parts,
                std::optional<std::string> chip = std::nullopt);

// The application descriptor at the start of an application's first data-flash segment.
struct AppDescriptor {
    uint32_t magic_word = 0;
    uint32_t secure_version = 0;
    std::string version, project_name, time, date, framework_version;
    std::string app_elf_sha256;          // 64 lowercase hex digits
    std::string min_efuse_blk_rev_full;  // "major.minor"
    std::string max_efuse_blk_rev_full;
    std::optional<std::string> mmu_page_size;  // "64 KB"; none when not set
    uint8_t mmu_page_size_bits = 0;
};
// The descriptor, or none when the data is shorter than 256 bytes or the magic word is wrong.
std::optional<AppDescriptor> _parse_app_info(ByteView data);

// The bootloader descriptor at the start of a bootloader's descriptor RAM segment.
struct BootloaderDescriptor {
    uint8_t magic_byte = 0;
    uint32_t version = 0;
    std::string framework_version;
    std::string date_time;
};
std::optional<BootloaderDescriptor> _parse_bootloader_info(ByteView data);

// The chip an image is for: the given one, or the one its extended header names (ORV10 when it
// names none). Empty data and an unknown first byte fail with FatalError.
std::string _parse_image_info_header(ByteView data, std::optional<std::string> chip);

// --- merge_bin ---
struct MergeBinOptions {
    std::string chip = {};                             // command-line chip name, required
    std::optional<std::string> output = std::nullopt;  // required for uf2 and hex
    std::string flash_freq = "keep";
    std::string flash_mode = "keep";
    std::string flash_size = "keep";
    std::string format = "raw";  // "raw", "uf2" or "hex"
    uint32_t target_offset = 0;
    std::optional<std::string> pad_to_size = std::nullopt;  // size text: "4MB"
    std::optional<uint32_t> chunk_size = std::nullopt;
    bool md5_disable = false;
};

// Merges files meant for different flash offsets into one raw, UF2 or Intel HEX file. Returns
// the merged bytes for raw output without a file name, else nothing.
std::optional<Bytes> merge_bin(std::vector<std::pair<uint32_t, ImageSource>> addr_data,
                               const MergeBinOptions& options);

}  // namespace zelkor
