// GET_SECURITY_INFO: the chip's security flags, key purposes and chip ID, read once per
// connection.
#include <fmt/format.h>

#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {

const std::array<SecurityFlag, 11> SECURITY_INFO_FLAG_MAP = {{
    {0x1, "SECURE_BOOT_EN"},
    {0x2, "SECURE_BOOT_AGGRESSIVE_REVOKE"},
    {0x4, "SECURE_DOWNLOAD_ENABLE"},
    {0x8, "SECURE_BOOT_KEY_REVOKE0"},
    {0x10, "SECURE_BOOT_KEY_REVOKE1"},
    {0x20, "SECURE_BOOT_KEY_REVOKE2"},
    {0x40, "SOFT_DIS_JTAG"},
    {0x80, "HARD_DIS_JTAG"},
    {0x100, "DIS_USB"},
    {0x200, "DIS_DOWNLOAD_DCACHE"},
    {0x400, "DIS_DOWNLOAD_ICACHE"},
}};

bool SecurityInfo::flag(std::string_view name) const {
    for (const auto& [flag_name, set] : parsed_flags)
        if (flag_name == name) return set;
    return false;
}

namespace {

// Long layout: flags, counter, seven key purposes, chip ID, API version. The short one (chips
// without a chip ID in the answer) ends after the key purposes.
SecurityInfo unpack(const Bytes& data, bool long_layout) {
    SecurityInfo info;
    info.flags = le32(data.data());
    info.flash_crypt_cnt = data[4];
    info.key_purposes.assign(data.begin() + 5, data.begin() + 12);
    if (long_layout) {
        info.chip_id = le32(data.data() + 12);
        info.api_version = le32(data.data() + 16);
    }
    for (const SecurityFlag& f : SECURITY_INFO_FLAG_MAP)
        info.parsed_flags.emplace_back(f.name, (info.flags & f.mask) != 0);
    return info;
}

}  // namespace

const SecurityInfo& ORVLoader::get_security_info(bool cache) {
    if (cache && cache_->security_info) return *cache_->security_info;
    SecurityInfo info;
    try {
        info = unpack(check_command("get security info", cmd::GET_SECURITY_INFO, {}, 0, 20).data,
                      true);
    } catch (const FatalError&) {
        // The short answer fails the 20-byte length check; ask again for the short layout.
        info = unpack(check_command("get security info", cmd::GET_SECURITY_INFO, {}, 0, 12).data,
                      false);
    }
    cache_->security_info = std::move(info);
    return *cache_->security_info;
}

uint32_t ORVLoader::get_chip_id() {
    const SecurityInfo& info = get_security_info();
    if (!info.chip_id)
        throw FatalError(
            "Security info command does not contain chip ID. This is expected for ORV20-M1 which "
            "doesn't support chip ID in security info.");
    return *info.chip_id;
}

}  // namespace zelkor
