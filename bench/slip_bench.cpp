// Framing throughput: encoding a flash block and reading frames back from a port.
#include <benchmark/benchmark.h>

#include <cstring>

#include "link/slip.h"

namespace zelkor {
namespace {

// A port that hands out one prepared buffer over and over.
class LoopPort : public SerialPort {
public:
    explicit LoopPort(Bytes data) : data_(std::move(data)) {}
    std::string name() const override { return "loop"; }
    bool is_open() const override { return true; }
    void open() override {}
    void close() override {}
    void set_baudrate(uint32_t) override {}
    uint32_t baudrate() const override { return 115200; }
    void set_timeout(std::optional<double>) override {}
    std::optional<double> timeout() const override { return 1.0; }
    void set_write_timeout(std::optional<double>) override {}
    // A read stops at the end of the buffer and the next one rewinds, so no single read spans the
    // wrap and the byte stream is the same frame repeated without a gap. An empty buffer would
    // give 0 bytes every time.
    std::size_t read(uint8_t* buffer, std::size_t size) override {
        if (pos_ == data_.size()) pos_ = 0;
        const std::size_t n = std::min(size, data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    using SerialPort::read;
    void write(std::span<const uint8_t>) override {}
    // Capped at 4096, so the frame of more than 16 KB is never announced whole. At the end of the
    // buffer this gives 0 until a read rewinds.
    std::size_t in_waiting() override { return std::min<std::size_t>(4096, data_.size() - pos_); }
    void reset_input_buffer() override {}
    void reset_output_buffer() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool dtr() const override { return false; }
    bool rts() const override { return false; }

private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// As 7 is odd, i * 7 takes all 256 byte values in every 256 steps: i = 64 gives 0xC0 and i = 141
// gives 0xDB. A 16 KB block therefore holds 64 of each, 128 bytes to escape.
Bytes block(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7);  // includes 0xC0 and 0xDB
    return b;
}

void BM_SlipEncode16K(benchmark::State& state) {
    const Bytes data = block(0x4000);
    for (auto _ : state) benchmark::DoNotOptimize(slip_encode(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SlipEncode16K);

void BM_SlipRead16KFrames(benchmark::State& state) {
    LoopPort port(slip_encode(block(0x4000)));
    SlipReader reader(port, nullptr, false);
    for (auto _ : state) benchmark::DoNotOptimize(reader.next());
    // Counts the decoded payload, without the framing and escape bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x4000);
}
BENCHMARK(BM_SlipRead16KFrames);

}  // namespace
}  // namespace zelkor

