// BM_Compensation: one whole compensation design of the realistic instrument,
// from the measured points to the new taps and the figure of merit. Belongs
// in the engine benchmark program beside the engine designs; it registers
// itself and has no main of its own.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "brenik/cat2call.hpp"
#include "console/console.hpp"
#include "support/test_instrument.hpp"

static void BM_Compensation(benchmark::State& state) {
    const test_instrument instrument = make_test_instrument(2);
    for (auto _ : state) {
        // The echo and the impulse-response listing go nowhere.
        channel_capture quiet;
        std::array<std::int16_t, TEST_INSTRUMENT_TAPS> old_fir = instrument.old_fir;
        std::array<std::int16_t, TEST_INSTRUMENT_TAPS> quan_taps{};
        const double toterr =
            cat2_remez(quan_taps.data(), instrument.freq.data(), instrument.mag.data(),
                       TEST_INSTRUMENT_POINTS, old_fir.data(), TEST_INSTRUMENT_TAPS,
                       instrument.clock_freq, instrument.cic_decimation_rate, instrument.range);
        benchmark::DoNotOptimize(toterr);
        benchmark::DoNotOptimize(quan_taps.data());
    }
}
BENCHMARK(BM_Compensation);
