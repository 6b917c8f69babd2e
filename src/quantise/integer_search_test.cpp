/*
 * Checks solve_minimax against answers obtained independently: exhaustive enumeration of small
 * integer boxes, and optima worked out by hand for real programs. Seeded random problems feed most
 * tests, so a failing case can be rebuilt from its seed. Other tests cover how a search may end:
 * on its node budget, with a refusal and its reason, or with proof that nothing is feasible. The
 * last test provokes an error inside GLPK, then solves again in the same process.
 */
#include "quantise/integer_search.hpp"

#include <glpk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quantise/glpk_guard.hpp"
#include "support/busy_cores.hpp"

namespace {

// A small integer minimax problem: `unknowns` integers in [-box, box], with
// `rows` errors of random coefficients and offsets, drawn from `seed`.
minimax_problem random_problem(unsigned seed, int unknowns, int rows, int box, bool centred) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    minimax_problem p;
    p.integer = true;
    p.centred = centred;
    p.lower.assign(static_cast<std::size_t>(unknowns), -box);
    p.upper.assign(static_cast<std::size_t>(unknowns), box);
    for (int i = 0; i < rows; ++i) {
        error_row row;
        // The draws come in a fixed order, a row's coefficients and then its offset. Reordering
        // them changes the problem behind every seed.
        for (int j = 0; j < unknowns; ++j) row.coef.push_back(coef(draw));
        row.offset = 3.0 * coef(draw);
        p.errors.push_back(row);
    }
    return p;
}

// (high - low) / 2 of the errors at x, or the largest |error| when centred.
double objective_at(const minimax_problem& p, const std::vector<double>& x) {
    double low = 1e300;
    double high = -1e300;
    for (const error_row& row : p.errors) {
        // An error is the row times x, minus the offset, so a positive offset lowers it.
        double e = -row.offset;
        for (std::size_t j = 0; j < x.size(); ++j) e += row.coef[j] * x[j];
        low = std::min(low, e);
        high = std::max(high, e);
    }
    if (p.centred) return std::max(std::fabs(low), std::fabs(high));
    return (high - low) / 2.0;
}

// The best objective over every integer point of the box.
double brute_force(const minimax_problem& p) {
    // Needs finite integer bounds with lower <= upper, because the walk moves in steps of one and
    // recognises the end of a range by exact equality.
    std::vector<double> x = p.lower;
    double best = 1e300;
    while (true) {
        best = std::min(best, objective_at(p, x));
        std::size_t j = 0;
        // Counts like an odometer: unknowns at their upper bound wrap to the lower one, and the
        // next is raised by one. In a box of 3, (3, 3, -3) becomes (-3, -3, -2). Once all have
        // wrapped, each point has been visited, 7^3 = 343 of them for three unknowns.
        for (; j < x.size() && x[j] == p.upper[j]; ++j) x[j] = p.lower[j];
        if (j == x.size()) return best;
        x[j] += 1.0;
    }
}

TEST(IntegerSearch, FindsTheBruteForceOptimumOnSmallBoxes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const bool centred : {false, true}) {
            const minimax_problem p = random_problem(seed, 3, 8, 3, centred);
            const minimax_result r = solve_minimax(p, search_limits{});
            SCOPED_TRACE(testing::Message() << "seed " << seed << " centred " << centred);
            ASSERT_EQ(r.end, search_end::finished) << r.failure;
            ASSERT_TRUE(r.solved);
            for (std::size_t j = 0; j < r.x.size(); ++j) {
                // Exact equality on purpose: the answer must hold whole numbers, not values within
                // a solver tolerance of them.
                EXPECT_EQ(r.x[j], std::round(r.x[j]));
                EXPECT_LE(std::fabs(r.x[j]), 3.0);
            }
            const double best = brute_force(p);
            EXPECT_NEAR(objective_at(p, r.x), best, 1e-9);
            // The reported objective gets a looser tolerance than the one recomputed from the
            // integer point just above.
            EXPECT_NEAR(r.objective, best, 1e-6);
        }
    }
}

