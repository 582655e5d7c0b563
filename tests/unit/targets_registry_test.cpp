// The chip registry walked against the documented per-chip constants, and the chip name forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "unit/script_port.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Expected register values. NONE: the chip has no such value. UNUSED: the chip never touches the
// register, so whatever it inherits there is not compared.
using Reg = std::optional<uint32_t>;
// An empty optional is a real expectation, not a gap: expect_reg compares it like a value, so a
// chip that carries 0 where its row says NONE fails. The first table depends on this, since ORV10
// has no IMAGE_CHIP_ID while ORV20 has one equal to 0.
constexpr Reg NONE = std::nullopt;
// This marker is an ordinary 32-bit value that expect_reg tests before it reads the field. A table
// entry that really expects 0xFFFFFFFF therefore cannot be written, because it would be skipped
// instead of compared.
constexpr Reg UNUSED = 0xFFFFFFFFu;

// The three overloads let COL name a field without knowing its type; overload resolution on the
// field picks the conversion, and every result becomes one comparable Reg. A plain int or uint16_t
// field would not compile through COL, because its conversions to uint32_t and bool rank equally.
Reg as_reg(std::optional<uint32_t> v) {
    return v;
}
Reg as_reg(uint32_t v) {
    return v;
}
// Flags turn into 1 or 0, which is why the tables write USES_MAGIC_VALUE and SPI_ADDR_REG_MSB as
// numbers. A flag column can never produce NONE.
Reg as_reg(bool v) {
    return v ? 1u : 0u;
}

// A column ties a field's spelling to a way of reading it from any ChipDef. COL makes both from
// one token, so the name in a failure message cannot drift from the field that was read.
struct Column {
    const char* name;
    // A plain function pointer is enough because the lambda in COL captures nothing. A lambda with
    // captures would not convert to this type.
    Reg (*get)(const ChipDef&);
};
// clang-format off
#define COL(FIELD) Column{#FIELD, [](const ChipDef& d) { return as_reg(d.FIELD); }}
// clang-format on

struct RegTable {
    const char* title;
    // Values in a row are matched to columns by position only, so adding, removing or moving a
    // column means editing all the rows of that table in the same way. The test catches a wrong
    // row length but cannot see two swapped values as anything but a mismatch on both fields.
    std::vector<Column> columns;
    // The keys are views of string literals, which live as long as the program. Lookup is by
    // display name, so row order has no effect here, unlike in chip_rows. Two rows with the same
    // key would collapse into one without any error.
    std::map<std::string_view, std::vector<Reg>> rows;  // display name -> one value per column
};

