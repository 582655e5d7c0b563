// elf2image: an ELF executable to the firmware image its chip's ROM loads.
#include <fmt/format.h>

#include "util/helpers.h"
#include "zelkor/image_elf.h"
#include "zelkor/logger.h"
#include "zelkor/ops_image.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// File offset of the ELF digest field of an application descriptor placed as the first segment:
// image headers, the segment header, and the field's offset in the descriptor.
constexpr uint32_t APP_DESC_ELF_SHA256_OFFSET = 24 + 8 + 144;

// Joins the known chip names for the error about an invalid chip choice.
std::string chip_names() {
    std::string names;
    for (auto name : CHIP_LIST) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

// Creates an image object of the chip's format and fills in the header options. The entry point,
// flash settings and segments are left for elf2image to set.
std::unique_ptr<image::BaseFirmwareImage> choose_image(const std::string& chip, const ChipDef& def,
                                                       const Elf2ImageOptions& o) {
    // Only this chip has several image versions to choose from; for the others o.version is not
    // looked at.
    if (chip == "orv10") {
        switch (o.version) {
            case 1:
                return std::make_unique<image::ORV10ROMFirmwareImage>();
            case 2:
                return std::make_unique<image::ORV10V2FirmwareImage>();
            case 3:
                return std::make_unique<image::ORV10V3FirmwareImage>();
            default:
                throw FatalError(
                    fmt::format("Invalid image version {} (choose from 1, 2, 3).", o.version));
        }
    }
    const image::ImageClass* cls = image::image_class_for(def);
    if (!cls || !cls->create)
        throw FatalError(fmt::format("Missing bootloader image definition for {}.", chip));
    auto created = cls->create();
    // A borrowed view of the same object, needed to reach the extended header fields; created
    // keeps the ownership.
    auto* app = dynamic_cast<image::ORV20FirmwareImage*>(created.get());
    if (!app) throw FatalError(fmt::format("Missing bootloader image definition for {}.", chip));
    if (chip == "orv20" && o.secure_pad) app->secure_pad.emplace(1, '1');
    // Replaces the value set just above, so version 2 padding wins when both options are given.
    if (o.secure_pad_v2) app->secure_pad.emplace(1, '2');
    // Checked before the narrowing casts below, where a min_rev of 256 would otherwise turn into 0
    // unnoticed.
    if (o.min_rev < 0 || o.min_rev > 255 || o.min_rev_full < 0 || o.min_rev_full > 65535 ||
        o.max_rev_full < 0 || o.max_rev_full > 65535)
        throw FatalError(
            "Chip revisions must lie in 0-255 (min_rev) and 0-65535 (min_rev_full, "
            "max_rev_full).");
    app->min_rev = uint8_t(o.min_rev);
    app->min_rev_full = uint16_t(o.min_rev_full);
    app->max_rev_full = uint16_t(o.max_rev_full);
    app->ram_only_header = o.ram_only_header;
    // A RAM-only header switches the digest off, whatever the option says.
    app->append_digest = o.ram_only_header ? false : o.append_digest;
    return created;
}

// Page size from the application descriptor, for chips that let an image choose one.
void choose_page_size_from_descriptor(image::BaseFirmwareImage& img, const image::ELFFile& elf) {
    const auto allowed = img.MMU_PAGE_SIZE_CONF();
    // An empty list means there is no page size to choose, so the image keeps the one it has.
    if (allowed.empty()) return;
    const image::ELFSection* desc_section = nullptr;
    // The first section with a matching name is used. The pointer refers into elf.sections, so
    // this has to run before elf2image moves the sections out.
    for (const auto& s : elf.sections)
        if (s.name && s.name->find(".flash.appdesc") != std::string::npos) {
            desc_section = &s;
            break;
        }
    if (!desc_section || !img.is_flash_addr(desc_section->addr)) return;
    // Gives nothing when the section is too short or lacks the descriptor's magic word; the page
    // size is then left alone.
    const auto desc = _parse_app_info(desc_section->data);
    if (!desc) return;
    // The field holds a power of two: 16 means 65536 bytes. Zero means the descriptor names no
    // size, and the size is then worked out from the address below.
    if (desc->mmu_page_size_bits != 0) {
        // An exponent of 32 or more becomes 0, which the check below rejects, because the result
        // would not fit the 32-bit page size.
        const uint64_t size =
            desc->mmu_page_size_bits < 32 ? uint64_t(1) << desc->mmu_page_size_bits : 0;
        if (size == 0 || size > UINT32_MAX) {
            throw FatalError(fmt::format("2^{} bytes is not a valid {} page size, select from {}.",
                                         desc->mmu_page_size_bits, img.ROM_LOADER().CHIP_NAME,
                                         image::page_size_list(allowed)));
        }
        img.set_mmu_page_size(uint32_t(size));
        return;
    }
    // Steps back over the image header and the segment header to the address that the start of the
    // image would map to. Signed, since a low address would go below zero.
    const int64_t at = int64_t(desc_section->addr) - 24 - 8;
    // Tries the allowed sizes from the end of the list and takes the first that divides the
    // address. A descriptor at 0x3C000020 gives 0x3C000000, which fits a 64 KB page.
    for (auto it = allowed.rbegin(); it != allowed.rend(); ++it) {
        const int64_t s = *it;
        if (((at % s) + s) % s == 0) {
            img.set_mmu_page_size(*it);
            log.print(fmt::format("MMU page size not specified, set to {} KB", *it / 1024));
            return;
        }
    }
    log.warning(
        "App description segment is not aligned to MMU page size, probably linker script "
        "issue or wrong MMU page size. Try to set MMU page size parameter manually.");
}

}  // namespace

