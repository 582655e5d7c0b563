/*
 * Turns command-line text into checked values, throwing BadParameter before a bad value can reach
 * a command. Integer parsing runs in layers: digits are read as an unsigned magnitude, then the
 * sign is applied, and the size, chunk and pin converters build on that result. File converters
 * open their inputs early and may split one input into several pieces; for address pairs and diff
 * files, what was opened is recorded in an OpenFiles list, whose close_all releases the handles.
 * Two steps come after conversion: expand_diff_with needs the split list filled by the diff
 * converter, and parse_size_arg settles a size against the detected flash.
 */
#include "cli/arg_types.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "zelkor/errors.h"
#include "zelkor/intel_hex.h"
#include "zelkor/logger.h"
#include "zelkor/targets.h"

namespace zelkor {

namespace {

// A fixed character list, so the result does not depend on the process locale as std::isspace
// would.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only narrows the view; the result points into the caller's text and is valid only as long as
// that text is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // signed char holding a non-ASCII byte would give.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Letters count on from 10 in either case, so 'f' is 15.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every base used here, so the caller's "d >= base" test also refuses characters
    // that are no digits at all, such as a sign or an inner space.
    return 99;
}

// Digits of one base with single underscores between them; the magnitude, or nothing.
std::optional<uint64_t> read_digits(std::string_view s, int base) {
    // With both ends ruled out here, the loop only has to look for two underscores in a row. An
    // empty text is refused rather than read as 0.
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    uint64_t value = 0;
    bool previous_underscore = false;
    for (char c : s) {
        if (c == '_') {
            if (previous_underscore) return std::nullopt;
            previous_underscore = true;
            continue;
        }
        previous_underscore = false;
        const int d = digit_value(c);
        if (d >= base) return std::nullopt;
        // Tests before multiplying, since unsigned arithmetic would wrap silently. In base 10 with
        // value 1844674407370955161, a next digit of 5 just reaches the 64-bit maximum and passes;
        // a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) return std::nullopt;
        value = value * uint64_t(base) + uint64_t(d);
    }
    return value;
}

// Fits an unsigned magnitude into int64_t, or returns nothing. The negative side reaches one
// further than the positive: 9223372036854775808 is accepted only with a minus sign.
std::optional<int64_t> apply_sign(uint64_t magnitude, bool negative) {
    constexpr uint64_t max_positive = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > max_positive + 1) return std::nullopt;
        // The minimum is returned as a constant because its magnitude has no positive int64_t
        // counterpart that could be negated.
        return magnitude == max_positive + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    }
    if (magnitude > max_positive) return std::nullopt;
    return int64_t(magnitude);
}

std::string in_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

// Takes the text as typed, before trimming or sign removal, so the user sees their own input
// again.
[[noreturn]] void not_a_valid_integer(std::string_view text) {
    throw BadParameter(in_quotes(text) + " is not a valid integer.");
}

// The separator goes before every item but the first, so an empty list gives an empty text and a
// single item stands alone.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

std::string BadParameter::format() const {
    if (param_hint_.empty()) return what();
    return fmt::format("Invalid value for '{}': {}", param_hint_, what());
}

// Works in a fixed order: blanks, sign, prefix, digits. The sign therefore stands before the
// prefix: "-0x10" gives -16, while "0x-10" fails in read_digits because '-' is no digit.
std::optional<int64_t> try_arg_auto_int(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        switch (s[1]) {
            case 'x': case 'X': base = 16; break;
            case 'o': case 'O': base = 8; break;
            case 'b': case 'B': base = 2; break;
            default: break;
        }
    }
    // For "0x_10" this drops "0x" and then one underscore, leaving "10", which reads as 16. "0x"
    // alone and "0x__10" are refused.
    if (base != 10) {
        s.remove_prefix(2);
        // One underscore may stand between the prefix and the first digit.
        if (!s.empty() && s.front() == '_') s.remove_prefix(1);
        if (s.empty() || s.front() == '_') return std::nullopt;
    }
    // Success here also means that s is not empty, which the s.front() call below relies on.
    const auto magnitude = read_digits(s, base);
    if (!magnitude) return std::nullopt;
    // 010 is refused rather than read as octal or as ten: only zeros may lead a decimal number.
    if (base == 10 && s.front() == '0' && *magnitude != 0) return std::nullopt;
    return apply_sign(*magnitude, negative);
}

