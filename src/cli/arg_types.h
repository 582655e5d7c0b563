// Parameter types of the command line: each turns the text of one value (or, for address/file
// pairs, the whole list of values) into a typed value, or fails with BadParameter.
//
// Every converter is idempotent on its own output: converting the canonical text of a result
// (decimal integers, "all", "HSPI", "6,17,8,11,16", "orv20m2", "default-reset") gives the same
// result again, so a parser may store the canonical text and convert once more when reading it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/helpers.h"
#include "zelkor/image_source.h"

namespace zelkor {

// A command line the parser refuses (exit status 2, nothing connected).
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// An invalid value of one parameter; the parser names the parameter in its report. The message is
// the text the user reads after the parameter's name.
class BadParameter : public UsageError {
public:
    explicit BadParameter(const std::string& message, std::string param_hint = {})
        : UsageError(message), param_hint_(std::move(param_hint)) {}
    // The parameter's name ("--baud", "addr-filename"), when the converter knows it.
    const std::string& param_hint() const { return param_hint_; }
    // "Invalid value for '{param}': {message}", or just the message without a name.
    std::string format() const;

private:
    std::string param_hint_;
};

// Text to integer: a 0x/0X, 0o/0O or 0b/0B prefix selects the base, otherwise decimal. Surrounding
// white space, one leading sign and single underscores between digits (or after the prefix) are
// allowed; a decimal number may not start with 0 unless all its digits are 0. Fails with
// "'{text}' is not a valid integer." (also on values beyond 64 bits).
int64_t arg_auto_int(std::string_view text);
// The same, without throwing.
std::optional<int64_t> try_arg_auto_int(std::string_view text);

// Any integer.
struct AnyIntType {
    static constexpr std::string_view NAME = "integer";
    int64_t convert(std::string_view text) const;
};

// A size value: an integer, or the text "all" exactly as typed (resolved by parse_size_arg).
using SizeArg = std::variant<int64_t, std::string>;

// An integer, a number followed by k (x1024) or M (x1048576), or "all" in any case.
struct AutoSizeType {
    static constexpr std::string_view NAME = "integer";
    bool allow_all = true;
    SizeArg convert(std::string_view text) const;
};

// An integer that is a multiple of 4.
struct AutoChunkSizeType {
    static constexpr std::string_view NAME = "integer";
    int64_t convert(std::string_view text) const;
};

// A serial port name or URL, used as typed (completion: completion.h).
struct SerialPortType {
    static constexpr std::string_view NAME = "serial-port";
    std::string convert(std::string_view text) const { return std::string(text); }
};

// A positive decimal baud rate.
struct BaudRateType {
    static constexpr std::string_view NAME = "baud-rate";
    // Offered by shell completion, whatever has been typed.
    static constexpr std::array<uint32_t, 6> COMMON_RATES = {9600, 115200, 230400, 460800, 576000, 921600};
    uint32_t convert(std::string_view text) const;
};

// "SPI", "HSPI", or the five pins CLK, Q, D, HD, CS.
using SpiPins = std::array<int64_t, 5>;
using SpiConnection = std::variant<std::string, SpiPins>;

struct SpiConnectionType {
    static constexpr std::string_view NAME = "spi-connection";
    SpiConnection convert(std::string_view text) const;
};
// The canonical text of a connection: "SPI", "HSPI" or "6,17,8,11,16".
std::string to_string(const SpiConnection& connection);

// A file that argument conversion opened. It stays open (so the data written is the data that was
// checked) until the command's teardown closes it; image sources made from it share the open file.
class ArgFile {
public:
    explicit ArgFile(OpenFile file) : file_(std::move(file)) {}

