// BM_BoundsExample, BM_BoundsLp and BM_BoundsMip: the report's bounds on
// the example instrument with the defaults, and on the realistic test
// instrument the LP alone and the LP with the integer search in boxes of
// several widths (the counters show how close each gets and whether it
// finished). Registers itself into the engine benchmark program.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "brenik/cat2call.hpp"
#include "console/console.hpp"
#include "report/bounds.hpp"
#include "support/test_instrument.hpp"
#include "support/test_runs.hpp"

namespace {

cat2_trace instrument_trace() {
    const test_instrument instrument = make_test_instrument(2);
    const channel_capture quiet;
    std::array<std::int16_t, TEST_INSTRUMENT_TAPS> old_fir = instrument.old_fir;
    std::array<std::int16_t, TEST_INSTRUMENT_TAPS> quan_taps{};
    cat2_trace trace;
    reset_filt_spec();
    cat2_remez(quan_taps.data(), instrument.freq.data(), instrument.mag.data(),
               TEST_INSTRUMENT_POINTS, old_fir.data(), TEST_INSTRUMENT_TAPS, instrument.clock_freq,
               instrument.cic_decimation_rate, instrument.range, &trace);
    return trace;
}

void BM_BoundsLp(benchmark::State& state) {
    const cat2_trace trace = instrument_trace();
    bounds_options options;
    options.mip_seconds = 0.0;
    for (auto _ : state) {
        const bounds_result result = compute_bounds(trace, options);
        benchmark::DoNotOptimize(result);
    }
}

void BM_BoundsMip(benchmark::State& state) {
    const cat2_trace trace = instrument_trace();
    bounds_options options;
    options.box_lsb = static_cast<int>(state.range(0));
    options.mip_seconds = 30.0;
    options.mip_nodes = 1000000;
    bounds_result result;
    for (auto _ : state) {
        result = compute_bounds(trace, options);
        benchmark::DoNotOptimize(result);
    }
    state.counters["delivered"] = result.delivered_merit;
    state.counters["lp_bound"] = result.lp_bound;
    state.counters["integer_merit"] = result.integer_merit;
    state.counters["gap_pct"] = 100.0 * result.integer_gap;
    state.counters["proven"] = result.integer_proven ? 1.0 : 0.0;
    state.counters["nodes"] = static_cast<double>(result.integer_nodes);
}

// The example instrument's bounds with the command's defaults: its
// integer search proves its optimum within the node budget, and this is
// most of the report's time.
void BM_BoundsExample(benchmark::State& state) {
    const traced_run example = trace_inputs(BRENIK_EXAMPLES);
    bounds_result result;
    for (auto _ : state) {
        result = compute_bounds(example.trace);
        benchmark::DoNotOptimize(result);
    }
    state.counters["proven"] = result.integer_proven ? 1.0 : 0.0;
    state.counters["nodes"] = static_cast<double>(result.integer_nodes);
}

}  // namespace

BENCHMARK(BM_BoundsExample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundsLp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundsMip)
    ->Arg(3)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
