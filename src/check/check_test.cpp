#include "check/check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/eq_fuser.hpp"
#include "check/amplitude.hpp"
#include "check/repair.hpp"
#include "console/console.hpp"
#include "support/engine_run.hpp"
#include "support/reference_designs.hpp"

namespace {

using json = nlohmann::json;

fspec two_bands(std::int16_t length, std::int16_t ftype, fband first, fband second) {
    fspec spec;
    spec.flen = length;
    spec.lgrid = 16;
    spec.ftype = ftype;
    spec.nbands = 2;
    spec.band[0] = first;
    spec.band[1] = second;
    return spec;
}

fspec one_band(std::int16_t length, std::int16_t ftype, fband band) {
    fspec spec = two_bands(length, ftype, band, {});
    spec.nbands = 1;
    return spec;
}

// A design by the engine, with what the check needs of it.
engine_run design(const fspec& spec) {
    engine_run d = run_engine(spec);
    d.ext.resize(static_cast<std::size_t>(d.outcome.extremals));
    return d;
}

check_input input_of(const fspec& spec, const engine_run& d) {
    check_input input;
    input.spec = spec;
    input.taps = d.taps;
    input.extremals = d.ext;
    input.deviation = d.dev;
    input.outcome = d.outcome;
    return input;
}

design_check check_of(const fspec& spec, const engine_run& d,
                      check_sampling sampling = check_sampling::crests) {
    check_input input = input_of(spec, d);
    input.sampling = sampling;
    return check_design(input);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The reference designs pass, and their peak weighted error is the one an
// independent evaluation found between the grid points.
TEST(Check, PassesEveryReferenceDesign) {
    for (const json& reference : reference_designs()) {
        const fspec spec = reference_spec(reference);
        SCOPED_TRACE(testing::Message() << reference.at("type") << " " << spec.flen);
        const engine_run d = design(spec);
        ASSERT_EQ(d.status, 0);
        const design_check check = check_of(spec, d);
        EXPECT_TRUE(check.passed) << check.reason;
        EXPECT_TRUE(check.reason.empty());
        EXPECT_EQ(check.failure, check_failure::none);
        EXPECT_EQ(check.needed, d.outcome.extremals);
        EXPECT_GE(check.alternations, check.needed);
        EXPECT_NEAR(check.peak_error, reference.at("weighted_error_max").get<double>(),
                    2e-3 * check.peak_error);
        EXPECT_GE(check.ratio, 1.0);
        EXPECT_LE(check.ratio, 1.06);
        EXPECT_GT(check.points, CHECK_DENSITY * spec.lgrid * (check.needed - 1) / 2);
        ASSERT_EQ(check.bands.size(), static_cast<std::size_t>(spec.nbands));
    }
}

// The check evaluates the crests of the ripples rather than every point;
// it must find what the exhaustive walk finds.
TEST(Check, FindsWhatEveryPointOfTheGridShows) {
    std::vector<fspec> specs;
    for (const json& reference : reference_designs()) specs.push_back(reference_spec(reference));
    for (const int length : {23, 101, 255, 511, 1000}) {
        const auto n = static_cast<std::int16_t>(length);
        specs.push_back(
            two_bands(n, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.2 + 5.0 / n, 0.5, 0.0, 10.0, 0}));
    }
    specs.push_back(one_band(64, DIFF, {0.0, 0.45, 2.0, 1.0, 0}));
    specs.push_back(one_band(96, HILBERT, {0.03, 0.5, 1.0, 1.0, 0}));
    fspec multiband = two_bands(81, PASSTOP, {0.0, 0.1, 0.0, 3.0, 0}, {0.14, 0.22, 1.0, 1.0, 0});
    multiband.nbands = 4;
    multiband.band[2] = {0.26, 0.34, 0.0, 5.0, 0};
    multiband.band[3] = {0.38, 0.5, 0.5, 2.0, 0};
    specs.push_back(multiband);
    // Narrow bands crowd several ripples into less than one of the filter's
    // own turns.
    fspec narrow =
        two_bands(31, PASSTOP, {0.060444979902903206, 0.16634759268006455, 0.0, 3.382, 0},
                  {0.3555958848476398, 0.36559588484763983, 1.0, 8.539, 0});
    narrow.nbands = 3;
    narrow.band[2] = {0.42997326439764494, 0.49627170608803256, 1.0, 6.096, 0};
    specs.push_back(narrow);
    specs.push_back(two_bands(85, PASSTOP,
                              {0.008932260413897664, 0.018932260413897666, 1.0, 5.675, 0},
                              {0.073230870199673, 0.5, 0.0, 9.781, 0}));
    for (const fspec& spec : specs) {
        SCOPED_TRACE(testing::Message() << "type " << spec.ftype << ", " << spec.flen << " taps");
        const engine_run d = design(spec);
        ASSERT_EQ(d.status, 0);
        const design_check fast = check_of(spec, d);
        const design_check every = check_of(spec, d, check_sampling::every_point);
        EXPECT_TRUE(every.passed) << every.reason;
        EXPECT_EQ(fast.passed, every.passed);
        EXPECT_DOUBLE_EQ(fast.peak_error, every.peak_error);
        EXPECT_EQ(fast.alternations, every.alternations);
        EXPECT_EQ(fast.points, every.points);
        for (std::size_t b = 0; b < fast.bands.size(); ++b) {
            EXPECT_NEAR(fast.bands[b].max_error, every.bands[b].max_error,
                        1e-6 * every.bands[b].max_error)
                << "band " << b;
            EXPECT_NEAR(fast.bands[b].level_db, every.bands[b].level_db, 1e-4) << "band " << b;
        }
    }
}

// The band figures in dB follow from the largest errors.
TEST(Check, GivesRippleAndAttenuationInDecibels) {
    const fspec spec = two_bands(23, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0});
    const engine_run d = design(spec);
    const design_check check = check_of(spec, d);
    ASSERT_TRUE(check.passed);
    const band_check& pass = check.bands[0];
    const band_check& stop = check.bands[1];
    EXPECT_FALSE(pass.stop);
    EXPECT_TRUE(stop.stop);
    const double e = pass.max_error;
    EXPECT_DOUBLE_EQ(pass.level_db, 20.0 * std::log10((1.0 + e) / (1.0 - e)));
    EXPECT_DOUBLE_EQ(stop.level_db, -20.0 * std::log10(stop.max_error));
    // Weighted, the bands' errors meet at the peak.
    EXPECT_DOUBLE_EQ(std::max(pass.max_error * 1.0, stop.max_error * 10.0), check.peak_error);
    // An independent walk finds the same largest errors to its resolution.
    double pass_max = 0.0;
    double stop_max = 0.0;
    for (int k = 0; k <= 20000; ++k) {
        const double f = 0.5 * k / 20000.0;
        const double a = amplitude_direct(d.taps, false, f);
        if (f <= 0.2) pass_max = std::max(pass_max, std::fabs(a - 1.0));
        if (f >= 0.3) stop_max = std::max(stop_max, std::fabs(a));
    }
    EXPECT_NEAR(pass.max_error, pass_max, 1e-3 * pass_max);
    EXPECT_NEAR(stop.max_error, stop_max, 1e-3 * stop_max);
}

