#include "check/repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "brenik/eq_fir_grid.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "console/console.hpp"

namespace {

// Exchange passes a repair allows, four times the engine's own limit.
constexpr int MORE_PASSES = 4 * MAX_PASSES;

// The shortest length of a parity: the engine takes 2 taps and more.
std::int16_t shortest(std::int16_t parity_of) {
    return parity_of % 2 == 0 ? 2 : 3;
}

// Outside the legacy engine the repairs keep to 32-bit grid indices.
constexpr std::int64_t MAX_UNLIMITED_GRID_POINTS = std::numeric_limits<std::int32_t>::max() / 2;

bool grid_fits(std::int64_t lgrid, std::int16_t length, std::int16_t ftype, bool legacy) {
    const std::int64_t r = approximating_functions(length, ftype);
    return lgrid <= std::numeric_limits<std::int16_t>::max() &&
           grid_size(lgrid, r) <= (legacy ? MAX_GRID_POINTS : MAX_UNLIMITED_GRID_POINTS);
}

bool has_passband(const design_problem& problem) {
    return !problem.passband_freq.empty();
}

// remez_sub designs with the legacy engine, as the tool does.
bool legacy_engine(const design_problem& problem) {
    return problem.legacy || has_passband(problem);
}

// Repairs and the length search work within the 16-bit lengths a filter
// specification holds; only a plain design goes beyond.
std::int16_t record_length(std::int32_t length) {
    return static_cast<std::int16_t>(std::min<std::int32_t>(length, INT16_MAX));
}

// The passband design: remez_sub turns the magnitudes into the target and
// designs with the engine's own limits; more passes run the engine again on
// the target it prepared.
void design_passband(const design_problem& problem, fspec spec, int max_passes, design_attempt* a,
                     channel_capture* capture) {
    std::vector<double> freq = problem.passband_freq;
    std::vector<double> mag = problem.passband_mag;
    const fspec given = spec;
    const double* taps =
        remez_sub(freq.data(), mag.data(), static_cast<std::int16_t>(freq.size()), &spec);
    if (taps != nullptr && max_passes == MAX_PASSES) {
        a->status = 0;
        a->taps.assign(taps, taps + given.flen);
        a->outcome = remez_sub_outcome();
        a->extremals.assign(remez_sub_ext(), remez_sub_ext() + a->outcome.extremals);
        a->deviation = remez_sub_dev();
    } else if (taps != nullptr) {
        capture->console.clear();
        capture->error.clear();
        spec = given;
        a->taps.assign(static_cast<std::size_t>(given.flen), 0.0);
        a->extremals.assign(static_cast<std::size_t>(given.flen / 2 + 2), 0.0);
        a->status = eq_fir(&spec, 1, a->taps.data(), a->extremals.data(), &a->deviation,
                           eq_fuser_functions(), &a->outcome,
                           exchange_options{max_passes, legacy_engine(problem)});
        a->extremals.resize(static_cast<std::size_t>(a->outcome.extremals));
    }
    // The target state refers to `freq` and `mag`, which die here.
    reset_passband();
    a->target = std::move(mag);
}

void design_plain(const design_problem& problem, fspec spec, std::int32_t length, int max_passes,
                  design_attempt* a) {
    // The engine refuses a length below 2 before it writes anything.
    const auto flen = static_cast<std::size_t>(std::max<std::int32_t>(length, 1));
    exchange_options options{max_passes, legacy_engine(problem)};
    if (length > spec.flen) options.flen = length;
    a->taps.assign(flen, 0.0);
    a->extremals.assign(flen / 2 + 2, 0.0);
    a->status = eq_fir(&spec, problem.half ? 0 : 1, a->taps.data(), a->extremals.data(),
                       &a->deviation, eq_fuser_functions(), &a->outcome, options);
    if (a->status != 0) return;
    if (problem.half) a->taps.resize((flen + 1) / 2);
    a->extremals.resize(static_cast<std::size_t>(a->outcome.extremals));
}

bool passes(const design_attempt& a) {
    return a.status == 0 && a.check.passed;
}

// The peak weighted error a design really has, as far as its check can
// tell: infinite where its taps are not finite, a gap overshoots, or the
// taps' rounding drowns the figure.
double honest_peak(const design_attempt& a) {
    if (a.status != 0 || !a.check.measured) return INF;
    if (a.check.failure == check_failure::taps_not_finite ||
        a.check.failure == check_failure::transition_overshoot) {
        return INF;
    }
    return a.check.peak_error;
}

bool finite_taps(const design_attempt& a) {
    return a.status == 0 && a.check.failure != check_failure::taps_not_finite;
}

// Fails only where a gap overshoots: its bands are sound, and a band in
// the gap may repair it.
bool only_gaps_fail(const design_attempt& a) {
    return a.status == 0 && a.check.failure == check_failure::transition_overshoot;
}

// Whether `a` is a better delivery than `b`: a design at all, then finite
// taps, then a passing check, then sound bands, then the smaller peak
// weighted error.
bool better(const design_attempt& a, const design_attempt& b) {
    if ((a.status == 0) != (b.status == 0)) return a.status == 0;
    if (finite_taps(a) != finite_taps(b)) return finite_taps(a);
    if (passes(a) != passes(b)) return passes(a);
    if (only_gaps_fail(a) != only_gaps_fail(b)) return only_gaps_fail(a);
    if (only_gaps_fail(a)) return a.check.peak_error < b.check.peak_error;
    return honest_peak(a) < honest_peak(b);
}

// Lengths of one parity, designed once each.
class length_cache {
  public:
    length_cache(const design_problem& problem, std::int16_t lgrid, bool robust,
                 std::vector<std::int16_t>* tried)
        : problem_(problem), lgrid_(lgrid), robust_(robust), tried_(tried) {}

