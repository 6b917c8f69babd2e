/*
 * Checks the compensation computation from its small parts up to whole runs of cat2_remez(): the
 * CIC and old-filter models, the typical-curve fit, the deviation figures, the tap scaling and
 * then complete designs. Whole runs go through run_cat2(), which captures both output streams and
 * returns them with the result and the two tap arrays, so one record holds what a call printed,
 * returned and wrote. filt_spec is global state that a design changes, so the Cat2Remez fixture
 * resets it around each test, and tests with several runs reset it between them. Many expectations
 * compare floating-point values or printed lines exactly, so reordered arithmetic or a reworded
 * message fails here.
 */
#include "brenik/cat2call.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "console/console.hpp"
#include "support/initial_equaliser.hpp"
#include "support/test_instrument.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Binary mode keeps the line ends as they are stored, since the text is compared byte for byte. A
// file that cannot be opened yields an empty string, so it shows up as a mismatch in the caller
// and not as an error of its own.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(BRENIK_FIXTURES) + "/cat2call/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The buffer has to hold a "%f" of any double: -1e300 alone takes 309 characters (sign, 301
// digits, point, 6 decimals), and the largest double only a few more.
std::string printed(const char* format, double value) {
    std::vector<char> buffer(1024);
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return buffer.data();
}

// The run of the reference instrument: 2.5 MHz / 25, range 2, eight points.
struct reference_run {
    // The first and last frequencies are exact entries of typ_freq, which the curve fit needs to
    // anchor itself; moving 40 to 50 is enough to make the design refuse.
    std::array<double, 8> freq = {40, 100, 1000, 4000, 7000, 10000, 15000, 20000};
    std::array<double, 8> mag = {0.998432410398, 0.998589961759, 1.00107036911,  1.01231581127,
                                 0.991455300145, 0.970268261855, 0.911066609534, 0.833061463614};
    // Already symmetric, so the symmetrising inside cat2_remez() leaves it as it is. The taps sum
    // to 2 x 11151 + 22564 = 44866, which is 13 below WANTED_TAP_SUM.
    std::array<std::int16_t, 23> old_fir = {-325,  -1, 614,   0,     -1187, -2, 2193,  0,
                                            -4354, -2, 14215, 22564, 14215, -2, -4354, 0,
                                            2193,  -2, -1187, 0,     614,   -1, -325};
    // Divided by the decimation rate this gives the filter's input rate: 2500000 / 25 = 100000 Hz,
    // so 40 Hz normalises to 0.0004 and 20 kHz to 0.2.
    double clock_freq = 2500000.0;
    std::int16_t cic_decimation_rate = 25;
    std::int16_t range = 2;
};

reference_run make_reference_run() {
    return reference_run{};
}

// These sum to 2 x 9377 + 26117 = 44871. The 8 counts missing from 44879 are what flooring took,
// less than one count for each of the 23 taps.
constexpr std::array<std::int16_t, 23> REFERENCE_NEW_TAPS = {
    501,   -1226, 637,   1755, -2389, -1068, 3689,  699,  -5267, -2360, 14406, 26117,
    14406, -2360, -5267, 699,  3689,  -1068, -2389, 1755, 637,   -1226, 501};

// A run whose outcome the test watches: what it printed, returned and left.
struct run_result {
    // The return value of cat2_remez(): the figure of merit, or CAT2_FAILED.
    double result = 0.0;
    std::string console;
    std::string error;
    std::array<std::int16_t, 23> quan_taps{};
    // The old taps after the call, so that a test can see whether and how they were mirrored.
    std::array<std::int16_t, 23> old_fir{};
};

// Fills quan_taps before each run. A refused run must leave all 23 entries at this value, which
// proves that nothing was stored, not even a partial filter.
constexpr std::int16_t UNWRITTEN = 12345;

// The point count passed on is N itself, so frequencies and magnitudes cannot differ in length.
// `old_fir` is taken by value because cat2_remez() mirrors it in place: the caller's array stays
// usable for building the expected echo. `num_taps` must not exceed 23, the size of both tap
// arrays.
template <std::size_t N>
run_result run_cat2(const std::array<double, N>& freq, const std::array<double, N>& mag,
                    std::array<std::int16_t, 23> old_fir, std::int16_t num_taps, double clock_freq,
                    std::int16_t rate, std::int16_t range, cat2_trace* trace = nullptr) {
    run_result out;
    out.quan_taps.fill(UNWRITTEN);
    // Must exist before the call, because only output written while it is alive can be captured.
    channel_capture capture;
    out.result =
        cat2_remez(out.quan_taps.data(), freq.data(), mag.data(), static_cast<std::int16_t>(N),
                   old_fir.data(), num_taps, clock_freq, rate, range, trace);
    out.console = capture.console;
    out.error = capture.error;
    // Copied after the call, so this is the mirrored array when the run got as far as
    // symmetrising.
    out.old_fir = old_fir;
    return out;
}

run_result run_reference(const reference_run& run, cat2_trace* trace = nullptr) {
    return run_cat2(run.freq, run.mag, run.old_fir, 23, run.clock_freq, run.cic_decimation_rate,
                    run.range, trace);
}

// The echo lines a run prints before anything can fail.
std::string echo_of(const reference_run& run, std::int16_t num_taps, double clock_freq,
                    std::int16_t rate, std::int16_t range) {
    // Follows the order of the console output: frequencies, magnitudes, old taps, then the scalar
    // inputs. The taps come from the run as given, since the echo precedes the symmetrising, and
    // the range is the raw code, before any clamp.
    std::string text;
    // The longest text put here is the block with the clock: with -1e300 it needs about 360
    // characters, so a much smaller buffer would cut the expected text short.
    char line[400];
    for (std::size_t i = 0; i < run.freq.size(); i++) {
        std::snprintf(line, sizeof line, "Freq[%zu] = %f\n", i, run.freq[i]);
        text += line;
    }
    for (std::size_t i = 0; i < run.mag.size(); i++) {
        std::snprintf(line, sizeof line, "Mag[%zu] = %f\n", i, run.mag[i]);
        text += line;
    }
    // A count of 0 or below prints no tap lines at all, which the refusal of bad tap counts relies
    // on.
    for (int i = 0; i < num_taps; i++) {
        std::snprintf(line, sizeof line, "OldTap[%d] = %d\n", i, run.old_fir[std::size_t(i)]);
        text += line;
    }
    std::snprintf(line, sizeof line, "NumSamps = 8\nNumTaps = %d\nClock = %f\nDecRate = %d\n",
                  num_taps, clock_freq, rate);
    text += line;
    std::snprintf(line, sizeof line, "Range = %d\n", range);
    return text + line;
}

class Cat2Remez : public ::testing::Test {
  protected:
    // A successful design leaves its pass band edges in filt_spec, so without the reset a test
    // would depend on the one that ran before it.
    void SetUp() override {
        reset_filt_spec();
        reset_passband();
    }
    // Leaves the global specification in its initial state for tests outside this fixture, which
    // do not reset it themselves.
    void TearDown() override { reset_filt_spec(); }
};

}  // namespace

// ---------------------------------------------------------------- tables