// A lax 255-tap low-pass as a user met it: the exchange's deviation is rounding
// noise and the filter is nothing like equiripple.
TEST(Check, FailsTheLaxLowpassWithTheRoundingDiagnosis) {
    const fspec spec = two_bands(255, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.25, 0.5, 0.0, 10.0, 0});
    const engine_run d = design(spec);
    ASSERT_EQ(d.status, 0);
    const design_check check = check_of(spec, d);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.failure, check_failure::below_rounding);
    EXPECT_GT(check.ratio, 1e12);
    EXPECT_TRUE(contains(check.reason, "lies below double-precision rounding for 255 taps"))
        << check.reason;
    // Which junk the exchange leaves at this length depends on its rounding;
    // it is always far from the reported deviation of about 1e-18: a real
    // passband error and a stopband well short of equiripple.
    EXPECT_GT(check.bands[0].max_error, 1e-3);
    EXPECT_LT(check.bands[1].level_db, 60.0);
}

// A band asking for a value where the type is forced to 0 is named, with
// the other parity as the remedy; no peak could make up for it.
// Don't-care gaps let an exchange reach taps of 1e12 whose cancelling
// leaves a response of 1: rounding then decides whether it looks
// equiripple, so the check fails it rather than vouch for it.
TEST(Check, FailsTapsWhoseRoundingDrownsTheResponse) {
    const fspec spec = two_bands(
        86, PASSTOP, {0.13220642066150118, 0.22894078479519867, 0.793715, 5.7832358041052458, 0},
        {0.2585440993801264, 0.450897146752334, 0.0, 9.8466461972700614, 0});
    const engine_run d = design(spec);
    ASSERT_EQ(d.status, 0);
    const design_check check = check_of(spec, d);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.failure, check_failure::below_rounding);
    EXPECT_TRUE(contains(check.reason, "The taps' magnitudes sum to")) << check.reason;
    EXPECT_TRUE(contains(check.reason, "rounding alone moves the response of 86 taps"))
        << check.reason;
}

