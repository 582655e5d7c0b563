// The table of image classes, the chip -> image class binding, and loading an image by chip.
#include <fmt/format.h>

#include <array>

#include "zelkor/image.h"
#include "zelkor/targets.h"

namespace zelkor::image {
namespace {

// These two templates return the base pointer whatever T is, so the rows of the table can share
// one function pointer type for each job.
template <class T>
std::unique_ptr<BaseFirmwareImage> create_image() {
    return std::make_unique<T>();
}
template <class T>
std::unique_ptr<BaseFirmwareImage> load_image(ByteView data) {
    return std::make_unique<T>(data);
}

// Page sizes in ascending order, each twice the one before. Rows with {} in the table list none.
constexpr uint32_t K0_PAGE_SIZES[] = {16384, 32768, 65536};
constexpr uint32_t K2_PAGE_SIZES[] = {8192, 16384, 32768, 65536};
constexpr uint32_t M3_PAGE_SIZES[] = {32768, 65536, 131072, 262144};

// One token gives both the name string that lookups compare and the type the two factories build,
// so they cannot drift apart. The class needs a constructor without arguments and one that takes
// the image bytes.
#define ZELKOR_IMAGE(NAME, PARENT, CHIP, SIZES)                                \
    ImageClass {                                                               \
#NAME, PARENT, CHIP, SIZES, &create_image < NAME>, &load_image < NAME> \
    }

// The size must be kept equal to the number of rows, since surplus elements would be
// value-initialized without an error. A chip name is not a unique key here: orv10 and orv20 each
// appear in two rows. Each parent is either BaseFirmwareImage or the name of another row.
constexpr std::array<ImageClass, 17> IMAGE_CLASSES{{
    ZELKOR_IMAGE(ORV10ROMFirmwareImage, "BaseFirmwareImage", "orv10", {}),
    ZELKOR_IMAGE(ORV10V2FirmwareImage, "BaseFirmwareImage", "orv10", {}),
    ZELKOR_IMAGE(ORV20FirmwareImage, "BaseFirmwareImage", "orv20", {}),
    // Version 3 images read back as version 1: there is no loader of their own.
    ImageClass{"ORV10V3FirmwareImage",
               "ORV20FirmwareImage",
               "orv20",
               {},
               &create_image<ORV10V3FirmwareImage>,
               nullptr},
    ZELKOR_IMAGE(ORV20M1FirmwareImage, "ORV20FirmwareImage", "orv20m1", {}),
    ZELKOR_IMAGE(ORV20M2FirmwareImage, "ORV20FirmwareImage", "orv20m2", {}),
    ZELKOR_IMAGE(ORV20K1FirmwareImage, "ORV20FirmwareImage", "orv20k1", {}),
    ZELKOR_IMAGE(ORV20K0FirmwareImage, "ORV20FirmwareImage", "orv20k0", K0_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20K2FirmwareImage, "ORV20FirmwareImage", "orv20k2", K2_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20K21FirmwareImage, "ORV20K2FirmwareImage", "orv20k21", K2_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20K3FirmwareImage, "ORV20FirmwareImage", "orv20k3", {}),
    ZELKOR_IMAGE(ORV20T2FirmwareImage, "ORV20K2FirmwareImage", "orv20t2", K2_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20R1FirmwareImage, "ORV20FirmwareImage", "orv20r1", {}),
    ZELKOR_IMAGE(ORV20T1FirmwareImage, "ORV20K2FirmwareImage", "orv20t1", K2_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20T11FirmwareImage, "ORV20K2FirmwareImage", "orv20t11", K2_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20M3FirmwareImage, "ORV20K3FirmwareImage", "orv20m3", M3_PAGE_SIZES),
    ZELKOR_IMAGE(ORV20W1FirmwareImage, "ORV20FirmwareImage", "orv20w1", {}),
}};

#undef ZELKOR_IMAGE

}  // namespace

const ChipDef& ImageClass::rom_loader() const {
    // The row holds the chip by name and resolves it on each call, so a misspelled chip in the
    // table shows up only here, as a FatalError.
    const ChipDef* def = chip_def_by_name(chip);
    if (!def) throw FatalError(fmt::format("Image class {} names unknown chip {}", name, chip));
    return *def;
}

std::span<const ImageClass> image_classes() {
    return IMAGE_CLASSES;
}

const ImageClass& image_class(std::string_view name) {
    for (const auto& c : IMAGE_CLASSES)
        if (c.name == name) return c;
    throw FatalError(fmt::format("Unknown image class {}", name));
}

// Finds the row through the class name stored in the chip definition, because the chip name may
// match two rows. Null means that the chip names no class or one that is not in the table. The
// pointer refers to static storage and stays valid.
const ImageClass* image_class_for(const ChipDef& chip) {
    if (chip.BOOTLOADER_IMAGE.empty()) return nullptr;
    for (const auto& c : IMAGE_CLASSES)
        if (c.name == chip.BOOTLOADER_IMAGE) return &c;
    return nullptr;
}

// orv10 has two image formats, so its first byte selects the class. For other chips the definition
// alone decides and the contents are left to the constructor.
std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip, ByteView data) {
    const std::string name = strip_chip_name(chip);
    if (name == "orv10") {
        // Reading data[0] needs at least one byte; longer but still incomplete headers are left to
        // the constructors.
        if (data.empty()) throw TruncatedHeaderError("Image header is truncated: 0 of 8 bytes");
        if (data[0] == ORV_IMAGE_MAGIC) return std::make_unique<ORV10ROMFirmwareImage>(data);
        if (data[0] == IMAGE_V2_MAGIC) return std::make_unique<ORV10V2FirmwareImage>(data);
        throw FatalError(fmt::format("Invalid image magic number: {}", data[0]));
    }
    const ChipDef* def = chip_def_by_name(name);
    const ImageClass* cls = def ? image_class_for(*def) : nullptr;
    // A row without a loader, such as ORV10V3FirmwareImage, ends in the same error as an unknown
    // chip.
    if (!cls || !cls->load)
        throw FatalError(fmt::format("No image format is known for chip {}", chip));
    return cls->load(data);
}

std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip,
                                                     const ImageSource& image_data) {
    const SourceBytes source = get_bytes(image_data);
    // The explicit ByteView selects the overload above, as Bytes would also convert to
    // ImageSource. The buffer is gone once this returns, so an image must copy what it keeps.
    return LoadFirmwareImage(chip, ByteView(source.data));
}

}  // namespace zelkor::image
