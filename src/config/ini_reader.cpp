/*
 * Parses INI text into sections of key and value strings and expands %(name)s references on
 * request. parse_ini validates the encoding, collects each value as a list of lines and joins them
 * at the end; the values stay raw. IniData::merged then lays a section over the defaults, and
 * expand_value resolves references within such a merged section. Syntax problems are thrown as
 * IniError and bad references as InterpolationError.
 */
#include "config/ini_reader.h"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "util/helpers.h"

namespace zelkor::config {

namespace {

// The limit also ends circular references: "a = %(a)s" recurses until level 11 and is then
// reported as an error.
constexpr int MAX_INTERPOLATION_DEPTH = 10;

// Spelled out instead of using std::isspace, which depends on the locale and is undefined for
// negative char values such as UTF-8 bytes.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view rstrip(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A line quoted for a message, control characters escaped.
std::string quoted(std::string_view line) {
    std::string out = "'";
    for (char c : line) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Splits at "\r\n", "\n" or "\r"; the pieces exclude the line ends.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The pieces are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b": the
    // pair counts as one line end, and a final line end adds no empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

// A section's own value overrides the default of the same key. An unknown section name gives the
// defaults alone.
IniSection IniData::merged(const std::string& name) const {
    IniSection out = defaults;
    auto it = sections.find(name);
    if (it != sections.end())
        for (const auto& [key, value] : it->second) out[key] = value;
    return out;
}

// Returns the offset of the first malformed sequence, or npos when the whole text is well formed.
std::size_t find_invalid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [n, well_formed] = zelkor::utf8_sequence(p + i, bytes.size() - i);
        if (!well_formed) return i;
        i += n;
    }
    return std::string_view::npos;
}

IniData parse_ini(std::string_view text) {
    if (std::size_t bad = find_invalid_utf8(text); bad != std::string_view::npos) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < bad; ++i)
            if (text[i] == '\n') ++line;
        throw IniError(fmt::format("File is not valid UTF-8 text: byte 0x{:02x} on line {}",
                                   static_cast<unsigned char>(text[bad]), line));
    }
    // Removes a UTF-8 byte order mark; left in place, it would hide the '[' of a header on the
    // first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    // Values are collected line by line and joined once the whole text is read.
    using RawSection = std::map<std::string, std::vector<std::string>>;
    std::map<std::string, RawSection> sections;
    RawSection defaults;
    // DEFAULT is not entered here, so it may appear several times, while another section name may
    // appear once. Names are compared with their case.
    std::set<std::string> seen_sections;
    std::set<std::pair<std::string, std::string>> seen_keys;

    // Points into the map or at defaults. Inserting into a std::map does not move its elements, so
    // the pointer stays valid as sections are added.
    RawSection* current = nullptr;
    std::string section_name;
    std::string key;  // the key that continuation lines extend; empty when none
    // Indentation of the latest header or key line. Continuation lines leave it unchanged, so they
    // need not align with each other.
    std::size_t indent_level = 0;

    const auto lines = split_lines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::size_t line_no = index + 1;
        const std::string_view line = lines[index];
        const std::string_view value = strip(line);
        const bool is_comment = !value.empty() && (value.front() == '#' || value.front() == ';');
        if (value.empty() || is_comment) {
            // An empty line inside a value is kept; trailing ones are dropped at the end.
            if (!is_comment && current && !key.empty()) (*current)[key].emplace_back();
            continue;
        }
        std::size_t indent = 0;
        while (indent < line.size() && is_space(line[indent])) ++indent;
        // A deeper line extends the value whatever it contains: after "key = a", an indented "[b]"
        // or "c = d" is text of that value, not a header or a new key.
        if (current && !key.empty() && indent > indent_level) {
            (*current)[key].emplace_back(value);
            continue;
        }
        indent_level = indent;

        const std::size_t close = value.rfind(']');
        // The last ']' ends the name and text after it is ignored: in "[zelkor] x" it is at index
        // 7, giving the six characters "zelkor". "[]" has it at index 1, fails the test and is
        // handled as a key line.
        if (value.front() == '[' && close != std::string_view::npos && close >= 2) {
            section_name = std::string(value.substr(1, close - 1));
            if (section_name == "DEFAULT") {
                current = &defaults;
            } else {
                if (!seen_sections.insert(section_name).second)
                    throw IniError(fmt::format("Section {} already exists: line {}",
                                               quoted(section_name), line_no));
                // Creates the entry at the header, so a section without keys still appears in the
                // result.
                current = &sections[section_name];
            }
            // Without a key, an indented line after the header starts a new key instead of
            // continuing a value from the previous section.
            key.clear();
            continue;
        }
        if (!current)
            throw IniError(fmt::format("File contains no section headers: line {}: {}", line_no,
                                       quoted(line)));
        // The first '=' or ':' separates, so "url: a=b" has the key "url" and the value "a=b". A
        // comment sign later on the line is part of the value.
        const std::size_t delim = value.find_first_of("=:");
        const std::string name =
            delim == std::string_view::npos ? std::string() : lower(rstrip(value.substr(0, delim)));
        // Covers a line without a separator as well as one that begins with it.
        if (name.empty())
            throw IniError(
                fmt::format("Source contains a parsing error: line {}: {}", line_no, quoted(line)));
        // Keys are already in lower case, so "Port" and "port" in one section are duplicates. The
        // same key in DEFAULT and in a section is allowed.
        if (!seen_keys.emplace(section_name, name).second)
            throw IniError(fmt::format("Option {} in section {} already exists: line {}",
                                       quoted(name), quoted(section_name), line_no));
        key = name;
        (*current)[key] = {std::string(strip(value.substr(delim + 1)))};
    }

    auto join = [](const RawSection& raw) {
        IniSection out;
        for (const auto& [name, parts] : raw) {
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) joined += '\n';
                joined += parts[i];
            }
            // Trimming the joined text drops blank lines at the end only: the parts "a", "", "b",
            // "" become "a\n\nb".
            out[name] = std::string(rstrip(joined));
        }
        return out;
    };
    IniData data;
    data.defaults = join(defaults);
    for (const auto& [name, raw] : sections) data.sections[name] = join(raw);
    return data;
}