// Every table lists all fifteen chips; rows the documentation leaves out say NONE or UNUSED.
const std::vector<RegTable>& register_tables() {
    // The tables are built on the first call and shared by reference afterwards, so walking them
    // once per chip does not rebuild them. Addresses are written out in full rather than computed,
    // yet patterns help when adding a chip: in the eFuse table, ORV20-M2 has base 0x60007000, read
    // area at +0x30 and block 1 at +0x44. ORV20-M3 breaks the pattern with block 1 at +0x50, and
    // ORV20-K0 takes its MAC register from the block 2 address, 0x60008840, where the other chips
    // that have one use block 1.
    static const std::vector<RegTable> tables = {
        {"identification",
         {COL(IMAGE_CHIP_ID), COL(USES_MAGIC_VALUE), COL(MAGIC_VALUE), COL(BOOTLOADER_FLASH_OFFSET),
          COL(UF2_FAMILY_ID), COL(FLASH_ENCRYPTED_WRITE_ALIGN)},
         {
             // Chips that do not compare a magic value still carry ORV20's.
             {"ORV10", {NONE, 1, 0xFFF0C101, 0, 0x7EAB61ED, 16}},
             {"ORV20", {0, 1, 0x00F01D83, 0x1000, 0x1C5F21B0, 32}},
             {"ORV20-M1", {2, 1, 0x000007C6, 0x1000, 0xBFDD4EEE, 16}},
             {"ORV20-M2", {9, 0, 0x00F01D83, 0, 0xC47E5767, 16}},
             {"ORV20-K1", {5, 0, 0x00F01D83, 0, 0xD42BA06C, 16}},
             {"ORV20-K0", {12, 0, 0x00F01D83, 0, 0x2B88D29C, 16}},
             {"ORV20-K2", {13, 0, 0x00F01D83, 0, 0x540DDF62, 16}},
             {"ORV20-K21", {20, 0, 0x00F01D83, 0, 0x77D850C4, 16}},
             {"ORV20-K3", {23, 0, 0x00F01D83, 0x2000, 0xF71C0343, 16}},
             {"ORV20-W1", {31, 0, 0x00F01D83, 0, 0x1C5F21B0, 16}},
             {"ORV20-T1", {16, 0, 0x00F01D83, 0, 0x332726F6, 16}},
             {"ORV20-T11", {25, 0, 0x00F01D83, 0, 0xB6DD00AF, 16}},
             {"ORV20-R1", {18, 0, 0x00F01D83, 0x2000, 0x3D308E94, 16}},
             {"ORV20-T2", {28, 0, 0x00F01D83, 0x2000, 0x9E0BAA8A, 16}},
             {"ORV20-M3", {32, 0, 0x00F01D83, 0x2000, 0x3101F7C1, 16}},
         }},
        {"UART and SPI",
         {COL(UART_CLKDIV_REG), COL(XTAL_CLK_DIVIDER), COL(UART_DATE_REG_ADDR), COL(SPI_REG_BASE),
          COL(SPI_ADDR_REG_MSB)},
         {
             {"ORV10", {0x60000014, 2, 0x60000078, 0x60000200, 1}},
             {"ORV20", {0x3FF40014, 1, 0x60000078, 0x3FF42000, 1}},
             {"ORV20-M1", {UNUSED, UNUSED, 0x60000078, 0x3F402000, 0}},
             {"ORV20-M2", {UNUSED, UNUSED, 0x60000080, 0x60002000, 0}},
             {"ORV20-K1", {UNUSED, UNUSED, 0x6000007C, 0x60002000, 0}},
             {"ORV20-K0", {0x60000014, 1, 0x6000007C, 0x60002000, 0}},
             {"ORV20-K2", {UNUSED, UNUSED, 0x6000007C, 0x60003000, 0}},
             {"ORV20-K21", {UNUSED, UNUSED, 0x6000007C, 0x60003000, 0}},
             {"ORV20-K3", {0x60000014, 1, 0x6000007C, 0x60003000, 0}},
             {"ORV20-W1", {0xC3102014, 1, 0xC310208C, 0xC3003000, 0}},
             {"ORV20-T1", {UNUSED, UNUSED, 0x6000007C, 0x60003000, 0}},
             {"ORV20-T11", {UNUSED, UNUSED, 0x6000007C, 0x60003000, 0}},
             {"ORV20-R1", {UNUSED, UNUSED, 0x500CA08C, 0x5008D000, 0}},
             {"ORV20-T2", {UNUSED, UNUSED, 0x6001207C, 0x60099000, 0}},
             {"ORV20-M3", {UNUSED, UNUSED, 0x2038A08C, 0x20501000, 0}},
         }},
        {"eFuse read area",
         {COL(EFUSE_BASE), COL(EFUSE_RD_REG_BASE), COL(EFUSE_BLOCK1_ADDR), COL(EFUSE_BLOCK2_ADDR),
          COL(MAC_EFUSE_REG)},
         {
             {"ORV10", {NONE, NONE, NONE, NONE, NONE}},
             {"ORV20", {NONE, 0x3FF5A000, NONE, NONE, NONE}},
             {"ORV20-M1", {0x3F41A000, 0x3F41A030, 0x3F41A044, 0x3F41A05C, 0x3F41A044}},
             {"ORV20-M2", {0x60007000, 0x60007030, 0x60007044, 0x6000705C, 0x60007044}},
             {"ORV20-K1", {0x60008800, 0x60008830, 0x60008844, NONE, 0x60008844}},
             {"ORV20-K0", {0x60008800, 0x60008830, 0x60008844, 0x60008840, 0x60008840}},
             {"ORV20-K2", {0x600B0800, 0x600B0830, 0x600B0844, NONE, 0x600B0844}},
             {"ORV20-K21", {0x600B4800, 0x600B4830, 0x600B4844, NONE, 0x600B4844}},
             {"ORV20-K3", {0x600B4800, 0x600B4830, 0x600B4844, NONE, 0x600B4844}},
             {"ORV20-W1", {0xC4008000, 0xC4008030, 0xC4008044, NONE, 0xC4008044}},
             {"ORV20-T1", {0x600B0800, 0x600B0830, 0x600B0844, NONE, 0x600B0844}},
             {"ORV20-T11", {0x600B4000, 0x600B4030, 0x600B4044, NONE, 0x600B4044}},
             {"ORV20-R1", {0x5012D000, 0x5012D030, 0x5012D044, NONE, 0x5012D044}},
             {"ORV20-T2", {0x600B1800, 0x600B1830, 0x600B1844, NONE, 0x600B1844}},
             {"ORV20-M3", {0x20715000, 0x20715030, 0x20715050, NONE, 0x20715050}},
         }},
        {"watchdogs",
         {COL(RTC_CNTL_WDTCONFIG0_REG), COL(RTC_CNTL_WDTCONFIG1_REG), COL(RTC_CNTL_WDTWPROTECT_REG),
          COL(RTC_CNTL_SWD_CONF_REG), COL(RTC_CNTL_SWD_AUTO_FEED_EN),
          COL(RTC_CNTL_SWD_WPROTECT_REG)},
         {
             {"ORV10", {NONE, NONE, NONE, NONE, NONE, NONE}},
             {"ORV20", {NONE, NONE, NONE, NONE, NONE, NONE}},
             {"ORV20-M1", {0x3F408094, 0x3F408098, 0x3F4080AC, UNUSED, UNUSED, UNUSED}},
             {"ORV20-M2", {0x60008098, 0x6000809C, 0x600080B0, 0x600080B4, 0x80000000, 0x600080B8}},
             {"ORV20-K1", {0x60008090, 0x60008094, 0x600080A8, 0x600080AC, 0x80000000, 0x600080B0}},
             {"ORV20-K0", {0x60008084, 0x60008088, 0x6000809C, UNUSED, UNUSED, UNUSED}},
             {"ORV20-K2", {0x600B1C00, UNUSED, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20}},
             {"ORV20-K21",
              {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20}},
             {"ORV20-K3", {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C, 0x00040000, 0x600B1C20}},
             {"ORV20-W1", {NONE, NONE, NONE, NONE, NONE, NONE}},
             {"ORV20-T1", {0x600B1C00, UNUSED, 0x600B1C1C, 0x600B1C20, 0x00040000, 0x600B1C24}},
             {"ORV20-T11", {0x600B1C00, UNUSED, 0x600B1C1C, 0x600B1C20, 0x00040000, 0x600B1C24}},
             {"ORV20-R1", {0x50116000, 0x50116004, 0x50116018, 0x5011601C, 0x00040000, 0x50116020}},
             {"ORV20-T2", {0x60090048, UNUSED, 0x60090064, 0x600B541C, 0x00040000, 0x600B5420}},
             {"ORV20-M3", {0x20801000, 0x20801004, 0x20801018, UNUSED, UNUSED, UNUSED}},
         }},
        {"USB-OTG and boot strapping",
         {COL(USB_RAM_BLOCK), COL(GPIO_STRAP_REG), COL(GPIO_STRAP_SPI_BOOT_MASK),
          COL(RTC_CNTL_OPTION1_REG), COL(RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK)},
         {
             // The strapping register also selects the flash voltage, so chips keep ORV20's.
             {"ORV10", {NONE, NONE, NONE, NONE, NONE}},
             {"ORV20", {NONE, 0x3FF44038, NONE, NONE, NONE}},
             {"ORV20-M1", {0x800, 0x3F404038, 8, 0x3F408128, 1}},
             {"ORV20-M2", {0x800, 0x60004038, 8, 0x6000812C, 1}},
             {"ORV20-K1", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-K0", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-K2", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-K21", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-K3", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-W1", {0x800, 0xC310D000, 8, 0x3F408128, 1}},
             {"ORV20-T1", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-T11", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-R1", {0x800, UNUSED, NONE, NONE, NONE}},
             {"ORV20-T2", {NONE, UNUSED, NONE, NONE, NONE}},
             {"ORV20-M3", {0x800, UNUSED, NONE, NONE, NONE}},
         }},
        {"flash voltage",
         {COL(EFUSE_VDD_SPI_REG), COL(VDD_SPI_FORCE), COL(VDD_SPI_XPD), COL(VDD_SPI_TIEH),
          COL(GPIO_STRAP_VDDSPI_MASK)},
         {
             {"ORV10", {NONE, NONE, NONE, NONE, NONE}},
             {"ORV20", {0x3FF5A010, 0x10000, 0x4000, 0x8000, 0x20}},
             {"ORV20-M1", {0x3F41A034, 0x40, 0x10, 0x20, 0x10}},
             {"ORV20-M2", {0x60007034, 0x40, 0x10, 0x20, 0x10}},
             {"ORV20-K1", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-K0", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-K2", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-K21", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-K3", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-W1", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-T1", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-T11", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-R1", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-T2", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
             {"ORV20-M3", {UNUSED, UNUSED, UNUSED, UNUSED, UNUSED}},
         }},
        {"flash-mapped windows",
         {COL(IROM_MAP_START), COL(IROM_MAP_END), COL(DROM_MAP_START), COL(DROM_MAP_END)},
         {
             {"ORV10", {0x40200000, 0x40300000, NONE, NONE}},
             {"ORV20", {0x400D0000, 0x40400000, 0x3F400000, 0x3F800000}},
             {"ORV20-M1", {0x40080000, 0x40B80000, 0x3F000000, 0x3F3F0000}},
             {"ORV20-M2", {0x42000000, 0x44000000, 0x3C000000, 0x3E000000}},
             {"ORV20-K1", {0x42000000, 0x42800000, 0x3C000000, 0x3C800000}},
             {"ORV20-K0", {0x42000000, 0x42400000, 0x3C000000, 0x3C400000}},
             {"ORV20-K2", {0x42000000, 0x42800000, 0x42800000, 0x43000000}},
             {"ORV20-K21", {0x42000000, 0x42800000, 0x42800000, 0x43000000}},
             {"ORV20-K3", {0x42000000, 0x44000000, 0x42000000, 0x44000000}},
             {"ORV20-W1", {0x3C000000, 0x40000000, 0x3C000000, 0x40000000}},
             {"ORV20-T1", {0x42000000, 0x42800000, 0x42800000, 0x43000000}},
             {"ORV20-T11", {0x42000000, 0x42800000, 0x42800000, 0x43000000}},
             {"ORV20-R1", {0x40000000, 0x4C000000, 0x40000000, 0x4C000000}},
             {"ORV20-T2", {0x42000000, 0x42800000, 0x42800000, 0x43000000}},
             {"ORV20-M3", {0x40000000, 0x54000000, 0x40000000, 0x54000000}},
         }},
    };
    return tables;
}

// The SPI register offset sets; a chip uses set A (ORV10), B (ORV20) or C (every other chip).
const std::map<char, std::vector<Reg>> SPI_OFFSET_SETS = {
    {'A', {0x1C, 0x20, 0x24, NONE, NONE, 0x40}},
    {'B', {0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80}},
    {'C', {0x18, 0x1C, 0x20, 0x24, 0x28, 0x58}},
};
// The order here must be the order of the values in SPI_OFFSET_SETS, and each set needs a value
// for every column, because the loop that pairs them indexes by column number without comparing
// lengths. In set A the two NONE entries require that ORV10 has no MOSI and MISO length registers.
const std::vector<Column> SPI_OFFSET_COLUMNS = {
    COL(SPI_USR_OFFS),       COL(SPI_USR1_OFFS),      COL(SPI_USR2_OFFS),
    COL(SPI_MOSI_DLEN_OFFS), COL(SPI_MISO_DLEN_OFFS), COL(SPI_W0_OFFS),
};

// Registers and fields that one operation each uses, by chip.
struct OtherReg {
    // This is the display form, compared with ChipRow::display. An entry whose name equals no
    // row's display name is never compared and raises no failure, so copy the spelling exactly,
    // hyphen included.
    std::string_view chip;
    Column column;
    // The plain integer becomes a Reg when it is passed to expect_reg, so an entry can demand a
    // value but cannot demand that a field is absent.
    uint32_t value;
};
// Only the named chip is compared, not the chips that derive from it. The field constants come in
// two styles. TIMERS_RTC_CALI_VALUE is an unshifted 25-bit mask to be used with its shift of 7,
// which takes it up to bit 31, while PCR_SYSCLK_XTAL_FREQ_V is already in place: 0x7F shifted left
// by 24 gives 0x7F000000. The EFUSE_BLK0 entries ending in OFFS hold full addresses, such as
// 0x3FF5A00C, which is the ORV20 read base plus 0xC.
const std::vector<OtherReg> OTHER_REGISTERS = {
    {"ORV10", COL(ORV_OTP_MAC0), 0x3FF00050},
    {"ORV10", COL(ORV_OTP_MAC1), 0x3FF00054},
    {"ORV10", COL(ORV_OTP_WORD2), 0x3FF00058},
    {"ORV10", COL(ORV_OTP_MAC3), 0x3FF0005C},
    {"ORV20", COL(APB_CTL_DATE_ADDR), 0x3FF6607C},
    {"ORV20", COL(APB_CTL_DATE_S), 31},
    {"ORV20", COL(APB_CTL_DATE_V), 1},
    {"ORV20", COL(RTCCALICFG1), 0x3FF5F06C},
    {"ORV20", COL(TIMERS_RTC_CALI_VALUE_S), 7},
    {"ORV20", COL(TIMERS_RTC_CALI_VALUE), 0x1FFFFFF},
    {"ORV20", COL(EFUSE_BLK0_RDATA3_REG_OFFS), 0x3FF5A00C},
    {"ORV20", COL(EFUSE_BLK0_RDATA5_REG_OFFS), 0x3FF5A014},
    {"ORV20", COL(RTC_CNTL_SDIO_CONF_REG), 0x3FF48074},
    {"ORV20", COL(RTC_CNTL_XPD_SDIO_REG), 0x80000000},
    {"ORV20", COL(RTC_CNTL_DREFH_SDIO_M), 0x60000000},
    {"ORV20", COL(RTC_CNTL_DREFM_SDIO_M), 0x18000000},
    {"ORV20", COL(RTC_CNTL_DREFL_SDIO_M), 0x06000000},
    {"ORV20", COL(RTC_CNTL_SDIO_FORCE), 0x00400000},
    {"ORV20", COL(RTC_CNTL_SDIO_PD_EN), 0x00200000},
    {"ORV20-M1", COL(EFUSE_RD_REPEAT_DATA3_REG), 0x3F41A03C},
    {"ORV20-M1", COL(EFUSE_RD_REPEAT_DATA3_REG_FLASH_TYPE_MASK), 0x200},
    {"ORV20-M2", COL(EFUSE_RD_REPEAT_DATA3_REG), 0x6000703C},
    {"ORV20-M2", COL(EFUSE_RD_REPEAT_DATA3_REG_FLASH_TYPE_MASK), 0x200},
    {"ORV20-K3", COL(PCR_SYSCLK_CONF_REG), 0x60096110},
    {"ORV20-K3", COL(PCR_SYSCLK_XTAL_FREQ_V), 0x7F000000},
    {"ORV20-K3", COL(PCR_SYSCLK_XTAL_FREQ_S), 24},
    {"ORV20-R1", COL(EFUSE_RD_REPEAT_DATA1_REG), 0x5012D034},
    {"ORV20-R1", COL(EFUSE_DOWNLOAD_MODE_XPD_ON_MASK), 0x10000},
    {"ORV20-R1", COL(LP_SYSTEM_REG_ANA_XPD_PAD_GROUP_REG), 0x5011010C},
    {"ORV20-R1", COL(PMU_EXT_LDO_P0_0P1A_ANA_REG), 0x501151BC},
    {"ORV20-R1", COL(PMU_ANA_0P1A_EN_CUR_LIM_0), 0x08000000},
    {"ORV20-R1", COL(PMU_EXT_LDO_P0_0P1A_REG), 0x501151B8},
    {"ORV20-R1", COL(PMU_0P1A_TARGET0_0), 0x7F800000},
    {"ORV20-R1", COL(PMU_0P1A_FORCE_TIEH_SEL_0), 0x80},
    {"ORV20-R1", COL(PMU_DATE_REG), 0x501153FC},
};

using Codes = std::vector<std::pair<std::string, int>>;
// These are lists of pairs rather than maps because both the order of entries and repeated codes
// are part of what is checked. The ORV10 order is not by size: 512KB comes before 256KB, and the
// c1 variants sit between 4MB and 8MB.
const Codes SIZES_ORV10 = {{"512KB", 0x00},  {"256KB", 0x10}, {"1MB", 0x20},
                           {"2MB", 0x30},    {"4MB", 0x40},   {"2MB-c1", 0x50},
                           {"4MB-c1", 0x60}, {"8MB", 0x80},   {"16MB", 0x90}};
// The code grows by 0x10 for each doubling, from 1MB at 0x00 to 128MB at 0x70. The same code means
// different sizes on different chips: 0x40 is 16MB here but 4MB in SIZES_ORV10, so a code can only
// be read together with its chip's table.
const Codes SIZES_ORV20 = {{"1MB", 0x00},  {"2MB", 0x10},  {"4MB", 0x20},  {"8MB", 0x30},
                           {"16MB", 0x40}, {"32MB", 0x50}, {"64MB", 0x60}, {"128MB", 0x70}};
// The highest frequency has code 0xF and the next ones count up from 0. FREQ_60_30_20_15 and
// FREQ_48_24_16_12 use the same four codes for other speeds, so 0xF stands for 80m, 60m or 48m
// depending on the chip.
const Codes FREQ_80_40_26_20 = {{"80m", 0xF}, {"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}};
const Codes FREQ_60_30_20_15 = {{"60m", 0xF}, {"30m", 0x0}, {"20m", 0x1}, {"15m", 0x2}};
// 80m and 40m share code 0x0, so their order matters: a lookup from code to text returns the first
// match, and swapping the two would turn the answer for 0 from 80m into 40m.
const Codes FREQ_K2 = {{"80m", 0x0}, {"40m", 0x0}, {"20m", 0x2}};
// Code 0x1 is absent rather than renumbered, so 20m keeps the 0x2 it has in FREQ_80_40_26_20.
const Codes FREQ_80_40_20 = {{"80m", 0xF}, {"40m", 0x0}, {"20m", 0x2}};
const Codes FREQ_48_24_16_12 = {{"48m", 0xF}, {"24m", 0x0}, {"16m", 0x1}, {"12m", 0x2}};

using Map = std::vector<MemoryRegion>;
// ORV20-K2, ORV20-T1 and ORV20-T11 share this map, so an edit changes what is expected of all
// three. Regions are start, exclusive end and label, and they overlap on purpose: 0x42000000 lies
// in both DROM and IROM. The order is significant because the registry's map is compared entry by
// entry and address lookups report labels in map order.
const Map MAP_K2 = {
    {0x00000000, 0x00010000, "PADDING"},      {0x42000000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},         {0x40800000, 0x40880000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},    {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x43000000, "IROM"},         {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},     {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"}};

// What the first table documents per chip, in registry order.
struct ChipRow {
    // The two name forms serve different lookups: display is the key into the register tables and
    // OTHER_REGISTERS, while cli is matched against the registry entry's own name.
    std::string_view display, cli, stub_class, image_class;
    // This is a key of SPI_OFFSET_SETS and must be one of its letters, since the lookup uses at(),
    // which throws std::out_of_range for an unknown key.
    char spi_set;
    // The pointers do not own anything. They refer to the namespace-level tables above, which last
    // for the whole run, so several chips can share one table; they are dereferenced without a
    // null check and must be set.
    const Codes* sizes;
    const Codes* freqs;
    // The map is held by value, so a row that names MAP_K2 gets its own copy.
    Map memory_map;
};

// Rows must stay in the order of CHIP_DEFS, because the main test pairs row i with entry i. A chip
// inserted in the registry needs its row at the same index, or each later chip is compared with
// its neighbour's constants.
const std::vector<ChipRow>& chip_rows() {
    // The rows are built on the first call, which comes from a running test, so MAP_K2 has been
    // initialised before it is copied. Region labels may repeat within a map: ORV20 has two IROM
    // regions, one from 0x40000000 and one from 0x400D0000. These ranges are compared separately
    // from the IROM_MAP and DROM_MAP columns and need not agree with them; the DROM region of
    // ORV20-M1 ends at 0x3FF80000, while its DROM_MAP_END is 0x3F3F0000.
    static const std::vector<ChipRow> rows = {
        {"ORV10",
         "orv10",
         "ORV10StubLoader",
         "ORV10ROMFirmwareImage",
         'A',
         &SIZES_ORV10,
         &FREQ_80_40_26_20,
         {{0x3FF00000, 0x3FF00010, "DPORT"},
          {0x3FFE8000, 0x40000000, "DRAM"},
          {0x40100000, 0x40108000, "IRAM"},
          {0x40201010, 0x402E1010, "IROM"}}},
        {"ORV20",
         "orv20",
         "ORV20StubLoader",
         "ORV20FirmwareImage",
         'B',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3F400000, 0x3F800000, "DROM"},
          {0x3F800000, 0x3FC00000, "EXTRAM_DATA"},
          {0x3FF80000, 0x3FF82000, "RTC_DRAM"},
          {0x3FF90000, 0x40000000, "BYTE_ACCESSIBLE"},
          {0x3FFAE000, 0x40000000, "DRAM"},
          {0x3FFE0000, 0x3FFFFFFC, "DIRAM_DRAM"},
          {0x40000000, 0x40070000, "IROM"},
          {0x40070000, 0x40078000, "CACHE_PRO"},
          {0x40078000, 0x40080000, "CACHE_APP"},
          {0x40080000, 0x400A0000, "IRAM"},
          {0x400A0000, 0x400BFFFC, "DIRAM_IRAM"},
          {0x400C0000, 0x400C2000, "RTC_IRAM"},
          {0x400D0000, 0x40400000, "IROM"},
          {0x50000000, 0x50002000, "RTC_DATA"}}},
        {"ORV20-M1",
         "orv20m1",
         "ORV20M1StubLoader",
         "ORV20M1FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3F000000, 0x3FF80000, "DROM"},
          {0x3F500000, 0x3FF80000, "EXTRAM_DATA"},
          {0x3FF9E000, 0x3FFA0000, "RTC_DRAM"},
          {0x3FF9E000, 0x40000000, "BYTE_ACCESSIBLE"},
          {0x3FF9E000, 0x40072000, "MEM_INTERNAL"},
          {0x3FFB0000, 0x40000000, "DRAM"},
          {0x40000000, 0x4001A100, "IROM_MASK"},
          {0x40020000, 0x40070000, "IRAM"},
          {0x40070000, 0x40072000, "RTC_IRAM"},
          {0x40080000, 0x40800000, "IROM"},
          {0x50000000, 0x50002000, "RTC_DATA"}}},
        {"ORV20-M2",
         "orv20m2",
         "ORV20M2StubLoader",
         "ORV20M2FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3C000000, 0x3D000000, "DROM"},
          {0x3D000000, 0x3E000000, "EXTRAM_DATA"},
          {0x600FE000, 0x60100000, "RTC_DRAM"},
          {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
          {0x3FC88000, 0x403E2000, "MEM_INTERNAL"},
          {0x3FC88000, 0x3FD00000, "DRAM"},
          {0x40000000, 0x4001A100, "IROM_MASK"},
          {0x40370000, 0x403E0000, "IRAM"},
          {0x600FE000, 0x60100000, "RTC_IRAM"},
          {0x42000000, 0x42800000, "IROM"},
          {0x50000000, 0x50002000, "RTC_DATA"}}},
        {"ORV20-K1",
         "orv20k1",
         "ORV20K1StubLoader",
         "ORV20K1FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3C000000, 0x3C800000, "DROM"},
          {0x3FC80000, 0x3FCE0000, "DRAM"},
          {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
          {0x3FF00000, 0x3FF20000, "DROM_MASK"},
          {0x40000000, 0x40060000, "IROM_MASK"},
          {0x42000000, 0x42800000, "IROM"},
          {0x4037C000, 0x403E0000, "IRAM"},
          {0x50000000, 0x50002000, "RTC_IRAM"},
          {0x50000000, 0x50002000, "RTC_DRAM"},
          {0x600FE000, 0x60100000, "MEM_INTERNAL2"}}},
        {"ORV20-K0",
         "orv20k0",
         "ORV20K0StubLoader",
         "ORV20K0FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_60_30_20_15,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3C000000, 0x3C400000, "DROM"},
          {0x3FCA0000, 0x3FCE0000, "DRAM"},
          {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
          {0x3FF00000, 0x3FF50000, "DROM_MASK"},
          {0x40000000, 0x40090000, "IROM_MASK"},
          {0x42000000, 0x42400000, "IROM"},
          {0x4037C000, 0x403C0000, "IRAM"}}},
        {"ORV20-K2", "orv20k2", "ORV20K2StubLoader", "ORV20K2FirmwareImage", 'C', &SIZES_ORV20,
         &FREQ_K2, MAP_K2},
        {"ORV20-K21",
         "orv20k21",
         "ORV20K21StubLoader",
         "ORV20K21FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x42000000, 0x44000000, "DROM"},
          {0x40800000, 0x40860000, "DRAM"},
          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
          {0x4004AC00, 0x40050000, "DROM_MASK"},
          {0x40000000, 0x4004AC00, "IROM_MASK"},
          {0x42000000, 0x44000000, "IROM"},
          {0x40800000, 0x40860000, "IRAM"},
          {0x50000000, 0x50004000, "RTC_IRAM"},
          {0x50000000, 0x50004000, "RTC_DRAM"},
          {0x600FE000, 0x60100000, "MEM_INTERNAL2"}}},
        {"ORV20-K3",
         "orv20k3",
         "ORV20K3StubLoader",
         "ORV20K3FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x42000000, 0x44000000, "DROM"},
          {0x40800000, 0x40860000, "DRAM"},
          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
          {0x4003A000, 0x40040000, "DROM_MASK"},
          {0x40000000, 0x4003A000, "IROM_MASK"},
          {0x42000000, 0x44000000, "IROM"},
          {0x40800000, 0x40860000, "IRAM"},
          {0x50000000, 0x50004000, "RTC_IRAM"},
          {0x50000000, 0x50004000, "RTC_DRAM"},
          {0x600FE000, 0x60100000, "MEM_INTERNAL2"}}},
        {"ORV20-W1",
         "orv20w1",
         "ORV20W1StubLoader",
         "ORV20W1FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x3C000000, 0x40000000, "DROM"},
          {0x31000000, 0x31200000, "DRAM"},
          {0x31000000, 0x31200000, "BYTE_ACCESSIBLE"},
          {0x30000000, 0x30120000, "DROM_MASK"},
          {0x30000000, 0x30120000, "IROM_MASK"},
          {0x3C000000, 0x40000000, "IROM"},
          {0x30FE0000, 0x31200000, "IRAM"},
          {0xC0000000, 0xC0008000, "RTC_IRAM"},
          {0xC0000000, 0xC0008000, "RTC_DRAM"}}},
        {"ORV20-T1", "orv20t1", "ORV20T1StubLoader", "ORV20T1FirmwareImage", 'C', &SIZES_ORV20,
         &FREQ_48_24_16_12, MAP_K2},
        {"ORV20-T11", "orv20t11", "ORV20T11StubLoader", "ORV20T11FirmwareImage", 'C', &SIZES_ORV20,
         &FREQ_48_24_16_12, MAP_K2},
        {"ORV20-R1",
         "orv20r1",
         "ORV20R1StubLoader",
         "ORV20R1FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_26_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x40000000, 0x4C000000, "DROM"},
          {0x4FF00000, 0x4FFA0000, "DRAM"},
          {0x4FF00000, 0x4FFA0000, "BYTE_ACCESSIBLE"},
          {0x4FC00000, 0x4FC20000, "DROM_MASK"},
          {0x4FC00000, 0x4FC20000, "IROM_MASK"},
          {0x40000000, 0x4C000000, "IROM"},
          {0x4FF00000, 0x4FFA0000, "IRAM"},
          {0x50108000, 0x50110000, "RTC_IRAM"},
          {0x50108000, 0x50110000, "RTC_DRAM"},
          {0x600FE000, 0x60100000, "MEM_INTERNAL2"}}},
        {"ORV20-T2",
         "orv20t2",
         "ORV20T2StubLoader",
         "ORV20T2FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_48_24_16_12,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x42000000, 0x44000000, "DROM"},
          {0x40810000, 0x40860000, "DRAM"},
          {0x40810000, 0x40860000, "BYTE_ACCESSIBLE"},
          {0x40000000, 0x40050000, "DROM_MASK"},
          {0x40000000, 0x40050000, "IROM_MASK"},
          {0x42000000, 0x44000000, "IROM"},
          {0x40810000, 0x40860000, "IRAM"},
          {0x50000000, 0x50004000, "RTC_IRAM"},
          {0x50000000, 0x50004000, "RTC_DRAM"},
          {0x60000000, 0x60100000, "MEM_INTERNAL2"}}},
        {"ORV20-M3",
         "orv20m3",
         "ORV20M3StubLoader",
         "ORV20M3FirmwareImage",
         'C',
         &SIZES_ORV20,
         &FREQ_80_40_20,
         {{0x00000000, 0x00010000, "PADDING"},
          {0x40000000, 0x54000000, "DROM"},
          {0x2F000000, 0x2F080000, "DRAM"},
          {0x2F000000, 0x2F080000, "BYTE_ACCESSIBLE"},
          {0x2F800000, 0x2F850000, "DROM_MASK"},
          {0x2F800000, 0x2F850000, "IROM_MASK"},
          {0x40000000, 0x54000000, "IROM"},
          {0x2F000000, 0x2F080000, "IRAM"},
          {0x2E000000, 0x2E008000, "RTC_IRAM"},
          {0x2E000000, 0x2E008000, "RTC_DRAM"}}},
    };
    return rows;
}