TEST(IntegerSearch, BoxFarFromZeroIsSolvedAsOffsets) {
    // The same problem moved to taps near 2^30: the answer moves with it.
    minimax_problem p = random_problem(7, 3, 8, 3, true);
    const double near = brute_force(p);
    const double shift = 1073741824.0;
    for (double& lo : p.lower) lo += shift;
    for (double& hi : p.upper) hi += shift;
    for (error_row& row : p.errors) {
        // Adding coef * shift to the offset cancels the shift in x, so each error keeps its value
        // up to rounding. Doubles near 2^30 lie about 1e-7 apart, which is why the objective is
        // compared to 1e-6 only.
        for (const double c : row.coef) row.offset += c * shift;
    }
    const minimax_result r = solve_minimax(p, search_limits{});
    ASSERT_TRUE(r.solved) << r.failure;
    EXPECT_NEAR(r.objective, near, 1e-6);
    for (const double x : r.x) EXPECT_LE(std::fabs(x - shift), 3.0);
}

TEST(IntegerSearch, RealProgramSolvesAtAnyScale) {
    // min over x of max |s (x - a_i)|: x halfway between the ends, the
    // objective s times half their distance, for s far from 1 either way.
    for (const double s : {1e-200, 1e-9, 1.0, 1e9, 1e200}) {
        minimax_problem p;
        p.lower = {-NO_LIMIT};
        p.upper = {NO_LIMIT};
        p.centred = true;
        p.scale = s;
        // Only the extremes 0.25 and 3.0 decide the answer: x = (0.25 + 3.0) / 2 = 1.625, at
        // distance 1.375 from both. The points 1.0 and 2.5 lie nearer and never bind.
        for (const double a : {0.25, 1.0, 3.0, 2.5}) p.errors.push_back({{s}, s * a});
        const minimax_result r = solve_minimax(p, search_limits{});
        ASSERT_TRUE(r.solved) << s << ": " << r.failure;
        EXPECT_NEAR(r.x[0], 1.625, 1e-9) << s;
        // Dividing by s makes the tolerance relative; an absolute 1e-9 would accept anything tiny
        // at s = 1e-200.
        EXPECT_NEAR(r.objective / s, 1.375, 1e-9) << s;
    }
}

TEST(IntegerSearch, HoldsLimitsAndTheRowsRefineAdds) {
    minimax_problem p;
    p.lower = {-NO_LIMIT, -NO_LIMIT};
    p.upper = {NO_LIMIT, NO_LIMIT};
    p.centred = true;
    // The errors are x - 4 and y - 4. With x + y <= 6 the first optimum is (3, 3) at objective 1,
    // which refine refuses. Under x <= 2.5 the objective becomes 4 - 2.5 = 1.5. Any y from 2.5 to
    // 3.5 then does equally well, so y is not checked.
    p.errors = {{{1.0, 0.0}, 4.0}, {{0.0, 1.0}, 4.0}};
    p.limits = {{{1.0, 1.0}, -NO_LIMIT, 6.0}};  // x + y <= 6
    int calls = 0;
    // Refuses a first answer with x above 2.5, as a check between grid
    // points would.
    const refine_rows refine = [&](std::span<const double> x) {
        ++calls;
        // The slack lets an answer lying on the new limit pass despite rounding; an empty list
        // accepts it and ends the rounds.
        return x[0] > 2.5 + 1e-9 ? std::vector<linear_row>{{{1.0, 0.0}, -NO_LIMIT, 2.5}}
                                 : std::vector<linear_row>{};
    };
    const minimax_result r = solve_minimax(p, search_limits{}, refine);
    ASSERT_TRUE(r.solved) << r.failure;
    EXPECT_TRUE(r.refined);
    EXPECT_EQ(r.rounds, 2);
    EXPECT_EQ(calls, 2);
    EXPECT_NEAR(r.x[0], 2.5, 1e-9);
    EXPECT_NEAR(r.objective, 1.5, 1e-9);
}

// A search too large to finish in a few nodes.
minimax_problem hard_problem() {
    // The box holds 41^10 points, about 1.3e16. The fixed seed gives the same problem on every
    // call, which the repeated runs below depend on.
    return random_problem(11, 10, 40, 20, false);
}