// The engine's tests design the equaliser from their own copy of its
// specification; it must stay the one the compensation starts from.
TEST(FiltSpec, TheTestsCopyIsTheInitialSpecification) {
    const fspec want = initial_filt_spec();
    const fspec copy = equaliser_spec();
    EXPECT_EQ(copy.flen, want.flen);
    EXPECT_EQ(copy.lgrid, want.lgrid);
    EXPECT_EQ(copy.ftype, want.ftype);
    // Fatal on a mismatch, because the loop below takes its limit from one specification and
    // indexes both.
    ASSERT_EQ(copy.nbands, want.nbands);
    for (std::size_t b = 0; b < static_cast<std::size_t>(want.nbands); ++b) {
        EXPECT_EQ(copy.band[b].blower, want.band[b].blower) << b;
        EXPECT_EQ(copy.band[b].bupper, want.band[b].bupper) << b;
        EXPECT_EQ(copy.band[b].bmag, want.band[b].bmag) << b;
        EXPECT_EQ(copy.band[b].bwght, want.band[b].bwght) << b;
        EXPECT_EQ(copy.band[b].userb, want.band[b].userb) << b;
    }
}

TEST(TypicalTables, GridAscendsFromDcAndEveryCurveStartsAtOne) {
    // These positions are used as plain indices elsewhere: 24 is the last merit point, at the
    // upper pass band edge, and 25 is the extra design point above it.
    EXPECT_EQ(typ_freq.front(), 0.0);
    EXPECT_EQ(typ_freq[1], 40.0);
    EXPECT_EQ(typ_freq[24], 20000.0);
    EXPECT_EQ(typ_freq.back(), 20500.0);
    for (std::size_t i = 1; i < typ_freq.size(); i++) EXPECT_LT(typ_freq[i - 1], typ_freq[i]);
    // The 1.0 at 40 Hz matters as well as the one at DC: with both equal, a fit anchored at 40 Hz
    // gives DC exactly the first measured value.
    for (const auto& row : typ_mag) {
        EXPECT_EQ(row[0], 1.0);
        EXPECT_EQ(row[1], 1.0);
    }
    // One value from each row, at different columns, so that swapped rows or a shifted column show
    // up.
    EXPECT_EQ(typ_mag[0][4], 1.000177);
    EXPECT_EQ(typ_mag[1][25], 1.016144);
    EXPECT_EQ(typ_mag[2][13], 1.014542);
    EXPECT_EQ(typ_mag[3][24], 1.0231);
}

// ---------------------------------------------------------------- models

TEST(Cicresp, MatchesTheThreeStageResponse) {
    struct item {
        double f, rate, want, tolerance;
    };
    // The wanted values follow from |sin(pi f) / (R sin(pi f / R))| cubed. For f = 0.25 and R = 4
    // that is (0.7071 / 0.7804)^3 = 0.744. With R = 1 the two sines cancel to 1, and at f = 1 with
    // R = 25 the numerator is zero but for rounding. The last case is 40 Hz at 100 kHz, where the
    // droop is about 8e-7.
    const item cases[] = {
        {0.25, 4.0, 0.743991, 5e-7}, {0.5, 16.0, 0.259259, 5e-7}, {0.3, 1.0, 1.0, 1e-12},
        {0.99, 1.0, 1.0, 1e-9},      {1.0, 25.0, 0.0, 1e-30},     {0.0004, 25.0, 1.0, 1e-6},
    };
    for (const item& c : cases) {
        EXPECT_NEAR(cicresp(c.f, c.rate), c.want, c.tolerance) << c.f << " R=" << c.rate;
        // A magnitude response is even in frequency, so the sign of the argument must not matter.
        EXPECT_DOUBLE_EQ(cicresp(-c.f, c.rate), cicresp(c.f, c.rate)) << c.f;
    }
    // DC is 1 exactly, without the formula.
    EXPECT_EQ(cicresp(0.0, 25.0), 1.0);
    // A rate of 0 would make the formula divide by zero, yet DC still has to answer 1.
    EXPECT_EQ(cicresp(0.0, 0.0), 1.0);
}

TEST(DigRespOut, DividesOutTheOldFilterAndTheCic) {
    // A single non-zero tap has the same magnitude, 0.7, at all frequencies. Divided by the DC
    // gain of 0.7 it becomes 1, so the value of the tap must cancel out.
    std::array<double, 23> delay{};
    delay[11] = 0.7;
    const std::array<double, 3> freq = {0.0, 0.1, 0.25};

    // A pure delay and R = 1: nothing to divide out.
    std::array<double, 3> resp = {1.0, 0.9, 1.3};
    dig_resp_out(freq.data(), resp.data(), delay.data(), 3, 1);
    EXPECT_NEAR(resp[0], 1.0, 1e-14);
    EXPECT_NEAR(resp[1], 0.9, 1e-14);
    EXPECT_NEAR(resp[2], 1.3, 1e-14);

    // The CIC's droop is divided out, so the response rises.
    resp = {1.0, 1.0, 1.0};
    dig_resp_out(freq.data(), resp.data(), delay.data(), 3, 4);
    // Index 2 is the frequency 0.25, where cicresp() with rate 4 gives 0.743991; dividing by it
    // lifts 1.0 to about 1.344.
    EXPECT_NEAR(resp[2], 1.0 / 0.743991, 1e-5);

    // The old filter's magnitude relative to its DC gain is divided out.
    std::array<double, 23> smooth{};
    // The magnitude of these three taps is 0.5 + 0.5 cos(2 pi f): 1 at DC, about 0.905 at 0.1 and
    // 0.5 at 0.25.
    smooth[10] = 0.25;
    smooth[11] = 0.5;
    smooth[12] = 0.25;
    resp = {1.0, 1.0, 0.5};
    dig_resp_out(freq.data(), resp.data(), smooth.data(), 3, 1);
    EXPECT_NEAR(resp[0], 1.0, 1e-14);
    EXPECT_NEAR(resp[2], 1.0, 1e-14);  // |H(0.25)| / H(0) = 0.5

    // A negative tap sum flips every sign; no points change nothing.
    for (double& tap : smooth) tap = -tap;
    resp = {1.0, 2.0, 0.5};
    dig_resp_out(freq.data(), resp.data(), smooth.data(), 3, 1);
    // The magnitude stays positive while the DC gain it is divided by is -1, so the relative
    // response is -1 and 1.0 becomes -1.0. A response with flipped signs is of no use to the fit,
    // and cat2_remez() refuses old taps whose sum is not above 0 before it fits.
    EXPECT_NEAR(resp[0], -1.0, 1e-14);
    EXPECT_LT(resp[1], 0.0);
    EXPECT_NEAR(resp[2], -1.0, 1e-14);
    resp = {1.0, 2.0, 0.5};
    dig_resp_out(freq.data(), resp.data(), smooth.data(), 0, 4);
    EXPECT_EQ(resp, (std::array<double, 3>{1.0, 2.0, 0.5}));
}

// ---------------------------------------------------------------- curve fit

