/*
 * Checks compute_bounds against the tool's own traces: the linear-programming bound, the integer
 * taps found by search and the delivered taps must keep their order, and the stopband limit must
 * hold on finer grids. Two tests rebuild the answer independently, one by posing a different
 * linear program to GLPK, one by trying the tap sets around the optimum. The rest cover search
 * budgets, repeatability, silence on the output channels and stopband_peak itself. Runs and
 * default bounds are cached in function statics on first use, so the tests may run in any order
 * and must treat the cached objects as read-only.
 */
#include "report/bounds.hpp"

#include <glpk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "brenik/remez.hpp"
#include "report/curves.hpp"
#include "support/busy_cores.hpp"
#include "support/test_instrument.hpp"
#include "support/test_runs.hpp"

namespace {

// With 23 taps, tap i mirrors tap 22 - i, and tap 11 is its own mirror.
constexpr int TAPS = 23;
constexpr int CENTRE = 11;

// "example" maps to the examples directory, other names to the input folder of a fixture case.
// Both roots are macros that must be defined as string literals when this is compiled.
std::string instrument_dir(const std::string& name) {
    if (name == "example") return BRENIK_EXAMPLES;
    return std::string(BRENIK_FIXTURES) + "/tool_cases/" + name + "/input";
}

// The tool's run on each instrument, once for all the tests.
const traced_run& tool_run(const std::string& name) {
    // The map owns its entries through pointers and nothing here erases them, so a returned
    // reference stays good while later calls add instruments.
    static std::map<std::string, std::unique_ptr<traced_run>> runs;
    // operator[] puts in an empty pointer for a new name, so null means "not run yet". If the run
    // throws, the slot stays null and the next call tries again.
    std::unique_ptr<traced_run>& slot = runs[name];
    if (!slot) slot = std::make_unique<traced_run>(trace_inputs(instrument_dir(name)));
    return *slot;
}

// The trace and its bounds side by side. The tool run is a reference into tool_run's cache, which
// outlasts the tests, so the trace is not copied.
struct bounded_run {
    const traced_run& tool;
    bounds_result bounds;
};

// The bounds with the default options, once per instrument: the integer
// search takes about a second.
const bounded_run& bounded(const std::string& name) {
    static std::map<std::string, std::unique_ptr<bounded_run>> runs;
    std::unique_ptr<bounded_run>& slot = runs[name];
    if (!slot) {
        const traced_run& tool = tool_run(name);
        slot = std::make_unique<bounded_run>(bounded_run{tool, compute_bounds(tool.trace)});
    }
    return *slot;
}

// |H(f)| / |H(0)| at its largest over `count` even points across both
// stopbands together, 0.3 to 0.35 and 0.4 to 0.5.
double dense_stopband_peak(const std::vector<double>& taps, int count) {
    const double dc = fir_magnitude(taps, 0.0);
    const double width = 0.05 + 0.1;
    double peak = 0.0;
    for (int j = 0; j < count; ++j) {
        const double x = width * j / (count - 1);
        const double f = x <= 0.05 ? 0.3 + x : 0.4 + (x - 0.05);
        peak = std::max(peak, fir_magnitude(taps, f) / dc);
    }
    return peak;
}

// Compares each tap with its mirror over the whole length, so a pair is looked at twice and a
// middle tap meets itself. An empty set counts as symmetric.
bool symmetric(const std::vector<std::int16_t>& taps) {
    for (std::size_t i = 0; i < taps.size(); ++i) {
        if (taps[i] != taps[taps.size() - 1 - i]) return false;
    }
    return true;
}

// The parameter is an instrument name. The fixture holds no state of its own: results come from
// the caches above, so the tests for one instrument share one default search.
class BoundsOnInstrument : public testing::TestWithParam<std::string> {};

// Dropping the whole-number rule can only widen the choice of taps, so the linear optimum must not
// exceed the integer figure. Equality is accepted on both sides of the integer figure.
TEST_P(BoundsOnInstrument, BoundIsAtMostTheIntegerFigureWhichIsAtMostTheDelivered) {
    const bounded_run& r = bounded(GetParam());
    ASSERT_EQ(r.tool.code, 0);
    ASSERT_TRUE(r.bounds.computed) << r.bounds.not_computed;
    // Compared exactly, not within a tolerance: the delivered merit must be the very figure the
    // computation reported.
    EXPECT_EQ(r.bounds.delivered_merit, r.tool.trace.toterr);
    EXPECT_GT(r.bounds.lp_bound, 0.0);
    EXPECT_LE(r.bounds.lp_bound, r.bounds.integer_merit);
    EXPECT_LE(r.bounds.integer_merit, r.bounds.delivered_merit);
    EXPECT_TRUE(r.bounds.integer_from_search);
    // The gap is relative to the bound: a bound of 0.010 and an integer figure of 0.011 give 0.1.
    EXPECT_NEAR(r.bounds.integer_gap,
                (r.bounds.integer_merit - r.bounds.lp_bound) / r.bounds.lp_bound, 1e-15);
}

TEST_P(BoundsOnInstrument, FiguresAreTheComputationsOwnPrediction) {
    const bounded_run& r = bounded(GetParam());
    const cat2_trace& trace = r.tool.trace;
    ASSERT_TRUE(r.bounds.computed);
    // The recomputation is the computation's: it gives its figure exactly.
    ASSERT_EQ(merit_of_taps(trace, tap_fractions(trace.new_taps)), trace.toterr);
    const std::vector<double> integer = tap_fractions(r.bounds.integer_taps);
    EXPECT_EQ(r.bounds.integer_merit, merit_of_taps(trace, integer));
    // predicted_at_grid is a second route to the same figure, so rounding may differ in the last
    // digits and a small tolerance is allowed.
    EXPECT_NEAR(r.bounds.integer_merit, predicted_at_grid(trace, integer).merit, 1e-12);
    // The linear taps are already fractions that add up to 1, so they go in as they are, while the
    // 16-bit taps need tap_fractions first.
    EXPECT_EQ(r.bounds.lp_bound, merit_of_taps(trace, r.bounds.lp_taps));
}

// Checks the shape of the search space as seen in its answer: mirrored taps, an unchanged sum, and
// each tap within box_lsb counts of the scaled and rounded linear optimum.
TEST_P(BoundsOnInstrument, IntegerTapsAreSymmetricWithTheDeliveredSumNearTheLpOptimum) {
    const bounded_run& r = bounded(GetParam());
    const std::vector<std::int16_t>& taps = r.bounds.integer_taps;
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(TAPS));
    EXPECT_TRUE(symmetric(taps));
    const int delivered_sum = tap_sum(r.tool.trace.new_taps);
    EXPECT_EQ(tap_sum(taps), delivered_sum);
    for (std::size_t i = 0; i < taps.size(); ++i) {
        // The value is widened to int before abs, so -32768 gives 32768 and fails: the accepted
        // range is the symmetric one, -32767 to 32767.
        EXPECT_LE(std::abs(taps[i]), 32767) << i;
        // The fractions are scaled by the delivered sum to get counts. A fraction of 0.25 with a
        // sum of 40000 centres on 10000, and a box of 2 then allows 9998 to 10002.
        const double centre = std::round(r.bounds.lp_taps[i] * delivered_sum);
        EXPECT_LE(std::fabs(taps[i] - centre), r.bounds.box_lsb) << i;
    }
    double lp_sum = 0.0;
    for (const double tap : r.bounds.lp_taps) lp_sum += tap;
    // A sum of 1 is a DC response of 1, which is what makes the scaling by the delivered sum above
    // valid.
    EXPECT_NEAR(lp_sum, 1.0, 1e-12);
}

