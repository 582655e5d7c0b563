// Connection time against the in-process virtual chip: detection and a chip-class connection,
// with the default reset (whose pauses are real) and without one. The counters split each
// connection into the reset pauses the host asked for and the host's own time. Measured on the
// 16-core development machine: the default reset's 150 ms of pauses plus 1.1-1.7 ms (sleep
// overshoot included) for detection or a chip-class connection; 0.18 ms without a reset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "link/reset.h"
#include "transport/sim_port.h"
#include "zelkor/connect.h"
#include "zelkor/logger.h"
#include "zelkor/serial_port.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Sleeps for real, as the reset strategies do, and adds up what was asked for.
class CountedResetSleep {
  public:
    CountedResetSleep() {
        previous_ = set_reset_sleep([this](double seconds) {
            asked_s_ += seconds;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        });
    }
    ~CountedResetSleep() { set_reset_sleep(std::move(previous_)); }
    double asked_s() const { return asked_s_; }

  private:
    ResetSleepFunction previous_;
    double asked_s_ = 0;
};

void quiet() {
    register_sim_port_scheme();
    log.set_verbosity("silent");
}

template <typename Connect>
void measure(benchmark::State& state, Connect connect) {
    quiet();
    CountedResetSleep sleep;
    double total_s = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto orv = connect();
        benchmark::DoNotOptimize(orv.get());
        total_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        orv.reset();
        forget_sim_chips();  // each connection meets a freshly powered chip
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["reset_pauses_ms"] = 1000 * sleep.asked_s() / n;
    state.counters["host_ms"] = 1000 * (total_s - sleep.asked_s()) / n;
}

void BM_DetectChip(benchmark::State& state, const char* mode) {
    measure(state, [mode] { return detect_chip("sim://orv20k1", 115200, mode, false, 7); });
}
BENCHMARK_CAPTURE(BM_DetectChip, default_reset, "default-reset")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_DetectChip, no_reset, "no-reset")->Unit(benchmark::kMicrosecond);

// The chip named on the command line: connect, chip check and its post-connect hook.
void BM_ConnectChipClass(benchmark::State& state, const char* mode) {
    measure(state, [mode] {
        auto orv = find_chip("orv20k1")->make(std::string("sim://orv20k1"), 115200, false);
        orv->connect(mode, 7);
        return orv;
    });
}
BENCHMARK_CAPTURE(BM_ConnectChipClass, default_reset, "default-reset")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ConnectChipClass, no_reset, "no-reset")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelkor
