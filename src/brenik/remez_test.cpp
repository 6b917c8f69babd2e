/*
 * Checks remez_sub from its refusals to a finished design, and dft on filters small enough to work
 * out by hand. Since remez_sub rewrites the magnitudes in place, the tests copy what they need
 * before the call and compare afterwards; that shows both the conversion and how far a refused
 * call got. Captured output tells silent refusals from those where the engine printed its own
 * line.
 */
#include "brenik/remez.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"

namespace {

// Owns the two arrays whose addresses remez_sub keeps, so an object must live as long as the
// thread's passband state is read.
struct passband {
    std::vector<double> frq;
    std::vector<double> mag;
};

// P points from DC to 0.2, magnitudes falling gently, as a measured passband.
passband gentle(int points) {
    // Needs at least two points because of the division by points - 1. The magnitudes run from 1
    // at DC to 0.99 at 0.2, so none is zero.
    passband p;
    for (int i = 0; i < points; ++i) {
        p.frq.push_back(0.2 * i / (points - 1));
        p.mag.push_back(1.0 - 0.05 * p.frq.back());
    }
    return p;
}

}  // namespace

TEST(RemezSub, RefusesPointCountsOutsideTheTable) {
    fspec spec = initial_filt_spec();
    channel_capture capture;
    for (int points : {PASSBAND_POINTS_REFUSED_UNTOUCHED, 600, MIN_PASSBAND_POINTS - 1, 0, -5}) {
        // The arrays get at least four entries even when the count passed on is 3, 0 or -5, which
        // keeps the helper's division valid.
        passband p = gentle(std::max(points, 4));
        const std::vector<double> before = p.mag;
        EXPECT_EQ(remez_sub(p.frq.data(), p.mag.data(), static_cast<std::int16_t>(points), &spec),
                  nullptr)
            << points;
        EXPECT_EQ(remez_sub_refusal(), remez_refusal::point_count) << points;
        EXPECT_EQ(p.mag, before) << points;  // refused before any conversion
    }
    // Counts 509 and 510 pass the first check and are stopped only by the second, after the
    // conversion.
    for (int points : {MAX_PASSBAND_POINTS + 1, PASSBAND_POINTS_REFUSED_UNTOUCHED - 1}) {
        passband p = gentle(points);
        const std::vector<double> before = p.mag;
        EXPECT_EQ(remez_sub(p.frq.data(), p.mag.data(), static_cast<std::int16_t>(points), &spec),
                  nullptr)
            << points;
        EXPECT_EQ(remez_sub_refusal(), remez_refusal::point_count) << points;
        EXPECT_EQ(p.mag[0], 1.0) << points;  // converted, then refused
        // Repeats the two divisions in the order remez_sub does them, so exact comparison holds.
        EXPECT_EQ(p.mag[1], 1.0 / (before[1] / before[0])) << points;
    }
    EXPECT_EQ(capture.console, "");
    EXPECT_EQ(capture.error, "");
}

TEST(RemezSub, ConvertsMagnitudesIntoTheTargetInPlace) {
    fspec spec = initial_filt_spec();
    // The first frequency is not 0: refused after the conversion.
    std::vector<double> frq = {0.001, 0.1, 0.2, 0.3, 0.4};
    // Covers each branch of the conversion: a DC value other than 1, values below and above it,
    // and a zero, which must become 1 and not infinity.
    std::vector<double> mag = {2.0, 2.0, 1.0, 4.0, 0.0};
    EXPECT_EQ(remez_sub(frq.data(), mag.data(), 5, &spec), nullptr);
    EXPECT_EQ(remez_sub_refusal(), remez_refusal::first_not_zero);
    EXPECT_EQ(mag, (std::vector<double>{1.0, 1.0, 2.0, 0.5, 1.0}));

    std::vector<double> zero_dc = {0.0, 1.0, 1.0, 1.0, 1.0};
    // Makes the first frequency valid, so that the zero DC magnitude is the only reason left to
    // refuse.
    frq[0] = 0.0;
    EXPECT_EQ(remez_sub(frq.data(), zero_dc.data(), 5, &spec), nullptr);
    EXPECT_EQ(remez_sub_refusal(), remez_refusal::dc_zero);
    EXPECT_EQ(zero_dc, (std::vector<double>{0.0, 1.0, 1.0, 1.0, 1.0}));

    fspec too_long = spec;
    // One tap more than the result buffer holds.
    too_long.flen = 1001;
    passband p = gentle(26);
    const std::vector<double> before = p.mag;
    EXPECT_EQ(remez_sub(p.frq.data(), p.mag.data(), 26, &too_long), nullptr);
    EXPECT_EQ(remez_sub_refusal(), remez_refusal::too_long);
    EXPECT_EQ(p.mag, before);

    // The engine refuses a pass band beyond Nyquist with its line on the console.
    fspec beyond = spec;
    // The previous refusal left p unconverted, so the same points can now go through to the
    // engine, and only this band edge is at fault.
    beyond.band[1].bupper = 0.8;
    channel_capture capture;
    EXPECT_EQ(remez_sub(p.frq.data(), p.mag.data(), 26, &beyond), nullptr);
    EXPECT_EQ(remez_sub_refusal(), remez_refusal::engine_stopped);
    EXPECT_NE(capture.console.find("ERROR = 2   "), std::string::npos);
}