TEST_P(BoundsOnInstrument, StopbandPeakHoldsOnADenseGrid) {
    const bounded_run& r = bounded(GetParam());
    ASSERT_TRUE(r.bounds.computed);
    // Over a combined width of 0.15 this is a step of about 7.5e-6 of the sampling rate.
    constexpr int DENSE = 20000;
    const double delivered = dense_stopband_peak(tap_fractions(r.tool.trace.new_taps), DENSE);
    // The limit is the delivered taps' peak itself, found between grid points.
    EXPECT_GE(r.bounds.stopband_limit, delivered);
    EXPECT_NEAR(r.bounds.stopband_limit, delivered, 1e-7 * delivered);
    // The slack of 1e-9 absorbs rounding only; it is a hundred times finer than the agreement
    // asked for on the line above.
    const double allowed = r.bounds.stopband_limit * (1.0 + 1e-9);
    EXPECT_LE(dense_stopband_peak(tap_fractions(r.bounds.integer_taps), DENSE), allowed);
    EXPECT_LE(dense_stopband_peak(r.bounds.lp_taps, DENSE), allowed);
    EXPECT_LE(r.bounds.integer_stopband_peak, allowed);
    EXPECT_LE(r.bounds.lp_stopband_peak, allowed);
}

// Lets a unique_ptr free the GLPK problem, so that the early return after a failed solve releases
// it as well.
struct glp_prob_deleter {
    void operator()(glp_prob* lp) const { glp_delete_prob(lp); }
};