// Compares the two lists position by position, so a reordered table fails even when it holds the
// same pairs.
void expect_codes(std::span<const NamedCode> actual, const Codes& expected) {
    // The length check must be fatal because the loop indexes actual by the expected length. It
    // only leaves this helper: the calling test goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << "entry " << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << expected[i].first;
    }
}

std::string hex(Reg v) {
    if (!v) return "none";
    // The longest text is 0x, eight digits and the terminator, 11 bytes in all, so 16 is enough.
    // The padding makes short values line up, for example 16 prints as 0x00000010.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", *v);
    return text;
}

// The single comparison point for all register tables. It uses non-fatal checks, so one run
// reports every wrong field of a chip instead of stopping at the first.
void expect_reg(const Column& column, const ChipDef& def, Reg expected) {
    // NONE does not equal UNUSED, so an expected absence passes this line and is compared below.
    // The skip exists because derived chips inherit values they have no use for, and pinning those
    // would make a change in the parent fail for unrelated chips.
    if (expected == UNUSED) return;
    const Reg actual = column.get(def);
    // Optionals are equal when both are empty or both hold the same value, so a missing field and
    // a field holding 0 are told apart. The hex text is added because the tables are written in
    // hex.
    EXPECT_EQ(actual, expected) << column.name << ": " << hex(actual) << ", expected "
                                << hex(expected);
}

