// Offline tools against the binutils and srecord tools on the same data in the same run:
// elf2image of a 4 MB ELF beside `objcopy -O binary`, and merge-bin of 16 MB of inputs beside
// `srec_cat`. The external tools run as processes, so their figures include a process start.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../tests/unit/image_elf_builder.h"
#include "zelkor/logger.h"
#include "zelkor/ops_image.h"

namespace zelkor {
namespace {

class Quiet : public TemplateLogger {
  public:
    void print(const std::string&, const std::string&, std::FILE*, bool) override {}
    void note(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    void stage(bool) override {}
    void progress_bar(uint64_t, uint64_t, const std::string&, const std::string&, int) override {}
    void set_verbosity(const std::string&) override {}
};

// A linear congruential generator: the state wraps modulo 2^32, and its top byte is used because
// the low bits of such a generator repeat after short periods. Equal seeds give equal bytes on
// every run; seed 0 steps to 0x3C6EF35F, so its first byte is 0x3C.
Bytes noise(std::size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

// The stream is a temporary, closed at the end of the statement, so the data is flushed before
// another process opens the file.
void write(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The shared inputs, made once: an ELF with 4 MB of code in the instruction window, and four
// 4 MB flash files.
struct Inputs {
    std::filesystem::path dir;
    std::filesystem::path elf;
    std::vector<std::pair<uint32_t, std::filesystem::path>> flash_files;

    Inputs() {
        // mkdtemp overwrites the XXXXXX in place, so the template has to be a mutable string.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "zelkor-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        set_logger(std::make_shared<Quiet>());
        testing::ElfBuilder b;
        b.entry = 0x42000020;
        for (uint32_t i = 0; i < 4; ++i) {
            // Each 1 MB section starts where the one before ends (0x42000020, 0x42100020 and so
            // on), so the code is one gapless 4 MB range.
            b.section(".flash.text" + std::to_string(i), 0x42000020 + i * 0x100000,
                      noise(0x100000, i));
            b.sections.back().flags = 0x6;  // allocated, executable: objcopy copies it
        }
        elf = dir / "app.elf";
        write(elf, b.build());
        for (uint32_t i = 0; i < 4; ++i) {
            const auto path = dir / fmt::format("part{}.bin", i);
            // The last file starts at 0xC00000 and holds 0x3FF000 bytes, so the data ends at
            // 0xFFF000, 4 KB short of 16 MB. Seeds from 100 keep the contents different from the
            // ELF's.
            write(path, noise(0x400000 - (i == 3 ? 0x1000 : 0), 100 + i));
            flash_files.emplace_back(i * 0x400000, path);
        }
    }
    ~Inputs() {
        // With an error_code a failed removal does not throw; an exception leaving a destructor
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, which the benchmarks make before their timed loops, so generating the
// files is not measured.
Inputs& inputs() {
    static Inputs in;
    return in;
}

// Returns before the loop when the shell cannot find the tool, so a missing tool shows as a
// skipped benchmark. Otherwise each iteration is one blocking shell run, and a non-zero status
// marks the benchmark as failed.
void run_tool(benchmark::State& state, const std::string& tool, const std::string& command) {
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((tool + " not installed").c_str());
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_Elf2Image4MB(benchmark::State& state) {
    const auto out = (inputs().dir / "app.bin").string();
    for (auto _ : state) elf2image(ImageSource(inputs().elf), {.chip = "orv20k1", .output = out});
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x400000);
}
BENCHMARK(BM_Elf2Image4MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ObjcopyBinary4MB(benchmark::State& state) {
    // The cross binutils: the host's objcopy does not know the RISC-V machine.
    run_tool(state, "riscv64-unknown-elf-objcopy",
             fmt::format("riscv64-unknown-elf-objcopy -O binary {} {}", inputs().elf.string(),
                         (inputs().dir / "objcopy.bin").string()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x400000);
}
// Wall-clock time is needed because the work happens in a child process, whose CPU time is not
// counted as this one's.
BENCHMARK(BM_ObjcopyBinary4MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

std::vector<std::pair<uint32_t, ImageSource>> flash_pairs() {
    std::vector<std::pair<uint32_t, ImageSource>> pairs;
    for (const auto& [addr, path] : inputs().flash_files) pairs.emplace_back(addr, path);
    return pairs;
}

// Every entry begins with a space, so the result can directly follow the command name or a
// parenthesis; the second one ends in "part1.bin -binary -offset 0x400000".
std::string srec_inputs() {
    std::string args;
    for (const auto& [addr, path] : inputs().flash_files)
        args += fmt::format(" {} -binary -offset {:#x}", path.string(), addr);
    return args;
}

void BM_MergeBinRaw16MB(benchmark::State& state) {
    const auto out = (inputs().dir / "merged.bin").string();
    for (auto _ : state) merge_bin(flash_pairs(), {.chip = "orv20k1", .output = out});
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x1000000);
}
BENCHMARK(BM_MergeBinRaw16MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SrecCatRaw16MB(benchmark::State& state) {
    // The parentheses make -fill apply to all inputs together, not just the last, and are escaped
    // because the line goes through a shell. The fill also covers the 4 KB after the last file.
    run_tool(state, "srec_cat",
             fmt::format("srec_cat \\({} \\) -fill 0xFF 0 0x1000000 -o {} -binary", srec_inputs(),
                         (inputs().dir / "srec.bin").string()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x1000000);
}
BENCHMARK(BM_SrecCatRaw16MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MergeBinHex16MB(benchmark::State& state) {
    const auto out = (inputs().dir / "merged.hex").string();
    for (auto _ : state)
        merge_bin(flash_pairs(), {.chip = "orv20k1", .output = out, .format = "hex"});
    // The rate counts binary data, not the text written: a 16-byte Intel HEX record takes 43
    // characters plus its line end.
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x1000000);
}
BENCHMARK(BM_MergeBinHex16MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SrecCatHex16MB(benchmark::State& state) {
    run_tool(state, "srec_cat",
             fmt::format("srec_cat{} -o {} -intel -obs=16", srec_inputs(),
                         (inputs().dir / "srec.hex").string()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x1000000);
}
BENCHMARK(BM_SrecCatHex16MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MergeBinUf216MB(benchmark::State& state) {
    const auto out = (inputs().dir / "merged.uf2").string();
    for (auto _ : state)
        merge_bin(flash_pairs(), {.chip = "orv20k1", .output = out, .format = "uf2"});
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x1000000);
}
BENCHMARK(BM_MergeBinUf216MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace zelkor