// The bound written another way: all 23 taps as columns tied by symmetry
// rows, the response's ratios to DC bounded directly, the stopband on the
// 1,000 points per band the least the bound may take, the limit measured
// there. Solved with GLPK's defaults.
double bound_from_full_taps(const cat2_trace& trace) {
    const double pi2 = 2.0 * std::numbers::pi;
    // Measured from the centre tap, the response of mirrored taps is a real sum of cosines. It is
    // linear in the taps and keeps its sign, which a linear program needs; a magnitude would not
    // be linear.
    auto amplitude = [&](double f, int tap) { return std::cos(pi2 * f * (tap - CENTRE)); };
    const std::vector<double> delivered = tap_fractions(trace.new_taps);
    std::vector<double> stop = even_grid(0.3, 0.35, 1000);
    const std::vector<double> upper = even_grid(0.4, 0.5, 1000);
    stop.insert(stop.end(), upper.begin(), upper.end());
    // The limit is measured on the same points that get a row below, so the delivered taps satisfy
    // those rows up to rounding.
    double limit = 0.0;
    for (const double f : stop) {
        limit = std::max(limit, fir_magnitude(delivered, f) / fir_magnitude(delivered, 0.0));
    }

    const std::unique_ptr<glp_prob, glp_prob_deleter> lp(glp_create_prob());
    // GLPK numbers columns from 1: the taps take 1 to 23, then come the smallest ratio (24) and
    // the largest ratio (25).
    const int low = TAPS + 1;
    const int high = TAPS + 2;
    glp_add_cols(lp.get(), TAPS + 2);
    // GLPK creates new columns fixed at zero, so they must be freed explicitly or the taps could
    // not move.
    for (int j = 1; j <= TAPS + 2; ++j) glp_set_col_bnds(lp.get(), j, GLP_FR, 0.0, 0.0);
    // GLPK minimises by default, so the objective is 50 * (high - low), half the spread in
    // percent. Ratios from 0.999 to 1.001 give 0.1.
    glp_set_obj_coef(lp.get(), low, -50.0);
    glp_set_obj_coef(lp.get(), high, 50.0);
    // GLPK ignores element 0 of these arrays, hence 26 elements for 25 columns.
    std::array<int, TAPS + 3> index{};
    std::array<double, TAPS + 3> value{};
    for (int j = 1; j <= TAPS + 2; ++j) index[static_cast<std::size_t>(j)] = j;
    // Appends one row from the shared coefficient buffer and then clears it. Callers therefore set
    // just their nonzero entries, and must set them anew for the next row even if it differs by
    // one coefficient.
    auto add = [&](int type, double lo, double hi) {
        const int row = glp_add_rows(lp.get(), 1);
        glp_set_mat_row(lp.get(), row, TAPS + 2, index.data(), value.data());
        glp_set_row_bnds(lp.get(), row, type, lo, hi);
        value.fill(0.0);
    };
    // Ties column i + 1 to column 23 - i by a difference of 0: first 1 and 23, last 11 and 13.
    // Column 12, the centre tap, needs no row.
    for (int i = 0; i < CENTRE; ++i) {
        value[static_cast<std::size_t>(i + 1)] = 1.0;
        value[static_cast<std::size_t>(TAPS - i)] = -1.0;
        add(GLP_FX, 0.0, 0.0);
    }
    // Fixing the sum at 1 fixes the DC response at 1. The ratios and stopband rows below are then
    // relative to DC without a division, which would not be linear.
    for (int j = 1; j <= TAPS; ++j) value[static_cast<std::size_t>(j)] = 1.0;
    add(GLP_FX, 1.0, 1.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
        // Two rows per counted point: ratio - low >= 0 and ratio - high <= 0. Minimising high -
        // low pulls both columns onto the extreme ratios.
        for (const int bound : {low, high}) {
            for (int j = 1; j <= TAPS; ++j) {
                value[static_cast<std::size_t>(j)] =
                    amplitude(trace.fine_freq[i], j - 1) / trace.target[i];
            }
            value[static_cast<std::size_t>(bound)] = -1.0;
            if (bound == low) add(GLP_LO, 0.0, 0.0);
            if (bound == high) add(GLP_UP, 0.0, 0.0);
        }
    }
    for (const double f : stop) {
        for (int j = 1; j <= TAPS; ++j) value[static_cast<std::size_t>(j)] = amplitude(f, j - 1);
        // The amplitude is signed, so limiting its magnitude takes a bound on both sides in one
        // double-bounded row.
        add(GLP_DB, -limit, limit);
    }
    glp_smcp parm;
    glp_init_smcp(&parm);
    parm.msg_lev = GLP_MSG_OFF;
    // A zero return from glp_simplex means the solver ran, not that it found an optimum: an
    // infeasible problem can also return 0. The status is therefore checked too, and -1 tells the
    // caller that there is no figure.
    if (glp_simplex(lp.get(), &parm) != 0 || glp_get_status(lp.get()) != GLP_OPT) return -1.0;
    std::vector<double> taps(TAPS);
    for (int j = 1; j <= TAPS; ++j)
        taps[static_cast<std::size_t>(j - 1)] = glp_get_col_prim(lp.get(), j);
    // The figure comes from the taps through merit_of_taps, not from the objective value, so both
    // formulations are compared by the same measure.
    return merit_of_taps(trace, taps);
}

