// The get-security-info report.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <bit>
#include <vector>

#include "zelkor/connect.h"
#include "zelkor/logger.h"

namespace zelkor {
namespace {

// Writes the value in base 2 with a prefix and no leading zeros, so 5 becomes "0b101".
std::string binary(uint32_t value) {
    // Zero has 32 leading zeros, so the loop below would start at -1 and produce no digit at all.
    if (value == 0) return "0b0";
    std::string digits;
    for (int bit = 31 - std::countl_zero(value); bit >= 0; --bit)
        digits.push_back((value >> bit) & 1 ? '1' : '0');
    return "0b" + digits;
}

// Searches the chip's own table, as the meaning of a code depends on the chip definition passed
// in.
std::string_view purpose_name(const ChipDef& def, uint8_t code) {
    for (const KeyPurpose& p : def.KEY_PURPOSES)
        if (p.code == code) return p.name;
    return "UNKNOWN";
}

}  // namespace

void get_security_info(ORVLoader& orv) {
    const SecurityInfo& info = orv.get_security_info();
    const ChipDef& def = orv.def();
    log.print("Security Information:");
    log.print(std::string(21, '='));
    // The width of 10 includes the "0x" prefix, so flags of 5 are printed as 0x00000005.
    log.print(fmt::format("Flags: {:#010x} ({})", info.flags, binary(info.flags)));
    if (!def.KEY_PURPOSES.empty()) {
        std::vector<int> numbers(info.key_purposes.begin(), info.key_purposes.end());
        log.print(fmt::format("Key Purposes: ({})", fmt::join(numbers, ", ")));
        // EFUSE_MAX_KEY is the last key index, not a count: a value of 5 prints six lines, 0 to 5.
        for (int n = 0; n <= def.EFUSE_MAX_KEY; ++n) {
            // The chip may report fewer purposes than it has key blocks. This test keeps the index
            // in range, and the remaining blocks are listed as UNKNOWN.
            const bool known = std::size_t(n) < info.key_purposes.size();
            log.print(fmt::format("  BLOCK_KEY{} - {}", n,
                                  known ? purpose_name(def, info.key_purposes[n]) : "UNKNOWN"));
        }
    }
    // Both values are optional, and the two lines are printed together or not at all.
    if (info.chip_id && info.api_version) {
        log.print(fmt::format("Chip ID: {}", *info.chip_id));
        log.print(fmt::format("API Version: {}", *info.api_version));
    }
    if (info.flag("SECURE_BOOT_EN")) {
        log.print("Secure Boot: Enabled");
        if (info.flag("SECURE_BOOT_AGGRESSIVE_REVOKE"))
            log.print("Secure Boot Aggressive key revocation: Enabled");
        // The position in this array is also the key number printed below, so the order matters.
        const char* revoke[] = {"SECURE_BOOT_KEY_REVOKE0", "SECURE_BOOT_KEY_REVOKE1",
                                "SECURE_BOOT_KEY_REVOKE2"};
        if (info.flag(revoke[0]) || info.flag(revoke[1]) || info.flag(revoke[2])) {
            log.print("Secure Boot Key Revocation Status:\n");
            for (int n = 0; n < 3; ++n)
                if (info.flag(revoke[n]))
                    log.print(fmt::format("\tSecure Boot Key{} is Revoked\n", n));
        }
    } else {
        log.print("Secure Boot: Disabled");
    }
    // Encryption is on when an odd number of bits is set in the counter: 0b001 and 0b111 mean
    // enabled, 0 and 0b011 mean disabled.
    log.print(std::popcount(info.flash_crypt_cnt) % 2 == 1 ? "Flash Encryption: Enabled"
                                                           : "Flash Encryption: Disabled");
    const char* label = orv.chip_name() == "ORV20" ? "Flash Crypt Count (FLASH_CRYPT_CNT)"
                                                   : "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT)";
    log.print(fmt::format("{}: {:#x}", label, info.flash_crypt_cnt));
    if (info.flag("DIS_DOWNLOAD_DCACHE")) log.print("Dcache in UART download mode: Disabled");
    if (info.flag("DIS_DOWNLOAD_ICACHE")) log.print("Icache in UART download mode: Disabled");
    // The permanent setting takes precedence, so when both flags are set only that line is
    // printed.
    if (info.flag("HARD_DIS_JTAG"))
        log.print("JTAG: Permanently Disabled");
    else if (info.flag("SOFT_DIS_JTAG"))
        log.print("JTAG: Software Access Disabled");
    if (info.flag("DIS_USB")) log.print("USB Access: Disabled");
}

}  // namespace zelkor
