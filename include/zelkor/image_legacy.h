// The oldest chip's (ORV10) three image formats.
#pragma once

#include "zelkor/image_app.h"
#include "zelkor/image_base.h"

namespace zelkor::image {

// Version 1, read by the ROM: the RAM segments, and the flash-resident segment in a file of its
// own.
class ORV10ROMFirmwareImage : public BaseFirmwareImage {
  public:
    ORV10ROMFirmwareImage();
    explicit ORV10ROMFirmwareImage(ByteView data);

    std::string default_output_name(const std::string& input_file) const override;
    ImageBytes save() override;
    // Writes "{prefix}0x{offset:05x}.bin" (the flash-resident data) and "{prefix}0x00000.bin".
    void save(const std::string& prefix) override;
};

// Version 2, for a second-stage bootloader: the flash-resident segment embedded, a CRC over all.
class ORV10V2FirmwareImage : public BaseFirmwareImage {
  public:
    ORV10V2FirmwareImage();
    explicit ORV10V2FirmwareImage(ByteView data);

    std::string default_output_name(const std::string& input_file) const override;
    ImageBytes save() override;
    using BaseFirmwareImage::save;
};

// Version 3: every segment in one image like the newer format, without an extended header. It
// takes ORV20's constants.
class ORV10V3FirmwareImage : public ORV20FirmwareImage {
  public:
    ORV10V3FirmwareImage();

    ImageBytes save() override;
    using BaseFirmwareImage::save;
};

}  // namespace zelkor::image