TEST(Check, NamesTheBandTheTypeCannotMeet) {
    struct impossible_case {
        fspec spec;
        std::int32_t band;
        std::vector<std::string> fragments;
    };
    const std::vector<impossible_case> cases = {
        {two_bands(200, PASSTOP, {0.0, 0.2, 0.0, 1.0, 0}, {0.3, 0.5, 1.0, 1.0, 0}),
         1,
         {"The band 1 (0.3 to 0.5) asks for 1 at 0.5", "every even-length symmetric filter is 0",
          "use an odd length, such as 199 or 201"}},
        {one_band(255, HILBERT, {0.05, 0.5, 1.0, 1.0, 0}),
         0,
         {"at 0.5", "every odd-length antisymmetric filter is 0", "such as 254 or 256"}},
        {one_band(31, DIFF, {0.0, 0.5, 1.0, 1.0, 0}),
         0,
         {"asks for 0.5 at 0.5", "use an even length, such as 30 or 32"}},
        {one_band(40, HILBERT, {0.0, 0.45, 1.0, 1.0, 0}),
         0,
         {"asks for 1 at 0,", "every even-length antisymmetric filter is 0",
          "no length of this type can: start the band above 0"}},
    };
    for (const impossible_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.spec.ftype << ", " << c.spec.flen);
        const engine_run d = design(c.spec);
        ASSERT_EQ(d.status, 0);
        const design_check check = check_of(c.spec, d);
        EXPECT_FALSE(check.passed);
        EXPECT_EQ(check.failure, check_failure::forced_zero);
        EXPECT_EQ(check.failed_band, c.band);
        EXPECT_EQ(band_forced_to_zero(input_of(c.spec, d)), c.band);
        for (const std::string& fragment : c.fragments) {
            EXPECT_TRUE(contains(check.reason, fragment)) << check.reason;
        }
    }
    // A stop band there asks for nothing the type cannot give.
    const fspec fine = two_bands(200, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 1.0, 0});
    EXPECT_EQ(band_forced_to_zero(input_of(fine, design(fine))), -1);
}

TEST(Check, FailsTapsThatAreNotFinite) {
    const fspec spec = two_bands(23, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0});
    engine_run d = design(spec);
    d.taps[4] = std::numeric_limits<double>::infinity();
    const design_check check = check_of(spec, d);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.failure, check_failure::taps_not_finite);
    EXPECT_TRUE(contains(check.reason, "tap 4 is inf")) << check.reason;
    EXPECT_TRUE(std::isinf(check.peak_error));
}

// A design that meets its band to rounding passes, whatever its deviation.
TEST(Check, PassesADesignThatIsExactToRounding) {
    const fspec spec = one_band(21, PASSTOP, {0.0, 0.5, 1.0, 1.0, 0});
    engine_run d;
    d.taps.assign(21, 0.0);
    d.taps[10] = 1.0;  // the identity
    d.outcome.converged = true;
    d.outcome.passes = 1;
    const design_check check = check_of(spec, d);
    EXPECT_TRUE(check.passed) << check.reason;
    EXPECT_LT(check.peak_error, 1e-15);
}

// A padded design is checked against the alternations of the length it was
// designed at.
TEST(Check, CountsAPaddedDesignsAlternationsAtItsDesignedLength) {
    const fspec spec = two_bands(23, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0});
    const engine_run d = design(spec);
    engine_run wide = d;
    wide.taps.assign(4, 0.0);
    wide.taps.insert(wide.taps.end(), d.taps.begin(), d.taps.end());
    wide.taps.insert(wide.taps.end(), 4, 0.0);
    fspec long_spec = spec;
    long_spec.flen = 31;
    check_input input = input_of(long_spec, wide);
    input.designed_length = 23;
    const design_check padded = check_design(input);
    EXPECT_TRUE(padded.passed) << padded.reason;
    EXPECT_EQ(padded.needed, 13);
    EXPECT_NEAR(padded.peak_error, check_of(spec, d).peak_error, 1e-12);
    // Counted against 31 taps' r + 1 it would not be equiripple.
    input.designed_length = 0;
    EXPECT_FALSE(check_design(input).passed);
}

