// image-info: what an image file holds, with its descriptors, for any chip's format.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "util/helpers.h"
#include "zelkor/logger.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Prints a readable report on a firmware image: header, extended header, segments, checksum,
// digest and any embedded descriptor. image_info reads the input, _parse_image_info_header settles
// the chip, and print_image loads the image in that chip's format and logs each part in turn. The
// descriptor parsers return nothing when size or magic do not match, so that part of the report is
// simply left out. The second image_info does this for each file of a merged binary and carries
// the detected chip from one file to the next.
constexpr uint32_t APP_DESC_MAGIC = 0xABCD5432;
constexpr uint8_t BOOTLOADER_DESC_MAGIC = 0x50;

std::string upper(std::string text) {
    // The character is taken as unsigned because std::toupper is undefined for negative values,
    // which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The caller has to make sure that the field lies within the data; subspan does not check it.
std::string text_field(ByteView data, std::size_t offset, std::size_t len) {
    return sanitize_string(data.subspan(offset, len));
}

// The number counts hundredths: 199 becomes "1.99" and 301 becomes "3.1", without zero padding.
std::string revision(uint32_t value) {
    return fmt::format("{}.{}", value / 100, value % 100);
}

void print_title(const std::string& title) {
    log.print();
    log.print(title);
    log.print(std::string(title.size(), '='));
}

// The display name of the first registered chip with that image chip ID.
std::optional<std::string_view> chip_for_id(uint32_t id) {
    // The first match wins, so the order of CHIP_DEFS decides between chips that share an ID.
    for (const auto& entry : CHIP_DEFS)
        if (entry.def->IMAGE_CHIP_ID == id) return entry.def->CHIP_NAME;
    return std::nullopt;
}

void print_image(ByteView data, const std::string& chip) {
    const auto image = image::LoadFirmwareImage(chip, data);
    // Code tables come from the loaded image's own loader constants, which can belong to another
    // chip than the one named.
    const ChipDef& def = image->ROM_LOADER();
    const std::string name(def.CHIP_NAME);
    const auto* app = dynamic_cast<const image::ORV20FirmwareImage*>(image.get());
    const bool legacy = strip_chip_name(chip) == "orv10";

    print_title(name + " Image Header");
    log.print(fmt::format("Image version: {}", image->version));
    // An entry point of 0 is reported as not set.
    log.print(image->entrypoint ? fmt::format("Entry point: {:#8x}", image->entrypoint)
                                : std::string("Entry point not set"));
    log.print(fmt::format("Segments: {}", image->segments.size()));
    // Splits the shared byte: 0x2F gives size code 0x20 and frequency code 0x0F. A code missing
    // from the chip's table is only warned about, and the report goes on.
    const uint8_t size_bits = image->flash_size_freq & 0xF0,
                  freq_bits = image->flash_size_freq & 0x0F;
    if (auto size = key_for_code(def.FLASH_SIZES, size_bits))
        log.print(fmt::format("Flash size: {}", *size));
    else
        log.warning(fmt::format("Invalid flash size ({:#x})", size_bits));
    if (auto freq = key_for_code(def.FLASH_FREQUENCY, freq_bits))
        log.print(fmt::format("Flash freq: {}", *freq));
    else
        log.warning(fmt::format("Invalid flash frequency ({:#x})", freq_bits));
    if (auto mode = key_for_code(image::FLASH_MODES, image->flash_mode))
        log.print(fmt::format("Flash mode: {}", upper(std::string(*mode))));
    else
        log.warning(fmt::format("Invalid flash mode ({})", image->flash_mode));

    // The extended header is shown only when the chip is not orv10 and the loaded object has these
    // fields; the cast gives null for other formats.
    if (!legacy && app) {
        print_title(name + " Extended Image Header");
        log.print(fmt::format(
            "WP pin: {:#x}{}", app->wp_pin,
            app->wp_pin == image::ORV20FirmwareImage::WP_PIN_DISABLED ? " (disabled)" : ""));
        log.print(fmt::format(
            "Flash pins drive settings: clk_drv: {:#x}, q_drv: {:#x}, d_drv: "
            "{:#x}, cs0_drv: {:#x}, hd_drv: {:#x}, wp_drv: {:#x}",
            app->clk_drv, app->q_drv, app->d_drv, app->cs_drv, app->hd_drv, app->wp_drv));
        const auto id_name = chip_for_id(app->chip_id);
        log.print(fmt::format("Chip ID: {} ({})", app->chip_id, id_name ? *id_name : "Unknown ID"));
        // The full revision is major * 100 + minor, so 102 is shown as v1.2.
        log.print(fmt::format("Minimal chip revision: v{}.{}, (legacy min_rev = {})",
                              app->min_rev_full / 100, app->min_rev_full % 100, app->min_rev));
        log.print(fmt::format("Maximal chip revision: v{}.{}", app->max_rev_full / 100,
                              app->max_rev_full % 100));
    }

    print_title("Segments Information");
    log.print(fmt::format("{:>7}  {:>7}  {:>10}  {:>10}  {:<10}", "Segment", "Length", "Load addr",
                          "File offs", "Memory types"));
    log.print(fmt::format("{}  {}  {}  {}  {}", std::string(7, '-'), std::string(7, '-'),
                          std::string(10, '-'), std::string(10, '-'), std::string(12, '-')));
    // Both candidates point into image->segments, which stays unchanged while the report is
    // printed.
    const image::ImageSegment* app_candidate = nullptr;
    const image::ImageSegment* boot_candidate = nullptr;
    for (std::size_t i = 0; i < image->segments.size(); ++i) {
        const auto& seg = image->segments[i];
        const auto types = seg.get_memory_type(*image);
        std::string joined;
        for (const auto& t : types) {
            if (!joined.empty()) joined += ", ";
            joined += t;
        }
        // A segment without a known file offset is listed with offset 0.
        log.print(fmt::format("{:>7}  {:#07x}  {:#010x}  {:#010x}  {}", i, seg.data.size(),
                              seg.addr, seg.file_offs.value_or(0), joined));
        const auto has = [&](std::string_view t) {
            return std::find(types.begin(), types.end(), t) != types.end();
        };
        // The first DROM segment is kept for the application descriptor. The bootloader candidate
        // is overwritten each time, so the last DRAM segment of at least 80 bytes wins, 80 being
        // the least that _parse_bootloader_info accepts.
        if (!app_candidate && has("DROM"))
            app_candidate = &seg;
        else if (has("DRAM") && seg.data.size() >= 80)
            boot_candidate = &seg;
    }

    print_title(name + " Image Footer");
    // Recomputed from the loaded image and compared with the stored value; a mismatch is reported,
    // not thrown.
    const uint8_t computed = image->calculate_checksum();
    log.print(fmt::format("Checksum: {:#04x} ({})", image->checksum,
                          image->checksum == computed
                              ? std::string("valid")
                              : fmt::format("invalid - calculated {:#04x}", computed)));
    if (!legacy && app && app->append_digest && app->calc_digest) {
        // A missing stored digest counts as invalid. Comparing with both end positions makes
        // digests of different lengths unequal as well.
        const bool valid = app->stored_digest &&
                           std::equal(app->calc_digest->begin(), app->calc_digest->end(),
                                      app->stored_digest->begin(), app->stored_digest->end());
        log.print(fmt::format("Validation hash: {} ({})", hexify(*app->calc_digest, false),
                              valid ? "valid" : "invalid"));
    }

    // A DROM segment settles the choice: if it holds no application descriptor, the bootloader
    // candidate is not tried instead.
    if (app_candidate) {
        if (const auto desc = _parse_app_info(app_candidate->data)) {
            print_title("Application Information");
            log.print("Project name: " + desc->project_name);
            log.print("App version: " + desc->version);
            log.print("Compile time: " + desc->date + " " + desc->time);
            log.print("ELF file SHA256: " + desc->app_elf_sha256);
            log.print("Tavrin: " + desc->framework_version);
            log.print("Minimal eFuse block revision: " + desc->min_efuse_blk_rev_full);
            log.print("Maximal eFuse block revision: " + desc->max_efuse_blk_rev_full);
            // Absent when the descriptor leaves the page size field at zero.
            if (desc->mmu_page_size) log.print("MMU page size: " + *desc->mmu_page_size);
            log.print(fmt::format("Secure version: {}", desc->secure_version));
        }
    } else if (boot_candidate) {
        if (const auto desc = _parse_bootloader_info(boot_candidate->data)) {
            print_title("Bootloader Information");
            log.print(fmt::format("Bootloader version: {}", desc->version));
            log.print("Tavrin: " + desc->framework_version);
            log.print("Compile time: " + desc->date_time);
        }
    }
}

}  // namespace

