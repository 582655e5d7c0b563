// The chip registry and the chip name forms.
#include <algorithm>
#include <cctype>

#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Gives each chip class a plain function with one shared signature, so that its address can be
// stored in the table and called without knowing the class.
template <typename Chip>
std::unique_ptr<ORVLoader> make_loader(PortArg port, uint32_t baud, bool trace_enabled) {
    return std::make_unique<Chip>(std::move(port), baud, trace_enabled);
}

template <typename Chip>
constexpr ChipEntry entry(std::string_view name) {
    // Keeps the address of the class's DEF, not a copy, so code that compares definitions by
    // address still works.
    return {name, &Chip::DEF, &make_loader<Chip>};
}

}  // namespace

// The order here is the order of CHIP_LIST and ROM_LIST. A new chip needs an entry here and a
// matching CHIP_COUNT; more entries than the count do not compile.
constexpr std::array<ChipEntry, CHIP_COUNT> CHIP_DEFS{{
    entry<ORV10ROM>("orv10"),
    entry<ORV20ROM>("orv20"),
    entry<ORV20M1ROM>("orv20m1"),
    entry<ORV20M2ROM>("orv20m2"),
    entry<ORV20K1ROM>("orv20k1"),
    entry<ORV20K0ROM>("orv20k0"),
    entry<ORV20K2ROM>("orv20k2"),
    entry<ORV20K21ROM>("orv20k21"),
    entry<ORV20K3ROM>("orv20k3"),
    entry<ORV20W1ROM>("orv20w1"),
    entry<ORV20T1ROM>("orv20t1"),
    entry<ORV20T11ROM>("orv20t11"),
    entry<ORV20R1ROM>("orv20r1"),
    entry<ORV20T2ROM>("orv20t2"),
    entry<ORV20M3ROM>("orv20m3"),
}};

// Filled at compile time from CHIP_DEFS, so the names cannot drift from the table and are ready
// before other static objects are constructed.
constinit const std::array<std::string_view, CHIP_COUNT> CHIP_LIST = [] {
    std::array<std::string_view, CHIP_COUNT> names{};
    for (std::size_t i = 0; i < CHIP_COUNT; ++i) names[i] = CHIP_DEFS[i].name;
    return names;
}();

// A view of the same storage, so pointers from find_chip point into it too.
constinit const std::span<const ChipEntry, CHIP_COUNT> ROM_LIST{CHIP_DEFS};

// The match is exact and case-sensitive: "orv20m1" is found, "ORV20-M1" is not until
// strip_chip_name has reduced it. The result points into the static table and must not be freed;
// an unknown name gives null.
const ChipEntry* find_chip(std::string_view name) {
    for (const auto& chip : CHIP_DEFS)
        if (chip.name == name) return &chip;
    return nullptr;
}

const ChipDef* chip_def_by_name(std::string_view name) {
    const ChipEntry* chip = find_chip(name);
    return chip ? chip->def : nullptr;
}

std::string strip_chip_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '-' || c == '(' || c == ')') continue;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Expects the stripped lower-case form. For example, "orv20m3beta2" becomes "orv20-m3beta2", then
// "orv20-m3(beta2)", then "ORV20-M3(beta2)".
std::string expand_chip_name(std::string_view name) {
    static constexpr std::string_view FAMILY = "orv20";
    static constexpr std::string_view BETA = "beta";

    // A dash after every family prefix that has something after it.
    std::string dashed;
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i, FAMILY.size()) == FAMILY) {
            dashed += FAMILY;
            i += FAMILY.size();
            // A bare "orv20" ends here and gets no dash.
            if (i < name.size()) dashed += '-';
        } else {
            dashed += name[i++];
        }
    }

    // "beta" and the digits after it in parentheses.
    std::string wrapped;
    for (std::size_t i = 0; i < dashed.size();) {
        if (std::string_view(dashed).substr(i, BETA.size()) == BETA) {
            // Digits are optional: a lone "beta" becomes "(beta)".
            std::size_t end = i + BETA.size();
            while (end < dashed.size() && std::isdigit(static_cast<unsigned char>(dashed[end])))
                ++end;
            wrapped += '(';
            wrapped.append(dashed, i, end - i);
            wrapped += ')';
            i = end;
        } else {
            wrapped += dashed[i++];
        }
    }

    // Upper case up to the first parenthesis.
    const std::size_t paren = std::min(wrapped.find('('), wrapped.size());
    for (std::size_t i = 0; i < paren; ++i)
        wrapped[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(wrapped[i])));
    return wrapped;
}

std::string stub_json_name(const ChipDef& def, std::optional<int> revision) {
    // The first ORV20-R1 silicon runs an older stub build.
    if (&def == &ORV20R1_DEF && revision && *revision < 300) return "orv20r1-rev1.json";
    return strip_chip_name(def.CHIP_NAME) + ".json";
}

}  // namespace zelkor