    // The name as opened (the typed path, or a temporary piece's path).
    const std::string& name() const { return file_.name; }
    std::FILE* handle() const { return file_.file.get(); }
    bool is_open() const { return file_.file != nullptr; }
    // Length in bytes; the read position is left where it was.
    uint64_t size() const;
    // The whole content, read from the start.
    Bytes read_all() const;
    // The file as the operations take it (sharing the open file).
    const OpenFile& open_file() const { return file_; }
    ImageSource source() const { return file_; }
    // Lets go of the file: it is closed once no image source shares it any more, and a temporary
    // piece of an Intel HEX file is then removed.
    void close() { file_.file.reset(); }

private:
    OpenFile file_;
};

using ArgFilePtr = std::shared_ptr<ArgFile>;

// Opens path for binary reading. A missing path, a directory or an unreadable file fails with
// BadParameter "{operating system's error text}: '{path}'".
ArgFilePtr open_arg_file(const std::string& path);

// The files argument conversion opened for one command (the command context's `_open_files`).
class OpenFiles {
public:
    ~OpenFiles() { close_all(); }
    void add(ArgFilePtr file) { files_.push_back(std::move(file)); }
    // Closes every file (teardown); temporary files are removed.
    void close_all();
    std::size_t size() const { return files_.size(); }
    const std::vector<ArgFilePtr>& files() const { return files_; }

private:
    std::vector<ArgFilePtr> files_;
};

// One file at a flash address; a piece of an Intel HEX file carries the HEX file's own address.
struct AddrFile {
    uint32_t address;
    ArgFilePtr file;
};

// One file with an address when it came from an Intel HEX file (AutoHex2BinType).
struct MaybeAddrFile {
    std::optional<uint32_t> address;
    ArgFilePtr file;
};

// Splits an opened input into (address, binary) pieces: a raw binary gives itself once at
// start_addr; an Intel HEX file gives one temporary binary per contiguous run of addresses, at
// the HEX file's own addresses.
using HexSplitter =
    std::function<std::vector<MaybeAddrFile>(const ArgFilePtr& file, std::optional<uint32_t> start_addr)>;

// The image code's intel_hex_to_bin: the splitter the argument types use unless told otherwise.
std::vector<MaybeAddrFile> split_intel_hex(const ArgFilePtr& file, std::optional<uint32_t> start_addr);

// A path to an existing file, raw binary or Intel HEX; yields its pieces. The raw file itself is
// not kept open: callers use the names.
struct AutoHex2BinType {
    HexSplitter splitter = split_intel_hex;
    std::vector<MaybeAddrFile> convert(std::string_view path) const;
};

// A file a command will write once it has read the chip: refused before connecting when it could
// never be created (a directory, or a folder that does not exist), so no chip time is wasted.
struct OutputFileType {
    std::string convert(std::string_view path) const;
};

// The flash sector that two files may not share.
inline constexpr uint32_t ARG_FLASH_SECTOR_SIZE = 0x1000;

// ADDRESS FILE ADDRESS FILE ...: opens every file (recorded in open_files), splits Intel HEX files
// into their runs, and refuses two entries that touch the same flash sector. The result keeps the
// command-line order.
struct AddrFilenamePairType {
    static constexpr std::string_view NAME = "addr-filename-pair";
    static constexpr std::string_view PLACEHOLDER = "<address> <filename>";
    HexSplitter splitter = split_intel_hex;
    std::vector<AddrFile> convert(std::span<const std::string> values, OpenFiles& open_files) const;
};

// The checks of AddrFilenamePairType on an already built list: "Detected overlap at address: ..."
void check_sector_overlap(std::span<const AddrFile> pairs, uint32_t sector_size = ARG_FLASH_SECTOR_SIZE);

// For each --diff-with Intel HEX file that split into several pieces: the first piece and all of
// them in address order (the command context's `_diff_with_hex_splits`).
using DiffWithSplits = std::vector<std::pair<ArgFilePtr, std::vector<ArgFilePtr>>>;

// A previously flashed file (raw or Intel HEX) to compare with, or "skip" in any case for none.
struct DiffWithType {
    static constexpr std::string_view NAME = "diff-with-file";
    static constexpr std::string_view PLACEHOLDER = "<filename(s)> or 'skip'";
    HexSplitter splitter = split_intel_hex;
    ArgFilePtr convert(std::string_view value, OpenFiles& open_files, DiffWithSplits& splits) const;
};

// Replaces every recorded first piece by all its pieces, in order (write-flash before pairing the
// list with the images to write). Null entries (skip) stay.
std::vector<ArgFilePtr> expand_diff_with(const std::vector<ArgFilePtr>& diff_with, const DiffWithSplits& splits);

// The chip names of the registry (CHIP_LIST), in registry order.
std::vector<std::string> registry_chip_names();

// "auto" or a chip name, in any case, with or without hyphens and parentheses.
class ChipType {
public:
    explicit ChipType(std::vector<std::string> chip_names = registry_chip_names());
    // "auto" first, then the chip names.
    const std::vector<std::string>& choices() const { return choices_; }
    std::string convert(std::string_view text) const;

private:
    std::vector<std::string> choices_;
};

// Where deprecation warnings go (log.warning in the program; the text has no "Warning: " prefix).
using WarningSink = std::function<void(const std::string&)>;
// The program's sink: log.warning.
WarningSink log_warning_sink();

// A reset mode; underscores are accepted for hyphens with a deprecation warning.
class ResetModeType {
public:
    // option is "before" or "after".
    ResetModeType(std::string option, std::vector<std::string> choices, WarningSink warn);
    static ResetModeType before(WarningSink warn = log_warning_sink());
    static ResetModeType after(WarningSink warn = log_warning_sink());
    const std::vector<std::string>& choices() const { return choices_; }
    const std::string& option() const { return option_; }
    std::string convert(std::string_view text) const;

private:
    std::string option_;
    std::vector<std::string> choices_;
    WarningSink warn_;
};

inline const std::vector<std::string> BEFORE_RESET_MODES = {"default-reset", "usb-reset", "no-reset",
                                                            "no-reset-no-sync"};
inline const std::vector<std::string> AFTER_RESET_MODES = {"hard-reset", "soft-reset", "no-reset",
                                                           "no-reset-stub", "watchdog-reset"};

// What parse_size_arg needs of the connected loader.
struct FlashSizeProbe {
    bool secure_download_mode = false;
    // detect_flash_size: the size text ("4MB"), or nothing when the flash ID is unknown.
    std::function<std::optional<std::string>()> detect_flash_size;
    // Prints one line (log.print in the program).
    std::function<void(const std::string&)> print;
};

// Resolves a size argument against the detected flash size; fails with FatalError.
uint64_t parse_size_arg(const SizeArg& size, const FlashSizeProbe& probe);

}  // namespace zelkor