TEST_P(BoundsOnInstrument, BoundAgreesWithAnotherFormulation) {
    const cat2_trace& trace = tool_run(GetParam()).trace;
    bounds_options lp_only;
    // Zero seconds leaves out the integer search, as this test compares the linear bound alone.
    lp_only.mip_seconds = 0.0;
    const bounds_result bounds = compute_bounds(trace, lp_only);
    ASSERT_TRUE(bounds.computed);
    const double other = bound_from_full_taps(trace);
    // Rejects the -1 that stands for a failed solve before it is used as a reference value.
    ASSERT_GT(other, 0.0);
    // The two differ only in their stopband points and the limit's margin.
    EXPECT_NEAR(bounds.lp_bound, other, 1e-5 * other);
}

INSTANTIATE_TEST_SUITE_P(Instruments, BoundsOnInstrument,
                         testing::Values("example", "std_2m5_d25_r2"));

// Every symmetric tap set with the delivered sum within one LSB of the
// rounded LP optimum: none that the stopband limit allows does better than
// the search's proven answer.
TEST(IntegerSearch, ProvenAnswerBeatsEveryTapSetInItsBox) {
    const cat2_trace& trace = tool_run("example").trace;
    bounds_options options;
    // One count either way keeps the enumeration small: 3 choices for each of 11 outer taps, with
    // the centre tap fixed by the sum.
    options.box_lsb = 1;
    options.mip_seconds = 30.0;
    const bounds_result box = compute_bounds(trace, options);
    ASSERT_TRUE(box.computed);
    // The comparison below is fair only for a finished proof over this very box, so both are
    // asserted before the long loop.
    ASSERT_TRUE(box.integer_proven);
    ASSERT_EQ(box.box_lsb, 1);
    const int delivered_sum = tap_sum(trace.new_taps);

    const double pi2 = 2.0 * std::numbers::pi;
    // Folds mirrored taps together: the centre counts once and a pair at distance k gives 2 cos(2
    // pi f k). A response then takes 12 products, not 23, which matters inside the loop below.
    auto cosines = [&](double f) {
        std::array<double, CENTRE + 1> row{};
        row[0] = 1.0;
        for (int k = 1; k <= CENTRE; ++k) {
            row[static_cast<std::size_t>(k)] = 2.0 * std::cos(pi2 * f * k);
        }
        return row;
    };
    std::vector<std::array<double, CENTRE + 1>> pass;
    for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i)
        pass.push_back(cosines(trace.fine_freq[i]));
    // Stopband points nearest the limit first, so that most tap sets fail fast.
    std::vector<double> stop = even_grid(0.3, 0.35, 2000);
    const std::vector<double> upper = even_grid(0.4, 0.5, 2000);
    stop.insert(stop.end(), upper.begin(), upper.end());
    std::sort(stop.begin(), stop.end(), [&](double a, double b) {
        return fir_magnitude(box.lp_taps, a) > fir_magnitude(box.lp_taps, b);
    });
    std::vector<std::array<double, CENTRE + 1>> rows;
    for (const double f : stop) rows.push_back(cosines(f));

    // Indexed by distance from the centre: element 0 is tap 11 and element 11 is tap 0. This
    // matches the order of the cosine rows.
    std::array<int, CENTRE + 1> middle{};
    for (int k = 0; k <= CENTRE; ++k) {
        middle[static_cast<std::size_t>(k)] = static_cast<int>(
            std::lround(box.lp_taps[static_cast<std::size_t>(CENTRE - k)] * delivered_sum));
    }
    // What the search holds: the limit 2e-6 inside, and its
    // tolerances on both the rows and the objective.
    const double held = box.stopband_limit * (1.0 - 2e-6) * (1.0 - 1e-7) * delivered_sum;
    const double beaten = box.integer_merit * (1.0 - 1e-6);
    int better_and_allowed = 0;
    int tried = 0;
    std::array<int, CENTRE + 1> half{};
    // The base-3 digits of the code are the offsets of the outer taps, with 0, 1, 2 meaning -1, 0,
    // +1. Code 5 has the digits 2, 1, 0, 0 and so on: distance 1 goes up by one, distance 2 stays,
    // and the others go down by one.
    for (int code = 0; code < 177147; ++code) {  // 3^11 outer taps
        int rest = code;
        int outer = 0;
        for (int k = 1; k <= CENTRE; ++k) {
            half[static_cast<std::size_t>(k)] = middle[static_cast<std::size_t>(k)] + rest % 3 - 1;
            rest /= 3;
            outer += half[static_cast<std::size_t>(k)];
        }
        // The centre tap takes whatever keeps the sum: with a sum of 100 and outer taps adding up
        // to 30 on one side, it is 100 - 60 = 40. It must then lie in the box like the others, or
        // the set is skipped.
        half[0] = delivered_sum - 2 * outer;
        if (std::abs(half[0] - middle[0]) > 1) continue;
        ++tried;
        double lo = 1e300;
        double hi = -1e300;
        for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
            double a = 0.0;
            for (std::size_t k = 0; k <= CENTRE; ++k) a += pass[i][k] * half[k];
            lo = std::min(lo, a / trace.target[i]);
            hi = std::max(hi, a / trace.target[i]);
        }
        // The merit test uses far fewer rows than the stopband test, so it goes first. A spread of
        // 80 counts with a sum of 40000 is 50 * 80 / 40000 = 0.1 percent.
        if (lo < 0.0 || 50.0 * (hi - lo) / delivered_sum >= beaten) continue;
        bool allowed = true;
        for (const auto& row : rows) {
            double a = 0.0;
            for (std::size_t k = 0; k <= CENTRE; ++k) a += row[k] * half[k];
            if (std::fabs(a) > held) {
                allowed = false;
                break;
            }
        }
        if (allowed) ++better_and_allowed;
    }
    // Guards against an empty success: if the sum rule had thrown out nearly all candidates,
    // finding no better set would prove little.
    EXPECT_GT(tried, 1000);
    EXPECT_EQ(better_and_allowed, 0);
}

