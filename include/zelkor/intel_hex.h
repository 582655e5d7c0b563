// Intel HEX: a sparse address-to-byte map that reads and writes the text format, and the
// splitting of a HEX input into one binary per contiguous address run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelkor/image_source.h"

namespace zelkor::image {

// A record the reader cannot accept (not a FatalError: callers fall back to a raw binary).
class HexRecordError : public std::runtime_error {
  public:
    explicit HexRecordError(const std::string& what) : std::runtime_error(what) {}
    // "line {line}: {what}".
    static HexRecordError at(std::size_t line, const std::string& what);
};

// Data at addresses; runs of consecutive addresses are kept as one block each.
class IntelHex {
  public:
    // Parses Intel HEX text (data, end-of-file, extended segment/linear address and start
    // records). Fails with HexRecordError on a malformed record, a bad checksum, an address past
    // 4 GiB or data given twice for the same address.
    static IntelHex from_text(std::string_view text);

    // Places data at addr; fails with std::invalid_argument when it overlaps data already held
    // or runs past 4 GiB.
    void put(uint32_t addr, const Bytes& data);
    // The contiguous runs in address order: (first address, bytes).
    const std::map<uint32_t, Bytes>& runs() const { return runs_; }
    // Every address that holds a byte, sorted (for small data sets and tests).
    std::vector<uint32_t> addresses() const;
    bool empty() const { return runs_.empty(); }

    // Start address records, when the file had one.
    std::optional<uint32_t> start_linear;                        // record type 05 (EIP)
    std::optional<std::pair<uint16_t, uint16_t>> start_segment;  // record type 03 (CS, IP)

    // The data as Intel HEX text: data records of record_len bytes (1-255), extended linear
    // address records where the upper 16 bits change, the start record if set, end of file.
    std::string to_text(std::size_t record_len = 16) const;

  private:
    // Adds data that is known not to overlap; merges with neighbouring runs.
    void insert_run(uint32_t addr, Bytes data);
    std::map<uint32_t, Bytes> runs_;
};

// (first, last) inclusive, one pair per run of consecutive integers in sorted addresses.
std::vector<std::pair<uint32_t, uint32_t>> _find_subsequences(
    const std::vector<uint32_t>& addresses);

// One temporary ".bin" file per contiguous run, rewound, paired with its first address. The
// files are removed when the last reference to them goes.
std::vector<std::pair<uint32_t, ImageSource>> _split_intel_hex_file(const IntelHex& hex);

// An input that begins with ':' and reads as Intel HEX becomes one (address, binary) pair per
// contiguous run, at the file's own addresses. Anything else is the single pair (start_addr,
// input). A file that begins with ':' but is not valid HEX is taken as raw data, with a warning.
std::vector<std::pair<std::optional<uint32_t>, ImageSource>> intel_hex_to_bin(
    ImageSource input, std::optional<uint32_t> start_addr = std::nullopt);

}  // namespace zelkor::image
