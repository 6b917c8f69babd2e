#include "check/repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "check/amplitude.hpp"

namespace {

design_problem lowpass(std::int16_t length, double stop_edge) {
    design_problem problem;
    problem.spec.flen = length;
    problem.spec.lgrid = 16;
    problem.spec.ftype = PASSTOP;
    problem.spec.nbands = 2;
    problem.spec.band[0] = {0.0, 0.2, 1.0, 1.0, 0};
    problem.spec.band[1] = {stop_edge, 0.5, 0.0, 10.0, 0};
    return problem;
}

}  // namespace

// Zeros at both ends leave the amplitude as it was.
TEST(Repair, PaddingKeepsTheAmplitude) {
    const design_problem problem = lowpass(31, 0.3);
    const design_attempt shorter = design_checked(problem, 23, 16, MAX_PASSES);
    ASSERT_TRUE(shorter.check.passed);
    const design_attempt wide = padded(problem, shorter, 31);
    EXPECT_EQ(wide.length, 31);
    EXPECT_EQ(wide.designed_length, 23);
    ASSERT_EQ(wide.full.size(), 31u);
    for (const double f : {0.0, 0.1, 0.2, 0.33, 0.5}) {
        EXPECT_NEAR(amplitude_direct(wide.full, false, f), amplitude_direct(shorter.full, false, f),
                    1e-15);
    }
    EXPECT_TRUE(wide.check.passed) << wide.check.reason;
    EXPECT_EQ(wide.check.needed, shorter.check.needed);
}

// The halves of the antisymmetric types carry their sign, as the engine's
// fullh = 0 delivers them.
TEST(Repair, WholeResponseFromAHalf) {
    EXPECT_EQ(full_response(std::vector<double>{1.0, 2.0, 3.0}, 5, PASSTOP),
              (std::vector<double>{1.0, 2.0, 3.0, 2.0, 1.0}));
    EXPECT_EQ(full_response(std::vector<double>{-1.0, -2.0}, 4, HILBERT),
              (std::vector<double>{1.0, 2.0, -2.0, -1.0}));
    EXPECT_EQ(full_response(std::vector<double>{1.0, 2.0, 3.0}, 3, DIFF),
              (std::vector<double>{1.0, 2.0, 3.0}));
}

// The estimate lands near the lengths the search finds.
TEST(Repair, EstimatesTheLengthOfATransition) {
    const design_problem problem = lowpass(23, 0.3);
    // The 23-tap design reaches 0.0237; the formula should say about 23.
    const double estimate = estimate_length(problem.spec, 0.0237);
    EXPECT_GT(estimate, 17.0);
    EXPECT_LT(estimate, 29.0);
    // Halving the transition doubles the length.
    const double narrow = estimate_length(lowpass(23, 0.25).spec, 0.0237);
    EXPECT_NEAR(narrow / estimate, 2.0, 0.3);
}

// The rounding diagnosis names the longest shorter length that passes.
TEST(Repair, NamesTheShorterLengthThatPasses) {
    const design_problem problem = lowpass(255, 0.25);
    design_attempt failed = design_as_given(problem);
    ASSERT_EQ(failed.check.failure, check_failure::below_rounding);
    std::vector<std::int16_t> tried;
    const design_attempt shorter = longest_passing_shorter(problem, 255, &tried);
    ASSERT_EQ(shorter.status, 0);
    EXPECT_TRUE(shorter.check.passed);
    EXPECT_EQ(shorter.length % 2, 1);
    // Every odd length above it that was not designed lies below the nearest
    // ones the search designs one by one.
    for (std::int16_t n = static_cast<std::int16_t>(shorter.length + 2); n < 255; n += 2) {
        EXPECT_FALSE(design_checked(problem, n, 16, MAX_PASSES).check.passed) << n;
    }
    name_shorter_length(problem, &failed);
    EXPECT_NE(failed.check.reason.find("is " + std::to_string(shorter.length) + " taps"),
              std::string::npos)
        << failed.check.reason;
}

// A transition that overshoots is repaired by a low-weight band in its
// gap; the user's bands stay as given, and the added band says so.
TEST(Repair, StopsAnOvershootingTransitionWithABandInTheGap) {
    design_problem problem = lowpass(51, 0.15);
    problem.spec.band[0] = {0.0, 0.1, 0.0, 1.0, 0};
    problem.spec.band[1] = {0.15, 0.25, 1.0, 1.0, 0};
    problem.spec.band[2] = {0.4, 0.5, 0.0, 1.0, 0};
    problem.spec.nbands = 3;
    const design_attempt failed = design_as_given(problem);
    ASSERT_EQ(failed.check.failure, check_failure::transition_overshoot);
    const design_attempt fixed = repaired(problem, failed);
    EXPECT_TRUE(fixed.check.passed) << fixed.check.reason;
    EXPECT_EQ(fixed.length, 51);
    EXPECT_NE(fixed.remedy.find("added a band from 0.3 to 0.35"), std::string::npos)
        << fixed.remedy;
    ASSERT_EQ(fixed.check.bands.size(), 4u);
    std::size_t added = 0;
    for (const band_check& band : fixed.check.bands) added += band.added ? 1 : 0;
    EXPECT_EQ(added, 1u);
    EXPECT_TRUE(fixed.check.bands[2].added);
    // The gaps measured are the user's: the added band lies in one.
    ASSERT_EQ(fixed.check.gaps.size(), 2u);
    EXPECT_EQ(fixed.check.gaps[1].low, 0.25);
    EXPECT_EQ(fixed.check.gaps[1].high, 0.4);
    EXPECT_FALSE(fixed.check.gaps[1].overshoot);
    for (const std::size_t b : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        EXPECT_FALSE(fixed.check.bands[b].added) << b;
    }
    EXPECT_EQ(fixed.check.bands[3].low, 0.4);
}

// Repairs climb the grid to the densest the engine holds: a 25-tap design on
// a measured passband whose peaks the grid of 16 misses passes on a denser one.
TEST(Repair, ClimbsTheGridBeforeItPads) {
    design_problem problem;
    problem.spec.flen = 25;
    problem.spec.lgrid = 16;
    problem.spec.ftype = FUSER;
    problem.spec.nbands = 1;
    problem.spec.band[0] = {0.0, 0.5, 1.0, 0.1055, 1};
    problem.passband_freq = {0,         0.0144522, 0.0410274, 0.0693832, 0.185186,
                             0.2247392, 0.2366802, 0.2626021, 0.2770327, 0.2974581,
                             0.3099584, 0.3253011, 0.3267864, 0.4380375};
    problem.passband_mag = {0.98957784, 1.0040756,  1.0097216,  0.97612097, 0.6296596,
                            0.55442056, 0.53675836, 0.50086218, 0.4804095,  0.44924633,
                            0.42873974, 0.40241135, 0.39981792, 0.24653376};
    const design_attempt failed = design_as_given(problem);
    ASSERT_FALSE(failed.check.passed);
    const design_attempt fixed = repaired(problem, failed);
    EXPECT_TRUE(fixed.check.passed) << fixed.check.reason;
    EXPECT_EQ(fixed.designed_length, 25);
    EXPECT_GT(fixed.lgrid, 64);
    EXPECT_LE(fixed.check.peak_error, PEAK_ALLOWANCE * fixed.deviation);
}