namespace {

// Starts and ends on grid frequencies, as the anchoring requires, and each point between lies on
// the grid too.
constexpr std::array<double, 8> EIGHT_FREQ = {40, 100, 1000, 4000, 7000, 10000, 15000, 20000};
constexpr std::array<double, 8> EIGHT_MAG = {0.999, 1.0012, 1.003, 1.009, 0.998, 0.985, 0.96, 0.93};

double fit_eight(std::size_t row, double xin) {
    return curve_swizzle(EIGHT_FREQ.data(), EIGHT_MAG.data(), 8, typ_freq.data(),
                         typ_mag[row].data(), NUM_TYP_POINTS, xin);
}

// Compares doubles for exact equality, so it only finds frequencies that are stored in the grid as
// written. A value that is absent gives NUM_TYP_POINTS, one past the last valid index; callers
// must pass grid frequencies.
std::size_t grid_index(double hz) {
    return static_cast<std::size_t>(std::find(typ_freq.begin(), typ_freq.end(), hz) -
                                    typ_freq.begin());
}

}  // namespace

TEST(CurveSwizzle, PassesThroughEveryMeasuredPoint) {
    for (std::size_t row = 0; row < 4; row++) {
        // Exact here, where the other points get a rounding allowance: the typical curve is 1.0 at
        // 40 Hz, so dividing and multiplying by it changes nothing.
        EXPECT_EQ(fit_eight(row, 40.0), EIGHT_MAG[0]) << row;
        for (std::size_t k = 0; k < 8; k++) {
            EXPECT_NEAR(fit_eight(row, EIGHT_FREQ[k]), EIGHT_MAG[k], 1e-15)
                << "row " << row << " at " << EIGHT_FREQ[k];
        }
    }
}

TEST(CurveSwizzle, HoldsTheEndRatiosBeyondTheMeasuredRange) {
    for (std::size_t row = 0; row < 4; row++) {
        const auto& ytyp = typ_mag[row];
        // Below the first measured point the ratio of measured to typical value stays that of the
        // first point, here 0.999 / 1.0, and the typical curve supplies the shape. Above the last
        // point the ratio at 20 kHz, 0.93 over ytyp[24], carries on to 20500 Hz in the same way.
        EXPECT_DOUBLE_EQ(fit_eight(row, 0.0), ytyp[0] * EIGHT_MAG[0] / ytyp[1]) << row;
        EXPECT_EQ(fit_eight(row, 0.0), EIGHT_MAG[0]) << row;
        EXPECT_DOUBLE_EQ(fit_eight(row, 20500.0), ytyp[25] * EIGHT_MAG[7] / ytyp[24]) << row;
    }
}

TEST(CurveSwizzle, InterpolatesTheRatioLinearlyInHertz) {
    for (std::size_t row = 0; row < 4; row++) {
        const auto& ytyp = typ_mag[row];
        // The interpolation works on the ratio of measured to typical value, not on the
        // magnitudes. Grid indices 1, 2 and 3 are 40, 80 and 100 Hz, so 80 Hz lies (80 - 40) /
        // (100 - 40) = 2/3 of the way between the two ratios.
        const double gain0 = EIGHT_MAG[0] / ytyp[1];
        const double gain1 = EIGHT_MAG[1] / ytyp[3];
        EXPECT_DOUBLE_EQ(fit_eight(row, 80.0), ytyp[2] * (gain0 + (gain1 - gain0) * 2.0 / 3.0))
            << row;
        // 2 kHz: a third of the way from 1 kHz to 4 kHz.
        const double g5 = EIGHT_MAG[2] / ytyp[5];
        const double g8 = EIGHT_MAG[3] / ytyp[8];
        EXPECT_DOUBLE_EQ(fit_eight(row, 2000.0), ytyp[6] * (g5 + (g8 - g5) / 3.0)) << row;
    }
}

TEST(CurveSwizzle, ScalesTheWholeCurveThroughASinglePoint) {
    // With one point the same ratio holds in both directions, so the result is the typical curve
    // times a constant. Index 5 of the grid is 1000 Hz, where the curve has to pass through 0.97.
    const double xact = 1000.0;
    const double yact = 0.97;
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        const double got = curve_swizzle(&xact, &yact, 1, typ_freq.data(), typ_mag[1].data(),
                                         NUM_TYP_POINTS, typ_freq[i]);
        EXPECT_DOUBLE_EQ(got, typ_mag[1][i] * yact / typ_mag[1][5]) << typ_freq[i];
    }
}

TEST(CurveSwizzle, GivesZeroWhenTheFitCannotBeAnchored) {
    // Three ways to lose an anchor: a first frequency that is not a grid entry, a last one half a
    // hertz off, and a last one that precedes the first. The answer must be 0 over the whole grid,
    // even at frequencies where a measured point sits.
    std::array<double, 8> off_grid_first = EIGHT_FREQ;
    off_grid_first[0] = 50.0;
    std::array<double, 8> off_grid_last = EIGHT_FREQ;
    off_grid_last[7] = 20000.5;
    const std::array<double, 2> last_before_first = {1000.0, 100.0};
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        const double xin = typ_freq[i];
        EXPECT_EQ(curve_swizzle(off_grid_first.data(), EIGHT_MAG.data(), 8, typ_freq.data(),
                                typ_mag[2].data(), NUM_TYP_POINTS, xin),
                  0.0)
            << xin;
        EXPECT_EQ(curve_swizzle(off_grid_last.data(), EIGHT_MAG.data(), 8, typ_freq.data(),
                                typ_mag[2].data(), NUM_TYP_POINTS, xin),
                  0.0)
            << xin;
        EXPECT_EQ(curve_swizzle(last_before_first.data(), EIGHT_MAG.data(), 2, typ_freq.data(),
                                typ_mag[2].data(), NUM_TYP_POINTS, xin),
                  0.0)
            << xin;
    }
    // Off the grid, and no measured points at all.
    EXPECT_EQ(fit_eight(2, 150.0), 0.0);
    EXPECT_EQ(curve_swizzle(EIGHT_FREQ.data(), EIGHT_MAG.data(), 0, typ_freq.data(),
                            typ_mag[2].data(), NUM_TYP_POINTS, 1000.0),
              0.0);
}

TEST(CurveSwizzle, AnswersOutsideTheGridWithoutReadingPastIt) {
    // Below the grid the first measured value; above it the top frequency.
    EXPECT_EQ(fit_eight(0, -5.0), EIGHT_MAG[0]);
    EXPECT_EQ(fit_eight(0, 30000.0), 20500.0);
    // A measured point at the top of the grid followed by one below it.
    const std::array<double, 3> unordered = {40.0, 20500.0, 20000.0};
    const std::array<double, 3> mags = {1.0, 1.0, 1.0};
    for (double xin : typ_freq) {
        const double got = curve_swizzle(unordered.data(), mags.data(), 3, typ_freq.data(),
                                         typ_mag[0].data(), NUM_TYP_POINTS, xin);
        // Only finiteness is required, because unordered points have no meaningful fit and
        // cat2_remez() refuses them before it fits.
        EXPECT_TRUE(std::isfinite(got)) << xin;
    }
}

TEST(LinInterp, AddsTheFractionOfTheDifference) {
    EXPECT_EQ(lin_interp(2.0, 4.0, 0.25), 2.5);
    // A fraction of 0 must return the first number bit for bit, hence the exact comparison with
    // 0.1, which has no exact binary form.
    EXPECT_EQ(lin_interp(0.1, 0.7, 0.0), 0.1);
    EXPECT_EQ(lin_interp(3.0, 1.0, 1.0), 1.0);
    // Fractions above 1 are not clamped: 1 + 1.5 x (2 - 1) extrapolates to 2.5.
    EXPECT_EQ(lin_interp(1.0, 2.0, 1.5), 2.5);
}

