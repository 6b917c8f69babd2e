#include "brenik/design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

brenik::problem lowpass(int length, double stop_edge = 0.3) {
    brenik::problem p;
    p.length = length;
    p.bands = {{0.0, 0.2, 1.0, 1.0}, {stop_edge, 0.5, 0.0, 10.0}};
    return p;
}

TEST(Api, DesignsAndChecksALowpass) {
    const brenik::design_result r = brenik::design(lowpass(23));
    ASSERT_EQ(r.status, brenik::status_code::ok) << r.error;
    ASSERT_EQ(r.taps.size(), 23u);
    for (std::size_t k = 0; k < 23; ++k) EXPECT_EQ(r.taps[k], r.taps[22 - k]) << k;
    EXPECT_TRUE(r.check.passed) << r.check.reason;
    EXPECT_NEAR(r.deviation, 0.023556, 1e-6);
    EXPECT_EQ(r.extremals.size(), 13u);
    EXPECT_EQ(r.check.needed, 13);
    EXPECT_TRUE(r.converged);
    ASSERT_EQ(r.check.bands.size(), 2u);
    EXPECT_TRUE(std::isnan(r.check.bands[0].attenuation_db));
    EXPECT_GT(r.check.bands[1].attenuation_db, 40.0);
    EXPECT_TRUE(std::isnan(r.check.bands[1].ripple_db));
    EXPECT_TRUE(r.remedy.empty());
}

// With a sample rate, every frequency in and out is in hertz.
TEST(Api, HertzInHertzOut) {
    brenik::problem p = lowpass(23);
    p.fs = 1000.0;
    for (brenik::band& b : p.bands) {
        b.low *= 1000.0;
        b.high *= 1000.0;
    }
    const brenik::design_result hz = brenik::design(p);
    const brenik::design_result plain = brenik::design(lowpass(23));
    ASSERT_EQ(hz.status, brenik::status_code::ok) << hz.error;
    EXPECT_EQ(hz.taps, plain.taps);
    ASSERT_EQ(hz.extremals.size(), plain.extremals.size());
    for (std::size_t k = 0; k < hz.extremals.size(); ++k) {
        EXPECT_NEAR(hz.extremals[k], 1000.0 * plain.extremals[k], 1e-9) << k;
    }
    EXPECT_EQ(hz.check.bands[1].low, 300.0);
}

// A passband design follows the reciprocal of the measured magnitudes; its
// points are in hertz with the bands.
TEST(Api, PassbandDesignInHertz) {
    brenik::problem p = lowpass(23);
    p.type = brenik::filter_type::fuser;
    p.bands[0].user = true;
    p.passband_freq = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25};
    p.passband_mag = {1.0, 0.98, 0.95, 0.9, 0.85, 0.8};
    const brenik::design_result plain = brenik::design(p);
    ASSERT_EQ(plain.status, brenik::status_code::ok) << plain.error;
    EXPECT_TRUE(plain.check.passed) << plain.check.reason;
    ASSERT_EQ(plain.target.size(), 6u);
    EXPECT_NEAR(plain.target[1], 1.0 / 0.98, 1e-12);

    p.fs = 48000.0;
    for (double& f : p.passband_freq) f *= p.fs;
    for (brenik::band& b : p.bands) {
        b.low *= p.fs;
        b.high *= p.fs;
    }
    const brenik::design_result hz = brenik::design(p);
    ASSERT_EQ(hz.status, brenik::status_code::ok) << hz.error;
    for (std::size_t k = 0; k < hz.taps.size(); ++k) {
        EXPECT_NEAR(hz.taps[k], plain.taps[k], 1e-12) << k;
    }
}

