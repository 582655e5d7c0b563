// The loader's flash commands: downloads (plain and compressed), MD5, reads and erases.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "sim/flash_session.h"
#include "sim/loader.h"

namespace zelkor::sim {
namespace {

// Upper limit, 64 KB, for a download's block size in flash_begin and for a streamed read's packet
// size in read_flash; both refuse zero as well.
constexpr uint32_t MAX_BLOCK_SIZE = 0x10000;
// The length in a slow read request is checked against this, yet the answer carries this many
// bytes whatever length was asked.
constexpr std::size_t SLOW_READ_BLOCK = 64;
// The most a streamed read keeps unacknowledged, whatever window the host asks for: the stub
// waits for acknowledgements once this much is on its way.
constexpr uint64_t MAX_READ_IN_FLIGHT = 1u << 20;
// ORV20-M2's ROM calls the routine this pointer names to read flash (READ_FLASH_SLOW).
constexpr uint32_t ORV20M2_FLASH_READ_PTR = 0x3FCEF688;
// While the pointer still holds this value the slow read is carried out here; with another value
// read_flash_slow jumps to it instead.
constexpr uint32_t ORV20M2_FLASH_READ_FN = 0x40000A58;

// Hashes in pieces of at most 64 KB, so the memory used doesn't grow with the region: 150000 bytes
// are read as 65536, 65536 and 18928. It hashes what the flash holds, so after an encrypted
// download the digest covers the stored bytes, not the plain ones. Size 0 gives the MD5 of no
// data.
Bytes md5_of(const SpiNorFlash& flash, uint64_t addr, uint64_t size) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    Bytes chunk;
    for (uint64_t done = 0; done < size;) {
        std::size_t n = std::size_t(std::min<uint64_t>(size - done, 1 << 16));
        chunk = flash.read(addr + done, n);
        EVP_DigestUpdate(ctx, chunk.data(), n);
        done += n;
    }
    Bytes digest(16);
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &len);
    EVP_MD_CTX_free(ctx);
    return digest;
}

// What flash encryption stores for plain data: the chip encrypts on the way in, so reading the
// flash back does not give the plain data.
uint8_t encrypt_byte(uint64_t addr, uint8_t b) {
    // The mask depends on the address, so equal bytes at different places are stored differently:
    // a 0x00 becomes 0x5A at address 0 and 0xC4 at address 1. Being an XOR, applying it twice
    // gives the plain byte back.
    return uint8_t(b ^ uint8_t((uint32_t(addr) * 0x9E3779B1u) >> 24) ^ 0x5A);
}

}  // namespace

bool Loader::in_flash(uint64_t addr, uint64_t size) const {
    // The sum is done in 64 bits, so a 32-bit address and size can't wrap round to a small value
    // and pass. A range that ends exactly at the limit passes, and so does an empty one there.
    return addr + size <= param_flash_size_;
}

// Programs data for the current session, which must exist, and returns how long the chip is busy
// with it, or 0 when NOR timing is off.
double Loader::write_flash(uint64_t addr, ByteView data) {
    FlashSession& s = *flash_session_;
    double seconds = 0;
    uint64_t end = addr + data.size();
    // The stub erases as it goes. With offset 0x1000 and 0x1400-byte blocks, the first block ends
    // at 0x2400 and erases 0x1000 to 0x3000; the second ends at 0x3800 and erases just 0x3000 to
    // 0x4000. Starting again from erased_to keeps an erase from wiping data already programmed.
    if (is_stub_ && s.erased_to < s.erase_end && end > s.erased_to) {
        uint64_t to =
            std::min<uint64_t>(s.erase_end, (end + FLASH_SECTOR - 1) / FLASH_SECTOR * FLASH_SECTOR);
        flash_.erase(s.erased_to, to - s.erased_to);
        seconds += SpiNorFlash::erase_time_s(to - s.erased_to);
        s.erased_to = to;
    }
    if (s.encrypted) {
        Bytes cipher(data.begin(), data.end());
        // The mask follows the flash address and not the place in the block, so the stored bytes
        // don't depend on how the download was cut into blocks.
        for (std::size_t i = 0; i < cipher.size(); ++i)
            cipher[i] = encrypt_byte(addr + i, cipher[i]);
        flash_.program(addr, cipher);
    } else {
        flash_.program(addr, data);
    }
    seconds += SpiNorFlash::program_time_s(data.size());
    return options_.nor_timing ? seconds : 0;
}

