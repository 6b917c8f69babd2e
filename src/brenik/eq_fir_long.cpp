// The exchange for long filters: thousands to a hundred thousand taps.
//
// The one-point exchange of the legacy engine (eq_fir.cpp) holds up to about
// a thousand cosine functions. Beyond that three things break, and each has
// its remedy from the published work on the Parks-McClellan method:
//
// - The barycentric weights 1/prod(x_i - x_k) are products of r differences
//   of size about 1/2 and under- or overflow near r = 1,000. They are needed
//   only up to a common factor (it cancels in the interpolant and in delta),
//   so each product carries its binary exponent apart and the weights are
//   scaled by a common power of two at the end (Berrut and Trefethen,
//   "Barycentric Lagrange interpolation", SIAM Review 46(3), 2004).
// - Climbing from each extremal to its neighbour finds only extrema next to
//   the current set; an extremum elsewhere (the end of a stop band at 0.5,
//   say) is never seen, and the exchange settles at twice the optimum. Every
//   pass here evaluates the error on the whole grid, takes all its local
//   extrema band by band, and keeps r + 1 of them that alternate in sign,
//   the largest (the multiple exchange of Remez's second algorithm, as in
//   Filip, "A robust and scalable implementation of the Parks-McClellan
//   algorithm for designing FIR filters", ACM TOMS 43(1), 2016).
// - From the uniform start a long design needs many passes, each r times
//   the grid in evaluations. The start is instead a shorter design's
//   extremal set scaled onto the longer grid band by band (Filip's reference
//   scaling); eq_fir designs the shorter one the same way, down to a length
//   the legacy exchange handles.
// - The shorter design shares the bands but not their character: its
//   transitions span half as many ripples, and its extremals spread over
//   the bands in other proportions. Scaled up, the set starts one or
//   two extremals off in a band (on a three-band band-pass of 10,001 taps
//   [1503, 1498, 2001] for the optimum's [1501, 1501, 2000]), and the
//   exchange moves an extremal from one band to the next only at their
//   common edge. The others of the band must then shift by up to a ripple
//   each, and since the error is large only where the set is out of step,
//   the shift travels across the band as a front whose reach about doubles
//   each pass: log2 of the band's extremals in passes, per extremal moved
//   (the same passes as from the uniform start, where every band is out of
//   step at once). A long design therefore has LONG_PASSES_PER_DOUBLING
//   more passes for each doubling of r beyond the legacy exchange's reach
//   than a short one (long_exchange_passes); they cost only when taken.
//
// Precision: double suffices on the grids this engine lays. The error of the
// interpolant near x = +-1, where the abscissae crowd, is its slope times
// the rounding of x: about r^2 delta 1e-16, 3e-7 delta at r = 50,000. What
// it needs is abscissae each computed as a cosine of its own frequency
// (genwrk does that outside the legacy engine): the rotation's accumulated
// rounding would move them by far more.
//
// Threads: the grid's errors and the weights are independent per point, so
// the loops are split into contiguous ranges; each value is computed the
// same way whatever the number of threads, and the taps do not depend on it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fir_stages.hpp"
#include "brenik/subs_err.hpp"