// Walks the registry and the documented rows side by side. For each chip it checks names, then the
// register tables, the SPI offsets, the single-use registers, the flash code lists, the memory map
// and finally the constants shared by all chips.
TEST(ChipRegistry, EveryChipResolvesToItsDocumentedConstants) {
    const auto& rows = chip_rows();
    // Equal counts are what make the indexing of both lists by i valid, and they force a new
    // registry entry to come with a documented row.
    ASSERT_EQ(CHIP_DEFS.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChipRow& row = rows[i];
        const ChipEntry& entry = CHIP_DEFS[i];
        SCOPED_TRACE(std::string(row.display));
        // A null definition has to stop the test before the dereference on the next line. Like the
        // other fatal checks written directly in this body, it ends the whole test, so the chips
        // after the failing one are not examined.
        ASSERT_NE(entry.def, nullptr);
        const ChipDef& def = *entry.def;

        EXPECT_EQ(entry.name, row.cli);
        EXPECT_EQ(def.CHIP_NAME, row.display);
        EXPECT_EQ(def.STUB_CLASS, row.stub_class);
        EXPECT_EQ(def.BOOTLOADER_IMAGE, row.image_class);

        // The chip's own USB-OTG port reports the chip identifier as its product ID.
        EXPECT_EQ(usb_otg_product_id(def),
                  def.IMAGE_CHIP_ID ? std::optional<uint16_t>(*def.IMAGE_CHIP_ID) : std::nullopt);

        for (const RegTable& table : register_tables()) {
            SCOPED_TRACE(table.title);
            auto found = table.rows.find(row.display);
            // Using find with a fatal check turns a chip that was left out of a table into a
            // readable failure, under the trace of both chip and table, before the iterator is
            // dereferenced.
            ASSERT_NE(found, table.rows.end());
            // A row with too few values would be read past its end in the loop below, and one with
            // too many would have values that nothing compares.
            ASSERT_EQ(found->second.size(), table.columns.size());
            for (std::size_t c = 0; c < table.columns.size(); ++c)
                expect_reg(table.columns[c], def, found->second[c]);
        }

        const auto& offsets = SPI_OFFSET_SETS.at(row.spi_set);
        for (std::size_t c = 0; c < SPI_OFFSET_COLUMNS.size(); ++c)
            expect_reg(SPI_OFFSET_COLUMNS[c], def, offsets[c]);

        // The whole list is scanned for each chip and only entries with its name apply, so chips
        // without an entry, such as ORV20-K1, pass through with no check here.
        for (const OtherReg& other : OTHER_REGISTERS)
            if (other.chip == row.display) expect_reg(other.column, def, other.value);

        {
            // The braces limit the trace to this call; without them the FLASH_SIZES label would
            // still be attached to failures in the later checks of the same chip.
            SCOPED_TRACE("FLASH_SIZES");
            expect_codes(def.FLASH_SIZES, *row.sizes);
        }
        {
            SCOPED_TRACE("FLASH_FREQUENCY");
            expect_codes(def.FLASH_FREQUENCY, *row.freqs);
        }

        // The region counts must match before the loop indexes both maps. Regions are then
        // compared by index, so one inserted early in the map shows up as a run of mismatches
        // after it.
        ASSERT_EQ(def.MEMORY_MAP.size(), row.memory_map.size());
        for (std::size_t r = 0; r < row.memory_map.size(); ++r) {
            SCOPED_TRACE("MEMORY_MAP region " + std::to_string(r));
            EXPECT_EQ(def.MEMORY_MAP[r].start, row.memory_map[r].start);
            EXPECT_EQ(def.MEMORY_MAP[r].end, row.memory_map[r].end);
            EXPECT_EQ(def.MEMORY_MAP[r].name, row.memory_map[r].name);
        }

        // Link constants that no chip redefines.
        EXPECT_EQ(def.DEFAULT_PORT, "/dev/ttyUSB0");
        EXPECT_FALSE(def.USES_RFC2217);
        EXPECT_EQ(def.ROM_INVALID_RECV_MSG, 5);
        EXPECT_EQ(def.ORV_RAM_BLOCK, 0x1800u);
        EXPECT_EQ(def.FLASH_WRITE_SIZE, 0x400u);
        EXPECT_EQ(def.ORV_ROM_BAUD, 115200u);
        EXPECT_EQ(def.ORV_IMAGE_MAGIC, 0xE9);
        EXPECT_EQ(def.ORV_CHECKSUM_MAGIC, 0xEF);
        EXPECT_EQ(def.FLASH_SECTOR_SIZE, 0x1000u);
        EXPECT_EQ(def.CHIP_DETECT_MAGIC_REG_ADDR, 0x40001000u);
        EXPECT_EQ(def.UART_CLKDIV_MASK, 0xFFFFFu);
        EXPECT_EQ(def.QUILVANE_VID, 0x303A);
        EXPECT_EQ(def.USB_JTAG_SERIAL_PID, 0x1001);
        EXPECT_EQ(def.WRITE_FLASH_ATTEMPTS, 2);
        // The list must have an entry before element 0 is read, and requiring exactly one also
        // catches an added pair that the next check would not look at.
        ASSERT_EQ(def.HARDWARE_FLOW_CONTROL_VID_PIDS.size(), 1u);
        EXPECT_EQ(def.HARDWARE_FLOW_CONTROL_VID_PIDS[0],
                  (std::pair<uint16_t, uint16_t>{0x10C4, 0xEA64}));

        // Only ORV20 (and so every chip after it) offers the regulator override.
        if (row.display == "ORV10") {
            EXPECT_TRUE(def.OVERRIDE_VDDSDIO_CHOICES.empty());
        } else {
            // The count is fatal because the three reads below index directly. The texts are
            // compared in order, so this also fixes the sequence in which the choices are offered.
            ASSERT_EQ(def.OVERRIDE_VDDSDIO_CHOICES.size(), 3u);
            EXPECT_EQ(def.OVERRIDE_VDDSDIO_CHOICES[0], "1.8V");
            EXPECT_EQ(def.OVERRIDE_VDDSDIO_CHOICES[1], "1.9V");
            EXPECT_EQ(def.OVERRIDE_VDDSDIO_CHOICES[2], "OFF");
        }
    }
}