// The search ends on its node budget, not a clock: the same taps on every
// run, also with every core busy, and the example proves its optimum within
// the default budget.
TEST(IntegerSearch, SameTapsOnEveryRunEvenBesideABusyLoopOnEveryCore) {
    const cat2_trace& trace = tool_run("example").trace;
    const bounds_result first = compute_bounds(trace);
    ASSERT_TRUE(first.computed) << first.not_computed;
    EXPECT_TRUE(first.integer_proven);
    EXPECT_EQ(first.integer_end, search_end::finished);
    EXPECT_LT(first.integer_nodes, first.mip_nodes);
    const bounds_result again = compute_bounds(trace);
    EXPECT_EQ(again.integer_taps, first.integer_taps);
    // Equal node counts show that the search took equally many steps, a stricter sign of
    // repeatability than equal taps alone.
    EXPECT_EQ(again.integer_nodes, first.integer_nodes);

    const bounds_result busy = with_every_core_busy([&] { return compute_bounds(trace); });
    EXPECT_EQ(busy.integer_taps, first.integer_taps);
    EXPECT_EQ(busy.integer_nodes, first.integer_nodes);
    EXPECT_EQ(busy.integer_proven, first.integer_proven);
}

// Taps a search cut short may offer: symmetric, the delivered sum, and a
// figure between the bound and the delivered taps'.
void expect_usable_integer_taps(const bounds_result& cut_short, const cat2_trace& trace) {
    EXPECT_EQ(tap_sum(cut_short.integer_taps), tap_sum(trace.new_taps));
    EXPECT_TRUE(symmetric(cut_short.integer_taps));
    // Equality is allowed, so a search that found nothing better may hand back the delivered taps.
    EXPECT_LE(cut_short.integer_merit, cut_short.delivered_merit);
    EXPECT_GE(cut_short.integer_merit, cut_short.lp_bound);
}