// Decodes the descriptor from fixed offsets, with numbers stored lowest byte first.
std::optional<AppDescriptor> _parse_app_info(ByteView data) {
    // The size is tested first, so the magic word is never read from short data. 256 bytes cover
    // every field read below, the last being at offset 180.
    if (data.size() < 256 || le32(data.data()) != APP_DESC_MAGIC) return std::nullopt;
    AppDescriptor d;
    d.magic_word = APP_DESC_MAGIC;
    d.secure_version = le32(data.data() + 4);
    d.version = text_field(data, 16, 32);
    d.project_name = text_field(data, 48, 32);
    d.time = text_field(data, 80, 16);
    d.date = text_field(data, 96, 16);
    d.framework_version = text_field(data, 112, 32);
    d.app_elf_sha256 = hexify(data.subspan(144, 32), false);
    d.min_efuse_blk_rev_full = revision(le16(data.data() + 176));
    d.max_efuse_blk_rev_full = revision(le16(data.data() + 178));
    d.mmu_page_size_bits = data[180];
    // The field is an exponent: 16 gives 65536 / 1024, shown as "64 KB". Zero leaves the text
    // unset, so print_image omits the line.
    if (d.mmu_page_size_bits) {
        // A field too large for any page is shown as the power of two it names.
        if (d.mmu_page_size_bits < 64)
            d.mmu_page_size = fmt::format("{} KB", (uint64_t(1) << d.mmu_page_size_bits) / 1024);
        else
            d.mmu_page_size = fmt::format("2^{} bytes", d.mmu_page_size_bits);
    }
    return d;
}