// The base definition is not in the registry, so the walk over CHIP_DEFS never reaches it and its
// defaults are checked here. Some of them are also the values expected of ORV10, such as the IROM
// window from 0x40200000 to 0x40300000, so changing a default can fail in both tests.
TEST(ChipRegistry, BaseLoaderConstantsHoldTheirDefaults) {
    const ChipDef& base = BASE_CHIP_DEF;
    EXPECT_EQ(base.CHIP_NAME, "Quilvane device");
    EXPECT_TRUE(base.STUB_CLASS.empty());
    EXPECT_TRUE(base.BOOTLOADER_IMAGE.empty());
    // The check is on presence, not on the number: an identifier of 0, which ORV20 has, would
    // count as present and fail here.
    EXPECT_FALSE(base.IMAGE_CHIP_ID);
    EXPECT_FALSE(base.MAGIC_VALUE);
    EXPECT_TRUE(base.USES_MAGIC_VALUE);
    // The default family ID is an actual 0, unlike the chip identifier and magic value above,
    // which hold nothing at all.
    EXPECT_EQ(base.UF2_FAMILY_ID, 0u);
    EXPECT_EQ(base.DEFAULT_PORT, "/dev/ttyUSB0");
    EXPECT_FALSE(base.USES_RFC2217);
    EXPECT_EQ(base.ROM_INVALID_RECV_MSG, 5);
    EXPECT_EQ(base.ORV_RAM_BLOCK, 0x1800u);
    EXPECT_EQ(base.FLASH_WRITE_SIZE, 0x400u);
    EXPECT_EQ(base.ORV_ROM_BAUD, 115200u);
    EXPECT_EQ(base.ORV_IMAGE_MAGIC, 0xE9);
    EXPECT_EQ(base.ORV_CHECKSUM_MAGIC, 0xEF);
    EXPECT_EQ(base.FLASH_SECTOR_SIZE, 0x1000u);
    EXPECT_EQ(base.UART_DATE_REG_ADDR, 0x60000078u);
    EXPECT_TRUE(base.SPI_ADDR_REG_MSB);
    EXPECT_EQ(base.CHIP_DETECT_MAGIC_REG_ADDR, 0x40001000u);
    EXPECT_EQ(base.UART_CLKDIV_MASK, 0xFFFFFu);
    EXPECT_EQ(base.IROM_MAP_START, 0x40200000u);
    EXPECT_EQ(base.IROM_MAP_END, 0x40300000u);
    EXPECT_EQ(base.BOOTLOADER_FLASH_OFFSET, 0u);
    EXPECT_EQ(base.QUILVANE_VID, 0x303A);
    EXPECT_EQ(base.USB_JTAG_SERIAL_PID, 0x1001);
    ASSERT_EQ(base.HARDWARE_FLOW_CONTROL_VID_PIDS.size(), 1u);
    EXPECT_EQ(base.HARDWARE_FLOW_CONTROL_VID_PIDS[0],
              (std::pair<uint16_t, uint16_t>{0x10C4, 0xEA64}));
    EXPECT_EQ(base.WRITE_FLASH_ATTEMPTS, 2);
    EXPECT_EQ(base.FLASH_ENCRYPTED_WRITE_ALIGN, 16u);
    EXPECT_TRUE(base.KEY_PURPOSES.empty());
    EXPECT_EQ(base.EFUSE_MAX_KEY, 5);
}

