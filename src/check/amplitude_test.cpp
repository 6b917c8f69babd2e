#include "check/amplitude.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "support/masked_features.hpp"

namespace {

// The amplitude summed over the taps in long double, as the reference.
long double reference(const std::vector<double>& taps, bool antisymmetric, long double f) {
    const long double pi = std::numbers::pi_v<long double>;
    const long double centre = (static_cast<long double>(taps.size()) - 1.0L) / 2.0L;
    long double sum = 0.0L;
    for (std::size_t n = 0; n < taps.size(); ++n) {
        const long double t = 2.0L * pi * f * (static_cast<long double>(n) - centre);
        sum += antisymmetric ? -taps[n] * std::sin(t) : taps[n] * std::cos(t);
    }
    return sum;
}

// Random linear-phase taps of either symmetry.
std::vector<double> random_taps(std::size_t n, bool antisymmetric, std::mt19937* random) {
    std::normal_distribution<double> normal;
    std::vector<double> taps(n);
    for (std::size_t i = 0; i < (n + 1) / 2; ++i) {
        const double v = normal(*random);
        taps[i] = v;
        taps[n - 1 - i] = antisymmetric ? -v : v;
    }
    if (antisymmetric && n % 2 == 1) taps[n / 2] = 0.0;
    return taps;
}

double sum_abs(const std::vector<double>& taps) {
    double sum = 0.0;
    for (const double h : taps) sum += std::fabs(h);
    return sum;
}

}  // namespace

// The fast evaluator against the plain sum over the taps, for every kind of
// series, short and long, over a grid from 0 to 0.5 inclusive.
TEST(Amplitude, AgreesWithTheSumOverTheTaps) {
    std::mt19937 random(7);
    for (const std::size_t n : {2u, 3u, 4u, 5u, 23u, 24u, 255u, 256u, 1000u, 1001u}) {
        for (const bool antisymmetric : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " taps, antisymmetric " << antisymmetric);
            const std::vector<double> taps = random_taps(n, antisymmetric, &random);
            const amplitude_series series = amplitude_series_of(taps, antisymmetric);
            const std::size_t count = 2001;
            const double step = 0.5 / static_cast<double>(count - 1);
            std::vector<double> grid(count);
            for (std::size_t i = 0; i < count; ++i) grid[i] = static_cast<double>(i) * step;
            std::vector<double> fast(count);
            amplitude_at_frequencies(series, grid.data(), count, fast.data());
            // The portable kernel gives the same sums to rounding.
            std::vector<double> portable(count);
            amplitude_at_frequencies(series, grid.data(), count, portable.data(),
                                     amplitude_kernel::portable);
            // A point's value does not depend on the points it is summed beside.
            std::vector<std::size_t> order(count);
            for (std::size_t i = 0; i < count; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            std::vector<double> shuffled(count);
            for (std::size_t k = 0; k < count; ++k) shuffled[k] = grid[order[k]];
            std::vector<double> again(count);
            amplitude_at_frequencies(series, shuffled.data(), count, again.data());
            for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(again[k], fast[order[k]]) << k;
            const double tolerance = 8.0 * static_cast<double>(n) * 2.2e-16 * sum_abs(taps);
            for (std::size_t i = 0; i < count; i += 7) {
                const long double f = static_cast<long double>(i) * step;
                const double want = static_cast<double>(reference(taps, antisymmetric, f));
                ASSERT_NEAR(fast[i], want, tolerance) << "f = " << static_cast<double>(f);
                ASSERT_NEAR(portable[i], want, tolerance) << "f = " << static_cast<double>(f);
                ASSERT_NEAR(amplitude_at(series, static_cast<double>(f)), want, tolerance);
            }
            EXPECT_NEAR(fast[count - 1], static_cast<double>(reference(taps, antisymmetric, 0.5L)),
                        tolerance);
        }
    }
}

// Near 0, where an antisymmetric amplitude vanishes, the error stays a
// fraction of the amplitude itself: a differentiator's weight divides by f.
// Where glibc masks AVX2 and FMA, the evaluator chooses the portable kernel
// by itself: its default sums are the portable kernel's to the bit.
TEST(Amplitude, ChoosesThePortableKernelWhereFeaturesAreMasked) {
    if (!masked_features_child()) {
        EXPECT_TRUE(passes_with_masked_features());
        return;
    }
    EXPECT_FALSE(amplitude_kernel_runs(amplitude_kernel::avx2));
    ASSERT_EQ(best_amplitude_kernel(), amplitude_kernel::portable);
    std::mt19937 random(11);
    const std::vector<double> taps = random_taps(255, false, &random);
    const amplitude_series series = amplitude_series_of(taps, false);
    std::vector<double> grid(513);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = 0.5 * static_cast<double>(i) / 512.0;
    std::vector<double> chosen(grid.size());
    std::vector<double> portable(grid.size());
    amplitude_at_frequencies(series, grid.data(), grid.size(), chosen.data());
    amplitude_at_frequencies(series, grid.data(), grid.size(), portable.data(),
                             amplitude_kernel::portable);
    EXPECT_EQ(chosen, portable);
}

TEST(Amplitude, KeepsItsRelativeAccuracyNearZero) {
    std::mt19937 random(11);
    for (const std::size_t n : {31u, 32u, 511u, 512u}) {
        const std::vector<double> taps = random_taps(n, true, &random);
        const amplitude_series series = amplitude_series_of(taps, true);
        const double slope = amplitude_slope_at_zero(series);
        for (const double f : {1e-9, 1e-6, 1e-4}) {
            const double want = static_cast<double>(reference(taps, true, f));
            EXPECT_NEAR(amplitude_at(series, f) / want, 1.0, 1e-9) << n << " taps at " << f;
        }
        // The slope at 0 is the limit of A(f) / f.
        const double tiny = 1e-9;
        EXPECT_NEAR(slope, static_cast<double>(reference(taps, true, tiny)) / tiny,
                    1e-6 * std::fabs(slope))
            << n;
    }
    // Symmetric amplitudes have no such limit: their slope is 0.
    EXPECT_EQ(
        amplitude_slope_at_zero(amplitude_series_of(std::vector<double>{1.0, 2.0, 1.0}, false)),
        0.0);
}

// The half angle's cos and sin agree with the library's, and keep their
// relative accuracy where they vanish.
TEST(Amplitude, HalfAngleFollowsItsFrequency) {
    constexpr double PI = std::numbers::pi;
    for (std::size_t i = 0; i <= 40000; i += 7) {
        const double f = 0.5 * static_cast<double>(i) / 40000.0;
        double c = 0.0;
        double s = 0.0;
        half_angle(f, &c, &s);
        ASSERT_NEAR(c, std::cos(PI * f), 6e-16) << f;
        ASSERT_NEAR(s, std::sin(PI * f), 6e-16) << f;
    }
    for (const double tiny : {1e-300, 1e-12, 1e-6}) {
        double c = 0.0;
        double s = 0.0;
        half_angle(tiny, &c, &s);
        EXPECT_NEAR(s / std::sin(PI * tiny), 1.0, 4e-16) << tiny;
        const double near_half = 0.5 - std::max(tiny, 1e-15);
        half_angle(near_half, &c, &s);
        EXPECT_NEAR(c / std::sin(PI * (0.5 - near_half)), 1.0, 4e-16) << tiny;
    }
}