namespace {

// Products of differences are renormalised after this many factors: no
// difference is below 1e-9 on a grid of a million points, and 32 such
// factors still stay above the smallest normal double.
constexpr std::int32_t FACTORS_PER_RENORMALISATION = 32;

// Below this many evaluations a loop runs on the calling thread: starting a
// thread costs about as much as a few thousand terms.
constexpr std::int64_t MIN_WORK_PER_THREAD = 1 << 20;

// The exchange has converged when the largest error on the grid exceeds
// delta by no more than this fraction of it: the set can then only move by
// rounding, which at 100,001 taps reaches about 1e-11 of delta.
constexpr double CONVERGED_EXCESS = 1e-9;
// A fall of delta smaller than this fraction is rounding, not divergence.
constexpr double DELTA_ROUNDING = 1e-9;

// Passes a long design has beyond max_passes for each doubling of r
// past LONG_EXCHANGE_R: a front crosses a band in about log2 of its
// extremals passes, and a start may need two or three one after the other
// (band-passes of 10,001 to 50,001 taps take 33 to 43 passes).
constexpr int LONG_PASSES_PER_DOUBLING = 5;

// (-1)^i.
double alternate(std::int32_t i) {
    return (i % 2 == 0) ? 1.0 : -1.0;
}

// Runs body(begin, end) over [0, count) split into `threads` contiguous
// ranges, on the calling thread when the work is small.
template <class Body>
void split(std::int64_t count, std::int64_t work_per_item, int threads, Body body) {
    std::int64_t parts = std::min<std::int64_t>(threads, count);
    if (count * work_per_item < MIN_WORK_PER_THREAD * 2) parts = 1;
    if (parts <= 1) {
        body(std::int64_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(parts - 1));
    const std::int64_t step = (count + parts - 1) / parts;
    for (std::int64_t p = 1; p < parts; ++p) {
        const std::int64_t begin = std::min(count, p * step);
        const std::int64_t end = std::min(count, begin + step);
        pool.emplace_back([=] { body(begin, end); });
    }
    body(std::int64_t{0}, std::min(count, step));
    for (std::thread& t : pool) t.join();
}

// Splits v into a mantissa in [0.5, 1) (signed) and a binary exponent added
// to *exponent. REQUIRES: v is a normal number.
inline void renormalise(double* v, std::int64_t* exponent) {
    constexpr std::uint64_t EXP_MASK = 0x7ffULL << 52;
    constexpr std::uint64_t HALF_EXP = 1022ULL << 52;
    const auto bits = std::bit_cast<std::uint64_t>(*v);
    *exponent += static_cast<std::int64_t>((bits & EXP_MASK) >> 52) - 1022;
    *v = std::bit_cast<double>((bits & ~EXP_MASK) | HALF_EXP);
}

// One candidate of a pass: a local extremum of the error.
struct extremum {
    std::int32_t index;
    double error;
};

bool same_sign(double a, double b) {
    return (a > 0.0) == (b > 0.0);
}

// The local extrema of the error in each band with a magnitude of at least
// `floor`, ascending; the ends of a band count when the error is no smaller
// there than at the point inside.
std::vector<extremum> local_extrema(const fwork* work, double floor) {
    std::vector<extremum> found;
    const double* err = work->err;
    for (std::size_t b = 0; b + 1 < work->band_first.size(); ++b) {
        const std::int32_t first = work->band_first[b];
        const std::int32_t last = work->band_first[b + 1] - 1;
        for (std::int32_t k = first; k <= last; ++k) {
            const double e = err[k];
            if (!(std::fabs(e) >= floor)) continue;
            const double s = e > 0.0 ? 1.0 : -1.0;
            const bool above_left = k == first || e * s >= err[k - 1] * s;
            const bool above_right = k == last || e * s >= err[k + 1] * s;
            if (above_left && above_right) found.push_back({k, e});
        }
    }
    return found;
}

// Keeps the largest of each run of candidates of one sign, then removes the
// smallest until `wanted` remain: at an end alone, inside together with its
// smaller neighbour, so that the signs still alternate.
void keep_alternating(std::vector<extremum>* set, std::size_t wanted) {
    std::vector<extremum>& v = *set;
    std::size_t out = 0;
    for (const extremum& e : v) {
        if (out > 0 && same_sign(v[out - 1].error, e.error)) {
            if (std::fabs(e.error) > std::fabs(v[out - 1].error)) v[out - 1] = e;
        } else {
            v[out++] = e;
        }
    }
    v.resize(out);
    while (v.size() > wanted) {
        if (v.size() == wanted + 1) {
            // One too many: drop the smaller end.
            if (std::fabs(v.front().error) < std::fabs(v.back().error)) {
                v.erase(v.begin());
            } else {
                v.pop_back();
            }
            continue;
        }
        std::size_t j = 0;
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (std::fabs(v[i].error) < std::fabs(v[j].error)) j = i;
        }
        if (j == 0 || j == v.size() - 1) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
            continue;
        }
        const std::size_t other =
            std::fabs(v[j - 1].error) < std::fabs(v[j + 1].error) ? j - 1 : j + 1;
        const std::size_t from = std::min(j, other);
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(from),
                v.begin() + static_cast<std::ptrdiff_t>(from + 2));
    }
}

// The weighted error at every grid point; at the extremals themselves, where
// the interpolant is its ordinate, +-delta exactly, which rounding must not
// put below the other extrema's threshold.
void grid_errors(fwork* work, double sign, double delta, int threads) {
    const std::int64_t count = static_cast<std::int64_t>(work->ngrid) + 1;
    const auto terms = static_cast<std::int64_t>(work->terms.count);
    split(count, terms, threads, [work](std::int64_t begin, std::int64_t end) {
        for (std::int64_t k = begin; k < end; ++k) {
            work->err[k] = (work->eval(work->terms, work->x[k]) - work->D[k]) * work->W[k];
        }
    });
    for (std::int32_t i = 0; i <= work->r; ++i) {
        work->err[work->ext[i]] = -sign * alternate(i) * delta;
    }
}