// Weights and numbers no design can honour never reach the engine: eqfir
// refuses the record first, naming the option from the quantity.
TEST(Check, RefusesMeaninglessValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const fspec good = two_bands(23, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0});
    EXPECT_EQ(meaningless_value(good).quantity, meaningless_quantity::none);
    EXPECT_EQ(meaningless_words(meaningless_value(good)), "");
    struct meaningless_case {
        double weight;
        std::string fragment;
    };
    for (const meaningless_case& c : std::vector<meaningless_case>{{0.0, "not 0"},
                                                                   {-1.0, "not -1"},
                                                                   {inf, "not inf"},
                                                                   {-inf, "not -inf"},
                                                                   {nan, "not nan"}}) {
        fspec spec = good;
        spec.band[1].bwght = c.weight;
        const meaningless bad = meaningless_value(spec);
        EXPECT_EQ(bad.quantity, meaningless_quantity::band_weight);
        EXPECT_EQ(bad.band, 1);
        const std::string words = meaningless_words(bad);
        EXPECT_TRUE(contains(words, "the weight must be a positive finite number")) << words;
        EXPECT_TRUE(contains(words, c.fragment)) << words;
        EXPECT_FALSE(contains(words, "--")) << words;
    }
    fspec edge = good;
    edge.band[0].bupper = nan;
    EXPECT_EQ(meaningless_value(edge).quantity, meaningless_quantity::band_values);
    EXPECT_EQ(meaningless_value(edge).band, 0);
    fspec grid = good;
    grid.lgrid = 0;
    EXPECT_EQ(meaningless_value(grid).quantity, meaningless_quantity::grid_density);
    EXPECT_EQ(meaningless_words(meaningless_value(grid)),
              "the grid density must be at least 1, not 0");
}

TEST(Check, KnowsWhereEachTypeIsForcedToZero) {
    EXPECT_EQ(forced_zeros(23, PASSTOP), std::vector<double>{});
    EXPECT_EQ(forced_zeros(24, FUSER), std::vector<double>{0.5});
    EXPECT_EQ(forced_zeros(23, HILBERT), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(forced_zeros(24, DIFF), std::vector<double>{0.0});
    EXPECT_EQ(needed_alternations(23, PASSTOP), 13);
    EXPECT_EQ(needed_alternations(24, PASSTOP), 13);
    EXPECT_EQ(needed_alternations(23, HILBERT), 12);
    EXPECT_EQ(needed_alternations(24, DIFF), 13);
}

// The example instrument's 23-tap equaliser, checked against the engine's
// interpolated target as brenik-report shows it.
TEST(Check, PassesTheExampleInstrumentsEqualiser) {
    std::ifstream in(std::string(BRENIK_EXAMPLES) + "/dosdose.dat");
    std::vector<double> reg{0.0};  // reg[k] = M[k]
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k >= 3) reg.push_back(std::strtod(line.c_str(), nullptr));
    }
    ASSERT_GE(reg.size(), 43u);
    std::array<double, 8> freq{};
    std::array<double, 8> mag{};
    for (std::size_t i = 0; i < 8; ++i) {
        freq[i] = reg[1 + 2 * i];
        mag[i] = reg[2 + 2 * i];
    }
    std::array<std::int16_t, 23> old_fir{};
    for (std::size_t i = 0; i < 23; ++i) old_fir[i] = static_cast<std::int16_t>(reg[17 + i]);
    std::array<std::int16_t, 23> taps{};
    cat2_trace trace;
    reset_filt_spec();
    {
        channel_capture quiet;
        const double merit = cat2_remez(taps.data(), freq.data(), mag.data(), 8, old_fir.data(), 23,
                                        reg[40], static_cast<std::int16_t>(reg[41]),
                                        static_cast<std::int16_t>(reg[42]), &trace);
        ASSERT_GT(merit, 0.0);
    }
    ASSERT_TRUE(trace.designed);
    const design_check check =
        check_passband_design(filt_spec, trace.designed_taps, trace.deviation, trace.extremals,
                              trace.outcome, trace.fine_freq, trace.target);
    reset_filt_spec();
    EXPECT_TRUE(check.passed) << check.reason;
    EXPECT_EQ(check.needed, 13);
    EXPECT_GE(check.alternations, 13);
    EXPECT_GE(check.ratio, 1.0);
    EXPECT_LE(check.ratio, PEAK_ALLOWANCE);
    ASSERT_EQ(check.bands.size(), 4u);
    EXPECT_TRUE(check.bands[1].user);
    EXPECT_FALSE(check.bands[1].stop);
    EXPECT_GT(check.bands[1].level_db, 0.0);
    EXPECT_LT(check.bands[1].level_db, 1.0);
    EXPECT_TRUE(check.bands[2].stop);
    EXPECT_GT(check.bands[2].level_db, 20.0);
}

