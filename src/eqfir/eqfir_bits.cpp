#include "eqfir/eqfir_bits.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "brenik/eq_fir_grid.hpp"
#include "brenik/fspec.hpp"
#include "check/target_curve.hpp"
#include "console/console.hpp"
#include "quantise/integer_search.hpp"

namespace {

// Rows the search holds at first, per ripple of the error; a solution that
// rises above its objective between them is held at those peaks too.
constexpr double HELD_PER_RIPPLE = 4.0;
// The points a solution is verified on, per point held.
constexpr int VERIFY_DENSITY = 16;
// How far a peak between the held points may pass the objective, relative,
// before it is held as well: the solver's own tolerance is 1e-7.
constexpr double REFINE_TOLERANCE = 1e-6;
constexpr int REFINE_ROUNDS = 8;

// The independent taps of a linear-phase filter of `length` taps: the first
// half, with the centre for odd symmetric ones (odd antisymmetric ones have
// a centre of 0).
std::size_t unknowns_of(std::size_t length, bool anti) {
    return anti ? length / 2 : (length + 1) / 2;
}

// What one frequency asks of the amplitude: W (A - D), with A the series
// below over the independent taps as integers over 2^scale.
struct band_point {
    double f = 0.0;
    double desired = 0.0;
    double weight = 0.0;
};

struct tap_problem {
    std::size_t length = 0;
    bool anti = false;
    double lsb = 1.0;                             // 2^-scale
    std::vector<std::vector<band_point>> held;    // per band
    std::vector<std::vector<band_point>> verify;  // per band, VERIFY_DENSITY times as dense
};

// dA / d(tap n) at f: both halves of the pair, or the centre once.
double basis(const tap_problem& p, std::size_t n, double f) {
    const double c = (static_cast<double>(p.length) - 1.0) / 2.0;
    const double t = 2.0 * std::numbers::pi * f * (c - static_cast<double>(n));
    if (p.anti) return 2.0 * std::sin(t);
    return static_cast<double>(n) == c ? 1.0 : 2.0 * std::cos(t);
}

error_row row_at(const tap_problem& p, const band_point& point) {
    error_row row;
    const std::size_t count = unknowns_of(p.length, p.anti);
    for (std::size_t n = 0; n < count; ++n) {
        row.coef.push_back(point.weight * p.lsb * basis(p, n, point.f));
    }
    row.offset = point.weight * point.desired;
    return row;
}

double error_at(const tap_problem& p, const band_point& point, std::span<const double> half) {
    double a = 0.0;
    for (std::size_t n = 0; n < half.size(); ++n) a += basis(p, n, point.f) * half[n];
    return point.weight * (a * p.lsb - point.desired);
}

// The band's points from its lower edge to its upper edge in about `step`,
// with the desired value and weight the check gives them.
std::vector<band_point> band_points(const fspec& spec, std::size_t b, const target_curve& curve,
                                    double step) {
    const fband& band = spec.band[b];
    const bool user = spec.ftype == FUSER && band.userb == 1;
    const bool relative = weighs_relative(spec, band);
    const double width = band.bupper - band.blower;
    const int count = std::max(2, static_cast<int>(std::ceil(width / step)) + 1);
    std::vector<band_point> points;
    for (int i = 0; i < count; ++i) {
        const double f = band.blower + width * i / (count - 1);
        band_point point{f, band.bmag, band.bwght};
        if (user) {
            point.desired = target_at(curve, f);
        } else if (spec.ftype == DIFF) {
            point.desired = band.bmag * f;
            // WEIGHT / f: the check takes the limit at 0; the rows skip it.
            if (relative) {
                if (f == 0.0) continue;
                point.weight = band.bwght / f;
            }
        }
        points.push_back(point);
    }
    return points;
}

tap_problem make_tap_problem(const fspec& spec, std::span<const double> passband_freq,
                             const brenik::design_result& design, int scale) {
    tap_problem p;
    p.length = design.full.size();
    p.anti = antisymmetric(spec.ftype);
    p.lsb = std::ldexp(1.0, -scale);
    const target_curve curve = make_target_curve(passband_freq, design.target);
    const double ripples = std::max(1.0, static_cast<double>(p.length) / 2.0);
    const double step = 0.5 / (ripples * HELD_PER_RIPPLE);
    for (std::size_t b = 0; b < static_cast<std::size_t>(spec.nbands); ++b) {
        p.held.push_back(band_points(spec, b, curve, step));
        p.verify.push_back(band_points(spec, b, curve, step / VERIFY_DENSITY));
    }
    return p;
}

// The local peaks of |error| on the verification points that pass `level`.
std::vector<band_point> peaks_above(const tap_problem& p, std::span<const double> half,
                                    double level) {
    std::vector<band_point> found;
    for (const std::vector<band_point>& band : p.verify) {
        std::vector<double> e(band.size());
        for (std::size_t i = 0; i < band.size(); ++i) e[i] = std::fabs(error_at(p, band[i], half));
        for (std::size_t i = 0; i < band.size(); ++i) {
            const bool left = i == 0 || e[i] >= e[i - 1];
            const bool right = i + 1 == band.size() || e[i] >= e[i + 1];
            if (left && right && e[i] > level) found.push_back(band[i]);
        }
    }
    return found;
}

std::vector<std::int64_t> full_taps(std::span<const double> half, std::size_t length, bool anti) {
    std::vector<std::int64_t> taps(length, 0);
    for (std::size_t n = 0; n < half.size(); ++n) {
        const auto q = static_cast<std::int64_t>(std::llround(half[n]));
        taps[n] = q;
        if (length - 1 - n != n) taps[length - 1 - n] = anti ? -q : q;
    }
    return taps;
}

std::int64_t most(int bits) {
    return (std::int64_t{1} << (bits - 1)) - 1;
}
std::int64_t least(int bits) {
    return -(std::int64_t{1} << (bits - 1));
}

// The largest scale whose rounded taps all lie within B bits, or
// HIGHEST_SCALE + 1 when the taps are all 0, LOWEST_SCALE - 1 when none is.
int largest_scale(std::span<const double> taps, int bits) {
    double largest = 0.0;
    for (const double h : taps) largest = std::max(largest, std::fabs(h));
    if (largest == 0.0) return HIGHEST_SCALE + 1;
    for (int s = HIGHEST_SCALE; s >= LOWEST_SCALE; --s) {
        bool fits = true;
        for (const double h : taps) {
            const double q = std::round(std::ldexp(h, s));
            fits = fits && q <= static_cast<double>(most(bits)) &&
                   q >= static_cast<double>(least(bits));
        }
        if (fits) return s;
    }
    return LOWEST_SCALE - 1;
}

std::vector<double> fractions(std::span<const std::int64_t> taps, int scale) {
    std::vector<double> out;
    for (const std::int64_t q : taps) out.push_back(std::ldexp(static_cast<double>(q), -scale));
    return out;
}

brenik::check_report check_of(const brenik::problem& problem, const brenik::design_result& design,
                              const std::vector<double>& taps) {
    return brenik::check_in_place(taps, problem, design).check;
}

// Why `scale` cannot hold the taps in B bits, or empty.
std::string cannot_hold(std::span<const double> taps, int bits, int scale) {
    for (std::size_t n = 0; n < taps.size(); ++n) {
        const double q = std::round(std::ldexp(taps[n], scale));
        if (q > static_cast<double>(most(bits)) || q < static_cast<double>(least(bits))) {
            const int fits = largest_scale(taps, bits);
            return format_text(
                "%d bits cannot hold the filter at scale %d: tap %zu (%.6g) rounds to %.17g, "
                "outside %lld to %lld%s",
                bits, scale, n, taps[n], q, static_cast<long long>(least(bits)),
                static_cast<long long>(most(bits)),
                fits >= LOWEST_SCALE
                    ? format_text("; the largest scale that holds every tap is %d", fits).c_str()
                    : "");
        }
    }
    return {};
}

}  // namespace

