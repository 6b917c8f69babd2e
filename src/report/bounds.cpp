#include "report/bounds.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "console/console.hpp"
#include "quantise/integer_search.hpp"
#include "report/curves.hpp"

namespace {

constexpr int TAPS = OLD_FIR_TAPS;
constexpr int HALF_TAPS = (TAPS + 1) / 2;  // the centre tap first, then outwards
constexpr int CENTRE = TAPS / 2;

// A candidate may pass the delivered stopband peak by no more than rounding.
constexpr double PEAK_TOLERANCE = 1e-9;
// The LP holds the stopband this much (relative) inside the limit, so that
// the solver's feasibility tolerance (1e-7) cannot carry a solution past it;
// the bound moves by far less than the figures are shown to. The integer
// search holds it further inside still, so that its taps always lie within
// the LP's and can never beat the bound.
constexpr double PEAK_MARGIN = 1e-6;
constexpr double INTEGER_PEAK_MARGIN = 2e-6;
constexpr int MIN_STOPBAND_POINTS = 1000;
// Figures of merit above this (per cent) are not bounded: the response is
// then not corrected at all, and the programs' numbers grow past what the
// solver can tell apart.
constexpr double LARGEST_BOUNDED_MERIT = 1e6;
// How far the bound may sit on the wrong side of a feasible figure, as
// rounding, before it is no bound.
constexpr double BOUND_TOLERANCE = 1e-6;
// Points per stopband that the integer search holds from the start. Its
// time grows with its rows, and a solution that rises above the limit
// between them is refused and held at its peaks, so a coarse grid loses
// nothing: any taps within the limit everywhere are within it here.
constexpr int HELD_POINTS_PER_BAND = 200;
// Rounds of adding the points where a solution's stopband peak rose above
// the limit between the grid points.
constexpr int MAX_CUT_ROUNDS = 8;

struct band_edges {
    double lower = 0.0;
    double upper = 0.0;
};

// The stopbands of the tool's filter specification.
std::array<band_edges, 2> stopbands() {
    const fspec spec = initial_filt_spec();
    return {
        {{spec.band[2].blower, spec.band[2].bupper}, {spec.band[3].blower, spec.band[3].bupper}}};
}

std::vector<double> stopband_grid(int points_per_band) {
    std::vector<double> grid;
    for (const band_edges& band : stopbands()) {
        const std::vector<double> points = even_grid(band.lower, band.upper, points_per_band);
        grid.insert(grid.end(), points.begin(), points.end());
    }
    return grid;
}

// The 23 taps of a symmetric filter from its half taps, centre first.
std::vector<double> full_taps(std::span<const double> half) {
    std::vector<double> taps(TAPS);
    for (int i = 0; i < TAPS; ++i)
        taps[static_cast<std::size_t>(i)] = half[static_cast<std::size_t>(std::abs(i - CENTRE))];
    return taps;
}

// The signed amplitude of a symmetric filter at f is this row times its half
// taps: h[c] + 2 sum h[c - k] cos(2 pi f k).
std::array<double, HALF_TAPS> amplitude_row(double f) {
    const double pi2 = 2.0 * std::numbers::pi;
    std::array<double, HALF_TAPS> row{};
    row[0] = 1.0;
    for (int k = 1; k < HALF_TAPS; ++k) {
        row[static_cast<std::size_t>(k)] = 2.0 * std::cos(pi2 * f * k);
    }
    return row;
}

struct stopband_peaks {
    double peak = 0.0;
    std::vector<double> freq;   // where each local peak lies
    std::vector<double> value;  // its magnitude over the DC magnitude
};

// Golden-section search for the largest `fn` in [lo, hi], which holds one peak.
template <class Fn>
double refine_peak(Fn fn, double lo, double hi) {
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = lo;
    double b = hi;
    double x1 = b - ratio * (b - a);
    double x2 = a + ratio * (b - a);
    double f1 = fn(x1);
    double f2 = fn(x2);
    for (int i = 0; i < 60 && b - a > 1e-15; ++i) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + ratio * (b - a);
            f2 = fn(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - ratio * (b - a);
            f1 = fn(x1);
        }
    }
    return f1 > f2 ? x1 : x2;
}

