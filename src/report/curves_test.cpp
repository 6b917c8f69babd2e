/*
 * Tests the report's arithmetic on filters and predicted responses, first on small inputs with
 * answers known by hand, then on the trace of a complete reference run. The prediction tests reach
 * the same numbers by separate routes: the computation's stored prediction, one rebuilt from the
 * taps, and one on a dense grid. The remaining tests pin down which old taps are reported, the tap
 * sums and magnitudes, and the exact matching of grid frequencies.
 */
#include "report/curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "support/test_runs.hpp"

namespace {

TEST(FirMagnitude, GivesThePlainMagnitudeOfKnownFilters) {
    const std::vector<double> smoother{0.25, 0.5, 0.25};
    // This symmetric filter has magnitude 0.5 + 0.5 cos(2 pi f), which gives 1, 0.5 and 0 at the
    // three frequencies.
    EXPECT_NEAR(fir_magnitude(smoother, 0.0), 1.0, 1e-15);
    EXPECT_NEAR(fir_magnitude(smoother, 0.25), 0.5, 1e-15);
    EXPECT_NEAR(fir_magnitude(smoother, 0.5), 0.0, 1e-15);
    // A single tap has the same magnitude at any frequency, and its negative sign must be dropped.
    EXPECT_NEAR(fir_magnitude(std::vector<double>{-0.7}, 0.3), 0.7, 1e-15);
}

TEST(MagnitudeDb, HoldsTheFloorForZeroAndNotANumber) {
    EXPECT_EQ(magnitude_db(1.0), 0.0);
    EXPECT_NEAR(magnitude_db(0.1), -20.0, 1e-12);
    EXPECT_NEAR(magnitude_db(-0.1), -20.0, 1e-12);
    // 1e-9 is -180 dB, so the floor of -120 dB takes over.
    EXPECT_EQ(magnitude_db(1e-9, -120.0), -120.0);
    EXPECT_EQ(magnitude_db(0.0, -90.0), -90.0);
    EXPECT_EQ(magnitude_db(std::nan(""), -90.0), -90.0);
}

TEST(EvenGrid, RunsFromEndToEnd) {
    const std::vector<double> grid = even_grid(0.0, 20500.0, 411);
    ASSERT_EQ(grid.size(), 411u);
    EXPECT_EQ(grid.front(), 0.0);
    EXPECT_EQ(grid.back(), 20500.0);
    // 20500 / 410 steps is 50 Hz, so index 2 is 100 Hz.
    EXPECT_NEAR(grid[2], 100.0, 1e-9);
}

// The trace of the realistic instrument's reference run.
struct standard_trace {
    brenik_run run;
    cat2_trace trace;
    // Runs the instrument afresh for each test that makes one. The checks are non-fatal because a
    // fatal assertion cannot be used in a constructor.
    standard_trace() {
        const traced_run r = trace_registers(standard_registers());
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.trace.quantised);
        run = r.run;
        trace = r.trace;
    }
};

TEST(PredictedResponse, AtTheGridAgreesWithTheComputationsOwn) {
    const standard_trace s;
    const predicted_response own = computed_prediction(s.trace);
    // Rebuilds the prediction from the quantised taps, so a difference in scaling or in the curve
    // to equalise would show against the stored one.
    const predicted_response ours = predicted_at_grid(s.trace, tap_fractions(s.trace.new_taps));
    ASSERT_TRUE(own.valid);
    ASSERT_TRUE(ours.valid);
    ASSERT_EQ(ours.percent.size(), 26u);
    for (std::size_t i = 0; i < 26; ++i) EXPECT_NEAR(ours.percent[i], own.percent[i], 1e-9) << i;
    // Exact, since the merit is copied; the rebuilt merit below goes through its own arithmetic
    // and gets a tolerance.
    EXPECT_EQ(own.merit, s.trace.toterr);
    EXPECT_EQ(own.merit, s.run.err);
    EXPECT_NEAR(ours.merit, s.trace.toterr, 1e-9);
    // Exactly 0, because the DC value is subtracted from itself.
    EXPECT_EQ(own.percent[0], 0.0);
}