fixed_point_taps fixed_point(const fspec& spec, std::span<const double> passband_freq,
                             const brenik::problem& problem, const brenik::design_result& design,
                             int bits, std::optional<int> scale) {
    fixed_point_taps out;
    out.bits = bits;
    const std::vector<double>& h = design.full;
    const int s = scale ? *scale : largest_scale(h, bits);
    out.scale = s;
    if (s > HIGHEST_SCALE) {
        out.reason = "the filter's taps are all 0";
        return out;
    }
    if (s < LOWEST_SCALE) {
        out.reason = format_text(
            "%d bits cannot hold the filter at any scale from %d: its largest tap is too large",
            bits, LOWEST_SCALE);
        return out;
    }
    out.reason = cannot_hold(h, bits, s);
    if (!out.reason.empty()) return out;
    for (const double tap : h) out.rounded_taps.push_back(std::llround(std::ldexp(tap, s)));
    if (std::all_of(out.rounded_taps.begin(), out.rounded_taps.end(),
                    [](std::int64_t q) { return q == 0; })) {
        out.reason = format_text("%d bits at scale %d round every tap to 0", bits, s);
        return out;
    }
    out.held = true;
    const brenik::check_report rounded = check_of(problem, design, fractions(out.rounded_taps, s));
    out.rounded_peak_error = rounded.peak_error;
    out.integer_taps = out.rounded_taps;
    out.integer_peak_error = rounded.peak_error;
    out.check = rounded;

    const tap_problem p = make_tap_problem(spec, passband_freq, design, s);
    minimax_problem program;
    program.integer = true;
    program.centred = true;
    program.scale = rounded.peak_error;
    const std::size_t count = unknowns_of(p.length, p.anti);
    for (std::size_t n = 0; n < count; ++n) {
        const double q = static_cast<double>(out.rounded_taps[n]);
        program.lower.push_back(std::max(q - BITS_BOX_LSB, static_cast<double>(least(bits))));
        program.upper.push_back(std::min(q + BITS_BOX_LSB, static_cast<double>(most(bits))));
    }
    for (const std::vector<band_point>& band : p.held) {
        for (const band_point& point : band) program.errors.push_back(row_at(p, point));
    }
    // A solution whose error peaks between the held points above its
    // objective is refused; those peaks are held too and the search runs
    // again, on what is left of the budget.
    search_limits limits;
    limits.node_budget = BITS_NODE_BUDGET;
    limits.max_rounds = 1;
    minimax_result found;
    for (int round = 0; round < REFINE_ROUNDS; ++round) {
        found = solve_minimax(program, limits);
        limits.node_budget = std::max(1L, limits.node_budget - found.nodes);
        out.nodes += found.nodes;
        if (!found.solved) break;
        const std::vector<band_point> more =
            peaks_above(p, found.x, found.objective * (1.0 + REFINE_TOLERANCE));
        if (more.empty() || found.end != search_end::finished) break;
        for (const band_point& point : more) program.errors.push_back(row_at(p, point));
        found.solved = false;  // not yet verified
    }
    if (!found.solved) return out;
    const std::vector<std::int64_t> taps = full_taps(found.x, p.length, p.anti);
    const brenik::check_report searched = check_of(problem, design, fractions(taps, s));
    if (searched.peak_error <= rounded.peak_error) {
        out.integer_taps = taps;
        out.integer_peak_error = searched.peak_error;
        out.check = searched;
        out.from_search = true;
        out.proven = found.end == search_end::finished;
    }
    return out;
}
