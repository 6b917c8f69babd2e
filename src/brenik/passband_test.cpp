/*
 * Checks the passband target in stages: the interpolator alone on hand-made tables, then the table
 * built from passband points, then the look-up by frequency, and last the band functions that
 * choose between that target and a band's own values. The passband state belongs to the thread and
 * outlives a test, so tests that use it call set_passband_points, then build_pass16_table, and end
 * with reset_passband. The point arrays are held by pointer, so they stay in scope until that
 * reset.
 */
#include "brenik/passband.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "brenik/eq_fuser.hpp"
#include "console/console.hpp"

namespace {

// A table with entries -2 .. 12 in front of an offset of 2.
struct table {
    // Sixteen values cover indices -2 to 13 as seen from at0(). The room in front is needed
    // because interp16 at position 0 reads entries -2 and -1.
    std::array<double, 16> storage{};
    double* at0() { return storage.data() + 2; }
};

// Band 0 carries magnitude 2, weight 20 and the user flag; band 1 is a stop band of weight 3
// without the flag. The values differ so that a result shows which band and which source it came
// from.
fspec user_band_spec(std::int16_t ftype = FUSER) {
    fspec spec;
    spec.flen = 23;
    spec.ftype = ftype;
    spec.lgrid = 16;
    spec.nbands = 2;
    spec.band[0] = {0.0, 0.2, 2.0, 20.0, 1};
    spec.band[1] = {0.3, 0.5, 0.0, 3.0, 0};
    return spec;
}

}  // namespace

TEST(Interp16, InterpolatesARampAndQuantisesThePosition) {
    table t;
    for (int k = -2; k < 14; ++k) t.at0()[k] = k;
    // The tolerance is needed because the low-pass coefficients do not sum to exactly one in each
    // phase, so even a straight line comes back slightly off.
    EXPECT_NEAR(interp16(t.at0(), 3.5), 3.5, 3e-6);
    // 3.3 is taken as 3.2998046875, the 1/4096 step below it.
    EXPECT_EQ(interp16(t.at0(), 3.3), interp16(t.at0(), 3.2998046875));
    // The quantised position accounts for most of the distance from 3.3: 3.3 * 4096 = 13516.8 is
    // cut to 13516, and 13516 / 4096 = 3.2998046875.
    EXPECT_NEAR(interp16(t.at0(), 3.3), 3.29979, 5e-6);
}

TEST(Interp16, AnswersAnImpulseAtKnownPositions) {
    table t;
    // A single 1 at entry 5 makes the result the interpolator's own weight for that entry. At a
    // whole position m it reads entries m - 2 to m + 2, so positions 3 and 7 still touch entry 5
    // while 2 and 8 give exactly 0.
    t.at0()[5] = 1.0;
    const std::vector<std::pair<double, double>> cases = {
        {5.0, 0.99984639},     {4.5, 0.56299096},    {5.5, 0.56299096},
        {4.0, 8.1309811e-05},  {6.0, 8.1309811e-05}, {3.0, -1.2084181e-07},
        {7.0, -1.2084181e-07}, {2.0, 0.0},           {8.0, 0.0},
    };
    for (const auto& [position, value] : cases) {
        // The absolute part of the tolerance carries the cases near zero, where a relative one
        // alone would be tighter than the digits listed.
        EXPECT_NEAR(interp16(t.at0(), position), value, 5e-8 + 1e-6 * std::abs(value)) << position;
    }
}

TEST(Pass16Table, ExtendsByPointReflection) {
    std::vector<double> frq = {0.0, 0.1, 0.2, 0.3, 0.4, 0.45};
    // The DC magnitude never enters the table, so entry 0 is mag[1]. In front come 2 * 1 - 4 = -2
    // and 2 * 1 - 2 = 0; behind come 2 * 11 - 7 = 15 and 2 * 11 - 4 = 18.
    std::vector<double> mag = {1, 1, 2, 4, 7, 11};
    set_passband_points(frq.data(), mag.data(), 6);
    build_pass16_table();
    ASSERT_EQ(pass16_points(), 5);
    const double* x = pass16_table();
    EXPECT_EQ(std::vector<double>(x - 2, x + 7),
              (std::vector<double>{-2, 0, 1, 2, 4, 7, 11, 15, 18}));
    reset_passband();
}

TEST(ArbPass16, LocatesFrequenciesAmongThePoints) {
    std::vector<double> frq = {0.0, 0.1, 0.2, 0.3, 0.4, 0.45};
    std::vector<double> mag = {1, 1, 2, 4, 7, 11};
    set_passband_points(frq.data(), mag.data(), 6);
    build_pass16_table();
    // Band 0 ends at 0.2, yet frequencies up to 0.45 are asked of it below: arb_pass16 uses the
    // band only to see that it has width.
    const fspec spec = user_band_spec();
    channel_capture capture;
    // A passband point k (1 <= k <= P - 2) sits at table position k - 1.
    for (int k = 1; k <= 4; ++k) {
        // The bracket search takes the first point strictly above the frequency, so point k gives
        // fdex = k + 1 and a fraction of 0, hence position 0 + (k + 1) - 2 = k - 1.
        EXPECT_EQ(arb_pass16(0, frq[static_cast<std::size_t>(k)], &spec),
                  interp16(pass16_table(), k - 1))
            << k;
    }
    // From DC up to the first measured point the position clamps to 0.
    EXPECT_EQ(arb_pass16(0, 0.0, &spec), interp16(pass16_table(), 0.0));
    // Here fdex is 1 and the fraction 0.5, so the raw position is 0.5 + 1 - 2 = -0.5, which is
    // raised to 0.
    EXPECT_EQ(arb_pass16(0, 0.05, &spec), interp16(pass16_table(), 0.0));
    // Halfway between points 2 and 3 is table position 1.5.
    EXPECT_EQ(arb_pass16(0, 0.25, &spec), interp16(pass16_table(), 1.5));
    // Checked before the last point is asked, so that the messages below can come from that
    // look-up alone.
    EXPECT_EQ(capture.error, "");

    // At the last point: the beyond-range lines, then the bracket complaint.
    EXPECT_EQ(arb_pass16(0, 0.45, &spec), interp16(pass16_table(), 4.0));
    EXPECT_EQ(capture.error,
              "err: 6 (fdex) beyond range\n"
              "passband_points = 6 freq = 0.450000\n"
              "err: 5 frequency error in passmag 0.450000 0.400000 0.450000\n");
    EXPECT_EQ(capture.console, "");
    reset_passband();
}