TEST(RemezSub, DesignsTheEqualiser) {
    fspec spec = initial_filt_spec();
    // The equaliser's 26 points at 100 kHz, on a response that rises 2 % by 20 kHz.
    passband p;
    const std::vector<double> hz = {0,     40,    80,    100,   500,   1000,  2000,  3000,  4000,
                                    5000,  6000,  7000,  8000,  9000,  10000, 11000, 12000, 13000,
                                    14000, 15000, 16000, 17000, 18000, 19000, 20000, 20500};
    for (double f : hz) {
        p.frq.push_back(f / 100000.0);
        p.mag.push_back(1.0 + 0.02 * f / 20000.0);
    }
    // Saved before the call, which replaces the magnitudes with their reciprocals.
    const double last = p.mag[25];
    const double at_20k_mag = p.mag[24];
    channel_capture capture;
    const double* h = remez_sub(p.frq.data(), p.mag.data(), 26, &spec);
    ASSERT_NE(h, nullptr) << capture.console;
    EXPECT_EQ(remez_sub_refusal(), remez_refusal::none);
    EXPECT_EQ(p.mag[0], 1.0);
    // The DC magnitude is 1, so normalising changes nothing and the target is exactly the
    // reciprocal.
    EXPECT_EQ(p.mag[25], 1.0 / last);
    double sum = 0.0;
    for (int i = 0; i < 23; ++i) {
        sum += h[i];
        // The 23 taps must mirror around tap 11, as a linear-phase filter requires.
        EXPECT_DOUBLE_EQ(h[i], h[22 - i]) << i;
    }
    EXPECT_NEAR(sum, 1.0, 0.01);  // DC held at 1 by band 0
    // The passband follows the reciprocal of the curve.
    const double at_20k = dft(0.2, h, 23) * 23 * 0.5;
    EXPECT_NEAR(at_20k * at_20k_mag, 1.0, 0.01);
    EXPECT_TRUE(remez_sub_outcome().converged);
    EXPECT_GT(remez_sub_dev(), 0.0);
    EXPECT_EQ(remez_sub_ext()[0], 1e-14);
    // Searching backwards from position 0 can match only at the start, so this proves that no
    // error line came before the impulse response.
    EXPECT_EQ(capture.console.rfind("\n Impulse Response\n", 0), 0u);
}

TEST(RemezSub, AcceptsTheLargestPassband) {
    fspec spec = initial_filt_spec();
    passband p = gentle(MAX_PASSBAND_POINTS);
    channel_capture capture;
    EXPECT_NE(remez_sub(p.frq.data(), p.mag.data(), MAX_PASSBAND_POINTS, &spec), nullptr);
    EXPECT_EQ(pass16_points(), 507);
    // Entry 508 is the second one past the last real entry, 506, so it is the furthest the table
    // reaches. It is reflected from the converted magnitudes, which p.mag holds by now.
    EXPECT_EQ(pass16_table()[508], 2.0 * p.mag[507] - p.mag[505]);
}

TEST(Dft, GivesScaledMagnitudes) {
    const std::vector<double> taps = {0.25, 0.5, 0.25};
    // The taps sum to 1, which the scaling turns into 2/3. At 0.5 the signs alternate and 0.25 -
    // 0.5 + 0.25 cancels.
    EXPECT_NEAR(dft(0.0, taps.data(), 3), 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(dft(0.25, taps.data(), 3), 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(dft(0.5, taps.data(), 3), 0.0, 1e-15);
    const double single = -0.3;
    // A single tap has angle 0 at any frequency, so the result is |-0.3| * 2 / 1 = 0.6; the sign
    // is lost.
    EXPECT_NEAR(dft(0.17, &single, 1), 0.6, 1e-15);
}
