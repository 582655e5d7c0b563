/*
 * Parses and writes Intel HEX text, with the data kept in runs_, a map from start address to bytes
 * in which runs neither overlap nor touch. from_text checks and decodes the records into pieces,
 * sorts them and passes them to insert_run, which joins neighbours. put adds data from other
 * callers after checking for overlaps, which insert_run does not do itself. to_text goes through
 * the runs in address order and ends with the start addresses. Ends are computed in 64 bits, since
 * a run may stop at exactly 4 GiB.
 */
#include "zelkor/intel_hex.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zelkor::image {
namespace {

constexpr uint64_t ADDRESS_LIMIT = uint64_t(1) << 32;

// Maps a character to its digit value, so 'b' and 'B' both give 11, and to -1 if it is no hex
// digit. Being negative, -1 cannot be taken for a digit.
constexpr std::array<int8_t, 256> make_hex_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[std::size_t(c)] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[std::size_t(c)] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[std::size_t(c)] = int8_t(c - 'A' + 10);
    return t;
}
constexpr auto HEX_VALUE = make_hex_table();

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A piece of data as read, before the runs are sorted and joined.
struct Piece {
    // Kept in 64 bits so that adding the data size can reach 4 GiB without wrapping to 0.
    uint64_t addr;
    Bytes data;
};

}  // namespace

HexRecordError HexRecordError::at(std::size_t line, const std::string& what) {
    return HexRecordError(fmt::format("line {}: {}", line, what));
}

// Blank lines are skipped, and a text without an end-of-file record is accepted. Any bad record
// rejects the whole text with its line number; an overlap is found only after sorting, so its
// message gives the address instead.
IntelHex IntelHex::from_text(std::string_view text) {
    IntelHex hex;
    std::vector<Piece> pieces;
    uint64_t base = 0;
    std::size_t line_no = 0;
    // The longest possible record: length, two offset bytes, type and checksum, plus up to 255
    // data bytes.
    uint8_t rec[5 + 255];
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Lines end in LF, CR LF or a lone CR; a CR-only file must not fall back to raw data.
        std::size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // After a last line without a line end, pos is one past text.size(), which ends the loop.
        pos = eol + 1;
        if (eol < text.size() && text[eol] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
        ++line_no;
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        if (line.empty()) continue;
        if (line[0] != ':') throw HexRecordError::at(line_no, "record does not start with ':'");
        const std::string_view digits = line.substr(1);
        // Ten digits are the five bytes of a record without data, such as ":00000001FF".
        if (digits.size() < 10 || digits.size() % 2)
            throw HexRecordError::at(line_no, "record has an invalid length");
        const std::size_t nbytes = digits.size() / 2;
        if (nbytes > sizeof rec) throw HexRecordError::at(line_no, "record is too long");
        for (std::size_t i = 0; i < nbytes; ++i) {
            // The cast keeps characters above 127 from becoming negative indexes where char is
            // signed.
            const int hi = HEX_VALUE[uint8_t(digits[2 * i])];
            const int lo = HEX_VALUE[uint8_t(digits[2 * i + 1])];
            if (hi < 0 || lo < 0)
                throw HexRecordError::at(line_no, "record holds a non-hex character");
            rec[i] = uint8_t(hi << 4 | lo);
        }
        const std::size_t len = rec[0];
        // From here on, the len bytes at payload are known to lie inside rec, with the checksum
        // right after them.
        if (nbytes != len + 5)
            throw HexRecordError::at(line_no, "record length does not match its data");
        uint8_t sum = 0;
        // The checksum byte makes all bytes add up to 0 modulo 256: 00 + 00 + 00 + 01 + FF is
        // 0x100, which wraps to 0.
        for (std::size_t i = 0; i < nbytes; ++i) sum = uint8_t(sum + rec[i]);
        if (sum != 0) throw HexRecordError::at(line_no, "record checksum is wrong");
        const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* payload = rec + 4;
        switch (type) {
            case 0: {
                if (len == 0) break;
                // The address does not wrap at 64 KiB: 16 bytes at offset 0xFFF8 run on into the
                // next 64 KiB.
                const uint64_t addr = base + offset;
                if (addr + len > ADDRESS_LIMIT)
                    throw HexRecordError::at(line_no, "data record reaches past 4 GiB");
                // A record that continues the previous one extends its piece: 16 bytes at 0x100
                // and 16 at 0x110 become one piece of 32. This keeps the number of pieces to sort
                // small.
                if (!pieces.empty() && pieces.back().addr + pieces.back().data.size() == addr)
                    pieces.back().data.insert(pieces.back().data.end(), payload, payload + len);
                else
                    pieces.push_back({addr, Bytes(payload, payload + len)});
                break;
            }
            case 1:
                if (len != 0) throw HexRecordError::at(line_no, "end-of-file record holds data");
                pos = text.size();  // everything after the end-of-file record is ignored
                break;
            case 2:
            case 4:
                if (len != 2 || offset != 0)
                    throw HexRecordError::at(line_no, "extended address record is malformed");
                // Type 2 holds an address divided by 16 and type 4 its upper 16 bits, so payload
                // 12 34 gives 0x12340 or 0x12340000. The base applies to later data records until
                // the next such record.
                base = (uint64_t(payload[0]) << 8 | payload[1]) << (type == 2 ? 4 : 16);
                break;
            case 3: {
                if (len != 4 || offset != 0)
                    throw HexRecordError::at(line_no, "start segment address record is malformed");
                const std::pair<uint16_t, uint16_t> start{uint16_t(payload[0] << 8 | payload[1]),
                                                          uint16_t(payload[2] << 8 | payload[3])};
                // Repeating the same start address is allowed; only a different one is an error.
                if (hex.start_segment && *hex.start_segment != start)
                    throw HexRecordError::at(line_no, "second, different start address record");
                hex.start_segment = start;
                break;
            }
            case 5: {
                if (len != 4 || offset != 0)
                    throw HexRecordError::at(line_no, "start linear address record is malformed");
                const uint32_t start = uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 |
                                       uint32_t(payload[2]) << 8 | payload[3];
                if (hex.start_linear && *hex.start_linear != start)
                    throw HexRecordError::at(line_no, "second, different start address record");
                hex.start_linear = start;
                break;
            }
            default:
                throw HexRecordError::at(line_no, fmt::format("unknown record type {:02X}", type));
        }
    }

    // Records may come in any address order. Once sorted, a piece needs comparing only with the
    // end of the one before it.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.addr < b.addr; });
    uint64_t end = 0;
    for (auto& piece : pieces) {
        // After a piece covering 0x100 to 0x10F, end is 0x110: a piece at 0x108 is refused, while
        // one at 0x110 only touches and is joined by insert_run.
        if (!hex.runs_.empty() && piece.addr < end)
            throw HexRecordError(fmt::format("data for address {:#x} is given twice", piece.addr));
        end = piece.addr + piece.data.size();
        hex.insert_run(uint32_t(piece.addr), std::move(piece.data));
    }
    return hex;
}

