/*
 * Answers the host's request packets, acting either as the chip's ROM loader or as the stub that
 * takes over from RAM. is_stub_ selects between them and decides the accepted commands, the error
 * codes and the answer layout. handle() filters a packet and dispatch() passes it to one command
 * method, which returns an Outcome: frames with their send times, and possibly a new baud rate or
 * a change of what runs next. RAM downloads go through begin, data and end; completed ones collect
 * in uploads_, from which jump() tells whether the entry point starts a stub.
 */
#include "sim/loader.h"

#include <algorithm>
#include <cmath>

#include "sim/flash_session.h"

namespace zelkor::sim {
namespace {

// Opcode put in the answer to a command the loader does not know or refuses: the host tells an
// invalid command from a failed one by the differing opcode with status 1 and error 5.
constexpr uint8_t INVALID_ECHO_OP = 0x00;
constexpr uint8_t ROM_INVALID_RECV_MSG = 0x05;
constexpr uint32_t SECURITY_INFO_API_VERSION = 1;
constexpr double STUB_START_S = 0.002;
constexpr uint8_t SYNC_PATTERN[4] = {0x07, 0x07, 0x12, 0x20};

// The two loaders report differently: the ROM sends status 1 with the reason in the second byte,
// the stub puts the reason in the first byte and leaves the second 0. A bad checksum is {1, 0x07}
// from the ROM and {0xC1, 0} from the stub. Stub failures without a code of their own share 0xC0.
std::pair<uint8_t, uint8_t> result_bytes(Failure f, bool stub) {
    if (!stub) {
        switch (f) {
            case Failure::BadFormat:
                return {1, 0x05};
            case Failure::BadChecksum:
                return {1, 0x07};
            case Failure::MissingBlock:
            case Failure::ExtraBlock:
            case Failure::NotActive:
                return {1, 0x06};
            case Failure::BadRamAddress:
                return {1, 0x0F};
            case Failure::BadRamSize:
                return {1, 0x0E};
            case Failure::FlashWrite:
                return {1, 0x08};
            case Failure::FlashRead:
                return {1, 0x09};
            case Failure::ReadLength:
                return {1, 0x0A};
            case Failure::Inflate:
                return {1, 0x0B};
            case Failure::InflateCheck:
                return {1, 0x0C};
            case Failure::NotEnoughData:
            case Failure::TooMuchData:
                return {1, 0x0D};
            case Failure::BadBlockSize:
            case Failure::BadParameter:
                return {1, 0x01};
        }
        return {1, 0x00};
    }
    switch (f) {
        case Failure::BadChecksum:
            return {0xC1, 0};
        case Failure::BadBlockSize:
            return {0xC2, 0};
        case Failure::MissingBlock:
        case Failure::NotEnoughData:
            return {0xC8, 0};
        case Failure::ExtraBlock:
        case Failure::TooMuchData:
            return {0xC9, 0};
        case Failure::NotActive:
            return {0xC6, 0};
        case Failure::FlashWrite:
        case Failure::FlashRead:
            return {0xC4, 0};
        case Failure::Inflate:
        case Failure::InflateCheck:
            return {0xC7, 0};
        default:
            return {0xC0, 0};
    }
}

}  // namespace

Loader::Loader(const ChipModel& chip, const SimOptions& options, AddressSpace& memory,
               SpiNorFlash& flash)
    : chip_(chip),
      options_(options),
      memory_(memory),
      flash_(flash),
      security_(security_summary(chip, options)),
      param_flash_size_(flash.size()) {}

Loader::~Loader() = default;

// Returns to the ROM loader with no download, read or stub in progress. The flash size set by the
// host falls back to the real one. security_ stays, as it comes only from the configuration.
void Loader::reset() {
    is_stub_ = false;
    stub_generation_ = 0;
    plugin_opcodes_.clear();
    mem_ = {};
    uploads_.clear();
    flash_session_.reset();
    read_ = {};
    param_flash_size_ = flash_.size();
    spi_attach_arg_ = 0;
}

void Loader::start_stub(const StubStart& start) {
    // Must come first: it clears the stub flag and plugin opcodes that the next lines set. It also
    // forgets the uploads, so code for a later jump has to be downloaded again.
    reset();
    is_stub_ = true;
    stub_generation_ = start.generation;
    plugin_opcodes_ = start.plugin_opcodes;
}

Bytes Loader::response(uint8_t op, uint32_t value, ByteView data, uint8_t status,
                       uint8_t error) const {
    // The ROMs of the ORV20 family send two spare bytes after the status bytes.
    bool spare = !is_stub_ && !chip_.is_orv10;
    Bytes out;
    out.reserve(8 + data.size() + 4);
    out.push_back(0x01);
    out.push_back(op);
    // The length counts the status bytes as well as the data: four data bytes give 8 with the
    // spare bytes and 6 without.
    put_le16(out, uint16_t(data.size() + (spare ? 4 : 2)));
    put_le32(out, value);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(status);
    out.push_back(error);
    if (spare) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

Outcome Loader::answer(const Request& r, uint32_t value, ByteView data) {
    Outcome out;
    out.frames.push_back({response(r.op, value, data, 0, 0), 0});
    return out;
}

// Keeps the request's opcode, so the host sees a command that was understood but failed.
Outcome Loader::fail(const Request& r, Failure f) {
    auto [status, error] = result_bytes(f, is_stub_);
    Outcome out;
    out.frames.push_back({response(r.op, 0, {}, status, error), 0});
    return out;
}

// Uses the ROM's status and error whichever loader runs; only the spare bytes still depend on
// is_stub_.
Outcome Loader::invalid(const Request&) {
    Outcome out;
    out.frames.push_back({response(INVALID_ECHO_OP, 0, {}, 1, ROM_INVALID_RECV_MSG), 0});
    return out;
}

bool Loader::supports(uint8_t op) const {
    switch (op) {
        case FLASH_BEGIN:
        case FLASH_DATA:
        case FLASH_END:
        case MEM_BEGIN:
        case MEM_END:
        case MEM_DATA:
        case SYNC:
        case WRITE_REG:
        case READ_REG:
            return true;
        case SPI_SET_PARAMS:
        case SPI_ATTACH:
        case READ_FLASH_SLOW:
        case CHANGE_BAUDRATE:
        case FLASH_DEFL_BEGIN:
        case FLASH_DEFL_DATA:
        case FLASH_DEFL_END:
        case SPI_FLASH_MD5:
            // The ORV10 ROM lacks these commands, so on that chip they need the stub.
            return is_stub_ || !chip_.is_orv10;
        case GET_SECURITY_INFO:
            // Depends on the chip alone, whether the ROM or the stub is running.
            return chip_.rom_security_info;
        case ERASE_FLASH:
        case ERASE_REGION:
        case READ_FLASH:
            return is_stub_;
        case RUN_USER_CODE:
            return is_stub_ && chip_.is_orv10;
        default:
            // Opcodes that the stub's plugins brought with them; start_stub() fills the list and
            // reset() empties it.
            for (uint8_t p : plugin_opcodes_)
                if (p == op) return is_stub_;
            return false;
    }
}

// The commands that would expose or change memory or read flash contents. handle() applies this to
// the ROM only; a running stub is not restricted.
bool Loader::refused_in_secure_download(uint8_t op) const {
    switch (op) {
        case READ_REG:
        case WRITE_REG:
        case MEM_BEGIN:
        case MEM_DATA:
        case MEM_END:
        case SPI_FLASH_MD5:
        case READ_FLASH_SLOW:
            return true;
        default:
            return false;
    }
}

// The checks run from the outside in: read acknowledgement, header, length, known opcode, secure
// download. A packet that is no request gives an empty Outcome, meaning no answer at all, while
// the later checks do answer. Because the length is compared before the opcode, an unknown command
// of the wrong length is reported as badly formatted, not as invalid.
Outcome Loader::handle(ByteView packet, uint32_t uart_baud) {
    if (read_.active) {
        // While a read streams, the host's frames are acknowledgements; anything else ends the
        // stream and is taken as a command.
        if (packet.size() == 4) return read_ack(packet);
        read_ = {};
    }
    if (packet.size() < 8 || packet[0] != 0x00) return {};  // not a request: ignored
    // Header layout: direction, opcode, two bytes of length, four of checksum, then the data from
    // byte 8. The checksum is only carried along here; check_block() compares it.
    Request r{packet[1], get_le32(packet, 4), packet.subspan(8)};
    if (get_le16(packet, 2) != r.data.size()) return fail(r, Failure::BadFormat);
    if (!supports(r.op)) return invalid(r);
    if (options_.secure_download && !is_stub_ && refused_in_secure_download(r.op))
        return invalid(r);
    return dispatch(r, uart_baud);
}

Outcome Loader::dispatch(const Request& r, uint32_t uart_baud) {
    (void)uart_baud;
    // handle() has already established that the running loader supports the opcode, so the methods
    // below don't ask again. Plain and compressed downloads share their begin and end, and a flag
    // tells flash_begin() which one it is.
    switch (r.op) {
        case SYNC:
            return sync(r);
        case READ_REG:
            return read_reg(r);
        case WRITE_REG:
            return write_reg(r);
        case MEM_BEGIN:
            return mem_begin(r);
        case MEM_DATA:
            return mem_data(r);
        case MEM_END:
            return mem_end(r);
        case GET_SECURITY_INFO:
            return security_info(r);
        case SPI_ATTACH:
            return spi_attach(r);
        case SPI_SET_PARAMS:
            return spi_set_params(r);
        case CHANGE_BAUDRATE:
            return change_baud(r);
        case FLASH_BEGIN:
            return flash_begin(r, false);
        case FLASH_DEFL_BEGIN:
            return flash_begin(r, true);
        case FLASH_DATA:
            return flash_data(r);
        case FLASH_DEFL_DATA:
            return flash_defl_data(r);
        case FLASH_END:
        case FLASH_DEFL_END:
            return flash_end(r);
        case SPI_FLASH_MD5:
            return flash_md5(r);
        case READ_FLASH_SLOW:
            return read_flash_slow(r);
        case READ_FLASH:
            return read_flash(r);
        case ERASE_FLASH:
            return erase_flash(r);
        case ERASE_REGION:
            return erase_region(r);
        case RUN_USER_CODE:
            return run_user_code(r);
        default:
            return invalid(r);  // plugin commands come with a later plugin model
    }
}

Outcome Loader::sync(const Request& r) {
    static const Bytes expected = [] {
        Bytes b(36, 0x55);
        std::copy(SYNC_PATTERN, SYNC_PATTERN + 4, b.begin());
        return b;
    }();
    // A sync that is not the pattern is line noise to the loader: no answer.
    if (!std::equal(r.data.begin(), r.data.end(), expected.begin(), expected.end())) return {};
    // The pattern was matched above, length included, so the first four bytes exist and the ROM's
    // value is 0x20120707. The stub answers 0, which lets the host see which loader it reached.
    uint32_t value = is_stub_ ? 0 : get_le32(r.data, 0);
    Outcome out;
    // One request gets eight identical answers, so the host has to discard the surplus ones before
    // its next command.
    for (int i = 0; i < 8; ++i) out.frames.push_back({response(SYNC, value, {}, 0, 0), 0});
    return out;
}

Outcome Loader::read_reg(const Request& r) {
    if (r.data.size() != 4) return fail(r, Failure::BadFormat);
    return answer(r, memory_.read(get_le32(r.data, 0)));
}

Outcome Loader::write_reg(const Request& r) {
    if (r.data.empty() || r.data.size() % 16) return fail(r, Failure::BadFormat);
    // Each 16-byte group holds three words for the write and a delay in microseconds. The writes
    // are all made at once; the delays are summed and only hold back the answer. Groups with 500
    // and 1500 put it at 0.002 s.
    double delay_s = 0;
    for (std::size_t g = 0; g < r.data.size(); g += 16) {
        memory_.write(get_le32(r.data, g), get_le32(r.data, g + 4), get_le32(r.data, g + 8));
        delay_s += get_le32(r.data, g + 12) / 1e6;
    }
    Outcome out = answer(r);
    out.frames[0].at_s = delay_s;
    return out;
}

Outcome Loader::mem_begin(const Request& r) {
    if (r.data.size() != 16) return fail(r, Failure::BadFormat);
    uint32_t size = get_le32(r.data, 0), blocks = get_le32(r.data, 4);
    uint32_t block_size = get_le32(r.data, 8), addr = get_le32(r.data, 12);
    if (block_size == 0) return fail(r, Failure::BadBlockSize);
    // Multiplied in 64 bits, since 0x10000 blocks of 0x10000 bytes would wrap to 0 in 32 and be
    // refused wrongly.
    if (uint64_t(blocks) * block_size < size) return fail(r, Failure::BadParameter);
    // When the range does not fit, the first byte decides the reason: if it lies in RAM the size
    // is at fault, otherwise the address.
    if (!is_ram_range(chip_, addr, size))
        return fail(r, is_ram_range(chip_, addr, 1) ? Failure::BadRamSize : Failure::BadRamAddress);
    // Replaces any download still open and starts at block 0 with nothing received.
    mem_ = {true, size, blocks, block_size, addr, 0, 0};
    return answer(r);
}

// Judges one block without changing any state; the caller stores the payload and advances
// next_seq. A duplicate is no failure but must not be stored again, hence the separate flag. With
// next_seq 3, block 2 is a duplicate, 3 is taken, 4 means one is missing and 1 is one too many.
std::optional<Failure> Loader::check_block(const Request& r, uint32_t block_size, uint32_t next_seq,
                                           bool& duplicate) const {
    duplicate = false;
    if (!block_format_ok(r)) return Failure::BadFormat;
    uint32_t length = get_le32(r.data, 0), seq = get_le32(r.data, 4);
    ByteView payload = r.data.subspan(16);
    // The checksum is an XOR over the payload starting from 0xEF: an empty payload gives 0xEF, the
    // bytes 01 02 give 0xEC. It is tested before the sequence number, so a damaged repeat is not
    // mistaken for a good one.
    uint8_t sum = 0xEF;
    for (uint8_t b : payload) sum ^= b;
    if (r.checksum != sum) return Failure::BadChecksum;
    // The block just taken, sent again because its answer was lost, is answered again.
    if (next_seq > 0 && seq == next_seq - 1) {
        duplicate = true;
        return std::nullopt;
    }
    if (seq > next_seq) return Failure::MissingBlock;
    if (seq < next_seq) return Failure::ExtraBlock;
    if (length > block_size) return Failure::BadBlockSize;
    return std::nullopt;
}

bool Loader::block_format_ok(const Request& r) {
    // The size test comes first so that the length can be read and the subtraction cannot wrap
    // below zero.
    return r.data.size() >= 16 && get_le32(r.data, 0) == r.data.size() - 16;
}

Outcome Loader::mem_data(const Request& r) {
    // Tested ahead of the active flag, so a malformed block is reported as such even when no
    // download is open.
    if (!block_format_ok(r)) return fail(r, Failure::BadFormat);
    if (!mem_.active) return fail(r, Failure::NotActive);
    bool duplicate = false;
    if (auto f = check_block(r, mem_.block_size, mem_.next_seq, duplicate)) return fail(r, *f);
    // Answered without writing or counting; counting it twice would let the download look complete
    // too early.
    if (duplicate) return answer(r);
    uint32_t seq = get_le32(r.data, 4);
    ByteView payload = r.data.subspan(16);
    // The position follows from the block number, not from the bytes received. For 5000 bytes in
    // blocks of 2048, block 2 starts at 4096 and may carry at most 904 bytes.
    uint64_t offset = uint64_t(seq) * mem_.block_size;
    if (seq >= mem_.blocks || offset + payload.size() > mem_.size)
        return fail(r, Failure::BadRamSize);
    memory_.write_ram(mem_.addr + uint32_t(offset), payload);
    mem_.received += uint32_t(payload.size());
    ++mem_.next_seq;
    // Only a complete download is recorded. mem_ stays active until mem_end(), so a repeat of the
    // last block is still answered.
    if (mem_.received >= mem_.size) {
        // A newer download over the same RAM replaces what was there.
        Upload done{mem_.addr, mem_.size};
        // Both ranges exclude their end, so neighbours are kept: an upload at 100 of size 100 does
        // not overlap one at 200.
        std::erase_if(uploads_, [&](const Upload& u) {
            return u.addr < done.addr + done.size && done.addr < u.addr + u.size;
        });
        uploads_.push_back(done);
    }
    return answer(r);
}

Outcome Loader::mem_end(const Request& r) {
    if (r.data.size() != 8) return fail(r, Failure::BadFormat);
    uint32_t no_jump = get_le32(r.data, 0), entry = get_le32(r.data, 4);
    mem_.active = false;
    // A host loading several segments ends each one this way; uploads_ keeps them until a jump.
    if (no_jump) return answer(r);
    // With secure boot this ROM does not jump into unverified RAM.
    if (!is_stub_ && options_.secure_boot && std::string_view(chip_.cli_name) == "orv20m2")
        return fail(r, Failure::BadParameter);
    // The answer is built before jump() may switch to the stub, so it still has the layout of the
    // loader that received the command.
    return jump(entry, answer(r));
}

Outcome Loader::jump(uint32_t entry, Outcome out) {
    // Has to run before start_stub(), which clears uploads_.
    StubStart start = recognise_jump(memory_, uploads_, chip_.cli_name, entry);
    double at = out.frames.empty() ? 0 : out.frames.back().at_s;
    switch (start.result) {
        case StubStart::Result::Stub:
            start_stub(start);
            // Timed after the last frame already queued, so the host gets the answer to MEM_END
            // first and the stub's greeting 2 ms later.
            out.frames.push_back({to_bytes("OHAI"), at + STUB_START_S});
            out.next = Outcome::Next::StartStub;
            break;
        case StubStart::Result::Program:
            out.next = Outcome::Next::RunRam;
            break;
        case StubStart::Result::Crash:
            // The command has still been answered; the crash and its cause are left to the caller.
            out.next = Outcome::Next::Crash;
            out.crash_cause = start.crash_cause;
            break;
    }
    return out;
}

// The answer is 12 bytes in the short form, made of four for the flags, one for the counter and
// seven purposes. The chip id and API version bring it to 20.
Outcome Loader::security_info(const Request& r) {
    if (!r.data.empty()) return fail(r, Failure::BadFormat);
    Bytes data;
    put_le32(data, security_.flags);
    data.push_back(security_.flash_crypt_cnt);
    data.insert(data.end(), security_.key_purposes.begin(), security_.key_purposes.end());
    if (!chip_.short_security_info) {
        put_le32(data, options_.chip_id.value_or(chip_.chip_id));
        put_le32(data, SECURITY_INFO_API_VERSION);
    }
    return answer(r, 0, data);
}

Outcome Loader::spi_attach(const Request& r) {
    // Both lengths are accepted, but only the first word is kept.
    if (r.data.size() != 4 && r.data.size() != 8) return fail(r, Failure::BadFormat);
    spi_attach_arg_ = get_le32(r.data, 0);
    return answer(r);
}

Outcome Loader::spi_set_params(const Request& r) {
    if (r.data.size() != 24) return fail(r, Failure::BadFormat);
    // Of the six words only the total size is used. Zero is refused and leaves the previous size
    // in place.
    uint32_t total = get_le32(r.data, 4);
    if (total == 0) return fail(r, Failure::BadParameter);
    param_flash_size_ = total;
    return answer(r);
}

// Reports the rate the line will really have. The loader does not switch anything itself; the
// caller finds the rate in new_baud next to the answer.
Outcome Loader::change_baud(const Request& r) {
    if (r.data.size() != 8) return fail(r, Failure::BadFormat);
    uint32_t requested = get_le32(r.data, 0);
    if (requested == 0) return fail(r, Failure::BadParameter);
    double real = options_.xtal_mhz.value_or(chip_.default_xtal_mhz);
    double assumed = real;
    // The ROM sets its divider from the crystal it assumes; the stub knows the real one.
    if (!is_stub_) {
        std::string_view name = chip_.cli_name;
        if (name == "orv20k0") assumed = 40;
        if (name == "orv20k3") assumed = options_.rom_xtal_mhz.value_or(unsigned(real));
    }
    Outcome out = answer(r);
    // A divider computed for the wrong crystal scales the rate by real / assumed. On orv20k0 with
    // a 26 MHz crystal, a request for 115200 gives 115200 x 26 / 40 = 74880. Where both agree, the
    // requested rate comes out unchanged.
    out.new_baud = uint32_t(std::lround(requested * real / assumed));
    return out;
}

}  // namespace zelkor::sim