    const design_attempt& at(std::int16_t length) {
        auto found = designs_.find(length);
        if (found != designs_.end()) return found->second;
        if (tried_ != nullptr) tried_->push_back(length);
        design_attempt a = design_checked(problem_, length, lgrid_, MAX_PASSES);
        if (robust_ && a.status == 0 && !a.check.passed) a = repaired_in_place(a);
        return designs_.emplace(length, std::move(a)).first->second;
    }

  private:
    design_attempt repaired_in_place(const design_attempt& failed);

    const design_problem& problem_;
    std::int16_t lgrid_;
    bool robust_;
    std::vector<std::int16_t>* tried_;
    std::map<std::int16_t, design_attempt> designs_;
};

// The repairs that keep the length: more passes on the grid as given, and
// every doubling of the grid up to the densest the legacy engine's block
// holds, each with more passes where the engine's own ran out. Beyond the
// block, outside the legacy engine, two doublings at most: a long design's
// grid is already millions of points.
std::vector<std::int16_t> denser_grids(std::int16_t lgrid, std::int16_t length, std::int16_t ftype,
                                       bool legacy) {
    std::vector<std::int16_t> grids;
    const std::int64_t given = std::max<std::int16_t>(lgrid, 1);
    const auto fits = [&](std::int64_t grid) {
        return grid_fits(grid, length, ftype, true) ||
               (!legacy && grid <= 4 * given && grid_fits(grid, length, ftype, false));
    };
    for (std::int64_t grid = 2 * given; fits(grid); grid *= 2) {
        grids.push_back(static_cast<std::int16_t>(grid));
    }
    return grids;
}

std::string repair_words(std::int16_t lgrid, int max_passes, std::int16_t given_grid) {
    std::string words;
    if (lgrid != given_grid) {
        words = format_text("designed on a grid of density %d instead of %d", lgrid, given_grid);
    }
    if (max_passes != MAX_PASSES) {
        words += words.empty() ? "designed" : ",";
        words +=
            format_text(" with up to %d exchange passes instead of %d", max_passes, MAX_PASSES);
    }
    return words;
}

bool out_of_passes(const design_attempt& a) {
    return a.status == 0 && a.outcome.passes >= a.max_passes && !a.outcome.converged &&
           !a.outcome.warned;
}

// The best same-length repair: the passing one with the smallest peak
// weighted error, else the best of them by `better`; status 2 when no
// repair designed at all.
design_attempt repair_same_length(const design_problem& problem, const design_attempt& failed) {
    design_attempt best;
    const auto consider = [&](std::int16_t grid, int max_passes) {
        design_attempt a = design_checked(problem, failed.length, grid, max_passes);
        if (a.status != 0) return a;
        a.remedy = repair_words(grid, max_passes, failed.lgrid);
        if (better(a, best)) best = a;
        return a;
    };
    consider(failed.lgrid, MORE_PASSES);
    for (const std::int16_t grid : denser_grids(failed.lgrid, record_length(failed.length),
                                                problem.spec.ftype, legacy_engine(problem))) {
        if (out_of_passes(consider(grid, MAX_PASSES))) consider(grid, MORE_PASSES);
    }
    return best;
}

design_attempt length_cache::repaired_in_place(const design_attempt& failed) {
    if (failed.check.failure == check_failure::forced_zero) return failed;
    const design_attempt fixed = repair_same_length(problem_, failed);
    return passes(fixed) ? fixed : failed;
}

// Kaiser's estimate for a transition of width `width` between deviations
// d1 and d2.
double kaiser(double d1, double d2, double width) {
    return (-20.0 * std::log10(std::sqrt(d1 * d2)) - 13.0) / (14.6 * width) + 1.0;
}

// Herrmann's estimate for a low-pass or high-pass transition.
double herrmann(double pass, double stop, double width) {
    const double lp = std::log10(pass);
    const double ls = std::log10(stop);
    const double d_inf = (0.005309 * lp * lp + 0.07114 * lp - 0.4761) * ls +
                         (-0.00266 * lp * lp - 0.5941 * lp - 0.4278);
    const double f = 11.01217 + 0.51244 * (lp - ls);
    return d_inf / width - f * width + 1.0;
}

// The tightest length estimate of one transition between two bands.
double transition_estimate(const fband& lower, const fband& upper, double target) {
    const double width = upper.blower - lower.bupper;
    if (!(width > 0.0)) return 0.0;
    const double d1 = std::min(target / lower.bwght, 0.5);
    const double d2 = std::min(target / upper.bwght, 0.5);
    const bool lower_stop = lower.bmag == 0.0 && lower.userb != 1;
    const bool upper_stop = upper.bmag == 0.0 && upper.userb != 1;
    if (lower_stop != upper_stop) {
        return lower_stop ? herrmann(d2, d1, width) : herrmann(d1, d2, width);
    }
    return kaiser(d1, d2, width);
}

// The lengths of one parity from `from` up to `bound`, for the search.
std::int16_t with_parity(double length, std::int16_t parity_of) {
    auto n = static_cast<std::int64_t>(std::ceil(length));
    if ((n - parity_of) % 2 != 0) ++n;
    n = std::clamp<std::int64_t>(n, shortest(parity_of), std::numeric_limits<std::int16_t>::max());
    return static_cast<std::int16_t>(n);
}

// The shortest length of one parity from `start` up to `bound` whose
// design reaches `target`, or -1: probes upwards in doubling steps for a
// length that reaches it, bisects, then designs each length the bisection
// could not decide. Passing is not monotone in the length, so only proof
// narrows the range.
//
// Invariant: every length of the parity at or below `lo` falls short of
// the target (a passing design whose deviation exceeds the target proves
// it for every shorter length too: the exchange's deviation bounds what any
// filter of that many terms does on its grid), and `hi` reaches the target,
// or is `past` while no length known does.
std::int16_t shortest_of_parity(length_cache& cache, std::int16_t start, std::int16_t bound,
                                double target) {
    const std::int32_t last = (bound - start) % 2 == 0 ? bound : bound - 1;
    const std::int32_t past = last + 2;
    const auto reaches = [&](std::int32_t n) {
        const design_attempt& a = cache.at(static_cast<std::int16_t>(n));
        return passes(a) && a.check.peak_error <= target;
    };
    const auto too_short = [&](std::int32_t n) {
        const design_attempt& a = cache.at(static_cast<std::int16_t>(n));
        return passes(a) && a.deviation > target;
    };
    std::int32_t lo = shortest(start) - 2;
    std::int32_t hi = past;
    for (std::int32_t n = start, step = 2; n <= last && hi == past; n += step, step *= 2) {
        if (reaches(n)) {
            hi = n;
        } else if (too_short(n)) {
            lo = n;
        }
    }
    if (hi == past && last > lo && reaches(last)) hi = last;
    while (hi - lo > 2) {
        // A length of the parity about halfway, above lo.
        const std::int32_t mid = std::max(lo + 2 * ((hi - lo) / 4), lo + 2);
        if (reaches(mid)) {
            hi = mid;
        } else if (too_short(mid)) {
            lo = mid;
        } else {
            break;
        }
    }
    for (std::int32_t n = lo + 2; n < hi; n += 2) {
        if (reaches(n)) return static_cast<std::int16_t>(n);
    }
    return static_cast<std::int16_t>(hi == past ? -1 : hi);
}

}  // namespace