// The caller must make sure that data overlaps no run and ends by 4 GiB. With runs at 0x00 and
// 0x20 of 16 bytes each, inserting 16 bytes at 0x10 closes the gap and leaves one run of 48 bytes.
void IntelHex::insert_run(uint32_t addr, Bytes data) {
    if (data.empty()) return;
    // Join with the run that ends right here, then with the one that starts right after.
    auto next = runs_.lower_bound(addr);
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (uint64_t(prev->first) + prev->second.size() == addr) {
            prev->second.insert(prev->second.end(), data.begin(), data.end());
            // prev has already grown by the new data, so its end is now where next would have to
            // start. Growing a value leaves map iterators valid.
            if (next != runs_.end() && uint64_t(prev->first) + prev->second.size() == next->first) {
                prev->second.insert(prev->second.end(), next->second.begin(), next->second.end());
                runs_.erase(next);
            }
            return;
        }
    }
    if (next != runs_.end() && uint64_t(addr) + data.size() == next->first) {
        data.insert(data.end(), next->second.begin(), next->second.end());
        // A map key cannot be changed, so the following run is removed and its bytes go in again
        // under the lower address.
        runs_.erase(next);
    }
    runs_.emplace(addr, std::move(data));
}

// All checks come before insert_run, so runs_ is unchanged when this throws.
void IntelHex::put(uint32_t addr, const Bytes& data) {
    if (data.empty()) return;
    const uint64_t end = uint64_t(addr) + data.size();
    if (end > ADDRESS_LIMIT)
        throw std::invalid_argument(fmt::format("data at {:#x} reaches past 4 GiB", addr));
    auto next = runs_.lower_bound(addr);
    // Runs are disjoint and sorted, so only the first run at or after addr and the one before it
    // need checking; later runs start even further away.
    if (next != runs_.end() && next->first < end)
        throw std::invalid_argument(
            fmt::format("data at {:#x} overlaps data at {:#x}", addr, next->first));
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (uint64_t(prev->first) + prev->second.size() > addr)
            throw std::invalid_argument(
                fmt::format("data at {:#x} overlaps data at {:#x}", addr, prev->first));
    }
    insert_run(addr, data);
}

