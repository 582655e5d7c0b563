// The model every firmware image format shares: segments, checksum, the common header, and the
// lookup of a chip's image class. Include "zelkor/image.h" for the formats themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelkor/chip_def.h"
#include "zelkor/errors.h"
#include "zelkor/image_segment.h"
#include "zelkor/image_source.h"

namespace zelkor::image {

inline constexpr uint8_t ORV_IMAGE_MAGIC = 0xE9;
inline constexpr uint8_t ORV_CHECKSUM_MAGIC = 0xEF;
inline constexpr uint8_t IMAGE_V2_MAGIC = 0xEA;
inline constexpr uint8_t IMAGE_V2_SEGMENT = 4;

// Flash mode texts and their header codes.
inline constexpr NamedCode FLASH_MODES[] = {{"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}};

// A header shorter than its fixed size. Callers probing whether data is an image treat it like
// any FatalError.
class TruncatedHeaderError : public FatalError {
  public:
    using FatalError::FatalError;
};

// The hash-appended byte of an application image is neither 0 nor 1.
class InvalidAppendDigestError : public FatalError {
  public:
    using FatalError::FatalError;
};

// Sequential reading of image bytes; positions count from the start of the data.
struct ImageReader {
    ByteView data;
    std::size_t pos = 0;

    // Up to n bytes (fewer at the end of the data).
    ByteView read(std::size_t n) {
        const std::size_t k = std::min(n, remaining());
        const ByteView out = data.subspan(pos, k);
        pos += k;
        return out;
    }
    std::size_t remaining() const { return data.size() - pos; }
};

// What a save hands back: the image, and for the oldest chip's version 1 the flash-resident
// segment's data (none when there is no such segment) that lives in a file of its own.
struct ImageBytes {
    Bytes image;
    std::optional<Bytes> flash_part;
};

class BaseFirmwareImage;

// An image class: its name, its parent, the chip whose constants it reads, the page sizes an
// image may choose, and how to make one.
struct ImageClass {
    std::string_view name;
    std::string_view parent;
    std::string_view chip;  // command-line name of the chip whose loader constants it uses
    std::span<const uint32_t> MMU_PAGE_SIZE_CONF;
    std::unique_ptr<BaseFirmwareImage> (*create)();
    std::unique_ptr<BaseFirmwareImage> (*load)(ByteView data);

    // The chip's resolved constants (the image class's ROM_LOADER).
    const ChipDef& rom_loader() const;
};

// Every image class, base classes first.
std::span<const ImageClass> image_classes();
// The image class of that name; an unknown name fails with FatalError.
const ImageClass& image_class(std::string_view name);
// The chip's BOOTLOADER_IMAGE, or nullptr when the chip names none.
const ImageClass* image_class_for(const ChipDef& chip);

// Base of all image formats.
class BaseFirmwareImage {
  public:
    static constexpr uint32_t SEG_HEADER_LEN = 8;
    static constexpr uint32_t SHA256_DIGEST_LEN = 32;

    virtual ~BaseFirmwareImage() = default;

    const ImageClass& image_class() const { return *class_; }
    std::string_view class_name() const { return class_->name; }
    const ChipDef& ROM_LOADER() const { return *rom_loader_; }
    std::span<const uint32_t> MMU_PAGE_SIZE_CONF() const { return class_->MMU_PAGE_SIZE_CONF; }

    std::vector<ImageSegment> segments;
    uint32_t entrypoint = 0;
    uint8_t flash_mode = 0;
    uint8_t flash_size_freq = 0;
    std::optional<Bytes> elf_sha256;  // 32 bytes to insert at elf_sha256_offset
    uint32_t elf_sha256_offset = 0;   // 0 = nowhere
    uint32_t pad_to_size = 0;         // pad the saved file with 0xFF to a multiple; 0 = no
    int version = 1;
    uint8_t checksum = 0;     // as read from a loaded image
    uint32_t IROM_ALIGN = 0;  // flash page size; 0 = segments are not placed on pages

    // --- reading ---
    // Reads the common header; returns the segment count.
    std::size_t load_common_header(ImageReader& r, uint8_t expected_magic);
    // Reads one segment and appends it to segments.
    ImageSegment& load_segment(ImageReader& r, bool is_irom_segment = false);
    virtual void warn_if_unusual_segment(uint32_t offset, uint32_t size, bool is_irom_segment);
    uint8_t read_checksum(ImageReader& r);
    // More than 16 segments fail.
    void verify() const;
    // The checksum over the loaded segments that are included in it.
    uint8_t calculate_checksum() const;

    // --- writing ---
    // Writes one segment (inserting the ELF digest where it belongs); returns the updated
    // checksum when one is passed in.
    std::optional<uint8_t> save_segment(Bytes& out, ImageSegment segment,
                                        std::optional<uint8_t> checksum = std::nullopt,
                                        std::string_view segment_name = "");
    // As save_segment, for a flash-mapped segment (ORV20 pads its end in the page).
    std::optional<uint8_t> save_flash_segment(Bytes& out, ImageSegment segment,
                                              std::optional<uint8_t> checksum = std::nullopt);
    void append_checksum(Bytes& out, uint8_t checksum) const;
    void write_common_header(Bytes& out, std::size_t segment_count) const;

    // --- segments ---
    bool is_irom_addr(uint32_t addr) const;
    // The one segment in the instruction window, or none; two or more fail.
    const ImageSegment* get_irom_segment() const;
    std::vector<ImageSegment> get_non_irom_segments() const;
    void sort_segments();
    void merge_adjacent_segments();
    void set_mmu_page_size(uint32_t size);
    // Whether the format knows flash-mapped windows (all but the oldest chip's versions 1, 2).
    virtual bool is_flash_addr(uint32_t /*addr*/) const { return false; }
    virtual bool has_flash_windows() const { return false; }

    // --- format ---
    virtual std::string default_output_name(const std::string& input_file) const = 0;
    // Lays the image out in memory. Leaves the object's segments unchanged.
    virtual ImageBytes save() = 0;
    // Writes the image (or, for the oldest chip's version 1, its two files; the name is then a
    // prefix). Nothing is written when building the image fails.
    virtual void save(const std::string& filename);

  protected:
    BaseFirmwareImage(const ImageClass& cls, const ChipDef& rom_loader, uint32_t irom_align);
    // Whether merging pads segments for a RAM-only header.
    virtual bool pads_for_ram_only_header() const { return false; }
    // Called at the start and the end of every save: a digest offset no segment held is an error.
    void begin_save() { elf_sha256_placed_ = false; }
    void check_elf_sha256_placed() const;
    // The segment count byte of a header; a count it cannot hold fails.
    static uint8_t segment_count_byte(std::size_t count);

  private:
    const ImageClass* class_;
    const ChipDef* rom_loader_;
    bool elf_sha256_placed_ = false;
};

// Reads an image of the chip ("orv20m2" or "ORV20-M2"); the data is read whole.
std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip,
                                                     const ImageSource& image_data);
std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip, ByteView data);
inline std::unique_ptr<BaseFirmwareImage> LoadFirmwareImage(std::string_view chip,
                                                            const Bytes& data) {
    return LoadFirmwareImage(chip, ByteView(data));
}

// Page sizes as "16KB, 32KB, 64KB".
std::string page_size_list(std::span<const uint32_t> sizes);

// The oldest chip's CRC of version-2 images.
uint32_t orv10_crc32(ByteView data);

}  // namespace zelkor::image