TEST(Api, RefusesProblemsNoDesignCanTake) {
    struct refusal {
        const char* name;
        brenik::problem p;
        const char* words;
    };
    std::vector<refusal> cases;
    cases.push_back({"zero weight", lowpass(23), "weight"});
    cases.back().p.bands[1].weight = 0.0;
    cases.push_back({"no passes", lowpass(23), "max_passes"});
    cases.back().p.max_passes = 0;
    cases.push_back({"user band alone", lowpass(23), "user band"});
    cases.back().p.bands[0].user = true;
    cases.push_back({"too long", lowpass(brenik::MAX_DESIGN_LENGTH + 1), "length"});
    // 500,001 functions on a grid of 30,000 points each: more than a 32-bit
    // grid index and any machine's memory.
    cases.push_back({"workspace beyond memory", lowpass(1000001), "bytes; this machine has"});
    cases.back().p.grid_density = 30000;
    cases.push_back({"21 bands", lowpass(23), "21 bands"});
    cases.back().p.bands.assign(21, brenik::band{0.0, 0.01, 1.0, 1.0});
    cases.push_back({"passband from 0.1", lowpass(23), "first passband frequency"});
    cases.back().p.type = brenik::filter_type::fuser;
    cases.back().p.passband_freq = {0.1, 0.2, 0.3, 0.4};
    cases.back().p.passband_mag = {1, 1, 1, 1};
    for (const refusal& c : cases) {
        const brenik::design_result r = brenik::design(c.p);
        EXPECT_EQ(r.status, brenik::status_code::invalid) << c.name;
        EXPECT_NE(r.error.find(c.words), std::string::npos) << c.name << ": " << r.error;
        EXPECT_TRUE(r.taps.empty()) << c.name;
    }
}

// Beyond the 16 bits of a filter specification's length only a plain
// design runs; a repair or a search says so before it designs anything.
TEST(Api, RepairsAndSearchesRefuseLengthsBeyond32767) {
    const brenik::problem longer = lowpass(40001);
    const brenik::design_result repaired = brenik::repair(longer);
    EXPECT_EQ(repaired.status, brenik::status_code::invalid);
    EXPECT_NE(repaired.error.find("at most 32767"), std::string::npos) << repaired.error;
    const brenik::length_result searched = brenik::find_length(longer, 0.01);
    EXPECT_EQ(searched.design.status, brenik::status_code::invalid);
    EXPECT_TRUE(searched.tried.empty());
}

// What the engine itself refuses comes back in its own words.
TEST(Api, EngineStopsWithItsOwnMessage) {
    brenik::problem overlapping = lowpass(23);
    overlapping.bands[1].low = 0.1;  // overlaps the passband
    brenik::problem no_bands = lowpass(23);
    no_bands.bands.clear();
    for (const auto& [p, words] : {std::pair{overlapping, "ERROR = 2"},
                                   std::pair{no_bands, "Number of filter bands out of range."}}) {
        const brenik::design_result r = brenik::design(p);
        EXPECT_EQ(r.status, brenik::status_code::stopped) << words;
        EXPECT_NE(r.error.find(words), std::string::npos) << r.error;
        EXPECT_TRUE(r.taps.empty());
    }
}

// Without the engine's text a good design is the same design, with no
// text; one that stops or fails its check keeps the text that says why.
TEST(Api, DesignsWithoutTextUnlessItSaysWhy) {
    brenik::problem overlapping = lowpass(23);
    overlapping.bands[1].low = 0.1;
    brenik::problem forced_zero = lowpass(24);
    forced_zero.bands = {{0.0, 0.2, 0.0, 1.0}, {0.3, 0.5, 1.0, 1.0}};
    ASSERT_EQ(brenik::design(overlapping).status, brenik::status_code::stopped);
    ASSERT_FALSE(brenik::design(forced_zero).check.passed);
    for (const brenik::problem& given : {lowpass(23), lowpass(101), overlapping, forced_zero}) {
        const brenik::design_result with = brenik::design(given);
        brenik::problem quiet = given;
        quiet.keep_text = false;
        const brenik::design_result without = brenik::design(quiet);
        EXPECT_EQ(without.status, with.status) << given.length;
        EXPECT_EQ(without.error, with.error) << given.length;
        EXPECT_EQ(without.taps, with.taps) << given.length;
        EXPECT_EQ(without.check.reason, with.check.reason) << given.length;
        const bool good = with.status == brenik::status_code::ok && with.check.passed;
        EXPECT_FALSE(with.console.empty()) << given.length;
        EXPECT_EQ(without.console, good ? "" : with.console) << given.length;
        EXPECT_EQ(without.log, good ? "" : with.log) << given.length;
    }
}

