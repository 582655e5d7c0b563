// Fuzzes the virtual chip from the host's side of the line: raw bytes, well-framed commands with
// fuzzed contents, compressed flash writes and streamed reads, resets through the modem lines
// and baud-rate changes, on a clock that skips every wait.
//
// Input: byte 0 picks the chip model, byte 1 the set-up (bit 0: the stub is already running,
// bits 1-2: UART / USB-Serial/JTAG / USB-OTG port, bit 3: line-rate timing, bit 4: flash timing,
// bit 5: secure download mode, bit 6: the program in flash runs first, bit 7: 1 MB flash instead
// of 64 KB). The rest is a list of actions, each a byte and its arguments (see the switch).
// Whatever the host sends, the model must answer or stay silent: no crash, no hang, no memory
// that grows without bound.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/clock.h"
#include "sim/loader.h"
#include "sim/options.h"
#include "sim/virtual_chip.h"

namespace {

using namespace zelkor::sim;

// The input, consumed from the front; running out gives zeros.
class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    Bytes take(std::size_t n) {
        n = std::min(n, size_ - std::min(pos_, size_));
        Bytes out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

Bytes request(uint8_t op, const Bytes& data) {
    uint8_t sum = 0xEF;
    for (std::size_t i = 16; i < data.size(); ++i) sum ^= data[i];
    Bytes p{0x00, op};
    put_le16(p, uint16_t(data.size()));
    put_le32(p, sum);
    p.insert(p.end(), data.begin(), data.end());
    return slip_encode(p);
}

Bytes block(uint8_t op, const Bytes& payload, uint32_t seq) {
    Bytes data;
    put_le32(data, uint32_t(payload.size()));
    put_le32(data, seq);
    put_le32(data, 0);
    put_le32(data, 0);
    data.insert(data.end(), payload.begin(), payload.end());
    return request(op, data);
}

// Takes in what the chip sends; collects whole frames for the streamed read.
class Host {
  public:
    explicit Host(VirtualChip& chip) : chip_(chip) {}

    // Reads for up to budget_s simulated seconds (bounded in reads, so a chattering chip
    // cannot hold the run).
    void drain(double budget_s, std::vector<Bytes>* frames = nullptr) {
        uint8_t buffer[4096];
        for (int i = 0; i < 64; ++i) {
            std::size_t n = chip_.read_to_host(buffer, sizeof buffer, budget_s);
            if (n == 0) return;
            if (frames) decode(buffer, n, *frames);
        }
    }

  private:
    void decode(const uint8_t* p, std::size_t n, std::vector<Bytes>& frames) {
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t c = p[i];
            if (c == SLIP_END) {
                if (!current_.empty()) frames.push_back(std::move(current_));
                current_.clear();
            } else if (escape_) {
                current_.push_back(c == SLIP_ESC_END ? SLIP_END : SLIP_ESC);
                escape_ = false;
            } else if (c == SLIP_ESC) {
                escape_ = true;
            } else {
                current_.push_back(c);
            }
        }
    }