// ---------------------------------------------------------------- statistics

TEST(ComputeError, FindsTheExtremeDeviationsWithinTheStartBounds) {
    struct item {
        const char* what;
        std::vector<double> mag;
        double nominal, perr, nerr;
    };
    // The largest deviation starts from -100 and the smallest from +100, so those bounds show
    // through. With no points they come back unchanged, and for 2.5 and 3.0 against 1.0 the
    // deviations are 150 and 200 per cent, yet the smallest stays at 100. A nominal of 0 gives 100
    // for both, with no infinity.
    const item cases[] = {
        {"no points", {}, 1.0, -100.0, 100.0},
        {"both sides", {1.0, 1.02, 0.99}, 1.0, 2.0, -1.0},
        {"all above", {1.05, 1.2, 1.1}, 1.0, 20.0, 5.0},
        {"all above double", {2.5, 3.0}, 1.0, 200.0, 100.0},
        {"all below", {0.9, 0.8, 0.95}, 1.0, -5.0, -20.0},
        {"zero value", {0.0}, 1.0, -100.0, -100.0},
        {"negative nominal", {-1.1}, -1.0, 10.0, 10.0},
        {"zero nominal", {0.5, -3.0}, 0.0, 100.0, 100.0},
    };
    for (const item& c : cases) {
        // A start value no case expects, so a result that was never written is noticed.
        double perr = 7.0;
        double nerr = 7.0;
        compute_error(&perr, &nerr, c.mag.data(), static_cast<std::int16_t>(c.mag.size()),
                      c.nominal);
        EXPECT_NEAR(perr, c.perr, 1e-12) << c.what;
        EXPECT_NEAR(nerr, c.nerr, 1e-12) << c.what;
    }
    double perr = 0.0;
    double nerr = 0.0;
    const double one = 1.5;
    // A negative count behaves like no points: the start bounds come back and the value 1.5 has no
    // influence.
    compute_error(&perr, &nerr, &one, -3, 1.0);
    EXPECT_EQ(perr, -100.0);
    EXPECT_EQ(nerr, 100.0);
}

// ---------------------------------------------------------------- scaling

TEST(ScaleTaps, ScalesTheSumTo44879AndFloors) {
    // The sum is 1, so the factor is 44879 itself: 11219.75 floors to 11219 and 22439.5 to 22439.
    // The integers sum to 44877, within the 3 counts allowed for three taps.
    const std::array<double, 3> taps = {0.25, 0.5, 0.25};
    std::array<std::int16_t, 3> quan{};
    channel_capture capture;
    cat2_stop stop;
    const tap_scaling s = scale_taps(taps.data(), 3, quan.data(), stop);
    EXPECT_EQ(stop.failure, cat2_failure::none);
    EXPECT_TRUE(s.quantised);
    EXPECT_EQ(s.new_taps, (std::vector<std::int16_t>{11219, 22439, 11219}));
    EXPECT_EQ(s.max_tap, 0.5);
    EXPECT_EQ(s.dc_gain, 1.0);
    EXPECT_EQ(s.gain_factor, 44879.0);
    EXPECT_EQ(quan, (std::array<std::int16_t, 3>{11219, 22439, 11219}));
    EXPECT_EQ(capture.error, "");
}

TEST(ScaleTaps, LimitsTheLargestTapTo32767) {
    // Just past the limit: the gain gives way by a few counts only.
    const std::array<double, 3> taps = {0.13494, 0.73012, 0.13494};
    std::array<std::int16_t, 3> quan{};
    cat2_stop stop;
    const tap_scaling s = scale_taps(taps.data(), 3, quan.data(), stop);
    EXPECT_EQ(stop.failure, cat2_failure::none);
    // The full factor 44879 would take the centre tap to 0.73012 x 44879 = 32767.06, just above
    // the limit. The factor drops to about 44878.92, and the integer sum of 44877 is still close
    // enough to pass.
    EXPECT_EQ(s.gain_factor, 32767.0 / 0.73012);
    EXPECT_TRUE(s.quantised);
    EXPECT_EQ(quan, (std::array<std::int16_t, 3>{6055, 32767, 6055}));
}

TEST(ScaleTaps, RefusesASumTheLimitHeldFarBelow44879) {
    // The sum of 0.5 calls for a factor of 89758, but the largest tap allows only 32767 / 0.5 =
    // 65534. The integers then sum to 32766, which is 12113 short of 44879 and far outside the 3
    // counts allowed.
    const std::array<double, 3> taps = {0.25, 0.5, -0.25};
    std::array<std::int16_t, 3> quan = {7, 8, 9};
    channel_capture capture;
    cat2_stop stop;
    const tap_scaling s = scale_taps(taps.data(), 3, quan.data(), stop);
    EXPECT_EQ(stop.failure, cat2_failure::tap_sum_off);
    EXPECT_EQ(stop.failed_value, 32766.0);
    EXPECT_EQ(s.dc_gain, 0.5);
    EXPECT_EQ(s.gain_factor, 65534.0);
    EXPECT_FALSE(s.quantised);
    // The floored taps stay in the record; -16383.5 floors to -16384.
    EXPECT_EQ(s.new_taps, (std::vector<std::int16_t>{16383, 32767, -16384}));
    // The values put in beforehand survive: the sum is checked before anything is copied to the
    // caller.
    EXPECT_EQ(quan, (std::array<std::int16_t, 3>{7, 8, 9}));
    EXPECT_EQ(capture.error, "Error, cat2_remez(): TAP SUM = <32766> NOT WITHIN 3 OF 44879\n");
}

TEST(ScaleTaps, RefusesTapsItCannotScaleAndWritesNone) {
    struct item {
        std::array<double, 3> taps;
        cat2_failure failure;
        const char* line;
    };
    // Each case ends before the floor, which is why new_taps must stay empty. The two conditions
    // differ: all zero taps have no magnitude to scale by, while 0.5 and -0.5 have one but cancel
    // at DC. NaN and infinity get past the first check and are caught by the gain, so an infinite
    // gain counts as not positive.
    const item cases[] = {
        {{0.0, 0.0, 0.0}, cat2_failure::max_zero, "Error, cat2_remez(): MAX = <0.00> IS ZERO\n"},
        {{0.5, -0.5, 0.0},
         cat2_failure::dc_gain_not_positive,
         "Error, cat2_remez(): DC GAIN = <0.000000> IS NOT POSITIVE\n"},
        {{-0.25, -0.5, -0.25},
         cat2_failure::dc_gain_not_positive,
         "Error, cat2_remez(): DC GAIN = <-1.000000> IS NOT POSITIVE\n"},
        {{NaN, 0.5, 0.25},
         cat2_failure::dc_gain_not_positive,
         "Error, cat2_remez(): DC GAIN = <nan> IS NOT POSITIVE\n"},
        {{INF, 0.5, 0.25},
         cat2_failure::dc_gain_not_positive,
         "Error, cat2_remez(): DC GAIN = <inf> IS NOT POSITIVE\n"},
    };
    for (const item& c : cases) {
        std::array<std::int16_t, 3> quan = {7, 8, 9};
        channel_capture capture;
        cat2_stop stop;
        const tap_scaling s = scale_taps(c.taps.data(), 3, quan.data(), stop);
        EXPECT_EQ(stop.failure, c.failure) << c.line;
        EXPECT_FALSE(s.quantised) << c.line;
        EXPECT_TRUE(s.new_taps.empty()) << c.line;
        EXPECT_EQ(capture.error, c.line);
        EXPECT_EQ(capture.console, "");
        EXPECT_EQ(quan, (std::array<std::int16_t, 3>{7, 8, 9})) << c.line;
    }
}