// Gives one entry per data byte in ascending order, a form that _find_subsequences can turn back
// into ranges.
std::vector<uint32_t> IntelHex::addresses() const {
    std::vector<uint32_t> out;
    for (const auto& [addr, data] : runs_)
        for (std::size_t i = 0; i < data.size(); ++i) out.push_back(uint32_t(addr + i));
    return out;
}

std::string IntelHex::to_text(std::size_t record_len) const {
    // The length field is one byte, which sets the upper limit. With 0 the loop below would never
    // advance.
    record_len = std::clamp<std::size_t>(record_len, 1, 255);
    std::string out;
    std::size_t total = 0;
    for (const auto& [addr, data] : runs_) total += data.size();
    // A record takes two digits per data byte plus 12 characters: the colon, ten digits and the
    // newline. The rest is room for other records, and the string still grows if that is too
    // little.
    out.reserve(total * 2 + (total / record_len + 1) * 12 + 64);
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* payload, std::size_t len) {
        uint8_t sum = uint8_t(len + (offset >> 8) + (offset & 0xFF) + type);
        out.push_back(':');
        auto byte = [&](uint8_t b) {
            out.push_back(DIGITS[b >> 4]);
            out.push_back(DIGITS[b & 0xF]);
        };
        byte(uint8_t(len));
        byte(uint8_t(offset >> 8));
        byte(uint8_t(offset));
        byte(type);
        for (std::size_t i = 0; i < len; ++i) {
            byte(payload[i]);
            sum = uint8_t(sum + payload[i]);
        }
        // Negating modulo 256 makes the record add up to 0: a type 4 record with payload 08 00
        // sums to 0x0E, so its checksum is F2.
        byte(uint8_t(-sum));
        out.push_back('\n');
    };
    // Readers start with base 0, as from_text does, so data below 64 KiB needs no address record.
    uint32_t upper = 0;
    for (const auto& [start, data] : runs_) {
        std::size_t i = 0;
        while (i < data.size()) {
            const uint32_t addr = uint32_t(start + i);
            // Tested for each record, as a run may cross a boundary: 32 bytes at 0x1FFF0 with
            // record_len 32 give 16 bytes at offset 0xFFF0, an address record for 2, then 16 bytes
            // at offset 0.
            if ((addr >> 16) != upper) {
                upper = addr >> 16;
                const uint8_t ext[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                record(4, 0, ext, 2);
            }
            // A record never crosses a 64 KiB boundary: readers differ on whether it wraps.
            const std::size_t room = 0x10000 - (addr & 0xFFFF);
            const std::size_t n = std::min({record_len, data.size() - i, room});
            record(0, uint16_t(addr & 0xFFFF), data.data() + i, n);
            i += n;
        }
    }
    // Start addresses have to come before the end-of-file record, since from_text ignores what
    // follows it.
    if (start_segment) {
        const uint8_t s[4] = {uint8_t(start_segment->first >> 8), uint8_t(start_segment->first),
                              uint8_t(start_segment->second >> 8), uint8_t(start_segment->second)};
        record(3, 0, s, 4);
    }
    if (start_linear) {
        const uint32_t v = *start_linear;
        const uint8_t s[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        record(5, 0, s, 4);
    }
    record(1, 0, nullptr, 0);
    return out;
}

// Gives pairs of first and last address, both inclusive: 1, 2, 3, 7 becomes (1, 3) and (7, 7). The
// input is not sorted here, so a repeated or lower address begins a new pair.
std::vector<std::pair<uint32_t, uint32_t>> _find_subsequences(
    const std::vector<uint32_t>& addresses) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t a : addresses) {
        // Added in 64 bits so that 0xFFFFFFFF does not wrap and join with a following address 0.
        if (!runs.empty() && uint64_t(runs.back().second) + 1 == a)
            runs.back().second = a;
        else
            runs.emplace_back(a, a);
    }
    return runs;
}

}  // namespace zelkor::image