Outcome Loader::flash_begin(const Request& r, bool compressed) {
    // The longer form carries a fifth word, which asks for encrypted writing when it isn't zero.
    if (r.data.size() != 16 && r.data.size() != 20) return fail(r, Failure::BadFormat);
    uint32_t size = get_le32(r.data, 0), blocks = get_le32(r.data, 4);
    uint32_t block_size = get_le32(r.data, 8), offset = get_le32(r.data, 12);
    bool encrypted = r.data.size() == 20 && get_le32(r.data, 16) != 0;
    // A malformed request above leaves a running session alone, but from here the old one is gone,
    // so after a refused size or range further blocks get NotActive.
    flash_session_.reset();
    if (block_size == 0 || block_size > MAX_BLOCK_SIZE) return fail(r, Failure::BadBlockSize);
    if (!in_flash(offset, size)) return fail(r, Failure::FlashWrite);

    auto s = std::make_unique<FlashSession>();
    s->compressed = compressed;
    s->encrypted = encrypted;
    s->size = size;
    s->blocks = blocks;
    s->block_size = block_size;
    s->offset = offset;
    double seconds = 0;
    if (is_stub_) {
        // The stub erases nothing yet: write_flash does it block by block. The start is rounded
        // down to a sector, so offset 0x1800 begins erasing at 0x1000.
        s->erased_to = offset / FLASH_SECTOR * FLASH_SECTOR;
        s->erase_end = offset + uint64_t(size);
    } else if (size > 0) {
        uint64_t erase = size;
        if (chip_.is_orv10) {
            // This ROM's erase routine counts the sectors up to the next 64 KB block twice.
            uint64_t n = (size + FLASH_SECTOR - 1) / FLASH_SECTOR;
            // Sectors left before the next 64 KB boundary. At offset 0 with 0x20000 bytes, n is 32
            // and head is 16, so 48 sectors go; at offset 0x3000 with 0x5000 bytes, n is 5 and
            // head 13, so 10 go.
            uint64_t head = 16 - (offset / FLASH_SECTOR) % 16;
            erase = (n + std::min(head, n)) * FLASH_SECTOR;
        }
        // The erase stops at the end of the flash. The inner minimum keeps the subtraction from
        // wrapping when the offset lies beyond it, and then nothing is erased.
        erase =
            std::min<uint64_t>(erase, flash_.size() - std::min<uint64_t>(offset, flash_.size()));
        flash_.erase(offset, erase);
        seconds = options_.nor_timing ? SpiNorFlash::erase_time_s(erase) : 0;
    }
    flash_session_ = std::move(s);
    Outcome out = answer(r);
    // The ROM's answer is held back until its erase is over. For the stub both times stay 0.
    out.frames[0].at_s = seconds;
    out.busy_s = seconds;
    return out;
}

Outcome Loader::flash_data(const Request& r) {
    if (!block_format_ok(r)) return fail(r, Failure::BadFormat);
    if (!flash_session_ || flash_session_->compressed) return fail(r, Failure::NotActive);
    FlashSession& s = *flash_session_;
    bool duplicate = false;
    if (auto f = check_block(r, s.block_size, s.next_seq, duplicate)) return fail(r, *f);
    // A repeated block is acknowledged without being written or counted again, so a host that
    // missed an answer can resend.
    if (duplicate) return answer(r);
    uint32_t seq = get_le32(r.data, 4);
    if (seq >= s.blocks) return fail(r, Failure::ExtraBlock);
    // The place follows from the sequence number: offset 0x10000, block size 0x400 and block 3
    // give 0x10C00.
    uint64_t addr = s.offset + uint64_t(seq) * s.block_size;
    if (addr >= param_flash_size_) return fail(r, Failure::FlashWrite);
    ByteView payload = r.data.subspan(16);
    // A block that runs over the end of the flash is cut there; 0x400 bytes at 0x3FFE00 in a 4 MB
    // flash write 0x200.
    payload = payload.first(std::min<uint64_t>(payload.size(), param_flash_size_ - addr));
    ++s.next_seq;
    double seconds = write_flash(addr, payload);
    s.written += payload.size();
    Outcome out = answer(r);
    // The ROM writes, then answers; the stub answers, then writes while the next block travels.
    if (!is_stub_) out.frames[0].at_s = seconds;
    out.busy_s = seconds;
    return out;
}