namespace {

// Appends rest to out with its references replaced. With base = /opt, "%(base)s/x" has its ')' at
// index 6, appends "/opt", drops eight characters and continues with "/x". On an error out may
// already hold part of the text.
void expand_into(const IniSection& values, std::string_view rest, int depth, std::string& out) {
    if (depth > MAX_INTERPOLATION_DEPTH)
        throw InterpolationError(
            fmt::format("references nest more than {} levels deep", MAX_INTERPOLATION_DEPTH));
    while (!rest.empty()) {
        const std::size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            out += rest;
            return;
        }
        out += rest.substr(0, p);
        rest.remove_prefix(p);
        // A '%' at the very end yields '\0' here and ends in the error branch below.
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '%') {
            out += '%';
            rest.remove_prefix(2);
        } else if (next == '(') {
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() ||
                rest[close + 1] != 's')
                throw InterpolationError(fmt::format(
                    "bad reference {}; write %(name)s or %% for a percent sign", quoted(rest)));
            // Keys are stored in lower case, so %(Base)s finds "base".
            const std::string name = lower(rest.substr(2, close - 2));
            rest.remove_prefix(close + 2);
            auto it = values.find(name);
            if (it == values.end())
                throw InterpolationError(
                    fmt::format("it refers to {}, which is not set", quoted(name)));
            // A value without '%' is copied directly and adds no nesting level. Others are
            // expanded in turn, so a referenced "50%%" arrives as "50%".
            if (it->second.find('%') != std::string::npos)
                expand_into(values, it->second, depth + 1, out);
            else
                out += it->second;
        } else {
            throw InterpolationError(
                fmt::format("'%' must be followed by '%' or '(', found: {}", quoted(rest)));
        }
    }
}

}  // namespace

std::string expand_value(const IniSection& values, const std::string& key) {
    std::string out;
    // The key must exist in values, since at() throws std::out_of_range otherwise. The key's own
    // value counts as level 1.
    expand_into(values, values.at(key), 1, out);
    return out;
}

}  // namespace zelkor::config
