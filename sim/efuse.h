// The eFuse words (and the few fixed identity registers) of one configured chip, laid out so that
// the host's readers decode the configured MAC, revision, package, features and security state.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/chip_data.h"
#include "sim/options.h"

namespace zelkor::sim {

using MacAddress = std::array<uint8_t, 6>;

MacAddress parse_mac(const std::string& text);

// Read-only words by address.
struct EfuseImage {
    std::map<uint32_t, uint32_t> words;

    uint32_t get(uint32_t addr) const {
        auto it = words.find(addr);
        return it == words.end() ? 0 : it->second;
    }
    void set_field(const Field& f, uint32_t value);
    void set_split(const SplitField& f, uint32_t value);
};

EfuseImage build_efuses(const ChipModel& chip, const SimOptions& options);

// The security-info answer's fields that come from the configuration.
struct SecuritySummary {
    uint32_t flags = 0;
    uint8_t flash_crypt_cnt = 0;
    std::array<uint8_t, 7> key_purposes{};
};

SecuritySummary security_summary(const ChipModel& chip, const SimOptions& options);

}  // namespace zelkor::sim