int64_t arg_auto_int(std::string_view text) {
    if (auto value = try_arg_auto_int(text)) return *value;
    not_a_valid_integer(text);
}

int64_t AnyIntType::convert(std::string_view text) const { return arg_auto_int(text); }

SizeArg AutoSizeType::convert(std::string_view text) const {
    // The typed spelling is kept, so "ALL" stays "ALL" and parse_size_arg has to ignore case
    // again. With allow_all off, the word falls through to the integer parser and is refused
    // there.
    if (allow_all && lower(text) == "all") return std::string(text);
    int64_t value = 0;
    // The suffix is case-sensitive and must be the very last character. The part before it goes
    // through the full integer parser, so "4k" gives 4096 and "0x10k" gives 16384.
    if (!text.empty() && (text.back() == 'k' || text.back() == 'M')) {
        const int64_t unit = text.back() == 'k' ? 1024 : 1048576;
        const auto number = try_arg_auto_int(text.substr(0, text.size() - 1));
        // Dividing the limits by the unit keeps the later multiplication from overflowing, which
        // is undefined for signed values. With M the largest number accepted is 8796093022207.
        if (!number || *number > std::numeric_limits<int64_t>::max() / unit ||
            *number < std::numeric_limits<int64_t>::min() / unit)
            throw BadParameter(in_quotes(text) + " is not a valid integer");
        value = *number * unit;
    } else {
        value = arg_auto_int(text);
    }
    // A negative count would make the reading loops run away.
    if (value < 0) throw BadParameter(in_quotes(text) + " is not a valid size: it must not be negative.");
    return value;
}

int64_t AutoChunkSizeType::convert(std::string_view text) const {
    const int64_t value = arg_auto_int(text);
    // Looks at the low two bits, so 6 is refused (6 & 3 is 2). Zero and negative multiples such as
    // -4 pass this test and are caught by the next one.
    if (value & 3) throw BadParameter("Chunk size should be a 4-byte aligned number.");
    // A chunk of no bytes would never advance through the data.
    if (value <= 0) throw BadParameter("Chunk size should be a positive number.");
    return value;
}

// Calls read_digits directly instead of the general integer parser, so prefixes and minus signs
// are refused while leading zeros are accepted: "0115200" gives 115200. The range test comes
// before the narrowing cast, which would otherwise cut a larger number down to a wrong rate.
uint32_t BaudRateType::convert(std::string_view text) const {
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto value = read_digits(s, 10);
    if (!value || *value == 0 || *value > std::numeric_limits<uint32_t>::max())
        throw BadParameter(in_quotes(text) + " is not a valid baud rate. Use a positive decimal number.");
    return uint32_t(*value);
}

// Tries the two words first, in any case, and returns them in upper case. Text without a comma
// cannot be a pin list and gets the message that names all the accepted forms.
SpiConnection SpiConnectionType::convert(std::string_view text) const {
    const std::string word = upper(text);
    if (word == "SPI" || word == "HSPI") return word;
    if (text.find(',') == std::string_view::npos)
        throw BadParameter(fmt::format(
            "{} is not a valid spi-connection value. Values are SPI, HSPI, or a sequence of 5 pin numbers - "
            "CLK,Q,D,HD,CS.",
            text));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // On the last part comma is npos; the count is then larger than what remains and substr
        // stops at the end of the text. A trailing comma yields an empty extra part, so
        // "1,2,3,4,5," has six parts and is refused.
        parts.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 5)
        throw BadParameter(fmt::format(
            "{} is not a valid list of comma-separated pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS.", text));
    SpiPins pins{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto pin = try_arg_auto_int(parts[i]);
        if (!pin) {
            // The message shows all the parts in quotes, not just the bad one, so an empty or
            // blank entry is visible in its place.
            std::vector<std::string> shown;
            for (const auto& p : parts) shown.push_back(in_quotes(p));
            throw BadParameter(fmt::format("[{}] is not a valid argument. All pins must be numeric values.",
                                           join(shown, ", ")));
        }
        pins[i] = *pin;
    }
    return pins;
}

// Pins are written in decimal whatever base they were typed in, and the result can be passed to
// SpiConnectionType::convert again.
std::string to_string(const SpiConnection& connection) {
    if (const auto* word = std::get_if<std::string>(&connection)) return *word;
    const auto& pins = std::get<SpiPins>(connection);
    return fmt::format("{},{},{},{},{}", pins[0], pins[1], pins[2], pins[3], pins[4]);
}

// --- files ---------------------------------------------------------------------------------------

