#include "quantise/integer_search.hpp"

#include <glpk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "quantise/glpk_guard.hpp"

namespace {

// Coefficients this much smaller than the row's own scale change nothing
// the solver can see; left in, they only spoil its factorisations.
constexpr double NEGLIGIBLE = 1e-13;
// An error row in which one unit of an unknown moves the error by more than
// this many objective units asks the solver for more digits than a double
// holds.
constexpr double STEEPEST = 1e10;

// The power of two nearest `value` (> 0, finite): scaling by it is exact.
double power_of_two_near(double value) {
    int exponent = 0;
    std::frexp(value, &exponent);
    return std::ldexp(1.0, exponent - 1);
}

// Rows as GLPK takes them, 1-based, all in flat arrays so that the guarded
// part below needs no allocation of its own.
struct row_batch {
    std::vector<int> start{0};  // row r's entries are [start[r], start[r + 1])
    std::vector<int> index;
    std::vector<double> value;
    std::vector<int> type;
    std::vector<double> lower;
    std::vector<double> upper;

    int size() const { return static_cast<int>(type.size()); }
    void clear() { *this = row_batch{}; }
};

int bound_type(double lower, double upper) {
    const bool low = std::isfinite(lower);
    const bool high = std::isfinite(upper);
    if (low && high) return lower == upper ? GLP_FX : GLP_DB;
    if (low) return GLP_LO;
    if (high) return GLP_UP;
    return GLP_FR;
}

// The shifted, scaled problem's fixed parts.
struct prepared {
    int unknowns = 0;
    std::vector<double> middle;  // x = middle + y
    double unit = 1.0;           // the envelope's unit
    std::vector<double> col_lower;
    std::vector<double> col_upper;
    std::string failure;
};

int low_column(const prepared& p) {
    return p.unknowns + 1;
}
int high_column(const prepared& p) {
    return p.unknowns + 2;
}

// Appends lower <= coef . (middle + y) + extra <= upper, scaled by `scale`.
void append_row(row_batch& batch, std::span<const double> coef, double shift, double lower,
                double upper, double scale, int extra_column, double extra) {
    double largest = 0.0;
    for (const double c : coef) largest = std::max(largest, std::fabs(c * scale));
    for (std::size_t j = 0; j < coef.size(); ++j) {
        const double v = coef[j] * scale;
        if (v == 0.0 || std::fabs(v) < NEGLIGIBLE * std::max(largest, std::fabs(extra))) continue;
        batch.index.push_back(static_cast<int>(j) + 1);
        batch.value.push_back(v);
    }
    if (extra != 0.0) {
        batch.index.push_back(extra_column);
        batch.value.push_back(extra);
    }
    batch.start.push_back(static_cast<int>(batch.index.size()));
    const double lo = (lower - shift) * scale;
    const double hi = (upper - shift) * scale;
    batch.type.push_back(bound_type(lo, hi));
    batch.lower.push_back(std::isfinite(lo) ? lo : 0.0);
    batch.upper.push_back(std::isfinite(hi) ? hi : 0.0);
}

// coef . middle, summed in long double: the shift must not cost digits.
double shift_of(std::span<const double> coef, const std::vector<double>& middle) {
    long double sum = 0.0L;
    for (std::size_t j = 0; j < coef.size(); ++j) {
        sum += static_cast<long double>(coef[j]) * static_cast<long double>(middle[j]);
    }
    return static_cast<double>(sum);
}

bool finite_all(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A hard row, scaled so that its bounds (before the shift) are of order 1,
// or its coefficients where it has no finite nonzero bound.
bool add_limit(row_batch& batch, const prepared& p, const linear_row& row) {
    if (row.coef.size() != static_cast<std::size_t>(p.unknowns) || !finite_all(row.coef) ||
        std::isnan(row.lower) || std::isnan(row.upper)) {
        return false;
    }
    double size = 0.0;
    for (const double b : {row.lower, row.upper}) {
        if (std::isfinite(b)) size = std::max(size, std::fabs(b));
    }
    if (size == 0.0) {
        for (const double c : row.coef) size = std::max(size, std::fabs(c));
    }
    const double scale = size > 0.0 ? 1.0 / power_of_two_near(size) : 1.0;
    append_row(batch, row.coef, shift_of(row.coef, p.middle), row.lower, row.upper, scale, 0, 0.0);
    return true;
}

// low <= error <= high as two rows in the envelope's unit.
std::string add_error(row_batch& batch, const prepared& p, const error_row& row) {
    if (row.coef.size() != static_cast<std::size_t>(p.unknowns) || !finite_all(row.coef) ||
        !std::isfinite(row.offset)) {
        return "an error row is not a finite row over the unknowns";
    }
    const double scale = 1.0 / p.unit;
    double steepest = 0.0;
    for (const double c : row.coef) steepest = std::max(steepest, std::fabs(c * scale));
    if (steepest > STEEPEST) {
        return "the errors are too steep for the solver (one unit of an unknown moves an error "
               "by more than 1e10 times the objective)";
    }
    const double shift = shift_of(row.coef, p.middle) - row.offset;
    append_row(batch, row.coef, shift, -NO_LIMIT, 0.0, scale, high_column(p), -1.0);
    append_row(batch, row.coef, shift, 0.0, NO_LIMIT, scale, low_column(p), -1.0);
    return {};
}

prepared prepare(const minimax_problem& problem) {
    prepared p;
    p.unknowns = static_cast<int>(problem.lower.size());
    if (p.unknowns == 0 || problem.upper.size() != problem.lower.size()) {
        p.failure = "the problem has no unknowns";
        return p;
    }
    p.middle.assign(problem.lower.size(), 0.0);
    for (std::size_t j = 0; j < problem.lower.size(); ++j) {
        const double lo = problem.lower[j];
        const double hi = problem.upper[j];
        if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
            p.failure = "an unknown's bounds are not an interval";
            return p;
        }
        if (problem.integer) {
            if (!std::isfinite(lo) || !std::isfinite(hi) || lo != std::floor(lo) ||
                hi != std::floor(hi) || hi - lo > 1e9) {
                p.failure = "an integer unknown's box is not a finite interval of integers";
                return p;
            }
            // Solved for the offset from the box's middle: small integers,
            // whatever the taps' size.
            p.middle[j] = std::floor((lo + hi) / 2.0);
        }
        p.col_lower.push_back(lo - p.middle[j]);
        p.col_upper.push_back(hi - p.middle[j]);
    }
    const double scale = std::fabs(problem.scale);
    p.unit = std::isfinite(scale) && scale > 0.0 ? power_of_two_near(scale) : 1.0;
    return p;
}

// What the guarded part works on: plain data only.
struct glpk_job {
    glp_prob* lp = nullptr;
    const prepared* p = nullptr;
    const minimax_problem* problem = nullptr;
    const row_batch* rows = nullptr;  // to add before solving
    long node_budget = 0;
    long nodes = 0;
    int time_ms = 0;  // 0: none
    int simplex_iterations = 0;
    int code = 0;
    int status = 0;
    double* x = nullptr;  // p->unknowns + 2 values out
};

void set_column(glp_prob* lp, int j, double lower, double upper) {
    glp_set_col_bnds(lp, j, bound_type(lower, upper), std::isfinite(lower) ? lower : 0.0,
                     std::isfinite(upper) ? upper : 0.0);
}

void create_program(glpk_job* job) {
    const prepared& p = *job->p;
    const minimax_problem& problem = *job->problem;
    job->lp = glp_create_prob();
    glp_set_obj_dir(job->lp, GLP_MIN);
    glp_add_cols(job->lp, p.unknowns + 2);
    for (int j = 1; j <= p.unknowns; ++j) {
        const std::size_t k = static_cast<std::size_t>(j - 1);
        set_column(job->lp, j, p.col_lower[k], p.col_upper[k]);
        if (problem.integer) glp_set_col_kind(job->lp, j, GLP_IV);
    }
    set_column(job->lp, low_column(p), problem.low_min / p.unit, problem.low_max / p.unit);
    set_column(job->lp, high_column(p), problem.high_min / p.unit, problem.high_max / p.unit);
    glp_set_obj_coef(job->lp, low_column(p), -0.5);
    glp_set_obj_coef(job->lp, high_column(p), 0.5);
}

void add_rows(glpk_job* job) {
    const row_batch& rows = *job->rows;
    if (rows.size() == 0) return;
    const int first = glp_add_rows(job->lp, rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const std::size_t k = static_cast<std::size_t>(r);
        const int begin = rows.start[k];
        const int count = rows.start[k + 1] - begin;
        // GLPK reads index[1..count] and value[1..count].
        glp_set_mat_row(job->lp, first + r, count, rows.index.data() + begin - 1,
                        rows.value.data() + begin - 1);
        glp_set_row_bnds(job->lp, first + r, rows.type[k], rows.lower[k], rows.upper[k]);
    }
}

// Counts the nodes and ends the search when the budget is spent: a limit
// that gives the same answer however busy the machine is.
void count_nodes(glp_tree* tree, void* info) {
    glpk_job* job = static_cast<glpk_job*>(info);
    int active = 0;
    int current = 0;
    int total = 0;
    glp_ios_tree_size(tree, &active, &current, &total);
    job->nodes = total;
    if (glp_ios_reason(tree) == GLP_ISELECT && total >= job->node_budget) {
        glp_ios_terminate(tree);
    }
}

void solve_program(glpk_job* job) {
    if (job->problem->integer) {
        glp_iocp parm;
        glp_init_iocp(&parm);
        parm.msg_lev = GLP_MSG_OFF;
        parm.presolve = GLP_ON;
        // Branching on the last fractional column first finished the tap
        // searches about three times sooner than GLPK's default choice, and
        // taking the node of the best projection next saved another sixth.
        parm.br_tech = GLP_BR_LFV;
        parm.bt_tech = GLP_BT_BPH;
        parm.cb_func = count_nodes;
        parm.cb_info = job;
        if (job->time_ms > 0) parm.tm_lim = job->time_ms;
        job->code = glp_intopt(job->lp, &parm);
        job->status = glp_mip_status(job->lp);
    } else {
        // No glp_scale_prob: the rows come scaled, and GLPK's own scaling of
        // them let the simplex stop at points whose exact value lay well
        // above its objective.
        glp_smcp parm;
        glp_init_smcp(&parm);
        parm.msg_lev = GLP_MSG_OFF;
        parm.meth = GLP_DUALP;
        parm.it_lim = job->simplex_iterations;
        if (job->time_ms > 0) parm.tm_lim = job->time_ms;
        job->code = glp_simplex(job->lp, &parm);
        job->status = glp_get_status(job->lp);
    }
    const bool integer = job->problem->integer;
    for (int j = 1; j <= job->p->unknowns + 2; ++j) {
        job->x[j - 1] = integer ? glp_mip_col_val(job->lp, j) : glp_get_col_prim(job->lp, j);
    }
}

void run_job(void* context) {
    glpk_job* job = static_cast<glpk_job*>(context);
    if (job->lp == nullptr) create_program(job);
    add_rows(job);
    solve_program(job);
}

using steady = std::chrono::steady_clock;

// How one solve ended, from GLPK's return code and status.
search_end end_of(const glpk_job& job, bool integer, bool* solved) {
    if (integer) {
        *solved = job.status == GLP_OPT || job.status == GLP_FEAS;
        if (job.code == 0) return search_end::finished;
        if (job.code == GLP_ESTOP) return search_end::node_budget;
        if (job.code == GLP_ETMLIM) return search_end::time_limit;
        // The relaxation has no feasible point (or no bounded optimum).
        if (job.code == GLP_ENOPFS || job.code == GLP_ENODFS) {
            *solved = false;
            return search_end::finished;
        }
        *solved = false;
        return search_end::failed;
    }
    *solved = job.code == 0 && job.status == GLP_OPT;
    if (job.code == 0) return search_end::finished;
    if (job.code == GLP_ETMLIM) return search_end::time_limit;
    return search_end::failed;
}

std::string failure_of(const glpk_job& job, bool integer) {
    if (!integer && job.code == GLP_EITLIM) return "the simplex ran out of iterations";
    return "the solver stopped without an answer (GLPK code " + std::to_string(job.code) + ")";
}

}  // namespace