namespace {

// A passband design through remez_sub, with the check's input for it.
struct passband_design {
    design_attempt attempt;
    design_problem problem;
};

check_input passband_input(const passband_design& d, check_sampling sampling) {
    check_input input;
    input.spec = d.problem.spec;
    input.taps = d.attempt.full;
    input.deviation = d.attempt.deviation;
    input.outcome = d.attempt.outcome;
    input.extremals = d.attempt.extremals;
    input.target_freq = d.problem.passband_freq;
    input.target_mag = d.attempt.target;
    input.sampling = sampling;
    return input;
}

passband_design fuser_design(std::int16_t length, std::int16_t lgrid, std::vector<fband> bands,
                             std::vector<double> freq, std::vector<double> mag) {
    passband_design d;
    d.problem.spec.flen = length;
    d.problem.spec.lgrid = lgrid;
    d.problem.spec.ftype = FUSER;
    d.problem.spec.nbands = static_cast<std::int16_t>(bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b) d.problem.spec.band[b] = bands[b];
    d.problem.passband_freq = std::move(freq);
    d.problem.passband_mag = std::move(mag);
    d.attempt = design_as_given(d.problem);
    return d;
}

}  // namespace

// A measured passband's kinks make ripples the extremals do not predict:
// 25 taps on a 14-point passband reach 0.0103 at 0.326, which sampling at
// the crests missed (it found 0.00398 and passed).
TEST(Check, FindsThePeaksOfAMeasuredPassband) {
    const passband_design d = fuser_design(
        25, 16, {{0.0, 0.5, 1.0, 0.1055, 1}},
        {0, 0.0144522, 0.0410274, 0.0693832, 0.185186, 0.2247392, 0.2366802, 0.2626021, 0.2770327,
         0.2974581, 0.3099584, 0.3253011, 0.3267864, 0.4380375},
        {0.98957784, 1.0040756, 1.0097216, 0.97612097, 0.6296596, 0.55442056, 0.53675836,
         0.50086218, 0.4804095, 0.44924633, 0.42873974, 0.40241135, 0.39981792, 0.24653376});
    ASSERT_EQ(d.attempt.status, 0);
    const design_check check = d.attempt.check;
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.failure, check_failure::not_equiripple);
    EXPECT_NEAR(check.peak_error, 0.0103, 1e-4);
    EXPECT_GT(check.ratio, PEAK_ALLOWANCE);
}

