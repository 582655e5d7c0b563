/*
 * Checks the conversions from command-line text to values: integers, sizes, baud rates, SPI pins,
 * chip names, reset modes, and files with their flash addresses. Most tests are tables that
 * compare either the converted value or the exact error text, so a changed message fails just as a
 * changed value does. Rejected text is reported as BadParameter, while a size that does not suit
 * the detected flash raises FatalError, and each has its own catching helper. The file tests run
 * in a scratch directory and share one OpenFiles, which keeps the converted files open until it is
 * told to close them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/arg_types.h"
#include "zelkor/intel_hex.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;

// The message of the BadParameter that fn throws, or "<no error>".
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const BadParameter& e) {
        return e.what();
    }
    return "<no error>";
}

// The counterpart of failure_of for errors that depend on the device rather than on the typed
// text. Other exception types pass through and fail the test.
std::string fatal_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no error>";
}

// Adds the quotes the error messages put around the typed text; an empty text gives two quotes
// with nothing between them.
std::string in_quotes(std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

struct IntCase {
    const char* text;
    std::optional<int64_t> value;  // nothing: rejected
};

TEST(ArgAutoInt, ReadsEveryBaseAndRefusesLeadingZeroDecimals) {
    // A single underscore may stand between digits or right after a base prefix, but not at either
    // end or doubled. A decimal may start with zero only if all its digits are zero, so "00" is 0
    // and "010" is refused. Outer blanks are ignored, though not a blank after the sign. The
    // limits are those of int64_t: 9223372036854775807 passes and one more is rejected.
    const IntCase cases[] = {
        {"0x1000", 4096},
        {"0X1000", 4096},
        {"4096", 4096},
        {"0o10000", 4096},
        {"0O10000", 4096},
        {"0b1000000000000", 4096},
        {"0B1000000000000", 4096},
        {"4_096", 4096},
        {"0x_1000", 4096},
        {"0x10_00", 4096},
        {"  4096\t", 4096},
        {"+4096", 4096},
        {"-0x10", -16},
        {"0xdeadBEEF", 0xDEADBEEF},
        {"0", 0},
        {"00", 0},
        {"0_0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"010", std::nullopt},
        {"00_1", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"0x_", std::nullopt},
        {"0x__1", std::nullopt},
        {"4__096", std::nullopt},
        {"_4096", std::nullopt},
        {"4096_", std::nullopt},
        {"0_x10", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"0b102", std::nullopt},
        {"0o8", std::nullopt},
        {"0xg", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"0x1_0000_0000_0000_0000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both entry points must agree on each text: one returns an empty optional where the other
        // throws.
        EXPECT_EQ(try_arg_auto_int(c.text), c.value);
        if (c.value) {
            EXPECT_EQ(arg_auto_int(c.text), *c.value);
        } else {
            // The message quotes the text exactly as typed, with its blanks, so " " appears as a
            // quoted blank.
            EXPECT_EQ(failure_of([&] { arg_auto_int(c.text); }), in_quotes(c.text) + " is not a valid integer.");
        }
    }
}

struct SizeCase {
    const char* text;
    bool allow_all;
    const char* expected;  // the value as text, "all"-like text, or the error message
};

// Folds the three possible outcomes into one string so that a table row can hold any of them. The
// "text:" prefix tells a returned word from a number or a message.
std::string size_outcome(const char* text, bool allow_all) {
    try {
        const SizeArg size = AutoSizeType{.allow_all = allow_all}.convert(text);
        if (const auto* n = std::get_if<int64_t>(&size)) return std::to_string(*n);
        return "text:" + std::get<std::string>(size);
    } catch (const BadParameter& e) {
        return e.what();
    }
}

TEST(AutoSizeType, AcceptsUnitsAndAllAndNamesTheTypedTextOnFailure) {
    // Suffixes are case-sensitive: k multiplies by 1024 and M by 1048576, so "0x10k" is 16 * 1024
    // = 16384 while "4K" is refused. When the number before a valid suffix is bad, the message has
    // no full stop at its end; otherwise it has one. The last row is 2^53 * 2^20 = 2^73, which
    // does not fit in int64_t. The word "all" keeps its typed case, and with allow_all off it is
    // just another bad integer.
    const SizeCase cases[] = {
        {"1M", true, "1048576"},
        {"4k", true, "4096"},
        {"0x10k", true, "16384"},
        {"0b1M", true, "1048576"},
        {"4096", true, "4096"},
        {"ALL", true, "text:ALL"},
        {"all", true, "text:all"},
        {"All", false, "'All' is not a valid integer."},
        {"1m", true, "'1m' is not a valid integer."},
        {"4K", true, "'4K' is not a valid integer."},
        {"1MB", true, "'1MB' is not a valid integer."},
        {"", true, "'' is not a valid integer."},
        {"k", true, "'k' is not a valid integer"},
        {"xM", true, "'xM' is not a valid integer"},
        {"010k", true, "'010k' is not a valid integer"},
        {"-1", true, "'-1' is not a valid size: it must not be negative."},
        {"-1k", true, "'-1k' is not a valid size: it must not be negative."},
        {"9007199254740992M", true, "'9007199254740992M' is not a valid integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(size_outcome(c.text, c.allow_all), c.expected);
    }
}

TEST(AutoChunkSizeType, RequiresPositiveMultiplesOfFour) {
    const AutoChunkSizeType type;
    EXPECT_EQ(type.convert("256"), 256);
    EXPECT_EQ(type.convert("0x100"), 256);
    // 258 leaves a remainder of 2 and 0x101, which is 257, a remainder of 1.
    EXPECT_EQ(failure_of([&] { type.convert("258"); }), "Chunk size should be a 4-byte aligned number.");
    EXPECT_EQ(failure_of([&] { type.convert("0x101"); }), "Chunk size should be a 4-byte aligned number.");
    // Zero and -4 are multiples of four, so only the check for a positive number can refuse them.
    EXPECT_EQ(failure_of([&] { type.convert("0"); }), "Chunk size should be a positive number.");
    EXPECT_EQ(failure_of([&] { type.convert("-4"); }), "Chunk size should be a positive number.");
    EXPECT_EQ(failure_of([&] { type.convert("abc"); }), "'abc' is not a valid integer.");
}

TEST(BaudRateType, TakesPositiveDecimalsOnly) {
    const BaudRateType type;
    EXPECT_EQ(type.convert("115200"), 115200u);
    EXPECT_EQ(type.convert("921_600"), 921600u);
    EXPECT_EQ(type.convert(" 9600 "), 9600u);
    // "0x1C200" is 115200 in hexadecimal, yet it is refused because only decimal is read here.
    // 4294967296 is 2^32, one more than a uint32_t can hold.
    for (const char* bad : {"0x1C200", "fast", "", "0", "-9600", "4294967296", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_of([&] { type.convert(bad); }),
                  in_quotes(bad) + " is not a valid baud rate. Use a positive decimal number.");
    }
}

TEST(SpiConnectionType, AcceptsNamedBusesAndFivePins) {
    const SpiConnectionType type;
    // Bus names match in any case and come back in upper case, while a pin list comes back as
    // SpiPins in the same variant.
    EXPECT_EQ(std::get<std::string>(type.convert("hspi")), "HSPI");
    EXPECT_EQ(std::get<std::string>(type.convert("Spi")), "SPI");
    EXPECT_EQ(std::get<SpiPins>(type.convert("0x6,17,8,11,16")), (SpiPins{6, 17, 8, 11, 16}));
    // Each pin is read as an integer in its own base, and blanks around it are ignored: 0b10000 is
    // 16.
    EXPECT_EQ(std::get<SpiPins>(type.convert("6, 17, 8, 11, 0b10000")), (SpiPins{6, 17, 8, 11, 16}));
    EXPECT_EQ(to_string(type.convert("0x6,17,8,11,16")), "6,17,8,11,16");

    // The number of fields is judged before their content. "6,,8,11,16" has five fields, one of
    // them empty, so it fails as non-numeric rather than as a wrong count. Text without a comma,
    // such as "QSPI", is treated as a bus name.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"6,17,8,11",
         "6,17,8,11 is not a valid list of comma-separated pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS."},
        {"6,17,8,11,16,2",
         "6,17,8,11,16,2 is not a valid list of comma-separated pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS."},
        {"6,17,x,11,16", "['6', '17', 'x', '11', '16'] is not a valid argument. All pins must be numeric values."},
        {"6,,8,11,16", "['6', '', '8', '11', '16'] is not a valid argument. All pins must be numeric values."},
        {"QSPI",
         "QSPI is not a valid spi-connection value. Values are SPI, HSPI, or a sequence of 5 pin numbers - "
         "CLK,Q,D,HD,CS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_of([&] { type.convert(c.text); }), c.message);
    }
}

TEST(ChipType, NormalisesCaseHyphensAndParentheses) {
    // Passing the names in keeps these checks independent of the built-in list; "auto" is put in
    // front of whatever is given.
    const ChipType type({"orv20", "orv20m2", "orv20m2beta2"});
    EXPECT_EQ(type.choices().front(), "auto");
    EXPECT_EQ(type.convert("ORV20-M2"), "orv20m2");
    EXPECT_EQ(type.convert("orv20-m2"), "orv20m2");
    EXPECT_EQ(type.convert("ORV20M2"), "orv20m2");
    // Case, hyphens and parentheses are all ignored, so this text reduces to "orv20m2beta2".
    EXPECT_EQ(type.convert("ORV20-M2(beta2)"), "orv20m2beta2");
    EXPECT_EQ(type.convert("AUTO"), "auto");
    EXPECT_EQ(failure_of([&] { type.convert("orv30"); }),
              "'orv30' is not a valid chip type. Choose from: auto, orv20, orv20m2, orv20m2beta2.");
    // A blank is not ignored like a hyphen. Nine characters cover the quoted text and the blank
    // after it, which leaves the list of choices out of the comparison.
    EXPECT_EQ(failure_of([&] { type.convert("orv 20"); }).substr(0, 9), "'orv 20' ");
}

TEST(ChipType, DefaultsToTheFifteenRegistryNames) {
    const ChipType type;
    // The extra entry is "auto" at index 0, so index 1 holds the first chip name.
    ASSERT_EQ(type.choices().size(), 16u);
    EXPECT_EQ(type.choices()[1], "orv10");
    EXPECT_EQ(type.choices().back(), "orv20m3");
    EXPECT_EQ(type.convert("ORV20-K21"), "orv20k21");
}

TEST(ResetModeType, AcceptsUnderscoresWithAWarningAndIsCaseSensitive) {
    std::vector<std::string> warnings;
    // Both types append to the same vector, so the list below also fixes the order of their
    // warnings.
    const auto before = ResetModeType::before([&](const std::string& w) { warnings.push_back(w); });
    const auto after = ResetModeType::after([&](const std::string& w) { warnings.push_back(w); });

    EXPECT_EQ(before.convert("default-reset"), "default-reset");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(before.convert("default_reset"), "default-reset");
    EXPECT_EQ(after.convert("no_reset_stub"), "no-reset-stub");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Deprecated: Choice 'default_reset' for option '--before' is deprecated. Use "
                            "'default-reset' instead.",
                            "Deprecated: Choice 'no_reset_stub' for option '--after' is deprecated. Use "
                            "'no-reset-stub' instead.",
                        }));

    // An unknown mode typed with underscores gets a short message quoting it as typed, without the
    // list of choices.
    EXPECT_EQ(failure_of([&] { before.convert("no_such_mode"); }), "no_such_mode is not a valid reset mode.");
    // This mode does not belong to the --before set, so the underscore spelling does not help it.
    EXPECT_EQ(failure_of([&] { before.convert("hard_reset"); }), "hard_reset is not a valid reset mode.");
    EXPECT_EQ(failure_of([&] { before.convert("Default-Reset"); }),
              "Default-Reset is not a valid reset mode. Choose from: default-reset, usb-reset, no-reset, "
              "no-reset-no-sync.");
    // The count is still two: a rejected value must not leave a deprecation warning behind.
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(ArgTypes, ConvertTheirOwnCanonicalTextToTheSameValue) {
    // The parser stores the canonical text and converts it again when the command reads it.
    EXPECT_EQ(AnyIntType{}.convert(std::to_string(AnyIntType{}.convert("0x_10"))), 16);
    EXPECT_EQ(to_string(SpiConnectionType{}.convert(to_string(SpiConnectionType{}.convert("0x6,17,8,11,16")))),
              "6,17,8,11,16");
    const ChipType chip;
    EXPECT_EQ(chip.convert(chip.convert("ORV20-M2")), "orv20m2");
    int warnings = 0;
    const auto before = ResetModeType::before([&](const std::string&) { ++warnings; });
    // The inner call warns and returns the hyphenated form, which the outer call accepts silently.
    // A single warning shows that converting again does not repeat it.
    EXPECT_EQ(before.convert(before.convert("usb_reset")), "usb-reset");
    EXPECT_EQ(warnings, 1);
}

TEST(ParseSizeArg, ResolvesAllAndChecksAgainstTheDetectedSize) {
    std::vector<std::string> printed;
    // The probe's lambda holds this by reference, so changing it later changes what the next
    // detection returns.
    std::optional<std::string> detected = "4MB";
    FlashSizeProbe probe{.secure_download_mode = false,
                         .detect_flash_size = [&] { return detected; },
                         .print = [&](const std::string& line) { printed.push_back(line); }};

    EXPECT_EQ(parse_size_arg(SizeArg{int64_t(4096)}, probe), 4096u);
    // A size equal to the flash is allowed: 4MB is 0x400000, and the limit is passed only at
    // 0x400001.
    EXPECT_EQ(parse_size_arg(SizeArg{int64_t(0x400000)}, probe), 0x400000u);
    EXPECT_EQ(fatal_of([&] { parse_size_arg(SizeArg{int64_t(0x400001)}, probe); }),
              "Specified size 0x400001 is greater than detected flash size 0x400000.");
    EXPECT_EQ(parse_size_arg(SizeArg{std::string("ALL")}, probe), 0x400000u);
    // Only the "ALL" request prints the detected size; the explicit sizes before it were checked
    // without output.
    EXPECT_EQ(printed, std::vector<std::string>{"Detected flash size: 4MB"});
    EXPECT_EQ(fatal_of([&] { parse_size_arg(SizeArg{std::string("most")}, probe); }),
              "Invalid size value: most. Use an integer or 'all'.");

    // With no detected size, an explicit number is accepted without an upper check, but "all" has
    // nothing to stand for and is fatal.
    detected.reset();
    EXPECT_EQ(parse_size_arg(SizeArg{int64_t(0x10000000)}, probe), 0x10000000u);
    EXPECT_EQ(fatal_of([&] { parse_size_arg(SizeArg{std::string("all")}, probe); }),
              "Detecting flash size failed. Set an exact size value.");

    probe.secure_download_mode = true;
    // In secure download mode detection must not even be attempted, so this replacement fails the
    // test if it is called. An explicit size therefore passes without a check.
    probe.detect_flash_size = [] () -> std::optional<std::string> { ADD_FAILURE() << "detected in SDM"; return "1MB"; };
    EXPECT_EQ(parse_size_arg(SizeArg{int64_t(0x10000000)}, probe), 0x10000000u);
    EXPECT_EQ(fatal_of([&] { parse_size_arg(SizeArg{std::string("all")}, probe); }),
              "Detecting flash size is not supported in secure download mode. Set an exact size value.");
}

// A scratch directory with a few files; the working directory is moved there.
class ArgFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        // The process id and the test name keep tests that run at the same time out of each
        // other's directory.
        dir_ = fs::temp_directory_path() / ("zelkor_argtypes_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // From here on, tests use bare file names, which also keeps the expected messages free of
        // the scratch path.
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Files are closed before the working directory changes, because the temporary HEX pieces
        // delete themselves by relative name. The directory is then left before it is removed,
        // since some systems refuse to delete the current one.
        open_files_.close_all();
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    // Creates a file of exactly this many bytes in the working directory. The stream is a
    // temporary that closes at the end of the statement, so the full size is on disk when the name
    // is returned.
    std::string file(const std::string& name, std::size_t size) {
        std::ofstream(name, std::ios::binary) << std::string(size, '\xAB');
        return name;
    }
    // Runs the address and file conversion with the fixture's OpenFiles, so the files outlive the
    // call. The splitter can be swapped to test the handling of pieces without parsing real HEX
    // data.
    std::vector<AddrFile> pairs(std::vector<std::string> values, HexSplitter splitter = split_intel_hex) {
        return AddrFilenamePairType{.splitter = splitter}.convert(values, open_files_);
    }
    std::string pairs_failure(std::vector<std::string> values, HexSplitter splitter = split_intel_hex) {
        return failure_of([&] { pairs(values, splitter); });
    }

    fs::path old_cwd_, dir_;
    OpenFiles open_files_;
};

TEST_F(ArgFilesTest, PairsKeepCommandLineOrderAndStayOpenUntilClosed) {
    file("a.bin", 4096);
    file("b.bin", 10);
    // The higher address comes first on purpose: the overlap check may sort, but the result must
    // keep the typed order.
    const auto result = pairs({"0x1000", "b.bin", "0", "a.bin"});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].address, 0x1000u);
    EXPECT_EQ(result[0].file->name(), "b.bin");
    EXPECT_EQ(result[1].address, 0u);
    EXPECT_EQ(result[1].file->size(), 4096u);
    EXPECT_EQ(result[1].file->read_all().size(), 4096u);
    EXPECT_EQ(open_files_.size(), 2u);
    EXPECT_TRUE(result[0].file->is_open());
    // The result still holds its file pointers, yet close_all closes the files beneath them.
    open_files_.close_all();
    EXPECT_FALSE(result[0].file->is_open());
    EXPECT_TRUE(pairs({}).empty());
}

TEST_F(ArgFilesTest, PairsSharingAFlashSectorAreRefusedInEitherOrder) {
    file("a.bin", 1);
    file("b.bin", 1);
    file("full.bin", 4096);
    file("big.bin", 4097);
    file("empty.bin", 0);
    // Overlap is judged by whole sectors of 0x1000 bytes, since erasing affects a full sector. One
    // byte at 0x0 and one at 0x800 collide, 4096 bytes at 0x0 leave 0x1000 free, and 4097 bytes
    // reach into it. The message names the file at the higher address, whatever the typed order,
    // or the later one when addresses are equal. An empty file occupies no sector.
    struct Case {
        std::vector<std::string> values;
        const char* message;
    } cases[] = {
        {{"0x0", "a.bin", "0x800", "b.bin"}, "Detected overlap at address: 0x800 for file: b.bin."},
        {{"0x800", "b.bin", "0x0", "a.bin"}, "Detected overlap at address: 0x800 for file: b.bin."},
        {{"0x0", "full.bin", "0x1000", "b.bin"}, "<no error>"},
        {{"0x1000", "b.bin", "0x0", "full.bin"}, "<no error>"},
        {{"0x0", "big.bin", "0x1000", "b.bin"}, "Detected overlap at address: 0x1000 for file: b.bin."},
        {{"0x10", "a.bin", "0x10", "b.bin"}, "Detected overlap at address: 0x10 for file: b.bin."},
        {{"0x1fff", "a.bin", "0x1000", "b.bin"}, "Detected overlap at address: 0x1fff for file: a.bin."},
        {{"0x0", "empty.bin", "0x0", "a.bin"}, "<no error>"},
        {{"0x0", "a.bin", "0x2000", "b.bin", "0x1000", "full.bin"}, "<no error>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        EXPECT_EQ(pairs_failure(c.values), c.message);
    }
}

TEST_F(ArgFilesTest, PairsRefuseBadAddressesOddCountsAndMissingFiles) {
    file("a.bin", 4);
    fs::create_directory("dir");
    // Addresses follow the integer rules, so "010" is not a number, and must also fit in 32 bits:
    // 0x100000000 is the first value too large. The last two rows separate a missing file from a
    // path that exists but is a directory.
    struct Case {
        std::vector<std::string> values;
        const char* message;
    } cases[] = {
        {{"0x0", "a.bin", "0x1000"}, "Must be pairs of an address and the binary filename to write there."},
        {{"boot", "a.bin"}, "Address \"boot\" must be a number."},
        {{"010", "a.bin"}, "Address \"010\" must be a number."},
        {{"-0x10", "a.bin"}, "Address \"-0x10\" is outside the flash address range 0x0-0xffffffff."},
        {{"0x100000000", "a.bin"}, "Address \"0x100000000\" is outside the flash address range 0x0-0xffffffff."},
        {{"0x0", "missing.bin"}, "No such file or directory: 'missing.bin'"},
        {{"0x0", "dir"}, "Is a directory: 'dir'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        EXPECT_EQ(pairs_failure(c.values), c.message);
    }
}

// Stands in for the Intel HEX reader: "*.hex" splits into two temporary pieces at 0x1000 and 0x8000.
std::vector<MaybeAddrFile> fake_hex_splitter(const ArgFilePtr& file, std::optional<uint32_t> start_addr) {
    // Other files pass through unchanged with the address they were given. The length test comes
    // first because size() - 4 would wrap around for a shorter name.
    if (file->name().size() < 4 || file->name().substr(file->name().size() - 4) != ".hex") return {{start_addr, file}};
    std::vector<MaybeAddrFile> pieces;
    for (auto [address, size] : {std::pair<uint32_t, std::size_t>{0x1000, 4096}, {0x8000, 256}}) {
        const std::string name = file->name() + "." + std::to_string(address) + ".bin";
        std::ofstream(name, std::ios::binary) << std::string(size, '\x11');
        // The piece is closed and then deleted when the last reference to the handle goes. The
        // name is captured by value because the deleter runs long after this loop.
        std::shared_ptr<std::FILE> handle(std::fopen(name.c_str(), "rb"), [name](std::FILE* f) {
            std::fclose(f);
            std::remove(name.c_str());
        });
        pieces.push_back({address, std::make_shared<ArgFile>(OpenFile{handle, name})});
    }
    // The pieces replace the HEX file from here on, so its own handle is no longer needed.
    file->close();
    return pieces;
}

TEST_F(ArgFilesTest, IntelHexPiecesTakeTheirOwnAddressesAndAreCheckedForOverlap) {
    file("app.hex", 100);
    file("a.bin", 16);
    // The typed 0x10000 has no effect on the result, because each piece brings its own address.
    const auto result = pairs({"0x10000", "app.hex", "0x0", "a.bin"}, fake_hex_splitter);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].address, 0x1000u);
    EXPECT_EQ(result[1].address, 0x8000u);
    EXPECT_EQ(result[2].address, 0u);
    EXPECT_EQ(open_files_.size(), 4u);  // the HEX file, its two pieces, a.bin
    // The name is copied while the piece is still open, to look for the file on disk after
    // closing.
    const std::string piece = result[0].file->name();
    EXPECT_TRUE(fs::exists(piece));
    open_files_.close_all();
    EXPECT_FALSE(fs::exists(piece)) << "temporary pieces are removed at teardown";

    // The second piece starts at 0x8000 and 0x8080 lies in the same sector, so pieces take part in
    // the overlap check like typed files.
    EXPECT_EQ(pairs_failure({"0x0", "app.hex", "0x8080", "a.bin"}, fake_hex_splitter),
              "Detected overlap at address: 0x8080 for file: a.bin.");
}

TEST_F(ArgFilesTest, RealIntelHexFilesSplitIntoTheirRuns) {
    image::IntelHex hex;
    // The gap between the two blocks is what makes the splitter produce two pieces.
    hex.put(0x1000, Bytes(4096, 0x22));
    hex.put(0x8000, Bytes(256, 0x33));
    std::ofstream("app.hex") << hex.to_text();
    file("a.bin", 16);

    const auto result = pairs({"0x10000", "app.hex", "0x0", "a.bin"});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].address, 0x1000u);
    EXPECT_EQ(result[0].file->size(), 4096u);
    EXPECT_EQ(result[0].file->read_all(), Bytes(4096, 0x22));
    EXPECT_EQ(result[1].address, 0x8000u);
    EXPECT_EQ(result[1].file->size(), 256u);
    EXPECT_EQ(result[2].file->name(), "a.bin");
    // The first run fills 0x1000 to 0x1fff, so a file at 0x1800 lands inside it.
    EXPECT_EQ(pairs_failure({"0x0", "app.hex", "0x1800", "a.bin"}), "Detected overlap at address: 0x1800 for file: a.bin.");

    DiffWithSplits splits;
    // Only the first piece is returned, as the conversion yields one file per value; the full set
    // is recorded in splits under that pointer.
    const ArgFilePtr first = DiffWithType{}.convert("app.hex", open_files_, splits);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].first, first);
    EXPECT_EQ(first->size(), 4096u);
}

TEST_F(ArgFilesTest, DiffWithSkipsRecordsHexSplitsAndChecksPaths) {
    file("old.bin", 64);
    file("old.hex", 64);
    fs::create_directory("dir");
    DiffWithSplits splits;
    const DiffWithType type{.splitter = fake_hex_splitter};

    // The keyword is accepted in upper case too and gives a null pointer, meaning no file to
    // compare with at this position.
    EXPECT_EQ(type.convert("SKIP", open_files_, splits), nullptr);
    const ArgFilePtr plain = type.convert("old.bin", open_files_, splits);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name(), "old.bin");
    EXPECT_TRUE(splits.empty());

    const ArgFilePtr first = type.convert("old.hex", open_files_, splits);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].first, first);
    EXPECT_EQ(splits[0].second.size(), 2u);
    // The recorded first piece is replaced by all its pieces, so three entries become four. The
    // null entry is kept, since dropping it would shift the files after it to the wrong position.
    EXPECT_EQ(expand_diff_with({plain, nullptr, first}, splits),
              (std::vector<ArgFilePtr>{plain, nullptr, splits[0].second[0], splits[0].second[1]}));

    EXPECT_EQ(failure_of([&] { type.convert("gone.bin", open_files_, splits); }), "File 'gone.bin' does not exist.");
    EXPECT_EQ(failure_of([&] { type.convert("dir", open_files_, splits); }), "File 'dir' is a directory.");

    // The file is created only now, because once it exists the keyword becomes ambiguous and is
    // refused.
    file("skip", 1);
    EXPECT_EQ(failure_of([&] { type.convert("skip", open_files_, splits); }),
              "File named 'skip' exists, but this filename is not supported as it conflicts with the 'skip' "
              "keyword. Please rename the file.");
}

TEST_F(ArgFilesTest, AutoHex2BinYieldsPiecesAndClosesTheRawFile) {
    file("app.bin", 8);
    const auto raw = AutoHex2BinType{}.convert("app.bin");
    ASSERT_EQ(raw.size(), 1u);
    // No address was typed for this conversion, so a raw file has none, while HEX pieces carry
    // theirs.
    EXPECT_FALSE(raw[0].address.has_value());
    EXPECT_EQ(raw[0].file->name(), "app.bin");
    EXPECT_FALSE(raw[0].file->is_open());

    file("app.hex", 8);
    const auto pieces = AutoHex2BinType{.splitter = fake_hex_splitter}.convert("app.hex");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].address, 0x8000u);

    EXPECT_EQ(failure_of([&] { AutoHex2BinType{}.convert("none.bin"); }), "No such file or directory: 'none.bin'");
}

TEST(BadParameter, FormatsWithTheParameterName) {
    // The parameter name only adds a prefix when formatted; without one, the message stands
    // unchanged.
    EXPECT_EQ(BadParameter("'x' is not a valid integer.", "--baud").format(),
              "Invalid value for '--baud': 'x' is not a valid integer.");
    EXPECT_EQ(BadParameter("plain").format(), "plain");
}

}  // namespace
}  // namespace zelkor