// The class tree: each chip class derives from the documented parent.
template <typename Child, typename Parent>
constexpr bool derives = std::is_base_of_v<Parent, Child> && !std::is_same_v<Parent, Child>;
// is_base_of_v is also true for a class and itself, which is why derives excludes that case. It
// accepts indirect ancestors too, so a positive check shows that the parent is somewhere above the
// child, and the negated checks are what keep a class out of the wrong branch. A broken relation
// stops the build instead of failing a test.
static_assert(derives<ORV10ROM, ORVLoader> && !derives<ORV10ROM, ORV20ROM>);
static_assert(derives<ORV20ROM, ORVLoader>);
static_assert(derives<ORV20M1ROM, ORV20ROM>);
static_assert(derives<ORV20M2ROM, ORV20ROM>);
static_assert(derives<ORV20K1ROM, ORV20ROM>);
// K0 sits beside K2 under K1. The factory test relies on this shape when it expects a K0 loader to
// cast to K1 but not to K2.
static_assert(derives<ORV20K0ROM, ORV20K1ROM>);
static_assert(derives<ORV20K2ROM, ORV20K1ROM>);
static_assert(derives<ORV20K21ROM, ORV20K2ROM>);
static_assert(derives<ORV20K3ROM, ORV20K2ROM>);
// The second half matters because ORV20K1ROM itself derives from ORV20ROM: the first half alone
// would still hold if this class were moved under K1 and began to inherit K1's constants.
static_assert(derives<ORV20W1ROM, ORV20ROM> && !derives<ORV20W1ROM, ORV20K1ROM>);
static_assert(derives<ORV20T1ROM, ORV20K2ROM>);
static_assert(derives<ORV20T11ROM, ORV20T1ROM>);
static_assert(derives<ORV20R1ROM, ORV20ROM> && !derives<ORV20R1ROM, ORV20K1ROM>);
// This chip hangs directly off the K1 branch and not off K2, although its flash frequencies are
// those of ORV20-T1, which does derive from K2.
static_assert(derives<ORV20T2ROM, ORV20K1ROM> && !derives<ORV20T2ROM, ORV20K2ROM>);
static_assert(derives<ORV20M3ROM, ORV20K3ROM>);
// Inherited constructors: port, baud rate, trace flag.
static_assert(std::is_constructible_v<ORV20M3ROM, PortArg, uint32_t, bool>);
// The constants are readable from the class without an instance.
static_assert(ORV20K0ROM::DEF.EFUSE_BLOCK1_ADDR == 0x60008844u);