// Every local peak of |H| over the stopbands, relative to |H(0)|: found on
// the grid, then refined between the neighbouring grid points.
stopband_peaks find_stopband_peaks(std::span<const double> taps, int points_per_band) {
    stopband_peaks found;
    const double dc = fir_magnitude(taps, 0.0);
    auto relative = [&](double f) { return fir_magnitude(taps, f) / dc; };
    for (const band_edges& band : stopbands()) {
        const std::vector<double> grid = even_grid(band.lower, band.upper, points_per_band);
        std::vector<double> values(grid.size());
        for (std::size_t j = 0; j < grid.size(); ++j) values[j] = relative(grid[j]);
        for (std::size_t j = 0; j < grid.size(); ++j) {
            const bool rises_left = j == 0 || values[j] >= values[j - 1];
            const bool rises_right = j + 1 == grid.size() || values[j] >= values[j + 1];
            if (!rises_left || !rises_right) continue;
            const double lo = grid[j == 0 ? j : j - 1];
            const double hi = grid[j + 1 == grid.size() ? j : j + 1];
            double at = refine_peak(relative, lo, hi);
            double value = relative(at);
            if (values[j] >= value) {
                at = grid[j];
                value = values[j];
            }
            found.freq.push_back(at);
            found.value.push_back(value);
            found.peak = std::max(found.peak, value);
        }
    }
    return found;
}

// Where the peaks of `taps` pass `level`.
std::vector<double> peaks_above(std::span<const double> taps, double level, int points_per_band) {
    const stopband_peaks peaks = find_stopband_peaks(taps, points_per_band);
    std::vector<double> above;
    for (std::size_t j = 0; j < peaks.freq.size(); ++j) {
        if (peaks.value[j] > level) above.push_back(peaks.freq[j]);
    }
    return above;
}

// |amplitude(f)| <= limit x DC gain at each of `freq`.
void add_stopband_rows(std::vector<linear_row>& rows, std::span<const double> freq, double dc_gain,
                       double limit, double margin) {
    const double held = limit * (1.0 - margin) * dc_gain;
    for (const double f : freq) {
        const std::array<double, HALF_TAPS> row = amplitude_row(f);
        rows.push_back({std::vector<double>(row.begin(), row.end()), -held, held});
    }
}

// How far above its value at DC the predicted response lies at fine point
// f with design target t, in per cent, is this row times the half taps over
// the DC gain. Formed from the differences directly: the points near DC
// differ from it by little, and left to the solver as a difference of two
// nearly equal rows that little drowns in its tolerances.
std::array<double, HALF_TAPS> deviation_row(double f, double t) {
    std::array<double, HALF_TAPS> row{};
    row[0] = 100.0 * (1.0 - t) / t;
    for (int k = 1; k < HALF_TAPS; ++k) {
        const double s = std::sin(std::numbers::pi * f * k);
        row[static_cast<std::size_t>(k)] = 200.0 * ((1.0 - t) - 2.0 * s * s) / t;
    }
    return row;
}

