// The optional configuration file: where it is looked for, which file counts, and the link
// settings read from its [zelkor] section.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor {

// The keys the [zelkor] section may hold; any other key is reported and ignored.
inline constexpr std::array<std::string_view, 15> CONFIG_OPTIONS = {
    "timeout",
    "chip_erase_timeout",
    "max_timeout",
    "sync_timeout",
    "md5_timeout_per_mb",
    "erase_region_timeout_per_mb",
    "erase_write_timeout_per_mb",
    "mem_end_rom_timeout",
    "serial_write_timeout",
    "connect_attempts",
    "write_block_attempts",
    "reset_delay",
    "open_port_attempts",
    "custom_reset_sequence",
    "custom_hard_reset_sequence",
};

// The section name read from the file.
inline constexpr std::string_view CONFIG_SECTION = "zelkor";

// What load_config_file found.
struct ConfigFile {
    // Lower-cased key -> value with `%` references expanded; empty when no file counts.
    std::map<std::string, std::string> section;
    // Absolute path of the file used, if any.
    std::optional<std::string> path;
    // Whether the file came from ZELKOR_CFGFILE.
    bool from_env = false;
};

// Finds the file to use (ZELKOR_CFGFILE, else the search) and reads its section. With verbose,
// notes about invalid files and unknown keys, and the "Loaded custom configuration" line, are
// printed. A reference in a known key that cannot be expanded throws FatalError.
ConfigFile load_config_file(bool verbose = false);

// The first of zelkor.cfg, setup.cfg, tox.ini in dir_path that counts.
std::optional<std::filesystem::path> _find_config_file(const std::filesystem::path& dir_path,
                                                       bool verbose);

// Whether the file exists, is UTF-8 INI text the reader accepts, and has a [zelkor] section.
bool _validate_config_file(const std::filesystem::path& file_path, bool verbose);

// The link's timeouts (seconds), attempt counts and reset settings.
struct LinkSettings {
    double timeout = 3;                       // DEFAULT_TIMEOUT
    double chip_erase_timeout = 120;          // CHIP_ERASE_TIMEOUT
    double max_timeout = 240;                 // MAX_TIMEOUT: twice chip_erase_timeout by default
    double sync_timeout = 0.1;                // SYNC_TIMEOUT
    double md5_timeout_per_mb = 8;            // MD5_TIMEOUT_PER_MB
    double erase_region_timeout_per_mb = 30;  // ERASE_REGION_TIMEOUT_PER_MB
    double erase_write_timeout_per_mb = 40;   // ERASE_WRITE_TIMEOUT_PER_MB
    double mem_end_rom_timeout = 0.2;         // MEM_END_ROM_TIMEOUT
    double serial_write_timeout = 10;         // DEFAULT_SERIAL_WRITE_TIMEOUT
    int connect_attempts = 7;                 // DEFAULT_CONNECT_ATTEMPTS
    int write_block_attempts = 3;             // WRITE_BLOCK_ATTEMPTS
    int open_port_attempts = 1;               // DEFAULT_OPEN_PORT_ATTEMPTS
    // Both reset-strategy delays when set; otherwise the strategies use their own.
    std::optional<double> reset_delay;
    // Reset sequences in the custom reset language, replacing the built-in ones when set.
    std::optional<std::string> custom_reset_sequence;
    std::optional<std::string> custom_hard_reset_sequence;
};

// The settings from a loaded section; missing keys take their defaults. A time that is not a
// non-negative number, or a count that is not an integer, throws FatalError naming the key and
// the file.
LinkSettings read_link_settings(const ConfigFile& config);

// The process's settings: the configuration file is found and read quietly on first use.
const LinkSettings& settings();

// Forgets the settings read so far; the next settings() reads the file again.
void reload_settings_for_tests();

}  // namespace zelkor