Outcome Loader::flash_defl_data(const Request& r) {
    if (!block_format_ok(r)) return fail(r, Failure::BadFormat);
    if (!flash_session_ || !flash_session_->compressed) return fail(r, Failure::NotActive);
    FlashSession& s = *flash_session_;
    // The stub's failure belongs to an earlier block that was already answered as good. It stays
    // set, so later blocks fail too until a new begin command.
    if (s.deferred) return fail(r, *s.deferred);
    bool duplicate = false;
    if (auto f = check_block(r, s.block_size, s.next_seq, duplicate)) return fail(r, *f);
    if (duplicate) return answer(r);
    if (get_le32(r.data, 4) >= s.blocks) return fail(r, Failure::ExtraBlock);
    ++s.next_seq;

    Bytes output;
    // Plain bytes still expected: with size 0x3000 and 0x2C00 written, 0x400. Compressed blocks
    // have no fixed place in flash, so the running count in written gives the address.
    uint64_t room = s.size - std::min<uint64_t>(s.written, s.size);
    auto result = s.inflater.feed(r.data.subspan(16), output, std::size_t(room));
    std::optional<Failure> failure;
    if (result == Inflater::Result::Error) failure = Failure::Inflate;
    if (result == Inflater::Result::CheckError) failure = Failure::InflateCheck;
    if (result == Inflater::Result::Overflow) failure = Failure::TooMuchData;
    double seconds = 0;
    // Whatever came out before a failure is still written, cut to the room left so that it stays
    // inside the range flash_begin checked.
    if (!output.empty()) {
        output.resize(std::min<uint64_t>(output.size(), room));
        uint64_t addr = s.offset + s.written;
        seconds = write_flash(addr, output);
        s.written += output.size();
    }
    if (!is_stub_) {
        if (failure) return fail(r, *failure);
        Outcome out = answer(r);
        out.frames[0].at_s = seconds;
        out.busy_s = seconds;
        return out;
    }
    // The stub answers this block as good and keeps the failure for the next block or the
    // compressed end command.
    if (failure) s.deferred = failure;
    Outcome out = answer(r);
    out.busy_s = seconds;
    return out;
}

Outcome Loader::flash_end(const Request& r) {
    if (r.data.size() != 4) return fail(r, Failure::BadFormat);
    bool stay = get_le32(r.data, 0) != 0;
    // Taking the session out ends it even when the checks below fail; a new begin command is then
    // needed.
    std::unique_ptr<FlashSession> s = std::move(flash_session_);
    // The ROM, and the stub's plain end command, skip these checks and succeed even after an
    // incomplete download.
    if (is_stub_ && s && r.op == FLASH_DEFL_END) {
        if (s->deferred) return fail(r, *s->deferred);
        if (s->compressed && (!s->inflater.finished() || s->written < s->size))
            return fail(r, Failure::NotEnoughData);
    }
    Outcome out = answer(r);
    // Argument 0 reboots the ROM, and sends the stub back to the ROM loader. Any other value keeps
    // the stub running, while the ROM starts the program in flash.
    if (!stay)
        out.next = is_stub_ ? Outcome::Next::RebootToLoader : Outcome::Next::Reboot;
    else if (!is_stub_)
        out.next = Outcome::Next::RunFlash;
    return out;
}

Outcome Loader::flash_md5(const Request& r) {
    if (r.data.size() != 16) return fail(r, Failure::BadFormat);
    uint32_t addr = get_le32(r.data, 0), size = get_le32(r.data, 4);
    if (!in_flash(addr, size)) return fail(r, Failure::FlashRead);
    Bytes digest = md5_of(flash_, addr, size);
    // The stub sends the 16 digest bytes as they are; the ROM sends 32 lower-case hex characters,
    // so 0x0A goes out as the two characters 0a.
    if (is_stub_) return answer(r, 0, digest);
    Bytes text;
    char hex[3];
    for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text.push_back(uint8_t(hex[0]));
        text.push_back(uint8_t(hex[1]));
    }
    return answer(r, 0, text);
}