check_input input_for(const design_problem& problem, const design_attempt& a) {
    check_input input;
    input.spec = problem.spec;
    input.spec.flen = record_length(a.length);
    input.spec.lgrid = a.lgrid;
    input.taps = a.full;
    input.deviation = a.deviation;
    input.outcome = a.outcome;
    input.max_passes = a.max_passes;
    input.designed_length = a.designed_length;
    input.target_freq = problem.passband_freq;
    input.target_mag = a.target;
    input.extremals = a.extremals;
    input.fs = problem.fs;
    input.added = problem.added;
    return input;
}

std::vector<double> full_response(std::span<const double> delivered, std::int32_t flen,
                                  std::int16_t ftype) {
    const std::size_t n = static_cast<std::size_t>(std::max<int>(flen, 0));
    if (delivered.size() >= n) {
        return {delivered.begin(), delivered.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // fullh = 0 gives the antisymmetric types' first half with their sign.
    const double sign = antisymmetric(ftype) ? -1.0 : 1.0;
    std::vector<double> full(n, 0.0);
    for (std::size_t i = 0; i < delivered.size() && i < n; ++i) full[i] = sign * delivered[i];
    for (std::size_t i = 0; i < delivered.size() && i < n; ++i) full[n - 1 - i] = delivered[i];
    return full;
}

std::int32_t given_length(const design_problem& problem) {
    return problem.long_length > 0 ? problem.long_length : std::int32_t{problem.spec.flen};
}

design_attempt design_checked(const design_problem& problem, std::int32_t length,
                              std::int16_t lgrid, int max_passes) {
    design_attempt a;
    a.length = length;
    a.designed_length = length;
    a.lgrid = lgrid;
    a.max_passes = max_passes;
    fspec spec = problem.spec;
    spec.flen = record_length(length);
    spec.lgrid = lgrid;
    {
        channel_capture capture;
        if (has_passband(problem)) {
            design_passband(problem, spec, max_passes, &a, &capture);
        } else {
            design_plain(problem, spec, length, max_passes, &a);
        }
        a.console = capture.console;
        a.log = capture.error;
    }
    if (a.status != 0) return a;
    a.full = full_response(a.taps, length, problem.spec.ftype);
    a.check = check_design(input_for(problem, a));
    return a;
}

design_attempt design_as_given(const design_problem& problem) {
    return design_checked(problem, given_length(problem), problem.spec.lgrid, MAX_PASSES);
}

design_attempt padded(const design_problem& problem, const design_attempt& shorter,
                      std::int16_t length) {
    design_attempt a = shorter;
    a.length = length;
    const auto pad = static_cast<std::size_t>((length - shorter.length) / 2);
    a.full.assign(pad, 0.0);
    a.full.insert(a.full.end(), shorter.full.begin(), shorter.full.end());
    a.full.resize(static_cast<std::size_t>(length), 0.0);
    a.taps = a.full;
    if (problem.half) {
        const double sign = antisymmetric(problem.spec.ftype) ? -1.0 : 1.0;
        a.taps.resize(static_cast<std::size_t>((length + 1) / 2));
        for (double& h : a.taps) h *= sign;
    }
    a.check = check_design(input_for(problem, a));
    return a;
}

design_attempt longest_passing_shorter(const design_problem& problem, std::int16_t length,
                                       std::vector<std::int16_t>* tried) {
    length_cache cache(problem, problem.spec.lgrid, false, tried);
    const std::int32_t floor_length = shortest(length);
    const auto passes_at = [&](std::int32_t n) {
        return passes(cache.at(static_cast<std::int16_t>(n)));
    };
    // Passing is not monotone in the length near where rounding sets in:
    // the nearest shorter lengths are each designed, then the search
    // strides down in doubling steps and designs every length between the
    // first that passes and the last that failed.
    constexpr int NEAREST = 24;
    std::int32_t n = length - 2;
    for (int scanned = 0; n >= floor_length && scanned < NEAREST; n -= 2, ++scanned) {
        if (passes_at(n)) return cache.at(static_cast<std::int16_t>(n));
    }
    std::int32_t failing = n + 2;
    std::int32_t passing = -1;
    for (std::int32_t step = 2; n >= floor_length; n -= step, step *= 2) {
        if (passes_at(n)) {
            passing = n;
            break;
        }
        failing = n;
    }
    if (passing < 0) {
        if (failing <= floor_length || !passes_at(floor_length)) return {};
        passing = floor_length;
    }
    for (std::int32_t m = failing - 2; m > passing; m -= 2) {
        if (passes_at(m)) return cache.at(static_cast<std::int16_t>(m));
    }
    return cache.at(static_cast<std::int16_t>(passing));
}

void name_shorter_length(const design_problem& problem, design_attempt* failed) {
    if (failed->check.failure != check_failure::below_rounding) return;
    const design_attempt shorter =
        longest_passing_shorter(problem, record_length(failed->designed_length));
    if (passes(shorter)) {
        failed->check.reason += format_text(
            " The longest shorter length of the same parity whose design passes its check is %d "
            "taps, with a peak weighted error of %s.",
            shorter.length, figure_text(shorter.check.peak_error).c_str());
    } else {
        failed->check.reason += " No shorter length of the same parity passes its check either.";
    }
}

namespace {

// The lengths below `length` of its parity that a repair pads from: the
// nearest NEAREST each (passing is not monotone in the length, and the best
// honest design often lies a few taps short), then strides that double
// down to the shortest.
std::vector<std::int16_t> lengths_below(std::int16_t length) {
    constexpr int NEAREST = 64;
    std::vector<std::int16_t> lengths;
    std::int32_t n = length - 2;
    for (int scanned = 0; n >= shortest(length) && scanned < NEAREST; n -= 2, ++scanned) {
        lengths.push_back(static_cast<std::int16_t>(n));
    }
    for (std::int32_t step = 2; n >= shortest(length); n -= step, step *= 2) {
        lengths.push_back(static_cast<std::int16_t>(n));
    }
    return lengths;
}

// Of the shorter lengths each designed and repaired in place (grid and
// passes), the best by `better`: the passing design with the smallest peak
// weighted error if any passes; status 2 when none designs.
design_attempt best_shorter(const design_problem& problem, std::int16_t length) {
    length_cache cache(problem, problem.spec.lgrid, true, nullptr);
    design_attempt best;
    for (const std::int16_t n : lengths_below(length)) {
        const design_attempt& a = cache.at(n);
        if (better(a, best)) best = a;
    }
    return best;
}

bool any_gap_overshoots(const design_attempt& a) {
    if (a.status != 0) return false;
    return std::any_of(a.check.gaps.begin(), a.check.gaps.end(),
                       [](const gap_check& gap) { return gap.overshoot; });
}

// The repairs that keep the bands: the best same-length repair, else the
// best shorter design padded to the length; never a passing design worse
// than the failing one.
design_attempt repair_bands(const design_problem& problem, const design_attempt& failed) {
    design_attempt best = repair_same_length(problem, failed);
    if (!passes(best)) {
        const design_attempt shorter = best_shorter(problem, record_length(failed.length));
        if (passes(shorter) || only_gaps_fail(shorter)) {
            design_attempt a = padded(problem, shorter, record_length(failed.length));
            a.remedy = format_text(
                "designed at %d taps%s, the shorter length of the same parity whose design passes "
                "its check with the smallest peak weighted error, and padded with %d zeros at "
                "each end",
                shorter.length, shorter.remedy.empty() ? "" : (" (" + shorter.remedy + ")").c_str(),
                (failed.length - shorter.length) / 2);
            if (better(a, best)) best = a;
        }
    }
    if (passes(best) && honest_peak(failed) < honest_peak(best)) {
        design_attempt same = failed;
        same.remedy = format_text(
            "none delivered: the best repair that passes its check has a peak weighted error of "
            "%s, above this design's %s",
            figure_text(best.check.peak_error).c_str(),
            figure_text(failed.check.peak_error).c_str());
        return same;
    }
    if (passes(best)) return best;
    if (better(failed, best)) best = failed;
    best.remedy = "no repair passed its check; delivered the best design found" +
                  (best.remedy.empty() ? std::string(", the plain one") : ": " + best.remedy);
    return best;
}

// The desired level of band `b` that a band added beside it takes: its
// magnitude (a differentiator's slope), or for a user band the target's
// largest value.
double level_of(const design_problem& problem, const design_attempt& a, std::size_t b) {
    const fband& band = problem.spec.band[b];
    if (problem.spec.ftype == FUSER && band.userb == 1 && !a.target.empty()) {
        return *std::max_element(a.target.begin(), a.target.end());
    }
    return band.bmag;
}

// The narrowest transition between two of the user's bands; 0 for none.
double narrowest_transition(const design_check& check) {
    double narrowest = 0.0;
    for (const gap_check& gap : check.gaps) {
        if (gap.below < 0 || gap.above < 0) continue;
        const double width = gap.high - gap.low;
        if (narrowest == 0.0 || width < narrowest) narrowest = width;
    }
    return narrowest;
}

// The weights an added band tries, as fractions of the lightest user
// band's, lightest first: the less the band weighs, the less it takes from
// the user's bands, but the more its own error may leave of the overshoot.
constexpr double ADDED_WEIGHTS[] = {0.01, 0.1, 1.0};

// `problem` with a band of low weight in the first gap that overshoots in
// `failed` (one at a time: the indices of the bands above it move): the
// gap's middle, leaving at each band beside it a transition
// as wide as the narrowest between the user's bands, at the level halfway
// between theirs. Empty words when no band fits.
design_problem with_gap_bands(const design_problem& problem, const design_attempt& failed,
                              double fraction, std::string* words) {
    design_problem out = problem;
    const design_check& check = failed.check;
    const double width = narrowest_transition(check);
    double lightest = INF;
    for (std::size_t b = 0; b < static_cast<std::size_t>(problem.spec.nbands); ++b) {
        if (!problem.added[b]) lightest = std::min(lightest, problem.spec.band[b].bwght);
    }
    for (const gap_check& gap : check.gaps) {
        if (!gap.overshoot || out.spec.nbands >= MAX_BANDS) continue;
        const double keep = width > 0.0 ? width : (gap.high - gap.low) / 3.0;
        double low = gap.below >= 0 ? gap.low + keep : 0.0;
        double high = gap.above >= 0 ? gap.high - keep : 0.5;
        if (!(low < high)) {
            low = gap.low + (gap.high - gap.low) / 3.0;
            high = gap.high - (gap.high - gap.low) / 3.0;
        }
        double level = 0.0;
        int beside = 0;
        for (const std::int32_t b : {gap.below, gap.above}) {
            if (b < 0) continue;
            level += level_of(problem, failed, static_cast<std::size_t>(b));
            ++beside;
        }
        level /= std::max(beside, 1);
        // The band goes in its place in ascending order.
        const auto at = static_cast<std::size_t>(gap.above >= 0 ? gap.above : out.spec.nbands);
        for (std::size_t b = static_cast<std::size_t>(out.spec.nbands); b > at; --b) {
            out.spec.band[b] = out.spec.band[b - 1];
            out.added[b] = out.added[b - 1];
        }
        out.spec.band[at] = {low, high, level, fraction * lightest, 0};
        out.added[at] = true;
        ++out.spec.nbands;
        *words += format_text(
            "added a band from %s to %s (desired %s, weight %s) in the gap from %s to %s, "
            "which overshot",
            figure_text(low * (problem.fs > 0.0 ? problem.fs : 1.0)).c_str(),
            figure_text(high * (problem.fs > 0.0 ? problem.fs : 1.0)).c_str(),
            figure_text(level).c_str(), figure_text(fraction * lightest).c_str(),
            figure_text(gap.low * (problem.fs > 0.0 ? problem.fs : 1.0)).c_str(),
            figure_text(gap.high * (problem.fs > 0.0 ? problem.fs : 1.0)).c_str());
        break;
    }
    return out;
}

// A gap that overshoots in `failed`: a low-weight band in it, the user's
// bands, length and grid kept as given; the lightest band whose design
// passes, else the band repairs on the best of them.
design_attempt repair_transitions(const design_problem& problem, const design_attempt& failed) {
    design_attempt best = failed;
    design_problem best_problem = problem;
    std::string best_words;
    for (const double fraction : ADDED_WEIGHTS) {
        std::string words;
        const design_problem banded = with_gap_bands(problem, failed, fraction, &words);
        if (words.empty()) break;
        design_attempt a = design_as_given(banded);
        if (!better(a, best)) continue;
        best = std::move(a);
        best_problem = banded;
        best_words = words;
        if (passes(best)) break;
    }
    if (!passes(best) && !best_words.empty() && best.check.failure != check_failure::forced_zero) {
        best = repair_bands(best_problem, best);
    }
    if (!passes(best)) {
        design_attempt same = failed;
        same.remedy =
            "no repair passed its check; delivered the design as given: a band in the gap that "
            "overshoots did not stop it";
        return same;
    }
    best.remedy = best_words + (best.remedy.empty() ? "" : "; " + best.remedy);
    return best;
}

}  // namespace

design_attempt repaired(const design_problem& problem, const design_attempt& failed) {
    if (failed.check.failure == check_failure::forced_zero) {
        design_attempt same = failed;
        same.remedy =
            "none: no design of this type and length parity can meet the band; change the "
            "length's parity or the band";
        return same;
    }
    design_attempt best = repair_bands(problem, failed);
    // A gap that overshoots takes a band in it, which may also be what keeps
    // the exchange from its optimum in the bands; the better repair wins.
    const design_attempt& overshooting = any_gap_overshoots(best) ? best : failed;
    if (any_gap_overshoots(overshooting)) {
        design_attempt fixed = repair_transitions(problem, overshooting);
        if (passes(fixed) && better(fixed, best)) return fixed;
    }
    return best;
}

double estimate_length(const fspec& spec, double target) {
    const std::size_t nbands = static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS));
    double estimate = 0.0;
    for (std::size_t b = 0; b + 1 < nbands; ++b) {
        estimate = std::max(estimate, transition_estimate(spec.band[b], spec.band[b + 1], target));
    }
    if (nbands > 0) {
        // Where the type is forced to 0 next to a band that is not, the
        // band's edge is a transition of twice its distance from there.
        const fband& first = spec.band[0];
        const fband& last = spec.band[nbands - 1];
        const double d_first = std::min(target / first.bwght, 0.5);
        const double d_last = std::min(target / last.bwght, 0.5);
        if (antisymmetric(spec.ftype) && first.blower > 0.0 && spec.ftype == HILBERT) {
            estimate = std::max(estimate, kaiser(d_first, d_first, 2.0 * first.blower));
        }
        if (last.bupper < 0.5 && last.bmag != 0.0) {
            estimate = std::max(estimate, kaiser(d_last, d_last, 2.0 * (0.5 - last.bupper)));
        }
    }
    return std::max(estimate, 2.0);
}

