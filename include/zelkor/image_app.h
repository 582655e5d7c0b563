// The application image format of every chip except the oldest, and its per-chip classes.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "zelkor/image_base.h"

namespace zelkor::image {

class ORV20FirmwareImage : public BaseFirmwareImage {
  public:
    static constexpr uint8_t WP_PIN_DISABLED = 0xEE;
    static constexpr uint32_t DEFAULT_IROM_ALIGN = 65536;
    static constexpr std::size_t EXTENDED_HEADER_LEN = 16;

    explicit ORV20FirmwareImage(bool append_digest = true, bool ram_only_header = false);
    explicit ORV20FirmwareImage(ByteView data);
    // An image of any class of this format, for the given chip constants.
    ORV20FirmwareImage(const ImageClass& cls, const ChipDef& rom_loader, bool append_digest = true,
                       bool ram_only_header = false);
    ORV20FirmwareImage(const ImageClass& cls, const ChipDef& rom_loader, ByteView data);

    uint8_t wp_pin = WP_PIN_DISABLED;
    uint8_t clk_drv = 0, q_drv = 0, d_drv = 0, cs_drv = 0, hd_drv = 0, wp_drv = 0;
    uint16_t chip_id = 0;
    uint8_t min_rev = 0;
    uint16_t min_rev_full = 0;
    uint16_t max_rev_full = 0;
    std::optional<std::string> secure_pad;  // "1" or "2"
    bool ram_only_header = false;
    bool append_digest = true;
    // Set when loaded with a digest: the length up to and including the checksum byte, the
    // digest stored behind it (fewer bytes when the file ends early) and the digest computed.
    std::optional<std::size_t> data_length;
    std::optional<Bytes> stored_digest;
    std::optional<std::array<uint8_t, 32>> calc_digest;

    bool is_flash_addr(uint32_t addr) const override;
    bool has_flash_windows() const override { return true; }
    void warn_if_unusual_segment(uint32_t, uint32_t, bool) override {}
    void load_extended_header(ImageReader& r);
    void save_extended_header(Bytes& out) const;
    std::string default_output_name(const std::string& input_file) const override;
    ImageBytes save() override;
    using BaseFirmwareImage::save;

  protected:
    bool pads_for_ram_only_header() const override { return ram_only_header; }
    void load(ByteView data);
};

// One class per chip; they differ only in the chip constants and the page sizes allowed.
#define ZELKOR_APP_IMAGE_CLASS(NAME, BASE)                                          \
    class NAME : public BASE {                                                      \
      public:                                                                       \
        explicit NAME(bool append_digest = true, bool ram_only_header = false)      \
            : BASE(::zelkor::image::image_class(#NAME),                             \
                   ::zelkor::image::image_class(#NAME).rom_loader(), append_digest, \
                   ram_only_header) {}                                              \
        explicit NAME(ByteView data)                                                \
            : BASE(::zelkor::image::image_class(#NAME),                             \
                   ::zelkor::image::image_class(#NAME).rom_loader(), data) {}       \
        using BASE::BASE;                                                           \
    };

ZELKOR_APP_IMAGE_CLASS(ORV20M1FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20M2FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20K1FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20K0FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20K2FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20K21FirmwareImage, ORV20K2FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20K3FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20T2FirmwareImage, ORV20K2FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20R1FirmwareImage, ORV20FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20T1FirmwareImage, ORV20K2FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20T11FirmwareImage, ORV20K2FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20M3FirmwareImage, ORV20K3FirmwareImage)
ZELKOR_APP_IMAGE_CLASS(ORV20W1FirmwareImage, ORV20FirmwareImage)

#undef ZELKOR_APP_IMAGE_CLASS

}  // namespace zelkor::image
