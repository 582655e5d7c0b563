/*
 * Checks configuration handling from raw text up to typed settings. The IniReader tests give
 * strings to parse_ini and hand-made sections to expand_value. The ConfigSearchTest tests write
 * real files below a private directory and follow them through search, validation and expansion to
 * load_config_file's result and the cached settings(). The LinkSettings tests skip files and pass
 * sections straight to read_link_settings. The working directory, environment, logger and cached
 * settings belong to the whole process, so the fixture sets them before each search test and
 * resets them afterwards.
 */
#include "zelkor/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "config/ini_reader.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "unit/scoped_env.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using config::IniError;
using config::InterpolationError;
using config::parse_ini;

// ---- The INI reader ----

TEST(IniReader, ReadsKeysValuesCommentsAndContinuations) {
    // The indented ';' line right after chip_erase_timeout has the shape of a continuation, but
    // the value must stay 60.
    const auto data = parse_ini(
        "# leading comment\n"
        "[zelkor]\n"
        "Timeout = 5\n"
        "chip_erase_timeout:60\n"
        "  ; an indented comment\n"
        "custom_reset_sequence = D0|R1\n"
        "    |W0.1\n"
        "\n"
        "    |D1\n"
        "\n"
        "\n"
        "note = keep # this, it is not a comment\n"
        "empty =\n"
        "spaced key = a = b\n"
        "[other]\n"
        "timeout = 9\n");
    ASSERT_TRUE(data.has_section("zelkor"));
    const auto& s = data.sections.at("zelkor");
    EXPECT_EQ(s.at("timeout"), "5");
    EXPECT_EQ(s.at("chip_erase_timeout"), "60");
    // Continuation lines lose their indent and are joined with newlines. The blank line between
    // |W0.1 and |D1 stays as an empty line because more of the value follows; the two blank lines
    // before note are dropped.
    EXPECT_EQ(s.at("custom_reset_sequence"), "D0|R1\n|W0.1\n\n|D1");
    EXPECT_EQ(s.at("note"), "keep # this, it is not a comment");
    EXPECT_EQ(s.at("empty"), "");
    // The line is split at its first delimiter, so later '=' signs belong to the value.
    EXPECT_EQ(s.at("spaced key"), "a = b");
    EXPECT_EQ(data.sections.at("other").at("timeout"), "9");
}

TEST(IniReader, HandlesLineEndsByteOrderMarkAndSectionCase) {
    // If the byte order mark were kept, the first line would not begin with '[' and its header
    // would be missed. CRLF and a lone CR both end a line. Section names keep their case, unlike
    // keys, so zelkor and Zelkor are two sections and not a duplicate.
    const auto data = parse_ini("\xEF\xBB\xBF[zelkor]\r\ntimeout = 1\r\n[Zelkor]\rtimeout = 2\r");
    EXPECT_EQ(data.sections.at("zelkor").at("timeout"), "1");
    EXPECT_EQ(data.sections.at("Zelkor").at("timeout"), "2");
}

TEST(IniReader, DefaultSectionIsInherited) {
    const auto data = parse_ini("[DEFAULT]\nbase = 4\ntimeout = 1\n[zelkor]\ntimeout = 2\n");
    // [DEFAULT] is not listed as a section; merged() lays its values under the section's own. Here
    // base comes through as 4, and the section's timeout 2 replaces the default 1.
    EXPECT_FALSE(data.has_section("DEFAULT"));
    const auto merged = data.merged("zelkor");
    EXPECT_EQ(merged.at("base"), "4");
    EXPECT_EQ(merged.at("timeout"), "2");
}