// The common program: half taps with the DC gain fixed at `dc_gain`; at
// every fine point 1 to 24 the deviation from DC lies between the envelope's
// ends, below at least -100 % (so that the amplitude is the magnitude
// there) and at most 0, above at least 0 (the DC point's own deviation);
// the stopband held at `stop_freq`; minimise half their distance, the figure
// of merit itself. `merit` is a feasible point's figure, the objective's
// scale.
minimax_problem build_program(const cat2_trace& trace, double dc_gain,
                              std::span<const double> stop_freq, double limit, double margin,
                              double merit) {
    minimax_problem program;
    program.lower.assign(HALF_TAPS, -NO_LIMIT);
    program.upper.assign(HALF_TAPS, NO_LIMIT);
    program.low_min = -100.0;
    program.low_max = 0.0;
    program.high_min = 0.0;
    program.scale = merit;
    const std::array<double, HALF_TAPS> dc = amplitude_row(0.0);
    program.limits.push_back({std::vector<double>(dc.begin(), dc.end()), dc_gain, dc_gain});
    for (std::size_t i = 1; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
        const std::array<double, HALF_TAPS> row =
            deviation_row(trace.fine_freq[i], trace.target[i]);
        error_row error;
        for (const double c : row) error.coef.push_back(c / dc_gain);
        program.errors.push_back(std::move(error));
    }
    add_stopband_rows(program.limits, stop_freq, dc_gain, limit, margin);
    return program;
}

struct lp_outcome {
    bool solved = false;
    std::vector<double> taps;      // 23, summing to 1
    std::vector<double> cut_freq;  // stopband points added between the grid points
    std::string failure;           // why not solved
};

// The real-tap bound, its stopband held on the grid and, where the optimum
// rose above the limit between grid points, at those peaks as well.
lp_outcome solve_lp(const cat2_trace& trace, double limit, double merit,
                    const bounds_options& options) {
    lp_outcome outcome;
    const std::vector<double> grid = stopband_grid(options.stopband_points);
    const minimax_problem program = build_program(trace, 1.0, grid, limit, PEAK_MARGIN, merit);
    search_limits limits;
    limits.max_rounds = MAX_CUT_ROUNDS;
    const refine_rows refine = [&](std::span<const double> half) {
        const std::vector<double> above =
            peaks_above(full_taps(half), limit * (1.0 + PEAK_TOLERANCE), options.stopband_points);
        outcome.cut_freq.insert(outcome.cut_freq.end(), above.begin(), above.end());
        std::vector<linear_row> rows;
        add_stopband_rows(rows, above, 1.0, limit, PEAK_MARGIN);
        return rows;
    };
    const minimax_result solved = solve_minimax(program, limits, refine);
    // Still above after every round: the bound holds for the points taken,
    // and the taps miss the limit by less than the last round's rise.
    if (!solved.solved) {
        outcome.failure = solved.end == search_end::failed ? solved.failure
                                                           : "the linear program found no optimum";
        return outcome;
    }
    outcome.taps = full_taps(solved.x);
    outcome.solved = true;
    return outcome;
}

struct mip_outcome {
    bool found = false;
    bool proven = false;
    std::vector<std::int16_t> taps;
    search_end end = search_end::failed;
    long nodes = 0;
    std::string failure;
};

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

using half_array = std::array<double, HALF_TAPS>;

// The LP optimum's half taps scaled to `tap_sum`: the centre of the box.
half_array scaled_half_taps(std::span<const double> lp_taps, double tap_sum) {
    half_array centre{};
    for (std::size_t k = 0; k < HALF_TAPS; ++k) centre[k] = lp_taps[CENTRE - k] * tap_sum;
    return centre;
}

// Integer half taps within `box_lsb` of the rounded centre, never beyond
// 32767 in magnitude.
void bound_integer_columns(minimax_problem& program, const half_array& centre, int box_lsb) {
    program.integer = true;
    for (std::size_t k = 0; k < HALF_TAPS; ++k) {
        const double middle = std::round(centre[k]);
        program.lower[k] = std::clamp(middle - box_lsb, -LARGEST_TAP, LARGEST_TAP);
        program.upper[k] = std::clamp(middle + box_lsb, -LARGEST_TAP, LARGEST_TAP);
    }
}

