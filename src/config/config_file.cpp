// Finding the configuration file and reading its [zelkor] section.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/ini_reader.h"
#include "zelkor/config.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace fs = std::filesystem;

namespace {

// The order is the precedence within one directory: zelkor.cfg wins over setup.cfg, and that over
// tox.ini.
constexpr const char* CONFIG_FILE_NAMES[] = {"zelkor.cfg", "setup.cfg", "tox.ini"};

bool is_known_option(std::string_view key) {
    return std::find(CONFIG_OPTIONS.begin(), CONFIG_OPTIONS.end(), key) != CONFIG_OPTIONS.end();
}

// A missing, irregular or unreadable file gives nothing instead of an error. An empty file gives
// an empty string and is rejected later for lacking the section.
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// The parsed file when it counts: it exists, reads, parses and has the section.
std::optional<config::IniData> check_file(const fs::path& path, bool verbose) {
    const auto text = read_file(path);
    if (!text) return std::nullopt;
    config::IniData data;
    try {
        data = config::parse_ini(*text);
    } catch (const config::IniError& e) {
        if (verbose)
            log.note(fmt::format("Ignoring invalid config file {}: {}", path.string(), e.what()));
        return std::nullopt;
    }
    const std::string section(CONFIG_SECTION);
    if (!data.has_section(section)) return std::nullopt;
    if (verbose) {
        std::vector<std::string> unknown;
        // merged also brings in the keys of the DEFAULT section, so an unknown key there is
        // reported as well.
        for (const auto& [key, value] : data.merged(section))
            if (!is_known_option(key)) unknown.push_back(key);
        if (!unknown.empty()) {
            std::sort(unknown.begin(), unknown.end());
            log.note(fmt::format("Ignoring unknown config file option{}: {}",
                                 unknown.size() > 1 ? "s" : "", fmt::join(unknown, ", ")));
        }
    }
    return data;
}

std::optional<fs::path> home_dir() {
    // An empty HOME counts as unset; the user database is then asked for the directory.
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

// The directories searched, in order, each once.
std::vector<fs::path> search_dirs() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    // A working directory that cannot be determined, for instance because it was deleted, is left
    // out and the search goes on with the home directory.
    if (fs::path cwd = fs::current_path(ec); !ec) dirs.push_back(cwd);
    if (auto home = home_dir()) {
        dirs.push_back(*home / ".config" / "zelkor");
        dirs.push_back(*home);
    }
    // The working directory may be the home directory: search it once.
    std::vector<fs::path> unique;
    for (const auto& dir : dirs) {
        bool seen = std::any_of(unique.begin(), unique.end(), [&](const fs::path& other) {
            std::error_code eq_ec;
            // Compares the directories themselves, so two paths that reach one directory through a
            // symbolic link count as equal. An error, such as a directory that does not exist,
            // gives false and keeps the entry; read_file later finds nothing in it.
            return fs::equivalent(dir, other, eq_ec);
        });
        if (!seen) unique.push_back(dir);
    }
    return unique;
}

}  // namespace

bool _validate_config_file(const fs::path& file_path, bool verbose) {
    return check_file(file_path, verbose).has_value();
}

std::optional<fs::path> _find_config_file(const fs::path& dir_path, bool verbose) {
    for (const char* name : CONFIG_FILE_NAMES) {
        fs::path candidate = dir_path / name;
        if (_validate_config_file(candidate, verbose)) return candidate;
    }
    return std::nullopt;
}

// Takes the file named by ZELKOR_CFGFILE if it passes check_file, otherwise the first file that
// does in search_dirs order, and expands its values. When no file counts, the result has no path
// and an empty section. With verbose set, files passed over in the search and the file chosen are
// reported.
ConfigFile load_config_file(bool verbose) {
    ConfigFile config;
    std::optional<fs::path> chosen;
    std::optional<config::IniData> data;

    if (const char* env = std::getenv("ZELKOR_CFGFILE"); env && *env) {
        // Checked without notes; if the file does not count, the directory search below takes
        // over.
        data = check_file(env, false);
        if (data) {
            chosen = fs::path(env);
            config.from_env = true;
        }
    }
    if (!chosen) {
        for (const auto& dir : search_dirs()) {
            for (const char* name : CONFIG_FILE_NAMES) {
                fs::path candidate = dir / name;
                data = check_file(candidate, verbose);
                // data and chosen are set together, and both loops stop at the first hit, so data
                // still holds the chosen file's content after the loops.
                if (data) {
                    chosen = candidate;
                    break;
                }
            }
            if (chosen) break;
        }
    }
    if (!chosen) return config;

    std::error_code ec;
    fs::path absolute = fs::absolute(*chosen, ec);
    // Normalizing works on the text alone: "/a/./b/../zelkor.cfg" becomes "/a/zelkor.cfg". If the
    // absolute path cannot be formed, the path is kept as found.
    config.path = (ec ? *chosen : absolute).lexically_normal().string();

    // Merging first lets a value refer to keys of its own section and of DEFAULT.
    const config::IniSection values = data->merged(std::string(CONFIG_SECTION));
    for (const auto& [key, raw] : values) {
        try {
            // Expansion reads the raw values and not config.section, so the order of the keys does
            // not affect the result.
            config.section[key] = config::expand_value(values, key);
        } catch (const config::InterpolationError& e) {
            // An unknown key has no effect, so a bad reference in it stops nothing.
            if (is_known_option(key))
                throw FatalError(fmt::format("Cannot expand configuration key '{}' in {}: {}.", key,
                                             *config.path, e.what()));
            // Reached only for unknown keys, which keep their text unexpanded.
            config.section[key] = raw;
        }
    }
    if (verbose)
        log.print(fmt::format("Loaded custom configuration from {}{}", *config.path,
                              config.from_env ? " (set with ZELKOR_CFGFILE)" : ""));
    return config;
}

}  // namespace zelkor