minimax_result solve_minimax(const minimax_problem& problem, const search_limits& limits,
                             const refine_rows& refine) {
    minimax_result result;
    const prepared p = prepare(problem);
    if (!p.failure.empty()) {
        result.failure = p.failure;
        return result;
    }
    row_batch rows;
    for (const error_row& row : problem.errors) {
        const std::string why = add_error(rows, p, row);
        if (!why.empty()) {
            result.failure = why;
            return result;
        }
    }
    for (const linear_row& row : problem.limits) {
        if (!add_limit(rows, p, row)) {
            result.failure = "a limit row is not a finite row over the unknowns";
            return result;
        }
    }
    if (problem.centred) {
        // low + high = 0, written directly over the envelope columns below.
        rows.index.insert(rows.index.end(), {low_column(p), high_column(p)});
        rows.value.insert(rows.value.end(), {1.0, 1.0});
        rows.start.push_back(static_cast<int>(rows.index.size()));
        rows.type.push_back(GLP_FX);
        rows.lower.push_back(0.0);
        rows.upper.push_back(0.0);
    }

    const auto start = steady::now();
    std::vector<double> values(static_cast<std::size_t>(p.unknowns) + 2);
    glpk_job job;
    job.p = &p;
    job.problem = &problem;
    job.node_budget = std::max(limits.node_budget, 1L);
    job.simplex_iterations = std::max(limits.simplex_iterations, 1);
    job.x = values.data();
    long nodes_before = 0;
    for (int round = 0; round < std::max(limits.max_rounds, 1); ++round) {
        if (limits.seconds > 0.0) {
            const double left =
                limits.seconds - std::chrono::duration<double>(steady::now() - start).count();
            if (!(left > 0.0)) {
                result.end = search_end::time_limit;
                break;
            }
            job.time_ms = static_cast<int>(std::clamp(left * 1000.0, 1.0, 1e9));
        }
        job.node_budget = std::max(limits.node_budget - nodes_before, 1L);
        job.nodes = 0;
        job.rows = &rows;
        std::string said;
        const bool returned = glpk_guarded(run_job, &job, &said);
        ++result.rounds;
        if (!returned) {
            // The environment was freed, and the program with it.
            job.lp = nullptr;
            result = minimax_result{};
            result.failure = "the solver failed (GLPK: " + said + ")";
            return result;
        }
        nodes_before += job.nodes;
        result.nodes = nodes_before;
        bool solved = false;
        result.end = end_of(job, problem.integer, &solved);
        if (result.end == search_end::failed) result.failure = failure_of(job, problem.integer);
        if (!solved) {
            result.solved = false;
            result.x.clear();
            break;
        }
        std::vector<double> x(static_cast<std::size_t>(p.unknowns));
        for (std::size_t j = 0; j < x.size(); ++j) {
            x[j] = p.middle[j] + (problem.integer ? std::round(values[j]) : values[j]);
        }
        result.solved = finite_all(x);
        if (!result.solved) {
            result.end = search_end::failed;
            result.failure = "the solver returned a point that is not finite";
            break;
        }
        result.x = x;
        const std::size_t low = static_cast<std::size_t>(p.unknowns);
        result.objective = (values[low + 1] - values[low]) * 0.5 * p.unit;
        std::vector<linear_row> more = refine ? refine(x) : std::vector<linear_row>{};
        result.refined = more.empty();
        if (more.empty() || result.end != search_end::finished) break;
        if (nodes_before >= limits.node_budget && problem.integer) {
            result.end = search_end::node_budget;
            break;
        }
        rows.clear();
        for (const linear_row& row : more) {
            if (!add_limit(rows, p, row)) {
                result.end = search_end::failed;
                result.failure = "a refining row is not a finite row over the unknowns";
                result.solved = false;
                break;
            }
        }
        if (result.end == search_end::failed) break;
    }
    if (job.lp != nullptr) glp_delete_prob(job.lp);
    return result;
}