TEST(IntegerSearch, SmallNodeBudgetGivesValidTapsNotProven) {
    const traced_run& r = tool_run("std_2m5_d25_r2");
    bounds_options options;
    // Small enough that the node budget ends the search on this instrument, which the end reason
    // below confirms.
    options.mip_nodes = 20;
    const bounds_result few = compute_bounds(r.trace, options);
    ASSERT_TRUE(few.computed);
    EXPECT_FALSE(few.integer_proven);
    EXPECT_EQ(few.integer_end, search_end::node_budget);
    expect_usable_integer_taps(few, r.trace);
}

TEST(IntegerSearch, ShortTimeLimitGivesValidTapsSoon) {
    const traced_run& r = tool_run("std_2m5_d25_r2");
    bounds_options options;
    options.box_lsb = 40;  // far too wide to finish in the time
    options.mip_seconds = 0.05;
    // The node budget is set so high that the clock is what stops this search.
    options.mip_nodes = 100000000;
    const bounds_result quick = compute_bounds(r.trace, options);
    ASSERT_TRUE(quick.computed);
    EXPECT_FALSE(quick.integer_proven);
    // Well inside the 2 s a search that ignored its limit would take at least.
    EXPECT_LT(quick.mip_seconds_used, 1.0);
    expect_usable_integer_taps(quick, r.trace);
    EXPECT_LE(quick.integer_stopband_peak, quick.stopband_limit * (1.0 + 1e-9));
}