// Compares addresses rather than contents, so a registry entry that points at an equal copy of a
// class's constants fails. The expected array is in registry order and must grow with CHIP_COUNT,
// because the loop indexes it up to that count.
TEST(ChipRegistry, EntriesPointAtTheirClassConstants) {
    const ChipDef* expected[] = {
        &ORV10ROM::DEF,   &ORV20ROM::DEF,    &ORV20M1ROM::DEF,  &ORV20M2ROM::DEF, &ORV20K1ROM::DEF,
        &ORV20K0ROM::DEF, &ORV20K2ROM::DEF,  &ORV20K21ROM::DEF, &ORV20K3ROM::DEF, &ORV20W1ROM::DEF,
        &ORV20T1ROM::DEF, &ORV20T11ROM::DEF, &ORV20R1ROM::DEF,  &ORV20T2ROM::DEF, &ORV20M3ROM::DEF,
    };
    for (std::size_t i = 0; i < CHIP_COUNT; ++i) {
        SCOPED_TRACE(CHIP_DEFS[i].name);
        EXPECT_EQ(CHIP_DEFS[i].def, expected[i]);
        EXPECT_NE(CHIP_DEFS[i].make, nullptr);
        // ROM_LIST and CHIP_LIST are parallel views of the same registry. Checking all three at
        // the same index guards code that uses a position from one list in another.
        EXPECT_EQ(ROM_LIST[i].def, expected[i]);
        EXPECT_EQ(CHIP_LIST[i], CHIP_DEFS[i].name);
    }
}

// Runs every entry's factory against a fresh scripted port, so that no port state carries over
// from one chip to the next.
TEST(ChipRegistry, FactoriesBuildTheirChipClassOnAnOpenPort) {
    for (const ChipEntry& chip : CHIP_DEFS) {
        SCOPED_TRACE(std::string(chip.name));
        auto port = std::make_shared<testing::ScriptPort>();
        std::unique_ptr<ORVLoader> loader = chip.make(port, 460800, false);
        ASSERT_NE(loader, nullptr);
        // Again an identity check: the loader must refer to the registry's definition object and
        // not hold its own copy.
        EXPECT_EQ(&loader->def(), chip.def);
        EXPECT_EQ(loader->chip_name(), chip.def->CHIP_NAME);
        // Equality of the shared pointers means that the loader talks to the very port it was
        // given. This is what allows the rate to be read from the test's own handle on the next
        // line.
        EXPECT_EQ(loader->port_ptr(), port);
        EXPECT_EQ(port->baudrate(), 460800u);
    }
    auto loader =
        find_chip("orv20k0")->make(std::make_shared<testing::ScriptPort>(), 115200, false);
    // The factory returns a base pointer, so only a dynamic cast can show which class was really
    // built. The cast to K1 succeeds because K1 is an ancestor of K0.
    EXPECT_NE(dynamic_cast<ORV20K0ROM*>(loader.get()), nullptr);
    EXPECT_NE(dynamic_cast<ORV20K1ROM*>(loader.get()), nullptr);
    // K2 is a sibling, not an ancestor, so the cast has to give null. A factory that built a K2
    // object by mistake would be caught here as well as by the first cast.
    EXPECT_EQ(dynamic_cast<ORV20K2ROM*>(loader.get()), nullptr);
}

TEST(ChipRegistry, ListsNamesInRegistryOrder) {
    const std::vector<std::string_view> expected = {
        "orv10",   "orv20",   "orv20m1", "orv20m2",  "orv20k1", "orv20k0", "orv20k2", "orv20k21",
        "orv20k3", "orv20w1", "orv20t1", "orv20t11", "orv20r1", "orv20t2", "orv20m3",
    };
    // The list is copied into a vector so that one comparison covers length, content and order.
    // The order is the registry's and not alphabetical: orv20k1 comes before orv20k0.
    EXPECT_EQ(std::vector<std::string_view>(CHIP_LIST.begin(), CHIP_LIST.end()), expected);
}

TEST(ChipRegistry, FindsChipsByCommandLineNameOnly) {
    // Fatal, because the next line dereferences the result of the same lookup.
    ASSERT_NE(find_chip("orv20k21"), nullptr);
    EXPECT_EQ(find_chip("orv20k21")->def, &ORV20K21_DEF);
    EXPECT_EQ(chip_def_by_name("orv20t2"), &ORV20T2_DEF);
    // The rejected inputs mark the limits of the lookup: auto is not a registry entry, the display
    // form is not accepted, an empty name finds nothing, and a prefix such as orv20k is not
    // completed to one of the chips that begin with it.
    EXPECT_EQ(find_chip("auto"), nullptr);
    EXPECT_EQ(find_chip("ORV20-K21"), nullptr);
    EXPECT_EQ(find_chip(""), nullptr);
    EXPECT_EQ(find_chip("orv20k"), nullptr);
    EXPECT_EQ(chip_def_by_name("orv99"), nullptr);
}

// Checks both directions on the real names, so a new chip whose display name does not survive the
// conversion fails here, for example one with a lowercase letter after the hyphen.
TEST(ChipNames, StripAndExpandAreInverseOnEveryRegistryName) {
    for (const ChipEntry& chip : CHIP_DEFS) {
        SCOPED_TRACE(std::string(chip.name));
        EXPECT_EQ(strip_chip_name(chip.def->CHIP_NAME), chip.name);
        EXPECT_EQ(expand_chip_name(chip.name), chip.def->CHIP_NAME);
    }
}