std::optional<BootloaderDescriptor> _parse_bootloader_info(ByteView data) {
    // The 80 bytes cover all fields read here, which end at 40 + 24 = 64. Only the first byte
    // serves as magic.
    if (data.size() < 80 || data[0] != BOOTLOADER_DESC_MAGIC) return std::nullopt;
    BootloaderDescriptor d;
    d.magic_byte = BOOTLOADER_DESC_MAGIC;
    d.version = le32(data.data() + 4);
    d.framework_version = text_field(data, 8, 32);
    d.date_time = text_field(data, 40, 24);
    return d;
}

// Returns the chip whose format should be used to read the image. A chip given by the caller
// overrides detection, but the data must still be non-empty and start with a known magic number.
std::string _parse_image_info_header(ByteView data, std::optional<std::string> chip) {
    if (data.empty()) throw FatalError("Image is empty.");
    if (data[0] != image::ORV_IMAGE_MAGIC && data[0] != image::IMAGE_V2_MAGIC)
        throw FatalError(
            fmt::format("This is not a valid image (invalid magic number: {:#x}).", data[0]));
    if (chip) return *chip;
    // Too short for an extended header: only the oldest chip's format fits.
    if (data.size() < 24 || data[23] > 1) return "ORV10";
    // Looks up byte 12 alone as the chip ID; an ID that no registered chip has falls back to
    // ORV10.
    if (const auto name = chip_for_id(data[12])) return std::string(*name);
    return "ORV10";
}

void image_info(const ImageSource& input, std::optional<std::string> chip) {
    const SourceBytes source = get_bytes(input);
    // Runs before any output, so data with a wrong magic number throws without a partial report.
    const std::string detected = _parse_image_info_header(source.data, chip);
    log.print(fmt::format("Image size: {} bytes", source.data.size()));
    if (!chip) log.print("Detected image type: " + upper(detected));
    print_image(source.data, detected);
}

// Reports on each part in the order given. A part whose header is not recognised is logged as an
// error and skipped.
void image_info(const std::vector<std::pair<std::optional<uint32_t>, ImageSource>>& parts,
                std::optional<std::string> chip) {
    // An Intel HEX file without data records splits into no parts at all.
    if (parts.empty()) throw FatalError("Image is empty.");
    log.print("Merged binary image detected. Processing each file individually.");
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i < n; ++i) {
        const SourceBytes source = get_bytes(parts[i].second);
        const std::string heading = fmt::format(
            "Processing file {}/{}, offset: {}, size: {} bytes", i + 1, n,
            parts[i].first ? fmt::format("{:#x}", *parts[i].first) : std::string("unknown"),
            source.data.size());
        log.print();
        log.print(std::string(heading.size(), '='));
        log.print(heading);
        log.print(std::string(heading.size(), '='));
        std::string detected;
        try {
            // Only header errors are caught here. print_image runs outside the try block, so a
            // failure in it ends the whole report.
            detected = _parse_image_info_header(source.data, chip);
        } catch (const FatalError& e) {
            log.error(fmt::format("Error processing file {}/{}: {}", i + 1, n, e.what()));
            log.error("Probably not a valid firmware image (e.g. partition table).");
            continue;
        }
        if (!chip) {
            log.print("Detected image type: " + upper(detected));
            // The first chip detected is kept for the remaining parts, which are then read in its
            // format without detection. Parts skipped above leave it unset.
            chip = detected;
        }
        print_image(source.data, detected);
    }
}

}  // namespace zelkor