// Returns the image bytes when no output is named, and nothing once the image has been saved to a
// file. Page size and segments must be set before merging, and merging comes before the final
// check and the save.
std::optional<image::ImageBytes> elf2image(const ImageSource& input, const Elf2ImageOptions& o) {
    const ChipDef* def = chip_def_by_name(o.chip);
    if (!def)
        throw FatalError(
            fmt::format("Invalid chip choice: '{}' (choose from {}).", o.chip, chip_names()));
    const std::string chip = o.chip;
    image::ELFFile elf(input);
    log.print(fmt::format("Creating {} image...", def->CHIP_NAME));

    auto img = choose_image(chip, *def, o);
    img->entrypoint = elf.entrypoint;
    img->flash_mode = image::flash_mode_code(o.flash_mode);

    // An explicit page size wins, and the descriptor is then not consulted.
    if (o.flash_mmu_page_size)
        img->set_mmu_page_size(uint32_t(flash_size_bytes(*o.flash_mmu_page_size)));
    else
        choose_page_size_from_descriptor(*img, elf);

    // The ELF file's digest covers its bytes, not the sections, so these can be moved out.
    auto& source = o.use_segments ? elf.segments : elf.sections;
    // The chosen list is left with moved-from entries; after this, elf is used only for its digest
    // and its name.
    img->segments.assign(std::make_move_iterator(source.begin()),
                         std::make_move_iterator(source.end()));

    const bool legacy = chip == "orv10";
    if (o.pad_to_size) {
        // A size of 0 or of 4 GiB and more would quietly pad to nothing or to a wrong multiple.
        const uint64_t pad = flash_size_bytes(*o.pad_to_size);
        // The size is checked for every chip, but only chips other than orv10 store it.
        if (pad == 0 || pad > UINT32_MAX)
            throw FatalError(fmt::format(
                "Invalid pad size {}: it has to be at least 1KB and below 4096MB.", *o.pad_to_size));
        if (!legacy) img->pad_to_size = uint32_t(pad);
    }

    // Version 3 images of the oldest chip take ORV20's codes, through their loader constants.
    const ChipDef& codes = img->ROM_LOADER();
    // One header byte holds both settings, the size code in the upper four bits and the frequency
    // code in the lower four: 0x20 and 0x0F add up to 0x2F.
    img->flash_size_freq = uint8_t(image::flash_size_code(codes, o.flash_size) +
                                   image::flash_freq_code(codes, o.flash_freq));

    // Wrapped in a lambda so that the file is hashed only when one of the cases below needs the
    // digest.
    const auto elf_digest = [&elf] {
        const auto d = elf.sha256();
        return Bytes(d.begin(), d.end());
    };
    // An offset of 0 counts as not given and leads to the automatic placement below.
    if (o.elf_sha256_offset && *o.elf_sha256_offset != 0) {
        img->elf_sha256 = elf_digest();
        img->elf_sha256_offset = *o.elf_sha256_offset;
    } else if (img->has_flash_windows()) {
        for (const auto& s : img->segments) {
            // ELF segments may carry no name, so that is tested before the search. Only the first
            // descriptor found counts: the loop stops there even if it lies outside flash.
            if (!s.name || s.name->find(".flash.appdesc") == std::string::npos) continue;
            if (img->is_flash_addr(s.addr)) {
                img->elf_sha256 = elf_digest();
                img->elf_sha256_offset = APP_DESC_ELF_SHA256_OFFSET;
            }
            break;
        }
    }

    if (o.ram_only_header && !legacy) {
        log.print(
            "Image has only RAM segments visible. ROM segments are hidden and SHA256 digest "
            "is not appended.");
        // Done ahead of the merge, which therefore works on the sorted list.
        img->sort_segments();
    }

    const std::size_t before = img->segments.size();
    img->merge_adjacent_segments();
    // Each merge shortens the list by one, so going from 12 entries to 9 is reported as 3 merged.
    const std::size_t merged = before - img->segments.size();
    if (merged > 0)
        log.print(fmt::format("Merged {} ELF section{}.", merged, merged > 1 ? "s" : ""));

    // Checked in its final shape and before saving, so an image that is refused leaves no output
    // file behind.
    img->verify();
    log.print(fmt::format("Successfully created {} image.", def->CHIP_NAME));

    std::optional<std::string> output = o.output;
    // "auto" derives the name from the ELF file, or from text such as "orv20_image" when the input
    // has no name.
    if (output && *output == "auto")
        output = img->default_output_name(elf.name ? *elf.name : chip + "_image");
    if (output) {
        img->save(*output);
        return std::nullopt;
    }
    return img->save();
}

}  // namespace zelkor