Outcome Loader::read_flash_slow(const Request& r) {
    if (!is_stub_ && std::string_view(chip_.cli_name) == "orv20m2") {
        // The ROM reads flash through a routine pointer kept in RAM; whatever it points to runs.
        uint32_t fn = memory_.read_ram_word(ORV20M2_FLASH_READ_PTR);
        // This comes before the format checks, so a changed pointer is followed whatever the
        // request holds, and no answer is built here.
        if (fn != ORV20M2_FLASH_READ_FN) return jump(fn, Outcome{});
    }
    if (r.data.size() != 8) return fail(r, Failure::BadFormat);
    uint32_t addr = get_le32(r.data, 0), length = get_le32(r.data, 4);
    if (length > SLOW_READ_BLOCK) return fail(r, Failure::ReadLength);
    if (!in_flash(addr, length)) return fail(r, Failure::FlashRead);
    return answer(r, 0, flash_.read(addr, SLOW_READ_BLOCK));
}

Outcome Loader::read_flash(const Request& r) {
    if (r.data.size() != 16) return fail(r, Failure::BadFormat);
    uint32_t offset = get_le32(r.data, 0), length = get_le32(r.data, 4);
    uint32_t packet = get_le32(r.data, 8), max_unacked = get_le32(r.data, 12);
    if (packet == 0 || packet > MAX_BLOCK_SIZE || max_unacked == 0)
        return fail(r, Failure::BadParameter);
    if (!in_flash(offset, length)) return fail(r, Failure::FlashRead);
    Outcome out = answer(r);
    // The counters must be set before stream_packets, which works from read_ alone. The first
    // window of data goes out in the same outcome as the answer.
    read_ = {true, offset, length, packet, max_unacked, 0, 0};
    stream_packets(out);
    return out;
}

// Sends packets until the window is full or all is sent, and closes the stream with the digest.
// read_flash calls it to start and read_ack to go on.
void Loader::stream_packets(Outcome& out) {
    double at = out.frames.empty() ? 0 : out.frames.back().at_s;
    // With 4 KB packets, 64 unacknowledged ones allow 256 KB, while 1024 would allow 4 MB and are
    // held to 1 MB.
    const uint64_t window = std::max<uint64_t>(
        read_.packet, std::min(uint64_t(read_.max_unacked) * read_.packet, MAX_READ_IN_FLIGHT));
    while (read_.sent < read_.length && uint64_t(read_.sent - read_.acked) < window) {
        // The last packet may be short: 10000 bytes in packets of 4096 go out as 4096, 4096 and
        // 1808.
        uint32_t n = std::min(read_.packet, read_.length - read_.sent);
        out.frames.push_back({flash_.read(uint64_t(read_.offset) + read_.sent, n), at});
        read_.sent += n;
    }
    // The digest waits until the host has acknowledged every byte; for an empty read that holds at
    // once. Clearing read_ makes streaming() false again.
    if (read_.acked >= read_.length) {
        out.frames.push_back({md5_of(flash_, read_.offset, read_.length), at});
        read_ = {};
    }
}

Outcome Loader::read_ack(ByteView packet) {
    // The host sends the total number of bytes received so far, not the number since its last
    // acknowledgement.
    uint32_t count = get_le32(packet, 0);
    Outcome out;
    // An acknowledgement beyond what was sent, or going backwards, is ignored.
    if (count > read_.sent || count < read_.acked) return out;
    read_.acked = count;
    stream_packets(out);
    return out;
}

Outcome Loader::erase_flash(const Request& r) {
    if (!r.data.empty()) return fail(r, Failure::BadFormat);
    flash_.erase_all();
    double seconds = options_.nor_timing ? SpiNorFlash::chip_erase_time_s(flash_.size()) : 0;
    Outcome out = answer(r);
    out.frames[0].at_s = out.busy_s = seconds;
    return out;
}

Outcome Loader::erase_region(const Request& r) {
    if (r.data.size() != 8) return fail(r, Failure::BadFormat);
    uint32_t offset = get_le32(r.data, 0), size = get_le32(r.data, 4);
    // Both values must be whole sectors, since rounding would erase data the host didn't name.
    if (offset % FLASH_SECTOR || size % FLASH_SECTOR) return fail(r, Failure::BadParameter);
    if (!in_flash(offset, size)) return fail(r, Failure::FlashWrite);
    flash_.erase(offset, size);
    double seconds = options_.nor_timing ? SpiNorFlash::erase_time_s(size) : 0;
    Outcome out = answer(r);
    out.frames[0].at_s = out.busy_s = seconds;
    return out;
}

Outcome Loader::run_user_code(const Request&) {
    // No frame is added: the chip leaves for the program in flash without answering.
    Outcome out;
    out.next = Outcome::Next::RunFlash;
    return out;
}

}  // namespace zelkor::sim