// delta and the ordinates C for the current set and its weights; returns
// delta's sign.
double solve_reference(fwork* work, double* delta) {
    const std::int32_t r = work->r;
    const std::int32_t* ext = work->ext;
    double dnum = 0.0;
    double dden = 0.0;
    for (std::int32_t i = 0; i <= r; ++i) {
        dnum = dnum + work->a[i] * work->D[ext[i]];
        dden = dden + alternate(i) * work->a[i] / work->W[ext[i]];
    }
    double d = dnum / dden;
    double sign = 1.0;
    if (!(d >= 0.0)) {
        sign = -1.0;
        d = -d;
    }
    for (std::int32_t i = 0; i <= r; ++i) {
        work->C[i] = work->D[ext[i]] - sign * alternate(i) * d / work->W[ext[i]];
    }
    *delta = d;
    return sign;
}

// The nearest grid index in [first, last) to frequency f.
std::int32_t nearest_index(const fwork* work, std::int32_t first, std::int32_t last, double f) {
    const double* begin = work->f + first;
    const double* end = work->f + last;
    const double* at = std::lower_bound(begin, end, f);
    if (at == end) return last - 1;
    if (at != begin && f - at[-1] < at[0] - f) --at;
    return static_cast<std::int32_t>(at - work->f);
}

}  // namespace

int long_exchange_passes(int max_passes, std::int32_t r) {
    int doublings = 0;
    for (std::int64_t reach = LONG_EXCHANGE_R; reach < r; reach *= 2) ++doublings;
    return std::max(max_passes, 1) + LONG_PASSES_PER_DOUBLING * doublings;
}

int engine_threads(int requested) {
    if (requested > 0) return std::min(requested, MAX_ENGINE_THREADS * 8);
    if (const char* env = std::getenv("BRENIK_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) {
            return static_cast<int>(std::min<long>(n, MAX_ENGINE_THREADS * 8));
        }
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(hw, 1, MAX_ENGINE_THREADS));
}

void acoeff_scaled(fwork* work, int threads) {
    const std::int32_t r = work->r;
    const auto n = static_cast<std::int64_t>(r) + 1;
    double* xe = work->term_x;
    double* v = work->term_a;
    std::vector<std::int64_t> exponents(static_cast<std::size_t>(n), 0);
    std::int64_t* exponent = exponents.data();
    for (std::int64_t i = 0; i < n; ++i) xe[i] = work->x[work->ext[i]];
    // Each range of products takes every factor in turn, so each thread
    // keeps its own stretch of v in cache; a product leaves out its own
    // factor, which is zero.
    split(n, n, threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) v[i] = 1.0;
        for (std::int64_t k = 0; k < n; ++k) {
            const double xk = xe[k];
            const bool mine = k >= begin && k < end;
            const double own = mine ? v[k] : 0.0;
            for (std::int64_t i = begin; i < end; ++i) v[i] = (xe[i] - xk) * v[i];
            if (mine) v[k] = own;
            if ((k + 1) % FACTORS_PER_RENORMALISATION == 0 || k + 1 == n) {
                for (std::int64_t i = begin; i < end; ++i) renormalise(&v[i], &exponent[i]);
            }
        }
    });
    const std::int64_t smallest = *std::min_element(exponents.begin(), exponents.end());
    for (std::int64_t i = 0; i < n; ++i) {
        work->a[i] = std::ldexp(1.0 / v[i], static_cast<int>(smallest - exponent[i]));
    }
}

std::vector<band_place> band_places(const fwork* work) {
    std::vector<band_place> places;
    std::size_t b = 0;
    for (std::int32_t i = 0; i <= work->r; ++i) {
        const std::int32_t k = work->ext[i];
        while (b + 2 < work->band_first.size() && k >= work->band_first[b + 1]) ++b;
        const double lo = work->f[work->band_first[b]];
        const double hi = work->f[work->band_first[b + 1] - 1];
        places.push_back({b, hi > lo ? (work->f[k] - lo) / (hi - lo) : 0.0});
    }
    return places;
}