// A lax long low-pass fails its check as designed; the repair delivers a
// passing design and says what it did.
TEST(Api, RepairsADesignThatFailsItsCheck) {
    const brenik::design_result failed = brenik::design(lowpass(255, 0.25));
    ASSERT_EQ(failed.status, brenik::status_code::ok);
    EXPECT_FALSE(failed.check.passed);
    EXPECT_EQ(failed.check.failure, brenik::check_failure::below_rounding);
    const brenik::design_result fixed = brenik::repair(lowpass(255, 0.25));
    ASSERT_EQ(fixed.status, brenik::status_code::ok);
    EXPECT_TRUE(fixed.check.passed) << fixed.check.reason;
    EXPECT_EQ(fixed.length, 255);
    EXPECT_EQ(fixed.taps.size(), 255u);
    EXPECT_FALSE(fixed.remedy.empty());
}

// The README's example: 0.1 dB ripple, 60 dB attenuation.
TEST(Api, FindsTheShortestLength) {
    brenik::problem p;
    p.bands = {{0.0, 0.2, 1.0, 1.0}, {0.25, 0.5, 0.0, 5.7564}};
    const brenik::length_result r = brenik::find_length(p, 0.0057564);
    ASSERT_TRUE(r.found) << r.design.error;
    EXPECT_EQ(r.design.length, 58);
    EXPECT_TRUE(r.design.check.passed);
    EXPECT_LE(r.design.check.peak_error, 0.0057564);
    EXPECT_FALSE(r.tried.empty());
    EXPECT_EQ(brenik::find_length(p, -1.0).design.status, brenik::status_code::invalid);
}

// Taps from anywhere: a design's own taps pass, disturbed ones do not.
TEST(Api, ChecksForeignTaps) {
    const brenik::design_result r = brenik::design(lowpass(23));
    const brenik::check_result own = brenik::check(r.taps, lowpass(23));
    ASSERT_EQ(own.status, brenik::status_code::ok) << own.error;
    EXPECT_TRUE(own.check.passed) << own.check.reason;
    EXPECT_NEAR(own.check.peak_error, r.check.peak_error, 1e-12);
    const brenik::check_result claimed = brenik::check(r.taps, lowpass(23), r.deviation);
    EXPECT_EQ(claimed.check.ratio, r.check.ratio);

    std::vector<double> disturbed = r.taps;
    disturbed[11] += 0.01;
    const brenik::check_result worse = brenik::check(disturbed, lowpass(23));
    EXPECT_FALSE(worse.check.passed);
    EXPECT_GT(worse.check.peak_error, r.check.peak_error);

    EXPECT_EQ(brenik::check(std::vector<double>{1.0}, lowpass(23)).status,
              brenik::status_code::invalid);
}

// A 23-tap passband design whose user band follows a measured droop of
// `depth`: designs of different depths have different targets.
brenik::problem passband_design(double depth) {
    brenik::problem p = lowpass(23);
    p.type = brenik::filter_type::fuser;
    p.bands[0].user = true;
    p.passband_freq = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25};
    for (std::size_t k = 0; k < p.passband_freq.size(); ++k) {
        p.passband_mag.push_back(1.0 - depth * static_cast<double>(k * k));
    }
    return p;
}

// Designs from several threads at once give what each gives alone: plain
// ones, and passband ones, each thread with its own target in the engine's
// passband state, and each design's own listing in its capture.
TEST(Api, DesignsFromSeveralThreads) {
    std::vector<brenik::problem> problems;
    for (const int n : {23, 24, 51, 60, 101}) problems.push_back(lowpass(n));
    for (const double depth : {0.002, 0.005, 0.01, 0.02}) {
        problems.push_back(passband_design(depth));
    }
    std::vector<brenik::design_result> alone;
    for (const brenik::problem& p : problems) alone.push_back(brenik::design(p));
    // Rounds of designs, so that the threads' designs overlap in time.
    constexpr int ROUNDS = 20;
    std::vector<std::vector<brenik::design_result>> together(problems.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < problems.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < ROUNDS; ++round) {
                together[k].push_back(brenik::design(problems[k]));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < problems.size(); ++k) {
        ASSERT_EQ(alone[k].status, brenik::status_code::ok) << k << ": " << alone[k].error;
        for (const brenik::design_result& r : together[k]) {
            EXPECT_EQ(r.taps, alone[k].taps) << k;
            EXPECT_EQ(r.target, alone[k].target) << k;
            EXPECT_EQ(r.console, alone[k].console) << k;
            EXPECT_EQ(r.check.peak_error, alone[k].check.peak_error) << k;
            EXPECT_EQ(r.check.passed, alone[k].check.passed) << k;
        }
    }
}