uint64_t ArgFile::size() const {
    struct stat st {};
    // A closed file and a failed fstat both report 0, so a caller cannot tell them from an empty
    // file by size alone.
    if (!handle() || ::fstat(::fileno(handle()), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

// Saves the read position and restores it afterwards, so a reader sharing the handle is not
// disturbed. A closed file gives empty data.
Bytes ArgFile::read_all() const {
    Bytes data;
    std::FILE* f = handle();
    if (!f) return data;
    const long position = std::ftell(f);
    data.resize(size());
    std::rewind(f);
    // The second resize trims the buffer to the bytes actually read, so a short read leaves no
    // zero bytes at the end that look like content.
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fseek(f, position, SEEK_SET);
    return data;
}

ArgFilePtr open_arg_file(const std::string& path) {
    // Passing an error code makes the directory test return false on failure instead of throwing a
    // filesystem exception; fopen then reports the cause through errno.
    std::error_code ec;
    // fopen succeeds on a directory here; the first read would fail much later.
    if (std::filesystem::is_directory(path, ec))
        throw BadParameter(fmt::format("{}: '{}'", std::strerror(EISDIR), path));
    std::FILE* handle = std::fopen(path.c_str(), "rb");
    if (!handle) throw BadParameter(fmt::format("{}: '{}'", std::strerror(errno), path));
    // The handle is closed by fclose when its last sharer lets go, so an image source made from
    // this file can outlive the ArgFile.
    return std::make_shared<ArgFile>(OpenFile{std::shared_ptr<std::FILE>(handle, &std::fclose), path});
}

// Closes through each ArgFile before dropping the list, so other holders of the same pointer find
// a null handle afterwards. A second call, such as the one from the destructor, finds an empty
// list and does nothing.
void OpenFiles::close_all() {
    for (auto& file : files_) file->close();
    files_.clear();
}

std::vector<MaybeAddrFile> split_intel_hex(const ArgFilePtr& file, std::optional<uint32_t> start_addr) {
    std::vector<MaybeAddrFile> pieces;
    for (auto& [address, source] : image::intel_hex_to_bin(file->source(), start_addr)) {
        auto* piece = std::get_if<OpenFile>(&source);
        // Comparing handles tells whether the input came back unsplit. Returning the same
        // ArgFilePtr then matters: callers compare pointers to avoid recording one file twice.
        if (piece && piece->file == file->open_file().file)
            pieces.push_back({address, file});  // a raw binary comes back as itself
        else if (piece)
            pieces.push_back({address, std::make_shared<ArgFile>(std::move(*piece))});
        else if (auto* path = std::get_if<std::filesystem::path>(&source))
            pieces.push_back({address, open_arg_file(path->string())});
        else
            throw FatalError("Could not split '" + file->name() + "' into binaries.");
    }
    return pieces;
}

// For a raw binary the returned piece is the same ArgFile that is closed here, so its handle is
// null while its name remains usable. Separate pieces keep their own handles.
std::vector<MaybeAddrFile> AutoHex2BinType::convert(std::string_view path) const {
    const ArgFilePtr file = open_arg_file(std::string(path));
    auto pieces = splitter(file, std::nullopt);
    // The commands of this type work with the file names.
    file->close();
    return pieces;
}

std::string OutputFileType::convert(std::string_view text) const {
    const std::filesystem::path path{std::string(text)};
    std::error_code ec;
    if (text.empty()) throw BadParameter("An output file name is required.");
    if (std::filesystem::is_directory(path, ec))
        throw BadParameter(fmt::format("File '{}' is a directory.", text));
    // A bare name such as "out.bin" has no parent path and means the current directory, so the
    // folder test is skipped. An existing regular file is accepted.
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        throw BadParameter(fmt::format("Directory '{}' does not exist.", folder.string()));
    return std::string(text);
}

// Sorts pointers rather than the entries, so the caller's list keeps its order. After sorting,
// each file need only be compared with the furthest sector end so far. The sort is stable: of two
// files at one address, the one given later is named in the error.
void check_sector_overlap(std::span<const AddrFile> pairs, uint32_t sector_size) {
    std::vector<const AddrFile*> sorted;
    for (const auto& pair : pairs) sorted.push_back(&pair);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AddrFile* a, const AddrFile* b) { return a->address < b->address; });
    int64_t end = 0;
    for (const AddrFile* pair : sorted) {
        // Widened to 64 bits so that an address near 0xffffffff plus the file size does not wrap.
        const int64_t address = pair->address;
        const int64_t size = int64_t(pair->file->size());
        // The file's range is widened to whole sectors. With 0x1000 sectors, 0x1001 bytes at
        // 0x1000 occupy 0x1000 to 0x2fff; a next file at 0x2800 starts in sector 0x2000 and is
        // refused, while one at 0x3000 passes.
        const int64_t first_sector_start = address - address % sector_size;
        const int64_t last_sector_end =
            int64_t(div_roundup(uint64_t(address + size), sector_size) * sector_size) - 1;
        if (first_sector_start < end)
            throw BadParameter(
                fmt::format("Detected overlap at address: {:#x} for file: {}.", pair->address, pair->file->name()));
        end = std::max(end, last_sector_end);
    }
}

std::vector<AddrFile> AddrFilenamePairType::convert(std::span<const std::string> values,
                                                    OpenFiles& open_files) const {
    if (values.size() % 2 != 0)
        throw BadParameter("Must be pairs of an address and the binary filename to write there.");
    std::vector<AddrFile> pairs;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const std::string& address_text = values[i];
        const auto address = try_arg_auto_int(address_text);
        if (!address) throw BadParameter(fmt::format("Address \"{}\" must be a number.", address_text));
        // Flash offsets are 32-bit on the wire; a larger one would be cut to a wrong offset.
        if (*address < 0 || *address > int64_t(std::numeric_limits<uint32_t>::max()))
            throw BadParameter(
                fmt::format("Address \"{}\" is outside the flash address range 0x0-0xffffffff.", address_text));
        const ArgFilePtr file = open_arg_file(values[i + 1]);
        // Recorded before splitting, so the file is already in the list for teardown if the
        // splitter or a later pair throws.
        open_files.add(file);
        for (auto& piece : splitter(file, uint32_t(*address))) {
            if (piece.file != file) open_files.add(piece.file);
            // A piece's own address wins; the typed one is used only when the splitter gives none.
            pairs.push_back({piece.address.value_or(uint32_t(*address)), piece.file});
        }
    }
    // Runs on the finished list, so pieces of one HEX file are checked against those of other
    // pairs too.
    check_sector_overlap(pairs);
    return pairs;
}