// The stopband points that some taps in the box could push past the limit;
// at the others no taps in it can, so their rows would only slow the search.
std::vector<double> reachable_points(std::span<const double> points, const half_array& centre,
                                     int box_lsb, double tap_sum, double limit) {
    // Rounding moves each tap half an LSB before the box adds its own.
    const double reach = box_lsb + 0.5;
    std::vector<double> kept;
    for (const double f : points) {
        const half_array row = amplitude_row(f);
        double amplitude = 0.0;
        double spread = 0.0;
        for (std::size_t k = 0; k < HALF_TAPS; ++k) {
            amplitude += row[k] * centre[k];
            spread += std::fabs(row[k]) * reach;
        }
        if (std::fabs(amplitude) + spread > limit * (1.0 - INTEGER_PEAK_MARGIN) * tap_sum)
            kept.push_back(f);
    }
    return kept;
}

std::vector<std::int16_t> integer_taps_of(std::span<const double> half) {
    std::vector<std::int16_t> taps(TAPS);
    for (int i = 0; i < TAPS; ++i) {
        const double value = std::round(half[static_cast<std::size_t>(std::abs(i - CENTRE))]);
        taps[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::clamp(value, -LARGEST_TAP, LARGEST_TAP));
    }
    return taps;
}

// The integer search, on its node budget. It holds a coarse grid at first;
// a solution whose stopband rose above the LP's own level between the
// points held is refused, those peaks are held too, and the search goes on,
// so that its taps always lie within the LP's.
mip_outcome solve_mip(const cat2_trace& trace, const lp_outcome& lp_found, int tap_sum,
                      double limit, double merit, const bounds_options& options) {
    mip_outcome outcome;
    const half_array centre = scaled_half_taps(lp_found.taps, tap_sum);
    std::vector<double> points = stopband_grid(HELD_POINTS_PER_BAND);
    points.insert(points.end(), lp_found.cut_freq.begin(), lp_found.cut_freq.end());
    points = reachable_points(points, centre, options.box_lsb, tap_sum, limit);
    minimax_problem program =
        build_program(trace, tap_sum, points, limit, INTEGER_PEAK_MARGIN, merit);
    bound_integer_columns(program, centre, options.box_lsb);
    search_limits limits;
    limits.node_budget = options.mip_nodes;
    limits.seconds = options.mip_seconds;
    limits.max_rounds = MAX_CUT_ROUNDS;
    const refine_rows refine = [&](std::span<const double> half) {
        const std::vector<double> above =
            peaks_above(tap_fractions(integer_taps_of(half)), limit * (1.0 - PEAK_MARGIN),
                        options.stopband_points);
        std::vector<linear_row> rows;
        add_stopband_rows(rows, above, tap_sum, limit, INTEGER_PEAK_MARGIN);
        return rows;
    };
    const minimax_result searched = solve_minimax(program, limits, refine);
    outcome.end = searched.end;
    outcome.nodes = searched.nodes;
    outcome.failure = searched.failure;
    if (searched.solved && searched.refined) {
        outcome.found = true;
        outcome.proven = searched.end == search_end::finished;
        outcome.taps = integer_taps_of(searched.x);
    }
    return outcome;
}

}  // namespace

double merit_of_taps(const cat2_trace& trace, std::span<const double> taps) {
    const std::array<double, NUM_TYP_POINTS> predicted =
        predict_corrected(trace.fine_freq.data(), trace.target.data(), taps.data(),
                          static_cast<std::int32_t>(taps.size()));
    return merit_spread(predicted.data()).merit;
}

double stopband_peak(std::span<const double> taps, int points_per_band) {
    return find_stopband_peaks(taps, points_per_band).peak;
}

namespace {

// Why the programs cannot be set up for this run, or empty.
std::string unusable(const cat2_trace& trace) {
    if (!trace.quantised || trace.new_taps.size() != static_cast<std::size_t>(TAPS)) {
        return "the computation delivered no taps";
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
        if (!(std::isfinite(trace.fine_freq[i]) && std::isfinite(trace.target[i]) &&
              trace.target[i] > 0.0)) {
            return "the design target is not positive at every fine point";
        }
    }
    if (tap_sum(trace.new_taps) <= 0) return "the delivered taps do not sum to a positive gain";
    return {};
}

}  // namespace

