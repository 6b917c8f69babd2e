#include "report/curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "support/test_scratch.hpp"

namespace {

TEST(FirMagnitude, GivesThePlainMagnitudeOfKnownFilters) {
    const std::vector<double> smoother{0.25, 0.5, 0.25};
    EXPECT_NEAR(fir_magnitude(smoother, 0.0), 1.0, 1e-15);
    EXPECT_NEAR(fir_magnitude(smoother, 0.25), 0.5, 1e-15);
    EXPECT_NEAR(fir_magnitude(smoother, 0.5), 0.0, 1e-15);
    EXPECT_NEAR(fir_magnitude(std::vector<double>{-0.7}, 0.3), 0.7, 1e-15);
}

TEST(MagnitudeDb, HoldsTheFloorForZeroAndNotANumber) {
    EXPECT_EQ(magnitude_db(1.0), 0.0);
    EXPECT_NEAR(magnitude_db(0.1), -20.0, 1e-12);
    EXPECT_NEAR(magnitude_db(-0.1), -20.0, 1e-12);
    EXPECT_EQ(magnitude_db(1e-9, -120.0), -120.0);
    EXPECT_EQ(magnitude_db(0.0, -90.0), -90.0);
    EXPECT_EQ(magnitude_db(std::nan(""), -90.0), -90.0);
}

TEST(EvenGrid, RunsFromEndToEnd) {
    const std::vector<double> grid = even_grid(0.0, 20500.0, 411);
    ASSERT_EQ(grid.size(), 411u);
    EXPECT_EQ(grid.front(), 0.0);
    EXPECT_EQ(grid.back(), 20500.0);
    EXPECT_NEAR(grid[2], 100.0, 1e-9);
}

// The trace of the realistic instrument's reference run.
struct standard_trace {
    brenik_run run;
    cat2_trace trace;
    standard_trace() {
        scratch_dir dir;
        const std::string cases = std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2/";
        write_file(dir / "provant.ini", read_file(cases + "input/provant.ini"));
        write_file(dir / "dosdose.dat", read_file(cases + "input/dosdose.dat"));
        reset_dosdose_path();
        reset_filt_spec();
        reset_passband();
        const current_dir here(dir.path);
        channel_capture quiet;
        std::string words[] = {"brenik", "provant.ini", "8", "1"};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
        EXPECT_EQ(run_brenik(4, argv, false, &run, &trace), 0);
        EXPECT_TRUE(trace.quantised);
    }
};

TEST(PredictedResponse, AtTheGridAgreesWithTheComputationsOwn) {
    const standard_trace s;
    const predicted_response own = computed_prediction(s.trace);
    const predicted_response ours = predicted_at_grid(s.trace, tap_fractions(s.trace.new_taps));
    ASSERT_TRUE(own.valid);
    ASSERT_TRUE(ours.valid);
    ASSERT_EQ(ours.percent.size(), 26u);
    for (std::size_t i = 0; i < 26; ++i) EXPECT_NEAR(ours.percent[i], own.percent[i], 1e-9) << i;
    EXPECT_EQ(own.merit, s.trace.toterr);
    EXPECT_EQ(own.merit, s.run.err);
    EXPECT_NEAR(ours.merit, s.trace.toterr, 1e-9);
    EXPECT_EQ(own.percent[0], 0.0);
}

TEST(PredictedResponse, DenseCurvePassesThroughTheGridPoints) {
    const standard_trace s;
    const double rate = s.run.deci;
    for (std::size_t i = 0; i < 26; ++i) {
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
        ASSERT_LT(g, 26u);
        EXPECT_NEAR(old.percent[g], 100.0 * (s.trace.measured_mag[k] / first - 1.0), 1e-9)
            << s.trace.measured_freq[k] << " Hz";
    }
    // The old taps leave the 17 % droop of the measurement; the new ones
    // flatten it.
    EXPECT_GT(old.merit, 5.0);
    EXPECT_LT(s.trace.toterr, old.merit / 50.0);
}

}  // namespace