TEST(PredictedResponse, DenseCurvePassesThroughTheGridPoints) {
    const standard_trace s;
    const double rate = s.run.deci;
    for (std::size_t i = 0; i < 26; ++i) {
        // The tolerance is relative to the value. At a grid frequency the interpolation adds no
        // error, so this checks the CIC factor and the fit together.
        EXPECT_NEAR(response_to_equalise(s.trace, typ_freq[i], rate), s.trace.to_equalise[i],
                    1e-12 * s.trace.to_equalise[i])
            << typ_freq[i];
    }
    const std::vector<double> taps = tap_fractions(s.trace.new_taps);
    const predicted_response dense = predicted_dense(s.trace, taps, rate, 411);
    const predicted_response grid = computed_prediction(s.trace);
    ASSERT_EQ(dense.freq_hz.size(), 411u);
    // Every grid frequency but 40 and 80 Hz lies on the 50 Hz dense grid.
    for (std::size_t i = 0; i < 26; ++i) {
        const double at = typ_freq[i] / 50.0;
        // 40 / 50 = 0.8 is no whole index, so that point has no dense counterpart; 20500 / 50 =
        // 410 is the last one.
        if (at != std::round(at)) continue;
        const auto k = static_cast<std::size_t>(at);
        EXPECT_NEAR(dense.freq_hz[k], typ_freq[i], 1e-9);
        EXPECT_NEAR(dense.percent[k], grid.percent[i], 1e-9) << typ_freq[i];
    }
}

TEST(PredictedResponse, OldTapsReproduceTheMeasuredPoints) {
    // The fit passes through the corrected points, and putting the old filter
    // back undoes the correction: what is left is the measurement itself,
    // relative to the corrected value at the first point.
    const standard_trace s;
    const predicted_response old = predicted_at_grid(s.trace, tap_fractions(s.trace.old_taps));
    ASSERT_TRUE(old.valid);
    const double first = s.trace.corrected_mag[0];
    for (std::size_t k = 0; k < s.trace.measured_freq.size(); ++k) {
        const auto g = static_cast<std::size_t>(
            std::find(typ_freq.begin(), typ_freq.end(), s.trace.measured_freq[k]) -
            typ_freq.begin());
        // A frequency missing from the grid would give 26, one past the end of the percentages
        // read next.
        ASSERT_LT(g, 26u);
        EXPECT_NEAR(old.percent[g], 100.0 * (s.trace.measured_mag[k] / first - 1.0), 1e-9)
            << s.trace.measured_freq[k] << " Hz";
    }
    // The old taps leave the 17 % droop of the measurement; the new ones
    // flatten it.
    EXPECT_GT(old.merit, 5.0);
    EXPECT_LT(s.trace.toterr, old.merit / 50.0);
}

TEST(OldTapsUsed, AreTheSymmetricTapsOnceTheComputationMadeThem) {
    // Tap 22 breaks the symmetry: the computation mirrors tap 0 onto it.
    const std::string registers =
        with_register(standard_registers(), tap_register(REFERENCE_LAYOUT, 22), "7");
    const traced_run designed = trace_registers(registers);
    ASSERT_TRUE(designed.trace.quantised);
    const std::vector<std::int16_t> used = old_taps_used(designed.run, designed.trace);
    // Fatal, because tap 22 is read next.
    ASSERT_EQ(used.size(), 23u);
    EXPECT_EQ(used[22], used[0]);
    EXPECT_EQ(used, designed.trace.old_taps);
    // Refused before the symmetrising: the taps as read.
    const traced_run refused =
        trace_registers(with_register(registers, REFERENCE_LAYOUT.clock, "0"));
    EXPECT_EQ(old_taps_used(refused.run, refused.trace),
              std::vector<std::int16_t>(refused.run.oldTapsRead.begin(),
                                        refused.run.oldTapsRead.begin() + 23));
    EXPECT_EQ(old_taps_used(refused.run, refused.trace)[22], 7);
}

TEST(TapFacts, SumAndLargestMagnitudeOfAnyTaps) {
    const std::vector<std::int16_t> none;
    const std::vector<std::int16_t> taps{-32768, 5, 32767, 32767};
    EXPECT_EQ(tap_sum(none), 0);
    EXPECT_EQ(largest_tap(none), 0);
    // Summed and compared as int: no 16-bit wrap.
    EXPECT_EQ(tap_sum(taps), 32771);
    EXPECT_EQ(largest_tap(taps), 32768);
}

TEST(TypicalGrid, KnowsItsFrequenciesExactly) {
    for (const double f : typ_freq) EXPECT_TRUE(on_typical_grid(f)) << f;
    // Covers values just beside a grid point, between points, mirrored below 0 and beyond the last
    // point.
    for (const double f : {40.001, 50.0, 20001.0, -40.0, 30000.0}) {
        EXPECT_FALSE(on_typical_grid(f)) << f;
    }
}

}  // namespace
