// The link's timeouts, attempt counts and reset settings from the configuration file.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "zelkor/config.h"
#include "zelkor/errors.h"

namespace zelkor {

namespace {

// Turns the string values of the parsed configuration section into typed link settings and hands
// out one cached copy of them. SectionReader looks a key up and converts it, giving an empty
// optional for an absent key so that the default already in LinkSettings survives, and throwing
// FatalError for a value it cannot use. read_link_settings applies it key by key; settings() does
// this on first use and keeps the result behind a flag that reload_settings_for_tests() clears.
// Blanks are stripped before numbers are parsed, while text values keep theirs.
std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

class SectionReader {
  public:
    explicit SectionReader(const ConfigFile& config) : config_(config) {}

    const std::string* find(const char* key) const {
        auto it = config_.section.find(key);
        return it == config_.section.end() ? nullptr : &it->second;
    }

    // A time in seconds: a finite number, not negative.
    std::optional<double> seconds(const char* key) const {
        const std::string* value = find(key);
        if (!value) return std::nullopt;
        std::string_view text = trimmed(*value);
        // std::from_chars takes a leading '-' but no '+', so the plus is dropped first: "+1.5" is
        // read as 1.5. A lone "+" leaves empty text, which is refused below.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double result = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
        // The whole text must be consumed: for "3s" the parse stops at the 's', and the value is
        // refused rather than read as 3. from_chars also accepts "nan" and "inf", hence the
        // explicit checks for them.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            std::isnan(result))
            fail(key, *value, "is not a number");
        if (std::isinf(result)) fail(key, *value, "is not a finite number");
        if (result < 0) fail(key, *value, "is negative");
        return result;
    }

    std::optional<int> count(const char* key) const {
        const std::string* value = find(key);
        if (!value) return std::nullopt;
        std::string_view text = trimmed(*value);
        // The plus stays when a minus follows, since dropping it would let "+-5" through as -5. A
        // lone "+" stays too, and both then fail the parse.
        if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
        int result = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
        // Tested before the general check so that a well-formed number too large for int, such as
        // 99999999999, gets its own message.
        if (ec == std::errc::result_out_of_range) fail(key, *value, "is out of range");
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            fail(key, *value, "is not an integer");
        return result;
    }

    std::optional<std::string> text(const char* key) const {
        const std::string* value = find(key);
        if (!value) return std::nullopt;
        return *value;
    }

  private:
    [[noreturn]] void fail(const char* key, const std::string& value, const char* problem) const {
        throw FatalError(fmt::format("Invalid value for configuration key '{}' in {}: '{}' {}.",
                                     key, config_.path.value_or("the configuration file"), value,
                                     problem));
    }

    // Borrowed, not copied: the ConfigFile must outlive the reader.
    const ConfigFile& config_;
};

bool settings_loaded = false;

}  // namespace

LinkSettings read_link_settings(const ConfigFile& config) {
    const SectionReader read(config);
    LinkSettings s;
    s.timeout = read.seconds("timeout").value_or(s.timeout);
    s.chip_erase_timeout = read.seconds("chip_erase_timeout").value_or(s.chip_erase_timeout);
    // Must follow chip_erase_timeout, because the default is twice the value in effect: with
    // chip_erase_timeout = 100 and no max_timeout, this becomes 200.
    s.max_timeout = read.seconds("max_timeout").value_or(2 * s.chip_erase_timeout);
    s.sync_timeout = read.seconds("sync_timeout").value_or(s.sync_timeout);
    s.md5_timeout_per_mb = read.seconds("md5_timeout_per_mb").value_or(s.md5_timeout_per_mb);
    s.erase_region_timeout_per_mb =
        read.seconds("erase_region_timeout_per_mb").value_or(s.erase_region_timeout_per_mb);
    s.erase_write_timeout_per_mb =
        read.seconds("erase_write_timeout_per_mb").value_or(s.erase_write_timeout_per_mb);
    s.mem_end_rom_timeout = read.seconds("mem_end_rom_timeout").value_or(s.mem_end_rom_timeout);
    s.serial_write_timeout = read.seconds("serial_write_timeout").value_or(s.serial_write_timeout);
    s.connect_attempts = read.count("connect_attempts").value_or(s.connect_attempts);
    s.write_block_attempts = read.count("write_block_attempts").value_or(s.write_block_attempts);
    s.open_port_attempts = read.count("open_port_attempts").value_or(s.open_port_attempts);
    // There is no value_or from here on: an absent key is stored as an empty optional, which keeps
    // it distinct from a configured value.
    s.reset_delay = read.seconds("reset_delay");
    s.custom_reset_sequence = read.text("custom_reset_sequence");
    s.custom_hard_reset_sequence = read.text("custom_hard_reset_sequence");
    return s;
}

const LinkSettings& settings() {
    // One object for the whole process, so references handed out stay valid across reloads.
    static LinkSettings current;
    if (!settings_loaded) {
        // The flag is set only after this assignment, so if loading throws, the next call tries
        // again.
        current = read_link_settings(load_config_file(false));
        settings_loaded = true;
    }
    return current;
}

void reload_settings_for_tests() {
    // The object keeps its old values until the next settings() call overwrites it in place;
    // references already handed out then see the new values.
    settings_loaded = false;
}

}  // namespace zelkor