TEST(QuantiseTaps, StoresNothingUnlessEveryTapFitsIn16Bits) {
    struct item {
        std::array<double, 3> taps;
        int failed;  // -1: all fit
        const char* line;
    };
    // The range applies to the floored value: 32767.9 becomes 32767 and fits, while -32768.5
    // becomes -32769 and does not. The first tap that fails is the one reported, even when later
    // ones fail as well. Values such as 5e9 and NaN must be tested as doubles, since converting
    // them to a 16-bit integer first would be undefined.
    const item cases[] = {
        {{32767.0, -32768.0, 32767.9}, -1, ""},
        {{0.0, -32768.5, 1.0},
         1,
         "Error, cat2_remez(): TAP[1] = <-32769.00> OUTSIDE 16-BIT RANGE\n"},
        {{10.0, 20.0, 32768.0},
         2,
         "Error, cat2_remez(): TAP[2] = <32768.00> OUTSIDE 16-BIT RANGE\n"},
        {{5e9, 1e12, 0.0},
         0,
         "Error, cat2_remez(): TAP[0] = <5000000000.00> OUTSIDE 16-BIT RANGE\n"},
        {{1.0, NaN, INF}, 1, "Error, cat2_remez(): TAP[1] = <nan> OUTSIDE 16-BIT RANGE\n"},
        {{1.0, 2.0, -INF}, 2, "Error, cat2_remez(): TAP[2] = <-inf> OUTSIDE 16-BIT RANGE\n"},
    };
    for (const item& c : cases) {
        std::array<std::int16_t, 3> quan = {7, 8, 9};
        double value = 0.0;
        channel_capture capture;
        // With a factor of 1 the inputs are the scaled values themselves, so the table can sit
        // right at the limits.
        EXPECT_EQ(quantise_taps(c.taps.data(), 3, 1.0, quan.data(), &value), c.failed) << c.line;
        EXPECT_EQ(capture.error, c.line);
        if (c.failed < 0) {
            EXPECT_EQ(quan, (std::array<std::int16_t, 3>{32767, -32768, 32767}));
        } else {
            EXPECT_EQ(quan, (std::array<std::int16_t, 3>{7, 8, 9})) << c.line;
        }
    }
    // The factor is applied before the floor.
    const std::array<double, 2> taps = {0.01, 0.5};
    std::array<std::int16_t, 2> quan = {1, 2};
    double value = 0.0;
    channel_capture capture;
    // The first tap scales to 10000 and would fit, the second to 500000 and does not. Both outputs
    // keep their old values, so all taps have to be checked before the first is stored.
    EXPECT_EQ(quantise_taps(taps.data(), 2, 1e6, quan.data(), &value), 1);
    EXPECT_EQ(value, 500000.0);
    EXPECT_EQ(capture.error, "Error, cat2_remez(): TAP[1] = <500000.00> OUTSIDE 16-BIT RANGE\n");
    EXPECT_EQ(quan, (std::array<std::int16_t, 2>{1, 2}));
}

TEST(TestError, WritesOneLineOnTheErrorStream) {
    channel_capture capture;
    test_error("cat2_remez()", "NUM_TAPS = <22> IS EVEN, EXPECT ODD");
    // Long enough to reveal a short fixed buffer in the routine: the message must come out uncut.
    const std::string longer(300, 'x');
    test_error("r", longer.c_str());
    EXPECT_EQ(capture.error,
              "Error, cat2_remez(): NUM_TAPS = <22> IS EVEN, EXPECT ODD\n"
              "Error, r: " +
                  longer + "\n");
    EXPECT_EQ(capture.console, "");
}

// ---------------------------------------------------------------- the whole computation

TEST_F(Cat2Remez, ReproducesTheReferenceRun) {
    const reference_run run = make_reference_run();
    const run_result out = run_reference(run);
    EXPECT_EQ(out.console, read_fixture("std_2m5_d25_r2.console"));
    EXPECT_EQ(out.error, read_fixture("std_2m5_d25_r2.error"));
    EXPECT_EQ(out.quan_taps, REFERENCE_NEW_TAPS);
    EXPECT_EQ(printed("%f", out.result), "0.078344");
    // The loaded taps are symmetric already, so mirroring them must change nothing.
    EXPECT_EQ(out.old_fir, run.old_fir);
    // The passband edges at 100 kHz are the ones filt_spec starts with.
    EXPECT_DOUBLE_EQ(filt_spec.band[1].blower, 0.0004);
    EXPECT_DOUBLE_EQ(filt_spec.band[1].bupper, 0.2);
}