TEST(IntegerSearch, NodeBudgetEndsTheSearchWithTheSameAnswerUnderLoad) {
    search_limits limits;
    limits.node_budget = 40;
    const minimax_result first = solve_minimax(hard_problem(), limits);
    ASSERT_EQ(first.end, search_end::node_budget);
    ASSERT_TRUE(first.solved);
    // At least, not exactly: the count may pass the budget before the search stops.
    EXPECT_GE(first.nodes, 40);
    const minimax_result again = solve_minimax(hard_problem(), limits);
    EXPECT_EQ(again.x, first.x);
    EXPECT_EQ(again.nodes, first.nodes);

    // Every core busy: a search on a clock would get less far.
    const minimax_result busy =
        with_every_core_busy([&] { return solve_minimax(hard_problem(), limits); });
    EXPECT_EQ(busy.x, first.x);
    EXPECT_EQ(busy.nodes, first.nodes);
}

TEST(IntegerSearch, RefusesWhatTheSolverCannotTakeWithAReason) {
    struct refusal {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*change)(minimax_problem&);
        const char* failure;
    };
    const refusal cases[] = {
        {"no unknowns",
         [](minimax_problem& p) {
             // Both bounds are emptied so that their sizes still agree. The rows keep three
             // coefficients, so the missing unknowns have to be reported ahead of the row lengths.
             p.lower.clear();
             p.upper.clear();
         },
         "the problem has no unknowns"},
        {"box not integral", [](minimax_problem& p) { p.upper[0] = 2.5; },
         "an integer unknown's box is not a finite interval of integers"},
        {"box reversed", [](minimax_problem& p) { p.lower[1] = 9.0; },
         "an unknown's bounds are not an interval"},
        {"NaN coefficient", [](minimax_problem& p) { p.errors[0].coef[0] = std::nan(""); },
         "an error row is not a finite row over the unknowns"},
        {"infinite offset", [](minimax_problem& p) { p.errors[2].offset = NO_LIMIT; },
         "an error row is not a finite row over the unknowns"},
        {"steep error",
         [](minimax_problem& p) {
             p.scale = 1e-12;
             // 1.0 / 1e-12 = 1e12, past the 1e10 named in the message.
             p.errors[0].coef[0] = 1.0;
         },
         "the errors are too steep for the solver (one unit of an unknown moves an error by "
         "more than 1e10 times the objective)"},
        {"bad limit",
         [](minimax_problem& p) {
             // One coefficient where the problem has three unknowns.
             p.limits.push_back({{1.0}, 0.0, 1.0});
         },
         "a limit row is not a finite row over the unknowns"},
    };
    for (const refusal& c : cases) {
        // A fresh valid problem for each case, so that one change cannot hide behind another.
        minimax_problem p = random_problem(3, 3, 8, 3, true);
        c.change(p);
        const minimax_result r = solve_minimax(p, search_limits{});
        EXPECT_EQ(r.end, search_end::failed) << c.name;
        EXPECT_FALSE(r.solved) << c.name;
        EXPECT_EQ(r.failure, c.failure) << c.name;
    }
}

TEST(IntegerSearch, InfeasibleLimitsGiveNoSolution) {
    minimax_problem p = random_problem(5, 3, 8, 3, true);
    // Asks for the first unknown in [10, 20] while its box ends at 3. Infeasibility counts as a
    // finished search, not a failure, so callers must test solved before reading x.
    p.limits = {{{1.0, 0.0, 0.0}, 10.0, 20.0}};  // outside the box
    const minimax_result r = solve_minimax(p, search_limits{});
    EXPECT_EQ(r.end, search_end::finished);
    EXPECT_FALSE(r.solved);
    EXPECT_TRUE(r.x.empty());
}

// Asks GLPK for a column the problem does not have: one of its own errors.
void misuse_glpk(void*) {
    glp_prob* lp = glp_create_prob();
    // The new problem has no columns, so GLPK raises its error here and control leaves through the
    // guard.
    glp_set_col_bnds(lp, 5, GLP_FX, 0.0, 0.0);
    glp_delete_prob(lp);  // never reached
}

TEST(GlpkGuard, AnErrorInsideGlpkReturnsWithItsWordsAndGlpkWorksAfter) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string message;
    const bool returned = glpk_guarded(misuse_glpk, nullptr, &message);
    // Both captures end before the first expectation, or a failure's own message would be
    // swallowed by them.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(returned);
    EXPECT_NE(message.find("column number out of range"), std::string::npos) << message;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // The freed environment starts again on the next call.
    const minimax_result r = solve_minimax(random_problem(2, 3, 8, 3, true), search_limits{});
    EXPECT_TRUE(r.solved) << r.failure;
}

}  // namespace