length_search find_length(const design_problem& problem, double target, std::int16_t bound,
                          bool robust) {
    length_search search;
    search.estimate = estimate_length(problem.spec, target);
    design_attempt best;
    best.check.peak_error = INF;
    for (const std::int16_t parity_of : {std::int16_t{1}, std::int16_t{0}}) {
        // Beyond the longest length whose grid the engine's block holds,
        // every design stops.
        std::int16_t top = bound;
        while (top > 2 &&
               !grid_fits(problem.spec.lgrid, top, problem.spec.ftype, legacy_engine(problem))) {
            --top;
        }
        if ((top - parity_of) % 2 != 0) --top;
        std::int16_t start = with_parity(std::min<double>(search.estimate, top), parity_of);
        if (start > top) start = static_cast<std::int16_t>(start - 2);
        if (start < shortest(parity_of)) continue;
        length_cache cache(problem, problem.spec.lgrid, robust, &search.tried);
        // A parity whose type cannot meet a band is left out.
        if (cache.at(start).check.failure == check_failure::forced_zero) continue;
        const std::int16_t found = shortest_of_parity(cache, start, top, target);
        if (found > 0 && (!search.found || found < search.design.length)) {
            search.found = true;
            search.design = cache.at(found);
        }
        if (!search.found) {
            // The best found: one that passes its check before one that does not.
            for (const std::int16_t n : search.tried) {
                if (n % 2 != parity_of % 2) continue;
                const design_attempt& a = cache.at(n);
                if (a.status != 0) continue;
                const bool better =
                    best.status != 0 || (passes(a) && !passes(best)) ||
                    (passes(a) == passes(best) && a.check.peak_error < best.check.peak_error);
                if (better) best = a;
            }
        }
    }
    if (!search.found) search.design = best;
    return search;
}
