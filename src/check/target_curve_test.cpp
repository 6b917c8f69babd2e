#include "check/target_curve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"

namespace {

// The equaliser's target: range 0's typical curve on its grid at 100 kHz,
// inverted as remez_sub inverts it.
struct equaliser_target {
    std::vector<double> freq;
    std::vector<double> mag;
};

equaliser_target typical_target() {
    equaliser_target t;
    for (std::size_t k = 0; k < NUM_TYP_POINTS; ++k) {
        t.freq.push_back(typ_freq[k] / 100000.0);
        t.mag.push_back(typ_mag[0][0] / typ_mag[0][k]);
    }
    return t;
}

}  // namespace

// The curve follows the engine's own look-up at every frequency from DC to
// past the last point, where the look-up clamps.
TEST(TargetCurve, AgreesWithTheEnginesLookUp) {
    const equaliser_target t = typical_target();
    const target_curve curve = make_target_curve(t.freq, t.mag);
    ASSERT_EQ(curve.entries, NUM_TYP_POINTS - 1);
    const std::size_t count = 20001;
    std::vector<double> f(count);
    for (std::size_t k = 0; k < count; ++k) f[k] = 0.5 * static_cast<double>(k) / (count - 1);
    std::vector<double> fast(count);
    target_on(curve, f.data(), count, fast.data());

    fspec spec = initial_filt_spec();
    set_passband_points(t.freq.data(), t.mag.data(), NUM_TYP_POINTS);
    build_pass16_table();
    std::string complaints;
    {
        // Past the last point the engine's look-up complains; the curve does not.
        channel_capture quiet;
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_NEAR(fast[k], passmag(1, f[k], &spec), 1e-13) << "f = " << f[k];
        }
        complaints = quiet.error;
    }
    reset_passband();
    EXPECT_FALSE(complaints.empty());
    EXPECT_EQ(target_at(curve, 0.0), fast[0]);
}

TEST(TargetCurve, WithoutAPassbandTheTargetIsTheEnginesFailureValue) {
    const std::vector<double> three{0.0, 0.1, 0.2};
    const target_curve curve = make_target_curve(three, three);
    EXPECT_EQ(curve.entries, 0);
    EXPECT_EQ(target_at(curve, 0.1), -999.0);
}
