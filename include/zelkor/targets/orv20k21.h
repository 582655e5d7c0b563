// ORV20-K21: an ORV20-K2 with more memory and a faster flash clock code.
#pragma once

#include "zelkor/targets/orv20k2.h"

namespace zelkor {
namespace targets {

// Describes the chip as data plus a loader class. The two tables feed ORV20K21_DEF, which a lambda
// builds at compile time by copying ORV20K2_DEF and overwriting the fields that differ. A field
// not assigned here keeps ORV20-K2's value, so an edit to the parent definition reaches this chip
// too. ORV20K21ROM publishes the result as DEF and redeclares the chip queries, the MAC read and
// the watchdog reset.
inline constexpr NamedCode ORV20K21_FLASH_FREQUENCY[] = {
    {"80m", 0xF},
    {"40m", 0x0},
    {"20m", 0x2},
};

// Regions overlap, so one address can match several names: 0x40800000 is DRAM, BYTE_ACCESSIBLE and
// IRAM at once.
inline constexpr MemoryRegion ORV20K21_MEMORY_MAP[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42000000, 0x44000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},          {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

}  // namespace targets

inline constexpr ChipDef ORV20K21_DEF = [] {
    ChipDef d = ORV20K2_DEF;
    d.CHIP_NAME = "ORV20-K21";
    d.STUB_CLASS = "ORV20K21StubLoader";
    d.BOOTLOADER_IMAGE = "ORV20K21FirmwareImage";
    d.IMAGE_CHIP_ID = 20;
    d.UF2_FAMILY_ID = 0x77D850C4;

    d.FLASH_FREQUENCY = targets::ORV20K21_FLASH_FREQUENCY;

    d.UART_DATE_REG_ADDR = 0x6000007C;

    targets::set_efuse_block_layout(d, 0x600B4800);

    d.MEMORY_MAP = targets::ORV20K21_MEMORY_MAP;
    return d;
}();

class ORV20K21ROM : public ORV20K2ROM {
  public:
    using ORV20K2ROM::ORV20K2ROM;
    static constexpr const ChipDef& DEF = ORV20K21_DEF;
    const ChipDef& def() const override;
    uint32_t get_pkg_version() override;
    uint32_t get_major_chip_version() override;
    uint32_t get_minor_chip_version() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC") override;
    void watchdog_reset() override;
};

}  // namespace zelkor