// On a sweep of random passband designs, the check's own sampling and
// every point of the grid give the same verdicts and figures.
TEST(Check, SamplesPassbandDesignsAsEveryPointDoes) {
    std::mt19937 random(21);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int differ = 0;
    int designs = 0;
    for (int k = 0; k < 60; ++k) {
        const auto length = static_cast<std::int16_t>(11 + 2 * static_cast<int>(40 * unit(random)));
        const double pass_end = 0.1 + 0.25 * unit(random);
        const double stop_start = pass_end + 0.03 + 0.1 * unit(random);
        std::vector<double> freq{0.0};
        const int points = 4 + static_cast<int>(12 * unit(random));
        for (int p = 1; p < points; ++p) freq.push_back(freq.back() + (pass_end + 0.02) / points);
        std::vector<double> mag;
        for (std::size_t p = 0; p < freq.size(); ++p)
            mag.push_back(p == 0 ? 1.0 : 0.5 + unit(random));
        std::vector<fband> bands{{0.0, pass_end, 1.0, 1.0, 1}};
        if (stop_start < 0.5) bands.push_back({stop_start, 0.5, 0.0, 1.0 + 9.0 * unit(random), 0});
        const passband_design d = fuser_design(length, 16, bands, freq, mag);
        if (d.attempt.status != 0) continue;
        ++designs;
        const design_check fast = check_design(passband_input(d, check_sampling::crests));
        const design_check every = check_design(passband_input(d, check_sampling::every_point));
        SCOPED_TRACE(testing::Message() << "design " << k << ", " << length << " taps");
        if (fast.passed != every.passed) ++differ;
        EXPECT_EQ(fast.failure, every.failure);
        EXPECT_NEAR(fast.peak_error, every.peak_error, 1e-9 * every.peak_error);
        // No design passes whose grid maximum exceeds the allowance.
        if (fast.passed && fast.failure == check_failure::none && fast.ratio > 0.0) {
            EXPECT_LE(every.peak_error, PEAK_ALLOWANCE * std::fabs(d.attempt.deviation));
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(designs, 40);
}

// A gap between bands that the design leaves unconstrained rises far
// above its neighbours when the transitions are unequal: the check names
// the gap, its peak in dB and where it lies.
TEST(Check, FailsATransitionThatOvershoots) {
    fspec spec = two_bands(51, PASSTOP, {0.0, 0.1, 0.0, 1.0, 0}, {0.15, 0.25, 1.0, 1.0, 0});
    spec.nbands = 3;
    spec.band[2] = {0.4, 0.5, 0.0, 1.0, 0};
    const engine_run d = design(spec);
    ASSERT_EQ(d.status, 0);
    const design_check check = check_of(spec, d);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.failure, check_failure::transition_overshoot);
    EXPECT_STREQ(failure_code(check.failure), "transition_overshoot");
    ASSERT_EQ(check.gaps.size(), 2u);
    EXPECT_EQ(check.failed_gap, 1);
    const gap_check& gap = check.gaps[1];
    EXPECT_EQ(gap.below, 1);
    EXPECT_EQ(gap.above, 2);
    EXPECT_TRUE(gap.overshoot);
    EXPECT_GT(20.0 * std::log10(gap.peak), 30.0);
    EXPECT_GT(gap.at, 0.25);
    EXPECT_LT(gap.at, 0.4);
    EXPECT_TRUE(
        contains(check.reason, "The gap from 0.25 to 0.4 between band 1 and band 2 rises to +"))
        << check.reason;
    // The bands themselves are equiripple: only the gap fails.
    EXPECT_LE(check.ratio, PEAK_ALLOWANCE);
    EXPECT_GE(check.alternations, check.needed);
    // The gap's peak is the largest |A| on its points.
    double largest = 0.0;
    for (int k = 0; k <= 3000; ++k) {
        const double f = 0.25 + 0.15 * k / 3000.0;
        largest = std::max(largest, std::fabs(amplitude_direct(d.taps, false, f)));
    }
    EXPECT_NEAR(gap.peak, largest, 1e-3 * largest);
    // The same transitions, equal, leave nothing to overshoot.
    spec.band[2].blower = 0.3;
    const design_check equal = check_of(spec, design(spec));
    EXPECT_TRUE(equal.passed) << equal.reason;
}

// Taps much larger than their response, whose cancelling sum loses digits
// in double, are judged by their long-double response at the crests: these
// taps sum to about 1.8e10, where the worst-case rounding bound called the
// design unmeasurable, and measured so its bands are equiripple; what
// fails is the gap below its passband, which such taps blow up.
TEST(Check, JudgesLargeTapsByTheirPreciseResponse) {
    const fspec spec =
        two_bands(107, PASSTOP, {0.10017879124820682, 0.19646376718525504, 0.683649, 3.66277, 0},
                  {0.23415666832311324, 0.4903540982143816, 0.0, 4.89679, 0});
    const engine_run d = design(spec);
    ASSERT_EQ(d.status, 0);
    double sum = 0.0;
    for (const double h : d.taps) sum += std::fabs(h);
    ASSERT_GT(sum, 1e9);
    const design_check check = check_of(spec, d);
    EXPECT_EQ(check.failure, check_failure::transition_overshoot) << check.reason;
    EXPECT_TRUE(check.measured);
    EXPECT_LE(check.ratio, PEAK_ALLOWANCE);
    EXPECT_GE(check.alternations, check.needed);
    // The long-double sum meets the band to its allowed error; on ordinary
    // taps it agrees with the plain sum.
    const double f = 0.15;
    EXPECT_NEAR(static_cast<double>(amplitude_precise(d.taps, false, f)), 0.683649,
                2.0 * PEAK_ALLOWANCE * d.dev / 3.66277);
    const engine_run plain =
        design(two_bands(23, PASSTOP, {0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0}));
    for (const double g : {0.0, 0.1, 0.2, 0.3, 0.5}) {
        EXPECT_NEAR(static_cast<double>(amplitude_precise(plain.taps, false, g)),
                    amplitude_direct(plain.taps, false, g), 1e-14);
    }
}
