/*
 * Holds the constant tables that describe the virtual chips and answers lookups on them. Each
 * model row ties together register addresses, bit positions of eFuse fields, power-up identity
 * defaults and one of the region lists above it. A caller first gets a model by name or from the
 * whole list, then passes it back to ask whether an address range is RAM or where a named region
 * lies. RAM is decided by region name alone, so the spelling in the maps and in the RAM name list
 * must agree. Nothing here changes after start-up, so calls may come in any order.
 */
#include "sim/chip_data.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zelkor::sim {
namespace {

// Memory maps, region by region.
constexpr MemRegion MAP_ORV10[] = {
    {0x3FF00000, 0x3FF00010, "DPORT"},
    {0x3FFE8000, 0x40000000, "DRAM"},
    {0x40100000, 0x40108000, "IRAM"},
    {0x40201010, 0x402E1010, "IROM"},
};
// Regions overlap here: BYTE_ACCESSIBLE encloses DRAM, which encloses DIRAM_DRAM, so a range
// reaching 0x40000000 still counts as RAM although DIRAM_DRAM stops at 0x3FFFFFFC. IROM is listed
// twice, and find_region returns the one at 0x40000000. CACHE_APP and IRAM touch at 0x40080000,
// but a range crossing that border fits neither and is not RAM.
constexpr MemRegion MAP_ORV20[] = {
    {0x00000000, 0x00010000, "PADDING"},     {0x3F400000, 0x3F800000, "DROM"},
    {0x3F800000, 0x3FC00000, "EXTRAM_DATA"}, {0x3FF80000, 0x3FF82000, "RTC_DRAM"},
    {0x3FF90000, 0x40000000, "BYTE_ACCESSIBLE"}, {0x3FFAE000, 0x40000000, "DRAM"},
    {0x3FFE0000, 0x3FFFFFFC, "DIRAM_DRAM"},  {0x40000000, 0x40070000, "IROM"},
    {0x40070000, 0x40078000, "CACHE_PRO"},   {0x40078000, 0x40080000, "CACHE_APP"},
    {0x40080000, 0x400A0000, "IRAM"},        {0x400A0000, 0x400BFFFC, "DIRAM_IRAM"},
    {0x400C0000, 0x400C2000, "RTC_IRAM"},    {0x400D0000, 0x40400000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};
// MEM_INTERNAL counts as RAM and runs from 0x3FF9E000 to 0x40072000, so a range may cross from one
// smaller region to the next. 0x2000 bytes at 0x4006F000 end at 0x40071000, past IRAM, yet still
// pass the RAM check through it.
constexpr MemRegion MAP_ORV20M1[] = {
    {0x00000000, 0x00010000, "PADDING"},     {0x3F000000, 0x3FF80000, "DROM"},
    {0x3F500000, 0x3FF80000, "EXTRAM_DATA"}, {0x3FF9E000, 0x3FFA0000, "RTC_DRAM"},
    {0x3FF9E000, 0x40000000, "BYTE_ACCESSIBLE"}, {0x3FF9E000, 0x40072000, "MEM_INTERNAL"},
    {0x3FFB0000, 0x40000000, "DRAM"},        {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40020000, 0x40070000, "IRAM"},        {0x40070000, 0x40072000, "RTC_IRAM"},
    {0x40080000, 0x40800000, "IROM"},        {0x50000000, 0x50002000, "RTC_DATA"},
};
// RTC_DRAM and RTC_IRAM name the same 8 KB at 0x600FE000, while RTC_DATA is a separate block at
// 0x50000000. MEM_INTERNAL reaches 0x403E2000, which is 0x2000 beyond the end of IRAM, and so sets
// the upper limit of the RAM check there.
constexpr MemRegion MAP_ORV20M2[] = {
    {0x00000000, 0x00010000, "PADDING"},     {0x3C000000, 0x3D000000, "DROM"},
    {0x3D000000, 0x3E000000, "EXTRAM_DATA"}, {0x600FE000, 0x60100000, "RTC_DRAM"},
    {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"}, {0x3FC88000, 0x403E2000, "MEM_INTERNAL"},
    {0x3FC88000, 0x3FD00000, "DRAM"},        {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40370000, 0x403E0000, "IRAM"},        {0x600FE000, 0x60100000, "RTC_IRAM"},
    {0x42000000, 0x42800000, "IROM"},        {0x50000000, 0x50002000, "RTC_DATA"},
};
// DRAM starts below BYTE_ACCESSIBLE and ends before it, so neither contains the other. 0x2000
// bytes at 0x3FCDF000 overrun DRAM but fit BYTE_ACCESSIBLE and count as RAM; a range starting
// below 0x3FC88000 and ending above 0x3FCE0000 fits neither and does not.
constexpr MemRegion MAP_ORV20K1[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x3C800000, "DROM"},
    {0x3FC80000, 0x3FCE0000, "DRAM"},      {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF20000, "DROM_MASK"}, {0x40000000, 0x40060000, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},      {0x4037C000, 0x403E0000, "IRAM"},
    {0x50000000, 0x50002000, "RTC_IRAM"},  {0x50000000, 0x50002000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};
// This map has no RTC regions, so looking up RTC_DRAM gives nullptr and 0x50000000 is not RAM.
// BYTE_ACCESSIBLE is wider than DRAM on both sides, which makes 0x3FC88000 the lowest data address
// taken as RAM.
constexpr MemRegion MAP_ORV20K0[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x3C400000, "DROM"},
    {0x3FCA0000, 0x3FCE0000, "DRAM"},      {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF50000, "DROM_MASK"}, {0x40000000, 0x40090000, "IROM_MASK"},
    {0x42000000, 0x42400000, "IROM"},      {0x4037C000, 0x403C0000, "IRAM"},
};
// Three models use this map: ORV20-K2, ORV20-T1 and ORV20-T11, so an edit changes all of them.
// Code and data share addresses: DRAM, IRAM and BYTE_ACCESSIBLE are one 512 KB block, and DROM and
// IROM are one 16 MB window.
constexpr MemRegion MAP_ORV20K2[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x42000000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},      {0x40800000, 0x40880000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"}, {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x43000000, "IROM"},      {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},  {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};
// Differs from the ORV20-K2 map in two sizes: the flash window is 32 MB and the RAM ends at
// 0x40860000, which makes 384 KB. A block at 0x40870000 is therefore RAM there but not here.
constexpr MemRegion MAP_ORV20K21[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x42000000, 0x44000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},      {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"}, {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},      {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},  {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};
// RAM and flash windows equal those of ORV20-K21; the split between IROM_MASK and DROM_MASK lies
// lower, at 0x4003A000, and the mask regions end at 0x40040000.
constexpr MemRegion MAP_ORV20K3[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x42000000, 0x44000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},      {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4003A000, 0x40040000, "DROM_MASK"}, {0x40000000, 0x4003A000, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},      {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},  {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};
// IRAM begins 0x20000 below DRAM and ends with it, so ranges from 0x30FE0000 up count as RAM,
// including those that cross 0x31000000. The RTC regions sit at 0xC0000000, above the signed
// 32-bit range, so addresses must stay unsigned.
constexpr MemRegion MAP_ORV20W1[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x40000000, "DROM"},
    {0x31000000, 0x31200000, "DRAM"},      {0x31000000, 0x31200000, "BYTE_ACCESSIBLE"},
    {0x30000000, 0x30120000, "DROM_MASK"}, {0x30000000, 0x30120000, "IROM_MASK"},
    {0x3C000000, 0x40000000, "IROM"},      {0x30FE0000, 0x31200000, "IRAM"},
    {0xC0000000, 0xC0008000, "RTC_IRAM"},  {0xC0000000, 0xC0008000, "RTC_DRAM"},
};
// The flash window at 0x40000000 spans addresses that hold RAM or mask ROM in other maps, so an
// address means nothing without its model. 0x40800000 is RAM on ORV20-K2 but flash here; the main
// RAM is the 640 KB from 0x4FF00000.
constexpr MemRegion MAP_ORV20R1[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x40000000, 0x4C000000, "DROM"},
    {0x4FF00000, 0x4FFA0000, "DRAM"},      {0x4FF00000, 0x4FFA0000, "BYTE_ACCESSIBLE"},
    {0x4FC00000, 0x4FC20000, "DROM_MASK"}, {0x4FC00000, 0x4FC20000, "IROM_MASK"},
    {0x40000000, 0x4C000000, "IROM"},      {0x4FF00000, 0x4FFA0000, "IRAM"},
    {0x50108000, 0x50110000, "RTC_IRAM"},  {0x50108000, 0x50110000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};
// Main RAM starts at 0x40810000, not at 0x40800000 as in the ORV20-K2 map, so a block loaded at
// 0x40800000 is outside it. DROM_MASK and IROM_MASK cover the same addresses instead of splitting
// them.
constexpr MemRegion MAP_ORV20T2[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x42000000, 0x44000000, "DROM"},
    {0x40810000, 0x40860000, "DRAM"},      {0x40810000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x40000000, 0x40050000, "DROM_MASK"}, {0x40000000, 0x40050000, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},      {0x40810000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},  {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x60000000, 0x60100000, "MEM_INTERNAL2"},
};
// Main RAM is 512 KB at 0x2F000000 and the RTC block is 32 KB at 0x2E000000. There is no
// MEM_INTERNAL2 entry, so these two blocks are all that the RAM check accepts.
constexpr MemRegion MAP_ORV20M3[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x40000000, 0x54000000, "DROM"},
    {0x2F000000, 0x2F080000, "DRAM"},      {0x2F000000, 0x2F080000, "BYTE_ACCESSIBLE"},
    {0x2F800000, 0x2F850000, "DROM_MASK"}, {0x2F800000, 0x2F850000, "IROM_MASK"},
    {0x40000000, 0x54000000, "IROM"},      {0x2F000000, 0x2F080000, "IRAM"},
    {0x2E000000, 0x2E008000, "RTC_IRAM"},  {0x2E000000, 0x2E008000, "RTC_DRAM"},
};

// Takes the high bit first, as in a [hi:lo] bit range. The explicit casts are needed because
// braces reject narrowing an int to uint8_t. Both bits are inclusive: F(a, 20, 18) is three bits
// wide.
constexpr Field F(uint32_t addr, int hi, int lo) { return {addr, uint8_t(hi), uint8_t(lo)}; }
// The low part comes first. Without a high part its address stays 0, which marks it absent, and
// the width is that of low alone. ORV20-M2's minor has three low bits and one high bit: a value of
// 9 is stored as low 1 and high 1, since (1 << 3) | 1 is 9.
constexpr SplitField S(Field low, Field high = {}) { return {low, high}; }

// Key-purpose fields of the chips whose six 4-bit fields sit in two words: [27:24] and [31:28]
// of the first, then four nibbles of the second.
constexpr SecurityLayout four_bit_purposes(uint32_t w1, uint32_t w2, Field cnt, Field ban,
                                           Field sb, Field km = {}) {
    // Filled by position, so the order must match the members of SecurityLayout. The place in the
    // inner list is the key block number: block 1 is the top nibble of w1, and block 3 is bits
    // 7..4 of w2, so w2 = 0x90 gives block 3 purpose 9. When km is left out, its address is 0 and
    // the chip has no key manager field.
    return {cnt, ban, sb,
            {F(w1, 27, 24), F(w1, 31, 28), F(w2, 3, 0), F(w2, 7, 4), F(w2, 11, 8), F(w2, 15, 12)},
            km};
}

// The row order is what chip_models() hands out. A zero address or an empty {} field means the
// chip lacks that item: the zero second in ORV20-K2's watchdog list is config1, and ORV20-M3's
// last key purpose is empty because it has five key blocks. Lists without designators are filled
// by position. xtal_estimated is true in exactly the rows whose uart_clkdiv_reg is nonzero, since
// the estimate needs that register. cli_name must be lower case without separators, or
// find_chip_model cannot match it. Purpose fields are four or five bits wide, so take widths from
// the field.
const ChipModel MODELS[] = {
    {
        .name = "ORV10", .cli_name = "orv10",
        .has_chip_id = false, .chip_id = 0, .magic = 0xFFF0C101,
        .is_orv10 = true, .rom_security_info = false, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0x60000014, .xtal_clk_divider = 2, .uart_date_reg = 0x60000078,
        .spi_base = 0x60000200, .spi_offsets = SpiOffsets::A, .spi_addr_msb = true,
        .mac_reg = 0, .has_eui64 = false, .identity = {}, .security = {}, .watchdog = {},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 26, .xtal_estimated = true,
        .default_mac = "18:fe:34:a1:b2:c3", .memory_map = MAP_ORV10,
    },
    {
        .name = "ORV20", .cli_name = "orv20",
        .has_chip_id = false, .chip_id = 0, .magic = 0x00F01D83,
        .is_orv10 = false, .rom_security_info = false, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0x3FF40014, .xtal_clk_divider = 1, .uart_date_reg = 0x60000078,
        .spi_base = 0x3FF42000, .spi_offsets = SpiOffsets::B, .spi_addr_msb = true,
        .mac_reg = 0, .has_eui64 = false, .identity = {}, .security = {}, .watchdog = {},
        .gpio_strap_reg = 0x3FF44038, .rtc_option1_reg = 0, .bootloader_offset = 0x1000,
        .default_major = 3, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = true,
        .default_mac = "60:55:f9:20:00:01", .memory_map = MAP_ORV20,
    },
    {
        .name = "ORV20-M1", .cli_name = "orv20m1",
        .has_chip_id = false, .chip_id = 2, .magic = 0x000007C6,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = true,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x60000078,
        .spi_base = 0x3F402000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x3F41A044, .has_eui64 = false,
        .identity = {.pkg = {}, .minor = S(F(0x3F41A054, 6, 4), F(0x3F41A050, 20, 20)),
                     .major = S(F(0x3F41A050, 19, 18)), .flash_cap = F(0x3F41A050, 24, 21),
                     .flash_vendor = {}, .psram_cap = S(F(0x3F41A050, 31, 28)),
                     .psram_vendor = {}, .blk_version_major = {}, .blk_version_minor = {},
                     .cal_version = F(0x3F41A06C, 6, 4)},
        .security = four_bit_purposes(0x3F41A034, 0x3F41A038, F(0x3F41A034, 20, 18),
                                      F(0x3F41A030, 19, 19), F(0x3F41A038, 20, 20)),
        .watchdog = {.config0 = 0x3F408094, .config1 = 0x3F408098, .wprotect = 0x3F4080AC},
        .gpio_strap_reg = 0x3F404038, .rtc_option1_reg = 0x3F408128, .bootloader_offset = 0x1000,
        .default_major = 1, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:21:00:01", .memory_map = MAP_ORV20M1,
    },
    {
        .name = "ORV20-M2", .cli_name = "orv20m2",
        .has_chip_id = true, .chip_id = 9, .magic = 0x2E6C7A09,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x60000080,
        .spi_base = 0x60002000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x60007044, .has_eui64 = false,
        .identity = {.pkg = S(F(0x60007050, 23, 21)),
                     .minor = S(F(0x60007050, 20, 18), F(0x60007058, 23, 23)),
                     .major = S(F(0x60007058, 25, 24)), .flash_cap = F(0x60007050, 29, 27),
                     .flash_vendor = F(0x60007054, 2, 0),
                     .psram_cap = S(F(0x60007054, 4, 3), F(0x60007058, 19, 19)),
                     .psram_vendor = F(0x60007054, 8, 7),
                     .blk_version_major = F(0x6000706C, 1, 0),
                     .blk_version_minor = F(0x60007050, 26, 24), .cal_version = {}},
        .security = four_bit_purposes(0x60007034, 0x60007038, F(0x60007034, 20, 18),
                                      F(0x60007030, 20, 20), F(0x60007038, 20, 20)),
        .watchdog = {0x60008098, 0x6000809C, 0x600080B0, 0x600080B4, 0x80000000, 0x600080B8},
        .gpio_strap_reg = 0x60004038, .rtc_option1_reg = 0x6000812C, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 2, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:22:00:01", .memory_map = MAP_ORV20M2,
    },
    {
        .name = "ORV20-K1", .cli_name = "orv20k1",
        .has_chip_id = true, .chip_id = 5, .magic = 0x1B31506F,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60002000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x60008844, .has_eui64 = false,
        .identity = {.pkg = S(F(0x60008850, 23, 21)),
                     .minor = S(F(0x60008850, 20, 18), F(0x60008858, 23, 23)),
                     .major = S(F(0x60008858, 25, 24)), .flash_cap = F(0x60008850, 29, 27),
                     .flash_vendor = F(0x60008854, 2, 0)},
        .security = four_bit_purposes(0x60008834, 0x60008838, F(0x60008834, 20, 18),
                                      F(0x60008830, 20, 20), F(0x60008838, 20, 20)),
        .watchdog = {0x60008090, 0x60008094, 0x600080A8, 0x600080AC, 0x80000000, 0x600080B0},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 4, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:23:00:01", .memory_map = MAP_ORV20K1,
    },
    {
        .name = "ORV20-K0", .cli_name = "orv20k0",
        .has_chip_id = true, .chip_id = 12, .magic = 0x4F28A10C,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0x60000014, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60002000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x60008840, .has_eui64 = false,
        .identity = {.pkg = S(F(0x60008844, 24, 22)), .minor = S(F(0x60008844, 19, 16)),
                     .major = S(F(0x60008844, 21, 20)), .flash_cap = F(0x6000885C, 31, 29),
                     .flash_vendor = F(0x6000885C, 26, 24)},
        .security = {F(0x60008830, 9, 7), F(0x60008830, 6, 6), F(0x60008830, 21, 21), {}, {}},
        .watchdog = {.config0 = 0x60008084, .config1 = 0x60008088, .wprotect = 0x6000809C},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 1, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = true,
        .default_mac = "60:55:f9:24:00:01", .memory_map = MAP_ORV20K0,
    },
    {
        .name = "ORV20-K2", .cli_name = "orv20k2",
        .has_chip_id = true, .chip_id = 13, .magic = 0x2CE0806F,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B0844, .has_eui64 = true,
        .identity = {.pkg = S(F(0x600B0850, 26, 24)), .minor = S(F(0x600B0850, 21, 18)),
                     .major = S(F(0x600B0850, 23, 22)), .flash_cap = F(0x600B0854, 2, 0)},
        .security = four_bit_purposes(0x600B0834, 0x600B0838, F(0x600B0834, 20, 18),
                                      F(0x600B0830, 20, 20), F(0x600B0838, 20, 20)),
        .watchdog = {0x600B1C00, 0, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 1, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:25:00:01", .memory_map = MAP_ORV20K2,
    },
    {
        .name = "ORV20-K21", .cli_name = "orv20k21",
        .has_chip_id = true, .chip_id = 20, .magic = 0x3A8D4B14,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B4844, .has_eui64 = false,
        .identity = {.pkg = S(F(0x600B484C, 28, 26)), .minor = S(F(0x600B484C, 3, 0)),
                     .major = S(F(0x600B484C, 5, 4))},
        .security = {F(0x600B4830, 25, 23), F(0x600B4830, 14, 14), F(0x600B4834, 26, 26),
                     {F(0x600B4834, 3, 0), F(0x600B4834, 7, 4), F(0x600B4834, 11, 8),
                      F(0x600B4834, 15, 12), F(0x600B4834, 19, 16), F(0x600B4834, 23, 20)},
                     {}},
        .watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:26:00:01", .memory_map = MAP_ORV20K21,
    },
    {
        .name = "ORV20-K3", .cli_name = "orv20k3",
        .has_chip_id = true, .chip_id = 23, .magic = 0x5C49A017,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0x60000014, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B4844, .has_eui64 = true,
        .identity = {.pkg = S(F(0x600B484C, 28, 26)), .minor = S(F(0x600B484C, 3, 0)),
                     .major = S(F(0x600B484C, 5, 4))},
        .security = {F(0x600B4834, 18, 16), F(0x600B4830, 20, 20), F(0x600B4838, 25, 25),
                     {F(0x600B4834, 26, 22), F(0x600B4834, 31, 27), F(0x600B4838, 4, 0),
                      F(0x600B4838, 9, 5), F(0x600B4838, 14, 10), F(0x600B4838, 19, 15)},
                     F(0x600B4834, 13, 10)},
        .watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0x2000,
        .default_major = 0, .default_minor = 1, .default_xtal_mhz = 40, .xtal_estimated = true,
        .default_mac = "60:55:f9:27:00:01", .memory_map = MAP_ORV20K3,
    },
    {
        .name = "ORV20-W1", .cli_name = "orv20w1",
        .has_chip_id = true, .chip_id = 31, .magic = 0x7F0E131F,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = false,
        .uart_clkdiv_reg = 0xC3102014, .xtal_clk_divider = 1, .uart_date_reg = 0xC310208C,
        .spi_base = 0xC3003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0xC4008044, .has_eui64 = false, .identity = {},
        .security = four_bit_purposes(0xC4008034, 0xC4008038, {}, {}, F(0xC4008038, 20, 20)),
        .watchdog = {},
        .gpio_strap_reg = 0xC310D000, .rtc_option1_reg = 0x3F408128, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = true,
        .default_mac = "60:55:f9:28:00:01", .memory_map = MAP_ORV20W1,
    },
    {
        .name = "ORV20-T1", .cli_name = "orv20t1",
        .has_chip_id = true, .chip_id = 16, .magic = 0x6E2D8F10,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B0844, .has_eui64 = true,
        .identity = {.pkg = S(F(0x600B0854, 2, 0)), .minor = S(F(0x600B0850, 20, 18)),
                     .major = S(F(0x600B0850, 22, 21))},
        .security = four_bit_purposes(0x600B0834, 0x600B0838, F(0x600B0834, 20, 18),
                                      F(0x600B0830, 20, 20), F(0x600B0838, 20, 20)),
        .watchdog = {0x600B1C00, 0, 0x600B1C1C, 0x600B1C20, 0x00040000, 0x600B1C24},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 1, .default_xtal_mhz = 32, .xtal_estimated = false,
        .default_mac = "60:55:f9:29:00:01", .memory_map = MAP_ORV20K2,
    },
    {
        .name = "ORV20-T11", .cli_name = "orv20t11",
        .has_chip_id = true, .chip_id = 25, .magic = 0x11A2C519,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = false,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6000007C,
        .spi_base = 0x60003000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B4044, .has_eui64 = true,
        .identity = {.pkg = S(F(0x600B4058, 13, 11)), .minor = S(F(0x600B4058, 7, 4)),
                     .major = S(F(0x600B4058, 9, 8))},
        .security = four_bit_purposes(0x600B4034, 0x600B4038, F(0x600B4034, 20, 18),
                                      F(0x600B4030, 20, 20), F(0x600B4038, 20, 20)),
        .watchdog = {0x600B1C00, 0, 0x600B1C1C, 0x600B1C20, 0x00040000, 0x600B1C24},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 32, .xtal_estimated = false,
        .default_mac = "60:55:f9:2a:00:01", .memory_map = MAP_ORV20K2,
    },
    {
        .name = "ORV20-R1", .cli_name = "orv20r1",
        .has_chip_id = true, .chip_id = 18, .magic = 0x0D5B9E12,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x500CA08C,
        .spi_base = 0x5008D000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x5012D044, .has_eui64 = false,
        .identity = {.pkg = S(F(0x5012D04C, 22, 20)), .minor = S(F(0x5012D04C, 3, 0)),
                     .major = S(F(0x5012D04C, 5, 4), F(0x5012D04C, 23, 23))},
        .security = four_bit_purposes(0x5012D034, 0x5012D038, F(0x5012D034, 20, 18),
                                      F(0x5012D030, 20, 20), F(0x5012D038, 20, 20),
                                      F(0x5012D034, 12, 9)),
        .watchdog = {0x50116000, 0x50116004, 0x50116018, 0x5011601C, 0x00040000, 0x50116020},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0x2000,
        .default_major = 1, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:2b:00:01", .memory_map = MAP_ORV20R1,
    },
    {
        .name = "ORV20-T2", .cli_name = "orv20t2",
        .has_chip_id = true, .chip_id = 28, .magic = 0x73E2B41C,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x6001207C,
        .spi_base = 0x60099000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x600B1844, .has_eui64 = true,
        .identity = {.pkg = S(F(0x600B1854, 14, 12)), .minor = S(F(0x600B1850, 21, 18)),
                     .major = S(F(0x600B1850, 23, 22))},
        .security = {F(0x600B1830, 25, 23), F(0x600B1830, 14, 14), F(0x600B1838, 5, 5),
                     {F(0x600B1834, 4, 0), F(0x600B1834, 9, 5), F(0x600B1834, 14, 10),
                      F(0x600B1834, 19, 15), F(0x600B1834, 24, 20), F(0x600B1834, 29, 25)},
                     F(0x600B1838, 22, 19)},
        .watchdog = {0x60090048, 0, 0x60090064, 0x600B541C, 0x00040000, 0x600B5420},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0x2000,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 32, .xtal_estimated = false,
        .default_mac = "60:55:f9:2c:00:01", .memory_map = MAP_ORV20T2,
    },
    {
        .name = "ORV20-M3", .cli_name = "orv20m3",
        .has_chip_id = true, .chip_id = 32, .magic = 0x48F6C320,
        .is_orv10 = false, .rom_security_info = true, .short_security_info = false,
        .has_stub = true,
        .uart_clkdiv_reg = 0, .xtal_clk_divider = 1, .uart_date_reg = 0x2038A08C,
        .spi_base = 0x20501000, .spi_offsets = SpiOffsets::C, .spi_addr_msb = false,
        .mac_reg = 0x20715050, .has_eui64 = false,
        .identity = {.pkg = S(F(0x20715060, 7, 6)), .minor = S(F(0x2071505C, 21, 18)),
                     .major = S(F(0x2071505C, 23, 22))},
        .security = {F(0x20715034, 23, 21), F(0x20715030, 20, 20), F(0x2071503C, 2, 2),
                     {F(0x20715038, 4, 0), F(0x20715038, 9, 5), F(0x20715038, 14, 10),
                      F(0x20715038, 19, 15), F(0x20715038, 24, 20), {}},
                     F(0x20715034, 15, 12)},
        .watchdog = {.config0 = 0x20801000, .config1 = 0x20801004, .wprotect = 0x20801018},
        .gpio_strap_reg = 0, .rtc_option1_reg = 0, .bootloader_offset = 0x2000,
        .default_major = 0, .default_minor = 0, .default_xtal_mhz = 40, .xtal_estimated = false,
        .default_mac = "60:55:f9:2d:00:01", .memory_map = MAP_ORV20M3,
    },
};

// Reduces the accepted spellings to the form of cli_name by dropping hyphens, underscores and
// parentheses and lowering the case: "ORV20-K1", "orv20_k1" and "(ORV20)K1" all become "orv20k1".
// Spaces are kept, so a name containing one matches no model.
std::string normalise(std::string_view name) {
    std::string out;
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char holds for non-ASCII bytes where char is signed.
    for (char c : name)
        if (c != '-' && c != '(' && c != ')' && c != '_')
            out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Decides by exact, case-sensitive name whether a region is RAM. Flash windows, mask ROM,
// EXTRAM_DATA, PADDING and DPORT are not. A region added to a map under a new name is not RAM
// until the name is listed here too.
bool is_ram_name(std::string_view name) {
    static constexpr std::string_view RAM_NAMES[] = {
        "DRAM",     "IRAM",     "DIRAM_DRAM",      "DIRAM_IRAM",   "RTC_DRAM",      "RTC_IRAM",
        "RTC_DATA", "CACHE_PRO", "CACHE_APP", "BYTE_ACCESSIBLE", "MEM_INTERNAL", "MEM_INTERNAL2"};
    // string_view equality compares the text and the whole length, so "IROM_MASK" or a mere prefix
    // of a listed name does not match.
    return std::find(std::begin(RAM_NAMES), std::end(RAM_NAMES), name) != std::end(RAM_NAMES);
}

}  // namespace

// The span views the static table without copying, so it and pointers to its rows stay valid for
// the whole run.
std::span<const ChipModel> chip_models() { return MODELS; }

// Both display and command-line names work because the input is normalised and compared with
// cli_name alone. The result points into the static table, so the caller must not free it and may
// keep it.
const ChipModel* find_chip_model(std::string_view name) {
    std::string key = normalise(name);
    // The whole key must be equal, so "orv20k2" does not stop at or get confused with "orv20k21",
    // whatever the row order. An empty name matches nothing.
    for (const ChipModel& chip : MODELS)
        if (key == chip.cli_name) return &chip;
    return nullptr;
}

// The range must fit inside a single region; neighbouring regions are not joined. As regions
// overlap, one that is too small does not end the search. A size of 0 passes when start lies in a
// RAM region or exactly at its end.
bool is_ram_range(const ChipModel& chip, uint32_t start, uint32_t size) {
    // The sum is made in 64 bits so it cannot wrap. With start 0xFFFFFFF0 and size 0x20 a 32-bit
    // end would be 0x10, below the region ends, and the range would pass; here it is 0x100000010,
    // above them all.
    uint64_t end = uint64_t(start) + size;
    // Region ends are exclusive, as is the computed end, so equality is allowed: on ORV20-K2,
    // 0x1000 bytes at 0x4087F000 end exactly at 0x40880000 and pass, while one byte more fails.
    for (const MemRegion& r : chip.memory_map)
        if (is_ram_name(r.name) && start >= r.start && end <= r.end) return true;
    return false;
}

// List order decides when a name repeats, so reordering a map can change the answer. The match is
// exact and case-sensitive, without the normalising that model names get.
const MemRegion* find_region(const ChipModel& chip, std::string_view name) {
    for (const MemRegion& r : chip.memory_map)
        if (name == r.name) return &r;
    // Reached for names the chip does not have, so callers must check before using the result;
    // ORV10, for one, has no DROM.
    return nullptr;
}

}  // namespace zelkor::sim