bool scale_extremals(fwork* work, const std::vector<band_place>& shorter) {
    const std::int32_t r = work->r;
    const std::size_t bands = work->band_first.size() - 1;
    std::vector<std::vector<double>> in_band(bands);
    for (const band_place& p : shorter) {
        if (p.band >= bands) return false;
        in_band[p.band].push_back(p.across);
    }
    std::vector<std::int32_t> set;
    set.reserve(static_cast<std::size_t>(r) + 1);
    const double scale = static_cast<double>(r + 1) / static_cast<double>(shorter.size());
    std::size_t before = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        const std::vector<double>& g = in_band[b];
        const std::size_t upto = before + g.size();
        const auto share =
            static_cast<std::int64_t>(std::lround(static_cast<double>(upto) * scale)) -
            static_cast<std::int64_t>(std::lround(static_cast<double>(before) * scale));
        before = upto;
        if (share <= 0 || g.empty()) continue;
        const std::int32_t first = work->band_first[b];
        const std::int32_t last = work->band_first[b + 1];
        if (last <= first) return false;
        const double f_low = work->f[first];
        const double f_high = work->f[last - 1];
        for (std::int64_t j = 0; j < share; ++j) {
            // Position j of `share` along the shorter set's members.
            const double t = share == 1
                                 ? 0.5 * static_cast<double>(g.size() - 1)
                                 : static_cast<double>(j) * static_cast<double>(g.size() - 1) /
                                       static_cast<double>(share - 1);
            const auto lo = static_cast<std::size_t>(std::floor(t));
            const std::size_t hi = std::min(lo + 1, g.size() - 1);
            const double across = g[lo] + (t - static_cast<double>(lo)) * (g[hi] - g[lo]);
            set.push_back(nearest_index(work, first, last, f_low + across * (f_high - f_low)));
        }
    }
    if (set.size() != static_cast<std::size_t>(r) + 1) return false;
    // Crowded members move apart; the set must stay inside the grid.
    for (std::size_t i = 1; i < set.size(); ++i) set[i] = std::max(set[i], set[i - 1] + 1);
    for (std::size_t i = set.size() - 1; i > 0; --i) {
        if (set[i] > work->ngrid - static_cast<std::int32_t>(set.size() - 1 - i)) {
            set[i] = work->ngrid - static_cast<std::int32_t>(set.size() - 1 - i);
        }
        set[i - 1] = std::min(set[i - 1], set[i] - 1);
    }
    if (set.front() < 0) return false;
    std::copy(set.begin(), set.end(), work->ext);
    work->ext[r + 1] = work->ngrid + 1;
    return true;
}

void init_extremals_long(fwork* work) {
    // Evenly in frequency over the grid's span, at the nearest points: the
    // refined stretches near the edges hold many points in little room.
    const std::int32_t r = work->r;
    const double low = work->f[0];
    const double high = work->f[work->ngrid];
    std::int32_t previous = -1;
    for (std::int32_t i = 0; i <= r; ++i) {
        const double f = low + (high - low) * static_cast<double>(i) / static_cast<double>(r);
        std::int32_t k = nearest_index(work, 0, work->ngrid + 1, f);
        k = std::max(k, previous + 1);
        k = std::min(k, work->ngrid - (r - i));
        work->ext[i] = k;
        previous = k;
    }
    work->ext[r + 1] = work->ngrid + 1;
}

std::int32_t remez_long(fwork* work, double* dev, exchange_outcome* outcome,
                        const exchange_options& options, bool quiet) {
    exchange_outcome local;
    exchange_outcome* out = outcome != nullptr ? outcome : &local;
    *out = exchange_outcome{};
    const std::int32_t r = work->r;
    out->extremals = r + 1;
    const int threads = engine_threads(options.threads);
    const int max_passes = long_exchange_passes(options.max_passes, r);
    double olddelta = -1.0;
    for (int pass = 0; pass < max_passes; ++pass) {
        out->passes = pass + 1;
        acoeff_scaled(work, threads);
        double delta = 0.0;
        const double sign = solve_reference(work, &delta);
        *dev = delta;
        pack_interpolant(work);
        if (olddelta > delta * (1.0 + DELTA_ROUNDING)) {
            if (!quiet) rpt_err(1, CONVERGENCE_FAILURE);
            out->warned = true;
            return 1;
        }
        olddelta = std::max(olddelta, delta);

        grid_errors(work, sign, delta, threads);
        double largest = 0.0;
        for (std::int32_t k = 0; k <= work->ngrid; ++k) {
            largest = std::max(largest, std::fabs(work->err[k]));
        }
        // A set that breaks the interpolant down leaves nothing to exchange.
        if (!std::isfinite(largest) || !std::isfinite(delta)) return 0;
        if (largest - delta <= CONVERGED_EXCESS * largest) {
            out->converged = true;
            return 0;
        }
        std::vector<extremum> set = local_extrema(work, delta);
        keep_alternating(&set, static_cast<std::size_t>(r) + 1);
        // Fewer than r + 1 alternations above delta: only rounding can do
        // that; the set stays.
        if (set.size() != static_cast<std::size_t>(r) + 1) return 0;
        bool moved = false;
        for (std::int32_t i = 0; i <= r; ++i) {
            moved = moved || work->ext[i] != set[static_cast<std::size_t>(i)].index;
        }
        if (!moved) {
            out->converged = true;
            return 0;
        }
        // Out of passes: keep the set that a and C belong to.
        if (pass == max_passes - 1) break;
        for (std::int32_t i = 0; i <= r; ++i) work->ext[i] = set[static_cast<std::size_t>(i)].index;
    }
    return 0;
}

void evaluate_interpolant(const fwork* work, const double* xs, double* out, std::int32_t count,
                          int threads) {
    const auto terms = static_cast<std::int64_t>(work->terms.count);
    split(count, terms, threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) out[i] = work->eval(work->terms, xs[i]);
    });
}
