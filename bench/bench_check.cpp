// The design check's cost next to the design's: BM_Check/<length> checks a
// low-pass design of that length (the family bench_engine's BM_Lowpass
// designs) and BM_CheckEqualiser the 23-tap equaliser against its passband
// target. The counter design_ratio is the check's time over the design's,
// both measured in the same run; the check must stay below 0.2 of it.
// Registers itself in the engine benchmark program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_lowpass.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "check/check.hpp"
#include "console/console.hpp"
#include "support/engine_run.hpp"

namespace {

// The engine's listing is formatted but goes nowhere, as in bench_engine.
engine_run design_lowpass(const fspec& spec) {
    engine_run d = run_engine(spec);
    d.ext.resize(static_cast<std::size_t>(d.outcome.extremals));
    return d;
}

// The shortest of a few timings of `work`, in seconds.
template <class Work>
double shortest_time(Work work, int rounds) {
    double best = 1e30;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void BM_Check(benchmark::State& state) {
    const fspec spec = lowpass_spec(static_cast<int>(state.range(0)));
    const engine_run d = design_lowpass(spec);
    check_input input;
    input.spec = spec;
    input.taps = d.taps;
    input.extremals = d.ext;
    input.deviation = d.dev;
    input.outcome = d.outcome;
    for (auto _ : state) {
        const design_check check = check_design(input);
        benchmark::DoNotOptimize(check.peak_error);
        if (!check.passed) state.SkipWithError("the design fails its check");
    }
    const int rounds = spec.flen > 300 ? 5 : 50;
    const double design =
        shortest_time([&] { benchmark::DoNotOptimize(design_lowpass(spec)); }, rounds);
    const double check =
        shortest_time([&] { benchmark::DoNotOptimize(check_design(input)); }, rounds);
    state.counters["design_ratio"] = check / design;
}
BENCHMARK(BM_Check)
    ->Arg(23)
    ->Arg(24)
    ->Arg(51)
    ->Arg(101)
    ->Arg(256)
    ->Arg(255)
    ->Arg(511)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

void BM_CheckEqualiser(benchmark::State& state) {
    std::array<double, NUM_TYP_POINTS> freq{};
    for (std::size_t i = 0; i < freq.size(); ++i) freq[i] = typ_freq[i] / 100000.0;
    std::array<double, NUM_TYP_POINTS> mag{};
    fspec spec = initial_filt_spec();
    std::vector<double> taps;
    const auto design = [&] {
        channel_capture quiet;
        spec = initial_filt_spec();
        mag = typ_mag[0];
        const double* h = remez_sub(freq.data(), mag.data(), NUM_TYP_POINTS, &spec);
        taps.assign(h, h + spec.flen);
        reset_passband();
    };
    design();
    const double deviation = remez_sub_dev();
    const exchange_outcome outcome = remez_sub_outcome();
    const std::vector<double> extremals(remez_sub_ext(), remez_sub_ext() + outcome.extremals);
    for (auto _ : state) {
        const design_check check =
            check_passband_design(spec, taps, deviation, extremals, outcome, freq, mag);
        benchmark::DoNotOptimize(check.peak_error);
        if (!check.passed) state.SkipWithError("the design fails its check");
    }
    const double design_time = shortest_time(design, 50);
    const double check_time = shortest_time(
        [&] {
            benchmark::DoNotOptimize(
                check_passband_design(spec, taps, deviation, extremals, outcome, freq, mag));
        },
        50);
    state.counters["design_ratio"] = check_time / design_time;
}
BENCHMARK(BM_CheckEqualiser)->Unit(benchmark::kMicrosecond);

}  // namespace