TEST(ChipNames, ConvertBetweenForms) {
    // Both tables below use this type, so in the expansion cases the field called stripped holds
    // the expected expanded form.
    struct Case {
        const char* input;
        const char* stripped;
    };
    // Stripping lowercases the text and drops hyphens and parentheses, so ORV20-M2(beta2) becomes
    // orv20m2beta2. Input that is already partly or fully stripped gives the same result, and
    // empty input stays empty.
    const Case strip_cases[] = {
        {"ORV20-K21", "orv20k21"},           {"orv20-k21", "orv20k21"}, {"ORV20K21", "orv20k21"},
        {"ORV20-M2(beta2)", "orv20m2beta2"}, {"ORV10", "orv10"},        {"", ""},
    };
    for (const auto& c : strip_cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_chip_name(c.input), c.stripped);
    }
    // Expansion adds the hyphen only when something follows orv20, so orv20 alone becomes ORV20. A
    // beta suffix stays in lowercase and is put in parentheses together with the digits right
    // after it; in orv20m2beta12x the group closes after 12 and the x is left outside, giving
    // ORV20-M2(beta12)x.
    const Case expand_cases[] = {
        {"orv20k21", "ORV20-K21"},
        {"orv20", "ORV20"},
        {"orv10", "ORV10"},
        {"orv20k1", "ORV20-K1"},
        {"orv20m2beta2", "ORV20-M2(beta2)"},
        {"orv20m2beta", "ORV20-M2(beta)"},
        {"orv20m2beta12x", "ORV20-M2(beta12)x"},
        {"", ""},
    };
    for (const auto& c : expand_cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(expand_chip_name(c.input), c.stripped);
    }
}

TEST(ChipFlashCodes, MapBetweenTextsAndHeaderCodes) {
    // Two texts share a code: reading a header back gives the first.
    EXPECT_EQ(key_for_code(ORV20K2_DEF.FLASH_FREQUENCY, 0), "80m");
    // Together with the check above, this shows that the mapping is lossy on ORV20-K2: 40m is
    // written as 0 and read back as 80m.
    EXPECT_EQ(code_for_key(ORV20K2_DEF.FLASH_FREQUENCY, "40m"), 0);
    EXPECT_EQ(key_for_code(ORV20K0_DEF.FLASH_FREQUENCY, 0xF), "60m");
    EXPECT_EQ(code_for_key(ORV10_DEF.FLASH_SIZES, "2MB-c1"), 0x50);
    // The c1 sizes exist only in the ORV10 table, so the same text that gives 0x50 there has no
    // code on ORV20. An unknown text yields an empty optional and not a default code.
    EXPECT_EQ(code_for_key(ORV20_DEF.FLASH_SIZES, "2MB-c1"), std::nullopt);
    // 0x90 is 16MB on ORV10 but lies beyond the last ORV20 code, 0x70. Looking a code up in the
    // wrong chip's table can thus give nothing, or a wrong size when the code exists in both.
    EXPECT_EQ(key_for_code(ORV20_DEF.FLASH_SIZES, 0x90), std::nullopt);
    EXPECT_EQ(code_for_key(ORV20T2_DEF.FLASH_FREQUENCY, "80m"), std::nullopt);
}

TEST(ChipMemoryMap, LabelsAnAddressWithEveryRegionHoldingItInMapOrder) {
    using Names = std::vector<std::string_view>;
    // Both regions cover 0x50000000 to 0x50002000 on ORV20-K1, so both labels come back, in the
    // order of the map rather than sorted.
    EXPECT_EQ(memory_region_names(ORV20K1_DEF, 0x50000000), (Names{"RTC_IRAM", "RTC_DRAM"}));
    // This is the last address inside the range, 0x50002000 minus 1; the pair with the next check
    // pins the boundary from both sides.
    EXPECT_EQ(memory_region_names(ORV20K1_DEF, 0x50001FFF), (Names{"RTC_IRAM", "RTC_DRAM"}));
    // Ends are exclusive.
    EXPECT_EQ(memory_region_names(ORV20K1_DEF, 0x50002000), Names{});
    // The address is well inside DRAM, which starts at 0x3FC80000, and is exactly the first byte
    // of BYTE_ACCESSIBLE, so this also shows that starts are inclusive.
    EXPECT_EQ(memory_region_names(ORV20K1_DEF, 0x3FC88000), (Names{"DRAM", "BYTE_ACCESSIBLE"}));
    // Of the two ORV20 regions called IROM only the later one holds this address, since the first
    // ends at 0x40070000, so the label appears once.
    EXPECT_EQ(memory_region_names(ORV20_DEF, 0x400D0000), Names{"IROM"});
    // Three nested ranges hold this address, starting at 0x3FF90000, 0x3FFAE000 and 0x3FFE0000.
    // RTC_DRAM is left out because it ends at 0x3FF82000.
    EXPECT_EQ(memory_region_names(ORV20_DEF, 0x3FFE0000),
              (Names{"BYTE_ACCESSIBLE", "DRAM", "DIRAM_DRAM"}));
    // Address 0 belongs to no region on ORV10, whose map has no PADDING entry; the other
    // registered chips label it PADDING. No match gives an empty list and not an error.
    EXPECT_EQ(memory_region_names(ORV10_DEF, 0x00000000), Names{});
    EXPECT_EQ(memory_region_names(BASE_CHIP_DEF, 0x40000000), Names{});
}

TEST(ChipStubImages, NameTheFileAfterTheChipExceptEarlyORV20R1) {
    EXPECT_EQ(stub_json_name(ORV20K1_DEF, std::nullopt), "orv20k1.json");
    // The revision has no effect on this chip: 100 gives the same name as no revision, whereas
    // ORV20-R1 below gets a separate file for it.
    EXPECT_EQ(stub_json_name(ORV20K1_DEF, 100), "orv20k1.json");
    EXPECT_EQ(stub_json_name(ORV10_DEF, std::nullopt), "orv10.json");
    // For ORV20-R1 revisions below 300 select the rev1 file, and 299 and 300 are both tested to
    // hold the boundary. An unknown revision falls to the plain name, so it is treated like a
    // later chip and not like an early one.
    EXPECT_EQ(stub_json_name(ORV20R1_DEF, 100), "orv20r1-rev1.json");
    EXPECT_EQ(stub_json_name(ORV20R1_DEF, 299), "orv20r1-rev1.json");
    EXPECT_EQ(stub_json_name(ORV20R1_DEF, 300), "orv20r1.json");
    EXPECT_EQ(stub_json_name(ORV20R1_DEF, 301), "orv20r1.json");
    EXPECT_EQ(stub_json_name(ORV20R1_DEF, std::nullopt), "orv20r1.json");
}

// Guards a dependency between fields that the register tables do not cover: a write-protect
// register needs the key that unlocks it. Chips with neither register, such as ORV10, pass without
// a check.
TEST(ChipWatchdogs, EveryChipWithWatchdogRegistersHasItsUnlockKeys) {
    for (const ChipEntry& chip : CHIP_DEFS) {
        const ChipDef& def = *chip.def;
        SCOPED_TRACE(std::string(chip.name));
        if (def.RTC_CNTL_WDTWPROTECT_REG) {
            EXPECT_TRUE(def.RTC_CNTL_WDT_WKEY);
        }
        // The super watchdog has its own register and key, so it is tested apart from the main
        // one. This looks at what the definition holds, inherited values included, so a chip
        // marked UNUSED for this register in the tables is still checked if it inherits one.
        if (def.RTC_CNTL_SWD_WPROTECT_REG) {
            EXPECT_TRUE(def.RTC_CNTL_SWD_WKEY);
        }
    }
    // ORV20-R1 unlocks its super watchdog with the watchdog key.
    EXPECT_EQ(ORV20R1_DEF.RTC_CNTL_SWD_WKEY, ORV20R1_DEF.RTC_CNTL_WDT_WKEY);
    // ORV20-K1 is the contrast, with two different keys, so code must pick the key that belongs to
    // the register it unlocks. The loop above has checked that both chips carry both keys, which
    // means that the equality for ORV20-R1 does not rest on two missing values.
    EXPECT_NE(ORV20K1_DEF.RTC_CNTL_SWD_WKEY, ORV20K1_DEF.RTC_CNTL_WDT_WKEY);
}

}  // namespace
}  // namespace zelkor