// A design's own taps checked in its place measure what its check did;
// taps rounded to a few bits measure worse. In hertz, for a passband
// design too, whose user band follows the design's target.
TEST(Api, ChecksOtherTapsInTheDesignsPlace) {
    brenik::problem hz = lowpass(23);
    hz.fs = 1000.0;
    hz.bands = {{0.0, 200.0, 1.0, 1.0}, {300.0, 500.0, 0.0, 10.0}};
    brenik::problem measured = hz;
    measured.type = brenik::filter_type::fuser;
    measured.bands[0].user = true;
    for (int k = 0; k < 26; ++k) {
        const double f = 205.0 * k / 25.0;
        measured.passband_freq.push_back(f);
        measured.passband_mag.push_back(1.0 - 0.3 * (f / 1000.0) * (f / 1000.0) / 0.04);
    }
    for (const brenik::problem& p : {hz, measured}) {
        const brenik::design_result r = brenik::design(p);
        ASSERT_EQ(r.status, brenik::status_code::ok) << r.error;
        const brenik::check_result same = brenik::check_in_place(r.full, p, r);
        ASSERT_EQ(same.status, brenik::status_code::ok) << same.error;
        EXPECT_EQ(same.check.peak_error, r.check.peak_error);
        EXPECT_EQ(same.check.alternations, r.check.alternations);
        EXPECT_EQ(same.check.passed, r.check.passed);
        ASSERT_EQ(same.check.bands.size(), r.check.bands.size());
        for (std::size_t b = 0; b < r.check.bands.size(); ++b) {
            EXPECT_EQ(same.check.bands[b].max_error, r.check.bands[b].max_error) << b;
        }
        ASSERT_FALSE(r.check.gaps.empty());
        EXPECT_EQ(r.check.gaps[0].low, 200.0);
        EXPECT_EQ(r.check.gaps[0].high, 300.0);
        EXPECT_EQ(r.check.gaps[0].below, 0);
        EXPECT_EQ(r.check.gaps[0].above, 1);

        std::vector<double> rounded = r.full;
        for (double& h : rounded) h = std::ldexp(std::round(std::ldexp(h, 6)), -6);
        const brenik::check_result coarse = brenik::check_in_place(rounded, p, r);
        ASSERT_EQ(coarse.status, brenik::status_code::ok) << coarse.error;
        EXPECT_GT(coarse.check.peak_error, 2.0 * r.check.peak_error);
        EXPECT_FALSE(coarse.check.passed);

        const std::vector<double> short_taps(r.full.begin(), r.full.end() - 1);
        EXPECT_EQ(brenik::check_in_place(short_taps, p, r).status, brenik::status_code::invalid);
    }
    brenik::problem stopping = lowpass(23);
    stopping.bands[1].low = 0.1;
    const brenik::design_result stopped = brenik::design(stopping);
    ASSERT_EQ(stopped.status, brenik::status_code::stopped);
    EXPECT_EQ(brenik::check_in_place(std::vector<double>(23, 0.0), stopping, stopped).status,
              brenik::status_code::invalid);
}

// The engine's historic limits: its block holds 1,022 taps at grid 16.
TEST(Api, LegacyLimitsStopWhatTheBlockCannotHold) {
    brenik::problem p = lowpass(1025);
    p.legacy = true;
    EXPECT_EQ(brenik::design(p).status, brenik::status_code::stopped);
    p.legacy = false;
    EXPECT_EQ(brenik::design(p).status, brenik::status_code::ok);
}

}  // namespace
