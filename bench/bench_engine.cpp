// Timings of the design engine: the low-pass family over several lengths, and
// the equaliser that the compensation designs through remez_sub.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_lowpass.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/fspec.hpp"
#include "brenik/remez.hpp"
#include "console/console.hpp"

namespace {

void report_outcome(benchmark::State& state, const exchange_outcome& outcome) {
    if (state.error_occurred()) return;
    state.counters["passes"] = outcome.passes;
    if (!outcome.converged || outcome.warned) state.SkipWithError("the exchange did not converge");
}

// Designs the family `make` gives at the benchmark's length, as the library
// designs for eqfir's taps, scipy-like Python calls and other callers that
// show no engine text: the listing and progress lines are not made at all
// (the tool's own design, BM_Equaliser, still makes and prints them).
template <class Make>
void design_family(benchmark::State& state, Make make) {
    const int length = static_cast<int>(state.range(0));
    std::vector<double> h(static_cast<std::size_t>(length));
    std::vector<double> ext(static_cast<std::size_t>(length / 2 + 2));
    double dev = 0.0;
    exchange_outcome outcome;
    const channel_discard discard;
    for (auto _ : state) {
        fspec spec = make(length);
        const std::int32_t status =
            eq_fir(&spec, 1, h.data(), ext.data(), &dev, eq_fuser_functions(), &outcome);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(h.data());
        benchmark::ClobberMemory();
        if (status != 0) {
            state.SkipWithError("the engine stopped");
            break;
        }
    }
    report_outcome(state, outcome);
}

void BM_Lowpass(benchmark::State& state) {
    design_family(state, lowpass_spec);
}
// 10,001 and 30,001 taps take about 0.3 s and 3 s an iteration; see README.
BENCHMARK(BM_Lowpass)
    ->Arg(23)
    ->Arg(51)
    ->Arg(101)
    ->Arg(255)
    ->Arg(511)
    ->Arg(1001)
    ->Arg(2001)
    ->Arg(4001)
    ->Arg(10001)
    ->Arg(30001)
    ->Unit(benchmark::kMicrosecond);

void BM_Bandpass(benchmark::State& state) {
    design_family(state, bandpass_spec);
}
// 10,001 taps takes about 0.9 s an iteration; see README.
BENCHMARK(BM_Bandpass)
    ->Arg(255)
    ->Arg(1001)
    ->Arg(2001)
    ->Arg(4001)
    ->Arg(10001)
    ->Unit(benchmark::kMicrosecond);

// The initial filt_spec with the 26 typical points of range 0 at 100 kHz, the
// rate at which its user band spans 40 Hz to 20 kHz.
void BM_Equaliser(benchmark::State& state) {
    std::array<double, NUM_TYP_POINTS> freq{};
    for (std::size_t i = 0; i < freq.size(); ++i) freq[i] = typ_freq[i] / 100000.0;
    // The text is made, as the tool prints it, into a capture emptied each time.
    channel_capture text;
    for (auto _ : state) {
        fspec spec = initial_filt_spec();
        // remez_sub turns the magnitudes into the target in place.
        std::array<double, NUM_TYP_POINTS> mag = typ_mag[0];
        const double* taps = remez_sub(freq.data(), mag.data(), NUM_TYP_POINTS, &spec);
        benchmark::DoNotOptimize(taps);
        benchmark::ClobberMemory();
        text.console.clear();
        text.error.clear();
        if (taps == nullptr) {
            state.SkipWithError("remez_sub gave no filter");
            break;
        }
    }
    report_outcome(state, remez_sub_outcome());
}
BENCHMARK(BM_Equaliser)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
