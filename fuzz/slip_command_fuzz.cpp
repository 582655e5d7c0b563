// Fuzzes the host's reading of what a chip sends: the packet reader, the command exchange, the
// status check and the synchronisation handshake, over a port that plays back the input.
//
// Input: byte 0 picks the exchanges, byte 1 the number n (0-7) of chunk lengths that follow;
// those n bytes cut the rest into the chunks the port delivers, one per read, cycling (a length
// of 0 is a read that times out). Whatever the chip sends, every exchange must end in an answer,
// a FatalError or an UnsupportedCommandError.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "link/link_sleep.h"
#include "link/slip.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/serial_port.h"

namespace {

using namespace zelkor;

// Delivers scripted chunks, one per read; drops what the host writes.
class PlaybackPort : public SerialPort {
  public:
    explicit PlaybackPort(std::deque<Bytes> chunks) : chunks_(std::move(chunks)) {}

    std::string name() const override { return "playback"; }
    bool is_open() const override { return true; }
    void open() override {}
    void close() override {}
    void set_baudrate(uint32_t baud) override { baud_ = baud; }
    uint32_t baudrate() const override { return baud_; }
    void set_timeout(std::optional<double> t) override { timeout_ = t; }
    std::optional<double> timeout() const override { return timeout_; }
    void set_write_timeout(std::optional<double>) override {}
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        if (chunks_.empty() || size == 0) return 0;
        Bytes& front = chunks_.front();
        if (front.empty()) {
            chunks_.pop_front();
            return 0;
        }
        const std::size_t n = std::min(size, front.size() - pos_);
        std::copy_n(front.begin() + long(pos_), n, buffer);
        pos_ += n;
        if (pos_ == front.size()) {
            chunks_.pop_front();
            pos_ = 0;
        }
        return n;
    }
    using SerialPort::read;
    void write(std::span<const uint8_t>) override {}
    std::size_t in_waiting() override { return chunks_.empty() ? 0 : chunks_.front().size() - pos_; }
    void reset_input_buffer() override {
        // What had arrived is gone; the chip's later chunks are still to come.
        if (!chunks_.empty() && !chunks_.front().empty()) {
            chunks_.pop_front();
            pos_ = 0;
        }
    }
    void reset_output_buffer() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }
    bool exhausted() const { return chunks_.empty(); }

  private:
    std::deque<Bytes> chunks_;
    std::size_t pos_ = 0;
    uint32_t baud_ = 115200;
    std::optional<double> timeout_;
};

std::deque<Bytes> cut(const uint8_t* data, std::size_t size, std::span<const uint8_t> lengths) {
    std::deque<Bytes> chunks;
    std::size_t at = 0, i = 0;
    while (at < size) {
        std::size_t n = lengths.empty() ? size : lengths[i++ % lengths.size()];
        n = std::min(n, size - at);
        chunks.emplace_back(data + at, data + at + n);
        at += n;
        // A run of timeouts only would never reach the end of the input.
        if (n == 0 && std::all_of(lengths.begin(), lengths.end(), [](uint8_t l) { return l == 0; }))
            break;
    }
    return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::silence();
    static const bool no_sleep = [] {
        set_link_sleep([](double) {});
        return true;
    }();
    (void)no_sleep;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const std::size_t n_lengths = std::min<std::size_t>(data[1] % 8, size - 2);
    const std::span<const uint8_t> lengths(data + 2, n_lengths);
    auto port = std::make_shared<PlaybackPort>(
        cut(data + 2 + n_lengths, size - 2 - n_lengths, lengths));

    if (mode & 0x80) {
        // The bare reader, with and without a deadline already past.
        SlipReader reader(*port, [](const std::string&) {}, mode & 0x40);
        for (int i = 0; i < 64 && !port->exhausted(); ++i) {
            try {
                const Bytes packet = reader.next(mode & 0x20 ? std::optional<double>(0) : std::nullopt);
                if (packet.size() > MAX_FRAME_LENGTH) __builtin_trap();
            } catch (const FatalError&) {
                if (!reader.finished()) __builtin_trap();
                break;
            }
        }
        return 0;
    }

    ORVLoader loader(port, 115200, mode & 0x40);
    static const uint8_t OPS[] = {cmd::READ_REG, cmd::SYNC, cmd::FLASH_BEGIN, cmd::SPI_FLASH_MD5,
                                  cmd::GET_SECURITY_INFO, cmd::READ_FLASH};
    for (int step = 0; step < 16 && !port->exhausted(); ++step) {
        const unsigned pick = (mode + step * 7) % 6;
        const uint8_t op = OPS[(mode >> 3) % 6];
        try {
            switch (pick) {
                case 0:
                    loader.sync();
                    break;
                case 1:
                    loader.command(op, Bytes{1, 2, 3, 4}, 0, true, 0.01);
                    break;
                case 2:
                    loader.command();
                    break;
                case 3:
                    loader.check_command("read", op, {}, 0, 0, 0.01);
                    break;
                case 4: {
                    const std::size_t want = 16 + step;
                    const auto r = loader.check_command("read data", op, {}, 0, want, 0.01);
                    if (r.data.size() != want) __builtin_trap();
                    break;
                }
                case 5:
                    loader.read();
                    break;
            }
        } catch (const FatalError&) {
            loader.flush_input();
        } catch (const UnsupportedCommandError&) {
        }
    }
    return 0;
}
