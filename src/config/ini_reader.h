// A small reader for INI text with the rules of the common platform reader: [section] headers,
// "key = value" or "key: value" lines, whole-line comments, indented continuation lines,
// lower-cased key names, and %(name)s references expanded on request.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelkor::config {

// Text that is not valid INI (or not UTF-8); the message names the line.
class IniError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A key of a section whose references cannot be expanded.
class InterpolationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using IniSection = std::map<std::string, std::string>;

struct IniData {
    // Section name (case kept) -> lower-cased key -> raw value.
    std::map<std::string, IniSection> sections;
    // The [DEFAULT] section, whose keys every other section inherits.
    IniSection defaults;

    bool has_section(const std::string& name) const { return sections.count(name) != 0; }
    // The section's keys merged over the defaults.
    IniSection merged(const std::string& name) const;
};

// Byte offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t find_invalid_utf8(std::string_view bytes);

// Parses UTF-8 INI text (a leading byte-order mark is skipped). Throws IniError.
IniData parse_ini(std::string_view text);

// The value of `key` in `values` with %(name)s references replaced by the values they name
// (nested up to 10 levels) and "%%" by "%". Throws InterpolationError.
std::string expand_value(const IniSection& values, const std::string& key);

}  // namespace zelkor::config
