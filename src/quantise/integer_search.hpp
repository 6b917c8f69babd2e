// The best taps in a box: a minimax linear program over real or integer
// unknowns, solved by GLPK on a shifted and scaled copy so that badly scaled
// data cannot stop the solver, and searched on a node budget rather than a
// clock so that the same problem gives the same answer on any machine and
// under any load. The report's bounds and eqfir --bits both use it.
#pragma once

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();

// lower <= coef . x <= upper; either side may be infinite.
struct linear_row {
    std::vector<double> coef;  // one per unknown
    double lower = -NO_LIMIT;
    double upper = NO_LIMIT;
};

// One error to be kept small: coef . x - offset.
struct error_row {
    std::vector<double> coef;  // one per unknown
    double offset = 0.0;
};

// Minimise (high - low) / 2 where every error lies within [low, high].
// With `centred`, low = -high: the objective is the largest |error|.
struct minimax_problem {
    // The unknowns' bounds (integers when `integer`; then both finite and
    // integral, the box searched).
    std::vector<double> lower;
    std::vector<double> upper;
    bool integer = false;
    std::vector<error_row> errors;
    std::vector<linear_row> limits;  // hard constraints besides
    bool centred = false;
    // Bounds on the envelope's ends, in the errors' units.
    double low_min = -NO_LIMIT;
    double low_max = NO_LIMIT;
    double high_min = -NO_LIMIT;
    double high_max = NO_LIMIT;
    // About how large the objective comes out (a known feasible point's
    // value is best): the envelope is solved for in this unit.
    double scale = 1.0;
};

struct search_limits {
    // Branch-and-bound nodes over all rounds; the search stops when it has
    // made this many. At least 1 (fewer are taken as 1).
    long node_budget = 20000;
    // An upper bound on time over all rounds, seconds (0 or less: none).
    // Reaching it makes the answer depend on the machine's speed and load;
    // the budget is meant to end a search long before.
    double seconds = 0.0;
    int simplex_iterations = 100000;  // per solve of a linear program
    int max_rounds = 8;               // solves, each after the rows `refine` added
};

enum class search_end {
    finished,     // solved to optimality (or shown to have no solution)
    node_budget,  // the budget was spent first
    time_limit,   // the time ran out first
    failed,       // the solver could not work on it; see `failure`
};

struct minimax_result {
    search_end end = search_end::failed;
    bool solved = false;     // `x` holds a solution meeting every row held
    bool refined = true;     // false: `refine` still added rows in the last round
    std::vector<double> x;   // the unknowns (integral when `integer`)
    double objective = 0.0;  // (high - low) / 2 as the solver found it
    long nodes = 0;          // branch-and-bound nodes made
    int rounds = 0;          // solves made
    std::string failure;     // why, in words, when `end` is failed
};

// Given a solution, the rows it breaks that were not held (for example
// between the grid points of a band); none when it is acceptable.
using refine_rows = std::function<std::vector<linear_row>(std::span<const double> x)>;

// Solves `problem`, then, while `refine` returns rows and rounds are left,
// holds those too and solves again. Nothing reaches the terminal and GLPK's
// errors end in `failed` with their words, never in an abort.
minimax_result solve_minimax(const minimax_problem& problem, const search_limits& limits,
                             const refine_rows& refine = {});