TEST_F(Cat2Remez, TraceShowsWhatTheRunFoundWithoutChangingIt) {
    const reference_run run = make_reference_run();
    const run_result plain = run_reference(run);
    // The first run left its band edges in filt_spec; both runs have to start from the same
    // specification for the comparison to mean anything.
    reset_filt_spec();
    cat2_trace trace;
    trace.failure = cat2_failure::even_taps;  // a stale trace is cleared
    trace.new_taps = {1, 2, 3};
    const run_result traced = run_reference(run, &trace);
    EXPECT_EQ(traced.console, plain.console);
    EXPECT_EQ(traced.error, plain.error);
    EXPECT_EQ(traced.quan_taps, plain.quan_taps);
    EXPECT_EQ(traced.result, plain.result);

    EXPECT_EQ(trace.failure, cat2_failure::none);
    EXPECT_EQ(trace.range_used, 2);
    EXPECT_EQ(trace.fir_in_rate, 100000.0);
    EXPECT_EQ(trace.measured_freq, std::vector<double>(run.freq.begin(), run.freq.end()));
    EXPECT_EQ(trace.measured_mag, std::vector<double>(run.mag.begin(), run.mag.end()));
    ASSERT_EQ(trace.corrected_mag.size(), 8u);
    EXPECT_EQ(trace.old_taps, std::vector<std::int16_t>(run.old_fir.begin(), run.old_fir.end()));

    // Fatal if not set: until then the fine-grid arrays hold only their initial zeros, and the
    // checks below would compare against those.
    ASSERT_TRUE(trace.fitted);
    for (std::size_t k = 0; k < 8; k++) {
        const std::size_t g = grid_index(run.freq[k]);
        EXPECT_NEAR(trace.fitted_mag[g], trace.corrected_mag[k], 1e-15) << run.freq[k];
    }
    // Recomputes the chain one stage at a time: hertz over 100000, the fit times the CIC's droop,
    // then the reciprocal of that relative to its DC value. The target is therefore exactly 1 at
    // DC and above 1 wherever the response has dropped.
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        EXPECT_DOUBLE_EQ(trace.fine_freq[i], typ_freq[i] / 100000.0);
        EXPECT_DOUBLE_EQ(trace.to_equalise[i],
                         trace.fitted_mag[i] * cicresp(trace.fine_freq[i], 25.0));
        EXPECT_DOUBLE_EQ(trace.target[i], trace.to_equalise[0] / trace.to_equalise[i]);
    }
    EXPECT_DOUBLE_EQ(trace.fine_freq[25], 0.205);

    ASSERT_TRUE(trace.designed);
    ASSERT_EQ(trace.designed_taps.size(), 23u);
    EXPECT_NEAR(trace.designed_taps[0], 1.116336e-02, 5e-9);
    EXPECT_NEAR(trace.designed_taps[11], 5.818600e-01, 5e-8);
    EXPECT_GT(trace.deviation, 0.0);
    // A symmetric filter of 23 taps has 12 independent coefficients, and an equiripple design
    // needs one extremal more than that.
    ASSERT_EQ(trace.extremals.size(), 13u);
    EXPECT_TRUE(std::is_sorted(trace.extremals.begin(), trace.extremals.end()));
    EXPECT_GE(trace.extremals.front(), 0.0);
    EXPECT_LE(trace.extremals.back(), 0.5);
    // The exchange may end in one of three ways: it converged, it stopped with a warning, or it
    // used up its passes. A run with none of these would mean the outcome was not filled in.
    EXPECT_TRUE(trace.outcome.converged || trace.outcome.warned ||
                trace.outcome.passes == MAX_PASSES);
    EXPECT_GT(trace.outcome.passes, 0);
    // The centre tap of this low-pass shape is the largest, so it alone decides whether
    // LARGEST_TAP limits the gain. Here it scales to 26117, well below the limit.
    EXPECT_DOUBLE_EQ(trace.max_tap, trace.designed_taps[11]);
    EXPECT_GT(trace.dc_gain, 0.0);
    EXPECT_GT(trace.gain_factor, 0.0);

    ASSERT_TRUE(trace.quantised);
    EXPECT_EQ(trace.new_taps,
              std::vector<std::int16_t>(REFERENCE_NEW_TAPS.begin(), REFERENCE_NEW_TAPS.end()));
    int sum = 0;
    for (std::int16_t tap : REFERENCE_NEW_TAPS) sum += tap;
    // At DC the target is 1: the prediction is the taps' sum as a fraction.
    EXPECT_NEAR(trace.predicted[0], sum / 32767.0, 1e-12);
    // Both must be the same double, not just close: the trace records the returned figure and does
    // not recompute it.
    EXPECT_EQ(trace.toterr, plain.result);
    EXPECT_EQ(trace.toterr, std::fabs(trace.perr - trace.nerr) * 0.5);
}

TEST_F(Cat2Remez, TraceKeepsTheSpecificationTheDesignRanWith) {
    // At 3 MHz / 25 the filter runs at 120 kHz: the pass band edges differ
    // from the ones filt_spec starts with.
    reference_run run = make_reference_run();
    run.clock_freq = 3000000.0;
    cat2_trace trace;
    const run_result out = run_reference(run, &trace);
    ASSERT_NE(out.result, CAT2_FAILED) << out.error;
    // Resetting the global first shows that the trace holds its own copy of the specification and
    // does not look at filt_spec afterwards.
    reset_filt_spec();
    fspec want = initial_filt_spec();
    // The expected edges are the pass band over the new rate: 40 / 120000 is about 0.000333 and
    // 20000 / 120000 about 0.1667, in place of 0.0004 and 0.2. Nothing else in the specification
    // may differ.
    want.band[1].blower = 40.0 / 120000.0;
    want.band[1].bupper = 20000.0 / 120000.0;
    EXPECT_EQ(trace.spec.lgrid, want.lgrid);
    EXPECT_EQ(trace.spec.flen, want.flen);
    EXPECT_EQ(trace.spec.ftype, want.ftype);
    EXPECT_EQ(trace.spec.nbands, want.nbands);
    // Goes over the whole band array and not just the bands in use, so a stray write to an unused
    // entry is caught too.
    for (std::size_t b = 0; b < want.band.size(); b++) {
        EXPECT_EQ(trace.spec.band[b].blower, want.band[b].blower) << b;
        EXPECT_EQ(trace.spec.band[b].bupper, want.band[b].bupper) << b;
        EXPECT_EQ(trace.spec.band[b].bmag, want.band[b].bmag) << b;
        EXPECT_EQ(trace.spec.band[b].bwght, want.band[b].bwght) << b;
        EXPECT_EQ(trace.spec.band[b].userb, want.band[b].userb) << b;
    }
    // A computation refused before the design has no specification to show.
    cat2_trace refused;
    // A clock of 0 fails the first input check, long before the specification would be copied into
    // the trace.
    run_cat2(run.freq, run.mag, run.old_fir, 23, 0.0, 25, 2, &refused);
    EXPECT_EQ(refused.spec.flen, 0);
    EXPECT_EQ(refused.spec.nbands, 0);
}

TEST_F(Cat2Remez, RefusesAFirstFrequencyOffTheGrid) {
    // Old tap 19 is 777: the echo shows it, the symmetrising then overwrites it.
    const std::array<double, 8> freq = {50, 100, 1000, 4000, 7000, 10000, 15000, 20000};
    const std::array<double, 8> mag = {0.998129971562, 0.998279318606, 0.998848094105,
                                       0.988328885417, 0.959675399496, 0.959834129888,
                                       0.901039709391, 0.807372513097};
    std::array<std::int16_t, 23> old_fir = make_reference_run().old_fir;
    old_fir[19] = 777;
    cat2_trace trace;
    const run_result out = run_cat2(freq, mag, old_fir, 23, 2500000.0, 25, 2, &trace);
    EXPECT_EQ(out.result, -999.0);
    EXPECT_EQ(out.console, read_fixture("freq50_not_on_grid.console"));
    EXPECT_EQ(out.error, "Error, cat2_remez(): FREQ[0] = <50> NOT ON TYPICAL GRID\n");
    for (std::int16_t tap : out.quan_taps) EXPECT_EQ(tap, UNWRITTEN);
    // Index 19 mirrors index 22 - 19 = 3, which holds 0 in the reference taps.
    EXPECT_EQ(out.old_fir[19], 0);
    // The fit itself reports no failure: it is marked as done but is zero at all 26 points, and
    // the refusal comes from the design step that receives it.
    EXPECT_EQ(trace.failure, cat2_failure::design_refused);
    ASSERT_TRUE(trace.fitted);
    for (double m : trace.fitted_mag) EXPECT_EQ(m, 0.0);
    EXPECT_FALSE(trace.designed);
    EXPECT_FALSE(trace.quantised);
}