// With no search time the delivered taps stand in for the integer taps, with exactly their merit,
// while the linear bound is still computed and lies strictly below.
TEST(IntegerSearch, NoTimeKeepsTheDeliveredTaps) {
    const traced_run& r = tool_run("std_2m5_d25_r2");
    bounds_options options;
    options.mip_seconds = 0.0;
    const bounds_result none = compute_bounds(r.trace, options);
    ASSERT_TRUE(none.computed);
    EXPECT_FALSE(none.integer_from_search);
    EXPECT_FALSE(none.integer_proven);
    EXPECT_EQ(none.integer_taps, r.trace.new_taps);
    EXPECT_EQ(none.integer_merit, r.trace.toterr);
    EXPECT_EQ(none.integer_merit, none.delivered_merit);
    EXPECT_GT(none.lp_bound, 0.0);
    EXPECT_LT(none.lp_bound, none.delivered_merit);
}

TEST(Bounds, SolverWritesNothing) {
    const traced_run& r = tool_run("std_2m5_d25_r2");
    bounds_options options;
    options.box_lsb = 3;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const channel_capture channels;
    const bounds_result b = compute_bounds(r.trace, options);
    // Both captures are closed before the first EXPECT, so that a failure message reaches the
    // terminal and not the captured text.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(b.computed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(channels.console, "");
    EXPECT_EQ(channels.error, "");
}

// A run can end with code 0 and still have made no taps. The bounds must then report a reason and
// leave the integer taps empty.
TEST(Bounds, NotComputedWhenTheComputationFailed) {
    const traced_run failed = trace_inputs(instrument_dir("freq50_not_on_grid"));
    ASSERT_EQ(failed.code, 0);
    ASSERT_FALSE(failed.trace.quantised);
    const bounds_result b = compute_bounds(failed.trace);
    EXPECT_FALSE(b.computed);
    EXPECT_EQ(b.not_computed, "the computation delivered no taps");
    EXPECT_TRUE(b.integer_taps.empty());
}

TEST(StopbandPeak, FindsThePeakBetweenGridPoints) {
    // |H(f)| = (1 + cos 2 pi f) / 2 falls through both bands: the peak is at 0.3.
    const std::vector<double> smoother{0.25, 0.5, 0.25};
    // At 0.3 the cosine is about -0.309, so the expected peak is about 0.345.
    EXPECT_NEAR(stopband_peak(smoother, 1000), 0.5 * (1.0 + std::cos(0.6 * std::numbers::pi)),
                1e-15);
    // A lowpass whose peaks lie inside the bands, where 1,000 points per band
    // miss them by far more than 200,000 do.
    const test_instrument instrument = make_test_instrument(0);
    const std::vector<double> lowpass = tap_fractions(instrument.old_fir);
    const double peak = stopband_peak(lowpass, 1000);
    const double dense = dense_stopband_peak(lowpass, 200000);
    double plain = 0.0;
    for (const auto& [lo, hi] : {std::pair{0.3, 0.35}, std::pair{0.4, 0.5}}) {
        for (const double f : even_grid(lo, hi, 1000)) {
            plain = std::max(plain, fir_magnitude(lowpass, f) / fir_magnitude(lowpass, 0.0));
        }
    }
    // The refined peak may not fall below the dense samples and must lie close to them, while the
    // last check shows that it clearly exceeds the plain maximum over the same 1,000 points per
    // band.
    EXPECT_GE(peak, dense);
    EXPECT_LT(peak - dense, 1e-8 * peak);
    EXPECT_GT(peak - plain, 1e-7 * peak) << peak - plain;
}

}  // namespace