bounds_result compute_bounds(const cat2_trace& trace, const bounds_options& asked) {
    bounds_options options = asked;
    options.box_lsb = std::clamp(options.box_lsb, 1, static_cast<int>(LARGEST_TAP));
    options.stopband_points = std::max(options.stopband_points, MIN_STOPBAND_POINTS);
    bounds_result result;
    result.not_computed = unusable(trace);
    if (!result.not_computed.empty()) return result;
    const std::vector<double> delivered = tap_fractions(trace.new_taps);
    const int delivered_sum = tap_sum(trace.new_taps);
    result.delivered_merit = merit_of_taps(trace, delivered);
    result.stopband_limit = stopband_peak(delivered, options.stopband_points);
    result.box_lsb = options.box_lsb;
    result.mip_nodes = options.mip_nodes;
    if (!std::isfinite(result.delivered_merit)) {
        result.not_computed = "the delivered taps' figure of merit is not a finite number";
        return result;
    }
    if (result.delivered_merit > LARGEST_BOUNDED_MERIT) {
        result.not_computed = format_text(
            "a figure of merit of %.3g %% is no calibration, and no bound would tell more",
            result.delivered_merit);
        return result;
    }
    if (!(std::isfinite(result.stopband_limit) && result.stopband_limit > 0.0)) {
        result.not_computed = "the delivered taps have no stopband peak to hold";
        return result;
    }

    const lp_outcome lp_found =
        solve_lp(trace, result.stopband_limit, result.delivered_merit, options);
    if (!lp_found.solved) {
        result.not_computed = lp_found.failure;
        return result;
    }
    result.lp_taps = lp_found.taps;
    result.lp_bound = merit_of_taps(trace, lp_found.taps);
    result.lp_stopband_peak = stopband_peak(lp_found.taps, options.stopband_points);
    if (!(std::isfinite(result.lp_bound) && std::isfinite(result.lp_stopband_peak))) {
        result.not_computed = "the linear program's taps give no finite figure of merit";
        return result;
    }
    // The delivered taps are a feasible point: a bound above them is the
    // solver's rounding, not a bound.
    if (result.lp_bound > result.delivered_merit * (1.0 + BOUND_TOLERANCE)) {
        result.not_computed =
            "the linear program stopped above the delivered taps' own figure, so the data are "
            "too badly conditioned for a bound";
        return result;
    }

    mip_outcome mip;
    if (options.mip_seconds > 0.0 && options.mip_nodes > 0) {
        const auto start = steady::now();
        mip = solve_mip(trace, lp_found, delivered_sum, result.stopband_limit,
                        result.delivered_merit, options);
        result.mip_seconds_used = seconds_since(start);
        result.integer_searched = true;
        result.integer_end = mip.end;
        result.integer_nodes = mip.nodes;
        result.integer_failure = mip.failure;
    }

    // The delivered taps meet every constraint, so nothing worse is offered.
    result.integer_taps = trace.new_taps;
    result.integer_merit = result.delivered_merit;
    if (mip.found) {
        const double merit = merit_of_taps(trace, tap_fractions(mip.taps));
        if (merit <= result.delivered_merit) {
            result.integer_taps = mip.taps;
            result.integer_merit = merit;
            result.integer_from_search = true;
            result.integer_proven = mip.proven;
        }
    }
    if (result.integer_merit < result.lp_bound * (1.0 - BOUND_TOLERANCE)) {
        result = bounds_result{};
        result.not_computed =
            "the integer search found taps below the linear program's bound, so the data are "
            "too badly conditioned for a bound";
        return result;
    }
    result.integer_gap =
        result.lp_bound > 0.0 ? (result.integer_merit - result.lp_bound) / result.lp_bound : 0.0;
    result.integer_stopband_peak =
        stopband_peak(tap_fractions(result.integer_taps), options.stopband_points);
    result.computed = true;
    return result;
}