TEST(IniReader, RejectsMalformedTextNamingTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"timeout = 3\n", "File contains no section headers: line 1: 'timeout = 3'"},
        {"\n# c\n  x\n[zelkor]\n", "File contains no section headers: line 3: '  x'"},
        {"[zelkor]\ngarbage\n", "Source contains a parsing error: line 2: 'garbage'"},
        {"[zelkor]\n = 3\n", "Source contains a parsing error: line 2: ' = 3'"},
        {"[zelkor]\n[]\n", "Source contains a parsing error: line 2: '[]'"},
        {"[zelkor]\na=1\n[b]\n[zelkor]\n", "Section 'zelkor' already exists: line 4"},
        {"[zelkor]\ntimeout=1\nTIMEOUT=2\n",
         "Option 'timeout' in section 'zelkor' already exists: line 3"},
        {"[zelkor]\ntimeout = 3\xff\n", "File is not valid UTF-8 text: byte 0xff on line 2"},
        {"[zelkor]\n\nx = \xc0\xaf\n", "File is not valid UTF-8 text: byte 0xc0 on line 3"},
        {"[zelkor]\nx = \xed\xa0\x80\n", "File is not valid UTF-8 text: byte 0xed on line 2"},
        {"[zelkor]\nx = \xe2\x82", "File is not valid UTF-8 text: byte 0xe2 on line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_ini(c.text);
            // FAIL() returns from the test, so the cases after an accepted text do not run; a
            // wrong message is recorded and the loop goes on.
            FAIL() << "accepted";
        } catch (const IniError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(IniReader, AcceptsMultiByteUtf8) {
    const auto data =
        parse_ini("[zelkor]\nname = gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5\n");
    EXPECT_EQ(data.sections.at("zelkor").at("name"),
              "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5");
}

TEST(IniReader, ExpandsReferences) {
    // Reference names are folded like keys, so %(BASE)s finds base. References are followed
    // through other values: nested is x%(ref)sy, ref is %(base)s and base is 5, giving x5y. The
    // percent sign that pct yields must not start a new reference in mix.
    const config::IniSection values = {
        {"base", "5"},           {"ref", "%(base)s"}, {"upper", "%(BASE)s.5"},
        {"nested", "x%(ref)sy"}, {"pct", "50%%"},     {"mix", "%(pct)s!"},
    };
    EXPECT_EQ(config::expand_value(values, "base"), "5");
    EXPECT_EQ(config::expand_value(values, "ref"), "5");
    EXPECT_EQ(config::expand_value(values, "upper"), "5.5");
    EXPECT_EQ(config::expand_value(values, "nested"), "x5y");
    EXPECT_EQ(config::expand_value(values, "pct"), "50%");
    EXPECT_EQ(config::expand_value(values, "mix"), "50%!");
}

TEST(IniReader, RejectsBadReferences) {
    // base is set so that the references to it without ')' or 's' fail for their form and not for
    // a missing key.
    const config::IniSection values = {
        {"lone", "50%"},   {"letter", "%d"},        {"unclosed", "%(base"}, {"no_s", "%(base)"},
        {"empty", "%()s"}, {"missing", "%(nope)s"}, {"self", "%(self)s"},   {"base", "1"},
    };
    // self refers to itself. The depth limit is what ends that expansion, so a loop is reported as
    // too much nesting.
    const std::pair<const char*, const char*> cases[] = {
        {"lone", "'%' must be followed by '%' or '(', found: '%'"},
        {"letter", "'%' must be followed by '%' or '(', found: '%d'"},
        {"unclosed", "bad reference '%(base'; write %(name)s or %% for a percent sign"},
        {"no_s", "bad reference '%(base)'; write %(name)s or %% for a percent sign"},
        {"empty", "bad reference '%()s'; write %(name)s or %% for a percent sign"},
        {"missing", "it refers to 'nope', which is not set"},
        {"self", "references nest more than 10 levels deep"},
    };
    for (const auto& [key, message] : cases) {
        SCOPED_TRACE(key);
        try {
            config::expand_value(values, key);
            FAIL() << "expanded";
        } catch (const InterpolationError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// ---- Finding and loading the file ----

using testing::ScopedEnv;

// A private working directory and home directory, with ZELKOR_CFGFILE unset and the logger's
// output captured without colours.
class ConfigSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("zelkor_config_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run may have left files at the same path, and the search would find them.
        fs::remove_all(root);
        work = root / "work";
        home = root / "home";
        user_config = home / ".config" / "zelkor";
        fs::create_directories(work);
        fs::create_directories(user_config);
        old_cwd = fs::current_path();
        fs::current_path(work);
        home_env.emplace("HOME", home.c_str());
        // This variable goes before the search, so a value from the surrounding shell would decide
        // the outcome of the tests.
        cfgfile_env.emplace("ZELKOR_CFGFILE", nullptr);
        logger.reset_for_tests();
        logger.set_verbosity("verbose");
        // The sink ignores which stream is written, so out receives both. It holds this and must
        // be removed before the fixture is destroyed.
        logger.set_output_sink([this](std::FILE*, std::string_view data) { out.append(data); });
        // settings() keeps what it has read, so values from an earlier test in this process would
        // remain. The next settings() call reads again, which lets a test write its files first.
        reload_settings_for_tests();
    }
    void TearDown() override {
        logger.set_output_sink({});
        logger.reset_for_tests();
        logger.set_verbosity("auto");
        // The working directory lies inside root, so the process has to leave it before root is
        // deleted.
        fs::current_path(old_cwd);
        cfgfile_env.reset();
        home_env.reset();
        fs::remove_all(root);
        reload_settings_for_tests();
    }
    // Replaces an existing file. The temporary stream closes at the end of the statement, so the
    // file is complete when the caller reads it.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file's path as load_config_file reports it.
    static std::string shown(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

    ZelkorLogger& logger = ZelkorLogger::instance();
    fs::path root, work, home, user_config, old_cwd;
    // Optional, so that the overrides begin in SetUp and end in TearDown rather than follow the
    // fixture's own lifetime.
    std::optional<ScopedEnv> home_env, cfgfile_env;
    std::string out;
};

TEST_F(ConfigSearchTest, NoFileAnywhereGivesDefaultsAndPrintsNothing) {
    const ConfigFile config = load_config_file(true);
    EXPECT_TRUE(config.section.empty());
    EXPECT_FALSE(config.path);
    EXPECT_FALSE(config.from_env);
    EXPECT_EQ(out, "");

    const LinkSettings& s = settings();
    EXPECT_EQ(s.timeout, 3);
    EXPECT_EQ(s.chip_erase_timeout, 120);
    // Derived as twice chip_erase_timeout, here 2 x 120.
    EXPECT_EQ(s.max_timeout, 240);
    EXPECT_EQ(s.sync_timeout, 0.1);
    EXPECT_EQ(s.md5_timeout_per_mb, 8);
    EXPECT_EQ(s.erase_region_timeout_per_mb, 30);
    EXPECT_EQ(s.erase_write_timeout_per_mb, 40);
    EXPECT_EQ(s.mem_end_rom_timeout, 0.2);
    EXPECT_EQ(s.serial_write_timeout, 10);
    EXPECT_EQ(s.connect_attempts, 7);
    EXPECT_EQ(s.write_block_attempts, 3);
    EXPECT_EQ(s.open_port_attempts, 1);
    EXPECT_FALSE(s.reset_delay);
    EXPECT_FALSE(s.custom_reset_sequence);
    EXPECT_FALSE(s.custom_hard_reset_sequence);
}

TEST_F(ConfigSearchTest, FileNamesAreTriedInOrderWithinADirectory) {
    write(work / "tox.ini", "[zelkor]\ntimeout = 3\n");
    write(work / "setup.cfg", "[zelkor]\ntimeout = 2\n");
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 1\n");
    // zelkor.cfg wins although it was written last and all three files have a valid section.
    EXPECT_EQ(_find_config_file(work, false), work / "zelkor.cfg");
    const ConfigFile config = load_config_file(true);
    EXPECT_EQ(config.path, shown(work / "zelkor.cfg"));
    EXPECT_EQ(config.section.at("timeout"), "1");
    EXPECT_EQ(out, "Loaded custom configuration from " + shown(work / "zelkor.cfg") + "\n");
}

TEST_F(ConfigSearchTest, WorkingDirectoryWinsOverUserConfigDirectoryAndHome) {
    write(home / "zelkor.cfg", "[zelkor]\ntimeout = 3\n");
    write(user_config / "zelkor.cfg", "[zelkor]\ntimeout = 2\n");
    write(work / "setup.cfg", "[tool]\nx = 1\n");  // no section: passed over without a word
    EXPECT_EQ(load_config_file().section.at("timeout"), "2");
    write(work / "setup.cfg", "[tool]\nx = 1\n[zelkor]\ntimeout = 1\n");
    // The directory counts before the file name: setup.cfg in work now beats zelkor.cfg in the
    // user configuration directory.
    EXPECT_EQ(load_config_file().section.at("timeout"), "1");
    fs::remove(work / "setup.cfg");
    fs::remove(user_config / "zelkor.cfg");
    // With both nearer files gone, the search gets as far as the home directory.
    EXPECT_EQ(load_config_file().section.at("timeout"), "3");
    EXPECT_EQ(out, "");
}

TEST_F(ConfigSearchTest, VariableNamesTheFileToUse) {
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 1\n");
    const fs::path chosen = root / "chosen.ini";
    write(chosen, "[zelkor]\ntimeout = 9\nfoo = 1\n");
    ScopedEnv env("ZELKOR_CFGFILE", chosen.c_str());
    const ConfigFile config = load_config_file(true);
    EXPECT_TRUE(config.from_env);
    EXPECT_EQ(config.section.at("timeout"), "9");
    // The variable's file is checked quietly.
    EXPECT_EQ(out,
              "Loaded custom configuration from " + shown(chosen) + " (set with ZELKOR_CFGFILE)\n");
}

TEST_F(ConfigSearchTest, VariableNamingNoUsableFileFallsBackToTheSearch) {
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 1\n");
    const fs::path without_section = root / "other.cfg";
    write(without_section, "[other]\ntimeout = 9\n");
    const fs::path broken = root / "broken.cfg";
    write(broken, "no section here\n");
    // The targets fail for different reasons: no [zelkor] section, malformed text, no such file,
    // and a directory. Each must give the same result and message as an unset variable, with no
    // word about the bad target.
    for (const fs::path& target : {without_section, broken, root / "missing.cfg", root}) {
        SCOPED_TRACE(target);
        out.clear();
        ScopedEnv env("ZELKOR_CFGFILE", target.c_str());
        const ConfigFile config = load_config_file(true);
        EXPECT_FALSE(config.from_env);
        EXPECT_EQ(config.section.at("timeout"), "1");
        EXPECT_EQ(out, "Loaded custom configuration from " + shown(work / "zelkor.cfg") + "\n");
    }
}

TEST_F(ConfigSearchTest, UnknownKeysAreReportedSortedInOneNote) {
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 4\nfoo = 1\nBar = 2\n");
    EXPECT_TRUE(_validate_config_file(work / "zelkor.cfg", true));
    // The note shows keys folded and sorted, so foo comes last although it stands before Bar in
    // the file. The return value stays true: unknown keys do not make a file unusable.
    EXPECT_EQ(out, "Note: Ignoring unknown config file options: bar, foo\n");
    out.clear();
    EXPECT_TRUE(_validate_config_file(work / "zelkor.cfg", false));
    EXPECT_EQ(out, "");
    EXPECT_EQ(settings().timeout, 4);

    // One unknown key gives the singular 'option'. TimeOut is matched to timeout and so is not
    // reported.
    write(work / "zelkor.cfg", "[zelkor]\nTimeOut = 4\nfoo = 1\n");
    EXPECT_TRUE(_validate_config_file(work / "zelkor.cfg", true));
    EXPECT_EQ(out, "Note: Ignoring unknown config file option: foo\n");
}

TEST_F(ConfigSearchTest, InvalidFileIsReportedAndTheSearchGoesOn) {
    write(work / "tox.ini", "[zelkor]\ntimeout = 1\nthis line is wrong\n");
    write(user_config / "zelkor.cfg", "[zelkor]\ntimeout = 2\n");
    const ConfigFile config = load_config_file(true);
    EXPECT_EQ(config.section.at("timeout"), "2");
    // One bad line discards the whole file, including the valid timeout = 1 above it. The note is
    // printed before the line for the file that is loaded in the end.
    EXPECT_EQ(out, "Note: Ignoring invalid config file " +
                       (fs::current_path() / "tox.ini").string() +
                       ": Source contains a parsing error: line 3: 'this line is wrong'\n"
                       "Loaded custom configuration from " +
                       shown(user_config / "zelkor.cfg") + "\n");
    out.clear();
    load_config_file(false);
    EXPECT_EQ(out, "");
}

TEST_F(ConfigSearchTest, FileThatIsNotUtf8DoesNotCount) {
    // In UTF-8, 0xe9 starts a three-byte sequence, but a newline follows. Being inside a comment
    // does not excuse it: the whole file is ruled out.
    write(work / "zelkor.cfg", "[zelkor]\n# caf\xe9\ntimeout = 1\n");
    write(work / "setup.cfg", "[zelkor]\ntimeout = 2\n");
    EXPECT_FALSE(_validate_config_file(work / "zelkor.cfg", true));
    EXPECT_EQ(out, "Note: Ignoring invalid config file " + (work / "zelkor.cfg").string() +
                       ": File is not valid UTF-8 text: byte 0xe9 on line 2\n");
    EXPECT_EQ(load_config_file().section.at("timeout"), "2");
}

TEST_F(ConfigSearchTest, MissingOrUnreadablePathsDoNotCount) {
    // A missing file or a directory is passed over without a note even when notes are asked for,
    // unlike a file with malformed text.
    EXPECT_FALSE(_validate_config_file(work / "nothing.cfg", true));
    EXPECT_FALSE(_validate_config_file(work, true));
    EXPECT_FALSE(_find_config_file(work, true));
    EXPECT_EQ(out, "");
}

TEST_F(ConfigSearchTest, ValuesAreExpanded) {
    // Both references reach base through [DEFAULT], one of them in capitals. The doubled percent
    // sign comes out single, so the sequence ends in W0.1%.
    write(work / "zelkor.cfg",
          "[DEFAULT]\nbase = 0.25\n"
          "[zelkor]\nsync_timeout = %(base)s\nreset_delay = %(BASE)s\n"
          "custom_reset_sequence = D0|R1|W0.1%%\n"
          "comment = %(broken\n");  // an unknown key: its bad reference stops nothing
    const ConfigFile config = load_config_file();
    EXPECT_EQ(config.section.at("sync_timeout"), "0.25");
    EXPECT_EQ(config.section.at("custom_reset_sequence"), "D0|R1|W0.1%");
    EXPECT_EQ(config.section.at("comment"), "%(broken");
    const LinkSettings& s = settings();
    EXPECT_EQ(s.sync_timeout, 0.25);
    // reset_delay is optional, and an empty optional is unequal to any number, so this also shows
    // that it was set.
    EXPECT_EQ(s.reset_delay, 0.25);
}

TEST_F(ConfigSearchTest, BadReferenceInAKnownKeyStopsTheRunNamingTheKey) {
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = %(nope)s\n");
    try {
        load_config_file();
        FAIL() << "loaded";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot expand configuration key 'timeout' in " +
                                             shown(work / "zelkor.cfg") +
                                             ": it refers to 'nope', which is not set.");
    }
    // settings() lets the same error out instead of falling back to the defaults.
    EXPECT_THROW(settings(), FatalError);
}

TEST_F(ConfigSearchTest, SettingsAreReadOnceUntilReloaded) {
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 7\n");
    // Held as a reference to see whether a reload replaces the object or refreshes it in place.
    // Code that keeps such a reference sees its values change.
    const LinkSettings& first = settings();
    EXPECT_EQ(first.timeout, 7);
    write(work / "zelkor.cfg", "[zelkor]\ntimeout = 9\n");
    EXPECT_EQ(settings().timeout, 7);
    reload_settings_for_tests();
    EXPECT_EQ(settings().timeout, 9);
    EXPECT_EQ(first.timeout, 9);  // the same object, refreshed
    EXPECT_EQ(out, "");           // read quietly
}

// ---- Typed values ----

ConfigFile section_of(std::map<std::string, std::string> values) {
    // The path serves as a label for error messages and need not exist. Keys are given in lower
    // case and values already expanded, as load_config_file would return them.
    return ConfigFile{std::move(values), "/etc/zelkor.cfg", false};
}

TEST(LinkSettings, MaxTimeoutFollowsTheConfiguredChipEraseTimeout) {
    // 2 x 60 = 120. The explicit 90 in the next case stands, although it is below that derived
    // value.
    EXPECT_EQ(read_link_settings(section_of({{"chip_erase_timeout", "60"}})).max_timeout, 120);
    const auto both =
        read_link_settings(section_of({{"chip_erase_timeout", "60"}, {"max_timeout", "90"}}));
    EXPECT_EQ(both.chip_erase_timeout, 60);
    EXPECT_EQ(both.max_timeout, 90);
}

TEST(LinkSettings, ReadsEveryKey) {
    // Each value differs from its default, and max_timeout also from the derived 2 x 200 = 400, so
    // an ignored key would show. Accepted spellings are covered too: a leading plus, an exponent
    // (1e3 is 1000), surrounding spaces, and -1 for connect_attempts.
    const auto s = read_link_settings(section_of({
        {"timeout", "0.5"},
        {"chip_erase_timeout", "+200"},
        {"max_timeout", "1e3"},
        {"sync_timeout", " 0.2 "},
        {"md5_timeout_per_mb", "9"},
        {"erase_region_timeout_per_mb", "31"},
        {"erase_write_timeout_per_mb", "41"},
        {"mem_end_rom_timeout", "0"},
        {"serial_write_timeout", "11"},
        {"connect_attempts", "-1"},
        {"write_block_attempts", "+5"},
        {"open_port_attempts", "4"},
        {"reset_delay", "0.1"},
        {"custom_reset_sequence", "D0|R1"},
        {"custom_hard_reset_sequence", "R1|W0.1|R0"},
    }));
    EXPECT_EQ(s.timeout, 0.5);
    EXPECT_EQ(s.chip_erase_timeout, 200);
    EXPECT_EQ(s.max_timeout, 1000);
    EXPECT_EQ(s.sync_timeout, 0.2);
    EXPECT_EQ(s.md5_timeout_per_mb, 9);
    EXPECT_EQ(s.erase_region_timeout_per_mb, 31);
    EXPECT_EQ(s.erase_write_timeout_per_mb, 41);
    EXPECT_EQ(s.mem_end_rom_timeout, 0);
    EXPECT_EQ(s.serial_write_timeout, 11);
    EXPECT_EQ(s.connect_attempts, -1);
    EXPECT_EQ(s.write_block_attempts, 5);
    EXPECT_EQ(s.open_port_attempts, 4);
    EXPECT_EQ(s.reset_delay, 0.1);
    EXPECT_EQ(s.custom_reset_sequence, "D0|R1");
    EXPECT_EQ(s.custom_hard_reset_sequence, "R1|W0.1|R0");
}

TEST(LinkSettings, BadValuesStopTheRunNamingKeyAndFile) {
    // A number must fill the whole value. The INI reader keeps '#' after a value as text, so '5 #
    // seconds' arrives here and is refused. nan counts as no number, while inf has its own
    // message. 99999999999 has the form of an integer but does not fit in 32 bits.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"timeout", "abc", "is not a number"},
        {"timeout", "", "is not a number"},
        {"timeout", "5 # seconds", "is not a number"},
        {"timeout", "0x10", "is not a number"},
        {"sync_timeout", "nan", "is not a number"},
        {"max_timeout", "inf", "is not a finite number"},
        {"reset_delay", "-0.5", "is negative"},
        {"connect_attempts", "7.5", "is not an integer"},
        {"write_block_attempts", "three", "is not an integer"},
        {"open_port_attempts", "+-1", "is not an integer"},
        {"connect_attempts", "99999999999", "is out of range"},
    };
    for (const auto& [key, value, problem] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value);
        try {
            read_link_settings(section_of({{key, value}}));
            FAIL() << "accepted";
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid value for configuration key '") +
                                                 key + "' in /etc/zelkor.cfg: '" + value + "' " +
                                                 problem + ".");
        }
    }
}

}  // namespace
}  // namespace zelkor