ArgFilePtr DiffWithType::convert(std::string_view value, OpenFiles& open_files, DiffWithSplits& splits) const {
    const std::string path(value);
    std::error_code ec;
    if (lower(value) == "skip") {
        // Looks for a file under the spelling as typed, and refuses the ambiguity rather than
        // silently ignoring a file the user may have meant.
        if (std::filesystem::exists(path, ec))
            throw BadParameter(fmt::format(
                "File named '{}' exists, but this filename is not supported as it conflicts with the 'skip' "
                "keyword. Please rename the file.",
                path));
        return nullptr;
    }
    if (!std::filesystem::exists(path, ec)) throw BadParameter(fmt::format("File '{}' does not exist.", path));
    if (std::filesystem::is_directory(path, ec)) throw BadParameter(fmt::format("File '{}' is a directory.", path));
    if (::access(path.c_str(), R_OK) != 0) throw BadParameter(fmt::format("File '{}' is not readable.", path));

    const ArgFilePtr file = open_arg_file(path);
    open_files.add(file);
    const auto pieces = splitter(file, std::nullopt);
    for (const auto& piece : pieces)
        if (piece.file != file) open_files.add(piece.file);
    // No pieces gives the same null result as "skip".
    if (pieces.empty()) return nullptr;
    if (pieces.size() > 1) {
        std::vector<ArgFilePtr> all;
        for (const auto& piece : pieces) all.push_back(piece.file);
        // The first piece doubles as the key: expand_diff_with finds this entry by comparing
        // pointers, so the caller must keep the returned pointer itself, not a reopened copy.
        splits.emplace_back(pieces.front().file, std::move(all));
    }
    return pieces.front().file;
}

// With A split into A1 and A2, the list [A1, null, B] becomes [A1, A2, null, B]. Nulls hold their
// position, since the list is later paired with the images by order; the test on entry keeps them
// from matching a split.
std::vector<ArgFilePtr> expand_diff_with(const std::vector<ArgFilePtr>& diff_with, const DiffWithSplits& splits) {
    std::vector<ArgFilePtr> out;
    for (const auto& entry : diff_with) {
        const auto split = std::find_if(splits.begin(), splits.end(),
                                        [&](const auto& s) { return entry && s.first == entry; });
        if (split == splits.end())
            out.push_back(entry);
        else
            out.insert(out.end(), split->second.begin(), split->second.end());
    }
    return out;
}