    VirtualChip& chip_;
    Bytes current_;
    bool escape_ = false;
};

constexpr uint8_t OPS[] = {
    FLASH_BEGIN, FLASH_DATA,      FLASH_END,      MEM_BEGIN,         MEM_END,
    MEM_DATA,    SYNC,            WRITE_REG,      READ_REG,          SPI_SET_PARAMS,
    SPI_ATTACH,  READ_FLASH_SLOW, CHANGE_BAUDRATE, FLASH_DEFL_BEGIN, FLASH_DEFL_DATA,
    FLASH_DEFL_END, SPI_FLASH_MD5, GET_SECURITY_INFO, ERASE_FLASH,   ERASE_REGION,
    READ_FLASH,  RUN_USER_CODE,   0x55,
};
constexpr uint32_t BAUDS[] = {0, 9600, 115200, 230400, 460800, 921600, 1500000, 2000000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Input in(data, size);
    const auto models = chip_models();
    const uint8_t model = in.u8(), setup = in.u8();
    SimOptions options;
    options.chip = models[model % models.size()].cli_name;
    options.stub_running = setup & 0x01;
    options.usb = PortKind((setup >> 1) % 3);
    options.line_rate = setup & 0x08;
    options.nor_timing = setup & 0x10;
    options.secure_download = setup & 0x20;
    if (setup & 0x40) options.start = StartState::Flash;
    options.flash_size = setup & 0x80 ? 1u << 20 : 64u << 10;
    std::unique_ptr<VirtualChip> chip;
    try {
        chip = std::make_unique<VirtualChip>(options, make_skipping_clock());
    } catch (const OptionError&) {
        options.stub_running = false;
        options.secure_download = false;
        chip = std::make_unique<VirtualChip>(options, make_skipping_clock());
    }
    Host host(*chip);
    chip->set_host_baud(115200);

    for (int action = 0; action < 256 && !in.empty(); ++action) {
        switch (in.u8() % 10) {
            case 0:  // raw bytes
                chip->write_from_host(in.take(in.u8()));
                break;
            case 1: {  // one command, framed and summed correctly, contents fuzzed
                const uint8_t op = OPS[in.u8() % std::size(OPS)];
                chip->write_from_host(request(op, in.take(in.u8())));
                break;
            }
            case 2: {  // a compressed flash write of a pattern, in fuzzed blocks
                const uint32_t offset = uint32_t(in.u8()) << 12;
                const uint32_t length = uint32_t(in.u16()) % 0x8000;
                const uint32_t block_size = (uint32_t(in.u8()) + 1) * 64;
                const Bytes seed = in.take(8);
                Bytes plain(length);
                for (std::size_t i = 0; i < plain.size(); ++i)
                    plain[i] = seed.empty() ? 0 : uint8_t(seed[i % seed.size()] + i / 512);
                uLongf packed_size = compressBound(uLong(plain.size()));
                Bytes packed(packed_size);
                compress2(packed.data(), &packed_size, plain.data(), uLong(plain.size()), 6);
                packed.resize(packed_size);
                const uint32_t blocks = uint32_t((packed.size() + block_size - 1) / block_size);
                Bytes begin;
                for (uint32_t w : {length, blocks, block_size, offset}) put_le32(begin, w);
                chip->write_from_host(request(FLASH_DEFL_BEGIN, begin));
                for (uint32_t seq = 0; seq < blocks; ++seq) {
                    const std::size_t at = std::size_t(seq) * block_size;
                    const Bytes part(packed.begin() + long(at),
                                     packed.begin() + long(std::min<std::size_t>(at + block_size,
                                                                                 packed.size())));
                    chip->write_from_host(block(FLASH_DEFL_DATA, part, seq));
                    host.drain(0.001);
                }
                Bytes end;
                put_le32(end, in.u8() & 1);
                chip->write_from_host(request(FLASH_DEFL_END, end));
                break;
            }
            case 3:  // read what the chip sends
                host.drain(in.u8() / 64.0);
                break;
            case 4: {  // a streamed read, acknowledged as the data arrives
                Bytes begin;
                const uint32_t packet = (uint32_t(in.u8()) + 1) * 64;
                for (uint32_t w : {uint32_t(in.u8()) << 12, uint32_t(in.u16()) * 4, packet,
                                   uint32_t(in.u8() % 8)})
                    put_le32(begin, w);
                chip->write_from_host(request(READ_FLASH, begin));
                const bool ack = in.u8() & 1;
                uint32_t received = 0;
                for (int i = 0; i < 512; ++i) {
                    std::vector<Bytes> frames;
                    host.drain(0.01, &frames);
                    if (frames.empty()) break;
                    for (const Bytes& f : frames) {
                        if (!f.empty() && f[0] == 0x01) continue;  // the command's answer
                        received += uint32_t(f.size());
                        Bytes count;
                        put_le32(count, received);
                        if (ack) chip->write_from_host(slip_encode(count));
                    }
                }
                break;
            }
            case 5: {  // reset lines
                const uint8_t lines = in.u8();
                chip->set_lines(lines & 1, lines & 2);
                break;
            }
            case 6:
                chip->set_host_baud(BAUDS[in.u8() % std::size(BAUDS)]);
                break;
            case 7:
                if (in.u8() & 1)
                    chip->purge_to_host();
                else
                    chip->purge_from_host();
                break;
            case 8: {  // time passes
                const double t = chip->clock().now() + in.u8() / 16.0;
                chip->clock().wait_until(t);
                chip->advance();
                break;
            }
            case 9:
                chip->write_from_host(request(SYNC, [] {
                    Bytes d(36, 0x55);
                    d[0] = d[1] = 0x07, d[2] = 0x12, d[3] = 0x20;
                    return d;
                }()));
                break;
        }
        host.drain(0);
        (void)chip->take_disconnect();
        (void)chip->state();
    }
    return 0;
}