TEST(ArbPass16, FailsWithoutPointsOrWidth) {
    // Starts from the empty state whatever an earlier test left on this thread.
    reset_passband();
    const fspec spec = user_band_spec();
    EXPECT_EQ(passmag(0, 0.1, &spec), NO_PASSBAND_TARGET);
    std::vector<double> frq = {0.0, 0.1, 0.2, 0.3};
    std::vector<double> mag = {1, 1, 1, 1};
    set_passband_points(frq.data(), mag.data(), 4);
    build_pass16_table();
    fspec empty = spec;
    // With the table now built, only the zero width of the band can produce the failure value.
    empty.band[0].bupper = empty.band[0].blower;
    EXPECT_EQ(arb_pass16(0, 0.1, &empty), NO_PASSBAND_TARGET);
    reset_passband();
}

TEST(BandFunctions, FollowTheDesignType) {
    std::vector<double> frq = {0.0, 0.1, 0.2, 0.3};
    // Everything beyond DC is 3, and so are the reflected entries, so the look-up should give 3
    // apart from the interpolator's small gain error of about 0.0005.
    std::vector<double> mag = {1, 3, 3, 3};
    set_passband_points(frq.data(), mag.data(), 4);
    build_pass16_table();
    const fspec fuser = user_band_spec(FUSER);
    EXPECT_EQ(eq_fmag(&fuser, 0, 0.15), passmag(0, 0.15, &fuser));
    EXPECT_NEAR(eq_fmag(&fuser, 0, 0.15), 3.0, 1e-3);
    EXPECT_EQ(eq_fweight(&fuser, 0, 0.15), 20.0);
    EXPECT_EQ(eq_fmag(&fuser, 1, 0.4), 0.0);  // userb 0: the band's own value
    EXPECT_EQ(eq_fweight(&fuser, 1, 0.4), 3.0);

    const fspec passtop = user_band_spec(PASSTOP);  // userb 1 is ignored
    EXPECT_EQ(eq_fmag(&passtop, 0, 0.15), 2.0);
    EXPECT_EQ(eq_fweight(&passtop, 0, 0.15), 20.0);

    fspec diff = user_band_spec(DIFF);
    EXPECT_EQ(eq_fmag(&diff, 0, 0.1), 2.0 * 0.1);
    EXPECT_EQ(eq_fweight(&diff, 0, 0.1), 20.0 / 0.1);
    EXPECT_EQ(eq_fweight(&diff, 1, 0.4), 3.0);  // slope 0: plain weight
    // Even a slope this small counts as one: the weight is divided by the frequency again, where
    // the slope of exactly 0 above left it plain.
    diff.band[1].bmag = 0.0001;
    EXPECT_EQ(eq_fweight(&diff, 1, 0.4), 3.0 / 0.4);
    reset_passband();
}

// A band the grid asks once must give that answer at every frequency; the
// bands that follow the frequency (a passband target, a slope) are asked at
// each.
TEST(BandFunctions, AreFlatExactlyWhereTheyDoNotFollowTheFrequency) {
    std::vector<double> frq = {0.0, 0.1, 0.2, 0.3};
    // The magnitudes beyond DC vary here, so a user band wrongly reported as flat would be caught
    // by the sampling below.
    std::vector<double> mag = {1, 3, 2, 3};
    set_passband_points(frq.data(), mag.data(), 4);
    build_pass16_table();
    for (const std::int16_t type : {PASSTOP, FUSER, DIFF, HILBERT}) {
        const fspec spec = user_band_spec(type);
        for (std::int32_t band = 0; band < spec.nbands; ++band) {
            const fband& b = spec.band[static_cast<std::size_t>(band)];
            bool same = true;
            // Samples the band in 64ths of its width and compares each answer with the one at the
            // lower edge.
            for (double f = b.blower; f <= b.bupper; f += (b.bupper - b.blower) / 64) {
                same = same && eq_fmag(&spec, band, f) == eq_fmag(&spec, band, b.blower) &&
                       eq_fweight(&spec, band, f) == eq_fweight(&spec, band, b.blower);
            }
            const bool flat = eq_fflat(&spec, band);
            // The check runs one way only: flat must imply constant, while a constant band may
            // still be reported as not flat. The fixed expectations after the loop keep eq_fflat
            // from passing by always answering false.
            EXPECT_TRUE(!flat || same) << "type " << type << ", band " << band;
        }
    }
    const fspec fuser = user_band_spec(FUSER);
    const fspec diff = user_band_spec(DIFF);
    const fspec passtop = user_band_spec(PASSTOP);
    EXPECT_FALSE(eq_fflat(&fuser, 0));
    EXPECT_FALSE(eq_fflat(&diff, 0));
    EXPECT_TRUE(eq_fflat(&fuser, 1));
    EXPECT_TRUE(eq_fflat(&passtop, 0));
    reset_passband();
}
