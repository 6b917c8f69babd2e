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