TEST_F(Cat2Remez, SymmetrisesTheOldTapsAfterEchoingThem) {
    reference_run run = make_reference_run();
    // A ramp gives each tap a different value, so the result shows which half is kept: indices 0
    // to 11 stay and index i above 11 takes the value of 22 - i.
    for (std::size_t i = 0; i < 23; i++) run.old_fir[i] = static_cast<std::int16_t>(i);
    run.freq[0] = 50.0;  // the design refuses, the symmetrising has happened
    const run_result out = run_reference(run);
    EXPECT_EQ(out.result, -999.0);
    EXPECT_EQ(out.console, echo_of(run, 23, 2500000.0, 25, 2));
    // Index 12 is echoed as 12 although it ends up as 10, which fixes the order: echo first,
    // mirror second.
    EXPECT_NE(out.console.find("OldTap[12] = 12\nOldTap[13] = 13\n"), std::string::npos);
    EXPECT_NE(out.console.find("OldTap[22] = 22\n"), std::string::npos);
    const std::array<std::int16_t, 23> mirrored = {0,  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                   10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(out.old_fir, mirrored);
}

TEST_F(Cat2Remez, RefusesATapCountThatIsNotOdd) {
    const reference_run run = make_reference_run();
    // An odd negative count is turned away with the same message as the even ones, and 0 counts as
    // even.
    for (std::int16_t num_taps :
         {std::int16_t{22}, std::int16_t{0}, std::int16_t{-1}, std::int16_t{-4}}) {
        const run_result out = run_cat2(run.freq, run.mag, run.old_fir, num_taps, run.clock_freq,
                                        run.cic_decimation_rate, run.range);
        EXPECT_EQ(out.result, -999.0) << num_taps;
        EXPECT_EQ(out.error, "Error, cat2_remez(): NUM_TAPS = <" + std::to_string(num_taps) +
                                 "> IS EVEN, EXPECT ODD\n");
        EXPECT_EQ(out.console, echo_of(run, num_taps, run.clock_freq, 25, 2)) << num_taps;
        // With 22 taps a mirror would pair index 0 with 21 and change the array, so an unchanged
        // array shows that the count is checked before the symmetrising.
        EXPECT_EQ(out.old_fir, run.old_fir) << num_taps;
        for (std::int16_t tap : out.quan_taps) EXPECT_EQ(tap, UNWRITTEN);
    }
    // Nothing but the echo: the band edges are not touched.
    EXPECT_EQ(filt_spec.band[1].blower, initial_filt_spec().band[1].blower);
}

TEST_F(Cat2Remez, RefusesInputsItCannotComputeWith) {
    struct item {
        const char* what;
        double clock_freq;
        std::int16_t rate;
        std::size_t point;  // 8: all points as measured
        double freq, mag;
        cat2_failure failure;
        std::string line;
    };
    const std::string prefix = "Error, cat2_remez(): ";
    // Its "%f" text runs to 309 characters, so the error line must not be cut by a buffer sized
    // for ordinary clocks.
    const double huge = -1e300;
    // The checks run in a fixed order: clock, decimation rate, finite data, ascending frequencies,
    // positive magnitudes. The cases named "before" carry two faults at once and expect the
    // earlier check to answer. A repeated frequency counts as not ascending: point 2 set to 100
    // equals point 1.
    const item cases[] = {
        {"zero clock", 0.0, 25, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <0.000000> IS NOT POSITIVE"},
        {"negative clock", -2500000.0, 25, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <-2500000.000000> IS NOT POSITIVE"},
        {"NaN clock", NaN, 25, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <nan> IS NOT POSITIVE"},
        {"infinite clock", INF, 25, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <inf> IS NOT POSITIVE"},
        {"long clock", huge, 25, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <" + printed("%f", huge) + "> IS NOT POSITIVE"},
        {"clock before rate", 0.0, 0, 8, 0, 0, cat2_failure::clock_not_positive,
         "CLOCK = <0.000000> IS NOT POSITIVE"},
        {"zero rate", 2500000.0, 0, 8, 0, 0, cat2_failure::decimation_below_one,
         "DECIMATION RATE = <0> IS BELOW 1"},
        {"negative rate", 2500000.0, -25, 8, 0, 0, cat2_failure::decimation_below_one,
         "DECIMATION RATE = <-25> IS BELOW 1"},
        {"rate before data", 2500000.0, 0, 3, NaN, 1.0, cat2_failure::decimation_below_one,
         "DECIMATION RATE = <0> IS BELOW 1"},
        {"NaN frequency", 2500000.0, 25, 3, NaN, 1.0, cat2_failure::data_not_finite,
         "MEASURED DATA NOT FINITE"},
        {"infinite magnitude", 2500000.0, 25, 7, 20000.0, INF, cat2_failure::data_not_finite,
         "MEASURED DATA NOT FINITE"},
        {"NaN magnitude", 2500000.0, 25, 0, 40.0, NaN, cat2_failure::data_not_finite,
         "MEASURED DATA NOT FINITE"},
        {"data before order", 2500000.0, 25, 7, 100.0, NaN, cat2_failure::data_not_finite,
         "MEASURED DATA NOT FINITE"},
        {"repeated frequency", 2500000.0, 25, 2, 100.0, 1.0,
         cat2_failure::frequencies_not_ascending, "MEASURED FREQUENCIES NOT ASCENDING"},
        {"falling frequency", 2500000.0, 25, 7, 100.0, 1.0, cat2_failure::frequencies_not_ascending,
         "MEASURED FREQUENCIES NOT ASCENDING"},
        {"zero magnitude", 2500000.0, 25, 0, 40.0, 0.0, cat2_failure::magnitude_not_positive,
         "MAG[0] = <0> IS NOT POSITIVE"},
        {"negative magnitude", 2500000.0, 25, 5, 10000.0, -0.5,
         cat2_failure::magnitude_not_positive, "MAG[5] = <-0.5> IS NOT POSITIVE"},
        {"tiny negative magnitude", 2500000.0, 25, 7, 20000.0, -1e-300,
         cat2_failure::magnitude_not_positive, "MAG[7] = <-1e-300> IS NOT POSITIVE"},
        {"order before magnitude", 2500000.0, 25, 2, 100.0, -1.0,
         cat2_failure::frequencies_not_ascending, "MEASURED FREQUENCIES NOT ASCENDING"},
    };
    for (const item& c : cases) {
        reset_filt_spec();
        reference_run run = make_reference_run();
        // Replaces both values of one point; an index of 8 lies past the last point and leaves the
        // measurement alone.
        if (c.point < 8) {
            run.freq[c.point] = c.freq;
            run.mag[c.point] = c.mag;
        }
        cat2_trace trace;
        const run_result out =
            run_cat2(run.freq, run.mag, run.old_fir, 23, c.clock_freq, c.rate, run.range, &trace);
        EXPECT_EQ(out.result, -999.0) << c.what;
        EXPECT_EQ(out.error, prefix + c.line + "\n") << c.what;
        // The full echo is expected although the run is refused, so the inputs are printed before
        // the first check.
        EXPECT_EQ(out.console, echo_of(run, 23, c.clock_freq, c.rate, 2)) << c.what;
        EXPECT_EQ(trace.failure, c.failure) << c.what;
        EXPECT_FALSE(trace.fitted) << c.what;
        for (std::int16_t tap : out.quan_taps) EXPECT_EQ(tap, UNWRITTEN) << c.what;
        // A refused run must not have moved the pass band edges in the global specification.
        EXPECT_EQ(filt_spec.band[1].blower, initial_filt_spec().band[1].blower) << c.what;
    }
    EXPECT_GT(printed("%f", huge).size(), 100u);
}

TEST_F(Cat2Remez, RefusesOldTapsWhoseMirrorDoesNotSumAboveZero) {
    // The reference taps' mirror sums to 2 x 11151 + the centre tap.
    struct item {
        const char* what;
        // Replacement values by tap index, put over the reference taps before the run.
        std::map<std::size_t, std::int16_t> taps;
        int sum;
    };
    std::map<std::size_t, std::int16_t> all_minus_100;
    for (std::size_t i = 0; i < 23; i++) all_minus_100[i] = -100;
    // Setting the centre to -22302 cancels the 22302 of the two halves exactly. In the last case
    // the taps as loaded sum to 64822, but indices 15 and 20 are overwritten from 7 and 2, leaving
    // 22302 - 22400 = -98; the check must therefore use the mirrored taps.
    const item cases[] = {
        {"all -100", all_minus_100, -2300},
        {"a sum of 0", {{11, -22302}}, 0},
        // Read, the taps sum to far above 0; the mirror divided out does not.
        {"a second half the mirror overwrites", {{11, -22400}, {15, 32767}, {20, 32767}}, -98},
    };
    for (const item& c : cases) {
        reset_filt_spec();
        reference_run run = make_reference_run();
        for (const auto& [i, tap] : c.taps) run.old_fir[i] = tap;
        cat2_trace trace;
        const run_result out = run_cat2(run.freq, run.mag, run.old_fir, 23, run.clock_freq,
                                        run.cic_decimation_rate, run.range, &trace);
        EXPECT_EQ(out.result, -999.0) << c.what;
        EXPECT_EQ(out.error, "Error, cat2_remez(): OLD TAP SUM = <" + std::to_string(c.sum) +
                                 "> IS NOT POSITIVE\n");
        EXPECT_EQ(trace.failure, cat2_failure::old_taps_not_positive) << c.what;
        EXPECT_EQ(trace.failed_value, c.sum) << c.what;
        EXPECT_FALSE(trace.fitted) << c.what;
        for (std::int16_t tap : out.quan_taps) EXPECT_EQ(tap, UNWRITTEN) << c.what;
    }
    // One above 0 is a gain, however small.
    reference_run run = make_reference_run();
    run.old_fir[11] = -22301;
    cat2_trace trace;
    run_cat2(run.freq, run.mag, run.old_fir, 23, run.clock_freq, run.cic_decimation_rate, run.range,
             &trace);
    // Only getting past this check is asserted, not success: so small a DC gain inflates the
    // relative response, and a later step may still refuse the run.
    EXPECT_NE(trace.failure, cat2_failure::old_taps_not_positive);
    EXPECT_TRUE(trace.fitted);
}

TEST(MeritPrintable, HoldsWhatTheConsoleFormatPrintsIn20Characters) {
    // The largest double below 1e13 prints 13 digits, the point and 6 decimals: exactly 20
    // characters. 1e13 itself has one digit more and is the first value refused.
    const double below = std::nextafter(1e13, 0.0);
    EXPECT_EQ(printed("%f", below).size(), 20u);
    for (double merit : {0.0, 0.078344, 150.0, 1e6, below}) EXPECT_TRUE(merit_printable(merit));
    for (double merit : {1e13, 4.99612e+201, INF, NaN}) EXPECT_FALSE(merit_printable(merit));
}

TEST_F(Cat2Remez, TakesTheCurveOfRange3ForCodesOutside0To3) {
    // The same range 3 measurement serves all the codes, so a difference in the fit can only come
    // from the choice of curve.
    const test_instrument instrument = make_test_instrument(3);
    std::array<double, NUM_TYP_POINTS> range3_fit{};
    for (std::int16_t range :
         {std::int16_t{3}, std::int16_t{4}, std::int16_t{-1}, std::int16_t{9}, std::int16_t{0}}) {
        reset_filt_spec();
        cat2_trace trace;
        const run_result out =
            run_cat2(instrument.freq, instrument.mag, instrument.old_fir, 23, instrument.clock_freq,
                     instrument.cic_decimation_rate, range, &trace);
        // The echo shows the code as given, even where the computation goes on with range 3.
        EXPECT_NE(out.console.find("Range = " + std::to_string(range) + "\n"), std::string::npos);
        ASSERT_TRUE(trace.fitted) << range;
        // Range 3 has to come first in the list, because the later codes are compared with the fit
        // stored here.
        if (range == 3) range3_fit = trace.fitted_mag;
        if (range == 0) {
            EXPECT_EQ(trace.range_used, 0);
            // The counter-check: code 0 is valid and keeps its own curve, so the fit must differ.
            // Without it, a computation that took the same curve for all codes would pass.
            EXPECT_NE(trace.fitted_mag, range3_fit);
        } else {
            EXPECT_EQ(trace.range_used, 3) << range;
            EXPECT_EQ(trace.fitted_mag, range3_fit) << range;
        }
    }
}

// The instrument the tool is for, on each range: the design flattens it.
TEST_F(Cat2Remez, FlattensARealisticInstrumentOnEveryRange) {
    for (std::int16_t range = 0; range <= 3; range++) {
        reset_filt_spec();
        const test_instrument instrument = make_test_instrument(range);
        cat2_trace trace;
        const run_result out =
            run_cat2(instrument.freq, instrument.mag, instrument.old_fir, 23, instrument.clock_freq,
                     instrument.cic_decimation_rate, range, &trace);
        ASSERT_NE(out.result, -999.0) << "range " << range << "\n" << out.error;
        // Looks only for error lines, so a warning from the design on the same stream does not
        // fail the test.
        EXPECT_EQ(out.error.find("Error"), std::string::npos) << out.error;

        int sum = 0;
        // Tells whether the limit on the largest tap was reached. If it was, the gain may have
        // been held down and the sum bounds below need not hold.
        int largest = 0;
        for (std::int16_t tap : out.quan_taps) {
            sum += tap;
            largest = std::max(largest, std::abs(int{tap}));
        }
        // Flooring loses less than a count per tap.
        if (largest != 32767) {
            // Flooring only lowers a tap, so the sum can never exceed the wanted 44879.
            EXPECT_LE(sum, 44879) << range;
            EXPECT_GT(sum, 44879 - 23) << range;
        }
        const double spread = test_instrument_spread(instrument);
        // Makes sure there is something to flatten: an instrument that was nearly flat already
        // would let the next check pass without any correction.
        EXPECT_GT(spread, 5.0) << range;
        // The correction has to reduce the spread at least twentyfold: a measured 6 % must end up
        // below 0.3 %.
        EXPECT_LT(out.result, spread / 20.0) << "range " << range << " spread " << spread;
        // What the 23 taps achieve on this instrument: well under 0.1 %.
        EXPECT_LT(out.result, 0.15) << range;
        EXPECT_GE(out.result, 0.0);
        // Checks nothing; it puts the achieved figures in the test log so that a slow loss of
        // quality can be seen before a limit is crossed.
        std::printf("range %d: figure of merit %.6f %%, measured spread %.4f %%\n", range,
                    out.result, spread);
    }
}