// --- choices -------------------------------------------------------------------------------------

std::vector<std::string> registry_chip_names() { return {CHIP_LIST.begin(), CHIP_LIST.end()}; }

ChipType::ChipType(std::vector<std::string> chip_names) {
    choices_.reserve(chip_names.size() + 1);
    choices_.push_back("auto");
    for (auto& name : chip_names) choices_.push_back(std::move(name));
}

// The stripped name is both looked up and returned, so choices_ must hold names in stripped form
// to be found. The error repeats the text as typed.
std::string ChipType::convert(std::string_view text) const {
    const std::string name = strip_chip_name(text);
    if (std::find(choices_.begin(), choices_.end(), name) != choices_.end()) return name;
    throw BadParameter(fmt::format("'{}' is not a valid chip type. Choose from: {}.", text, join(choices_, ", ")));
}

WarningSink log_warning_sink() {
    return [](const std::string& text) { log.warning(text); };
}

ResetModeType::ResetModeType(std::string option, std::vector<std::string> choices, WarningSink warn)
    : option_(std::move(option)), choices_(std::move(choices)), warn_(std::move(warn)) {}

ResetModeType ResetModeType::before(WarningSink warn) { return {"before", BEFORE_RESET_MODES, std::move(warn)}; }
ResetModeType ResetModeType::after(WarningSink warn) { return {"after", AFTER_RESET_MODES, std::move(warn)}; }

std::string ResetModeType::convert(std::string_view text) const {
    const auto is_choice = [&](const std::string& mode) {
        return std::find(choices_.begin(), choices_.end(), mode) != choices_.end();
    };
    // Replaces all underscores at once, so "no_reset_no_sync" becomes "no-reset-no-sync". The
    // choice is checked before warning, so an unknown mode gives only the error. An empty sink
    // skips the warning but still accepts the mode.
    if (text.find('_') != std::string_view::npos) {
        std::string mode(text);
        std::replace(mode.begin(), mode.end(), '_', '-');
        if (!is_choice(mode)) throw BadParameter(fmt::format("{} is not a valid reset mode.", text));
        if (warn_)
            warn_(fmt::format("Deprecated: Choice '{}' for option '--{}' is deprecated. Use '{}' instead.", text,
                              option_, mode));
        return mode;
    }
    const std::string mode(text);
    if (!is_choice(mode))
        throw BadParameter(fmt::format("{} is not a valid reset mode. Choose from: {}.", text, join(choices_, ", ")));
    return mode;
}

// --- sizes ---------------------------------------------------------------------------------------

uint64_t parse_size_arg(const SizeArg& size, const FlashSizeProbe& probe) {
    if (const auto* value = std::get_if<int64_t>(&size)) {
        // Must come before the casts to uint64_t, which would turn a negative value into a huge
        // size.
        if (*value < 0) throw FatalError(fmt::format("Invalid size value: {}. Use an integer or 'all'.", *value));
        // For an explicit number detection is only an extra check: in secure download mode,
        // without a probe function or with no detected size, the number is taken as given. A size
        // equal to the detected one passes.
        if (!probe.secure_download_mode && probe.detect_flash_size) {
            if (const auto detected = probe.detect_flash_size()) {
                const uint64_t detected_bytes = flash_size_bytes(*detected);
                if (uint64_t(*value) > detected_bytes)
                    throw FatalError(fmt::format("Specified size {:#x} is greater than detected flash size {:#x}.",
                                                 *value, detected_bytes));
            }
        }
        return uint64_t(*value);
    }
    const auto& text = std::get<std::string>(size);
    if (lower(text) != "all") throw FatalError(fmt::format("Invalid size value: {}. Use an integer or 'all'.", text));
    if (probe.secure_download_mode)
        throw FatalError("Detecting flash size is not supported in secure download mode. Set an exact size value.");
    // Here there is no number to fall back on, so a missing probe function and a failed detection
    // both end in an error.
    const auto detected = probe.detect_flash_size ? probe.detect_flash_size() : std::nullopt;
    if (!detected) throw FatalError("Detecting flash size failed. Set an exact size value.");
    if (probe.print) probe.print("Detected flash size: " + *detected);
    return flash_size_bytes(*detected);
}

}  // namespace zelkor
