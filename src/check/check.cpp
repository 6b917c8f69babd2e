#include "check/check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "brenik/passband.hpp"
#include "check/amplitude.hpp"
#include "check/target_curve.hpp"
#include "console/console.hpp"

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();
constexpr double INF = std::numeric_limits<double>::infinity();
// Errors of at least this fraction of the deviation count as reaching it:
// the check allows a ripple 25 % above the deviation, and as much below it,
// where the taps realise the exchange's interpolant only to their own
// precision.
constexpr double ALTERNATION_LEVEL = 1.0 / PEAK_ALLOWANCE;

bool antisymmetric(std::int16_t ftype) {
    return ftype == DIFF || ftype == HILBERT;
}

bool is_user_band(const fspec& spec, std::size_t b) {
    return spec.ftype == FUSER && spec.band[b].userb == 1;
}

// The error below which a design of this many taps meets a desired value
// as exactly as double precision can: the exchange, the recovery of the
// taps and their sum each leave some units of rounding per tap.
double rounding_level(std::size_t taps, double largest_desired) {
    return 64.0 * static_cast<double>(taps) * EPS * std::max(largest_desired, 1.0);
}

// The sum of the taps' magnitudes. Taps far larger than the response they
// make cancel one another, and their own rounding then moves the response
// as a desired value of that size would.
double tap_magnitude(std::span<const double> taps) {
    double sum = 0.0;
    for (const double tap : taps) sum += std::fabs(tap);
    return sum;
}

std::string number(double value) {
    return format_text("%.3g", value);
}

std::string frequency(double f, double fs) {
    return fs > 0.0 ? format_text("%g Hz", f * fs) : format_text("%g", f);
}

std::string band_name(const fspec& spec, std::size_t b, double fs) {
    const fband& band = spec.band[b];
    const double scale = fs > 0.0 ? fs : 1.0;
    return format_text("band %zu (%g to %g%s)", b, band.blower * scale, band.bupper * scale,
                       fs > 0.0 ? " Hz" : "");
}

// What the check learns while it walks the bands.
struct tally {
    double peak = 0.0;             // largest |weighted error|
    double largest_miss = 0.0;     // largest |A - D|
    double largest_desired = 0.0;  // largest |D|
    double threshold = 0.0;        // errors at least this large take part in the alternation
    int last_sign = 0;
    std::int32_t alternations = 0;
    std::int32_t points = 0;

    // The next error in frequency order that may reach the deviation.
    void alternate(double weighted) {
        const double size = std::fabs(weighted);
        if (size >= threshold && size > 0.0) {
            const int sign = weighted > 0.0 ? 1 : -1;
            if (sign != last_sign) {
                ++alternations;
                last_sign = sign;
            }
        }
    }
};

// The largest values over one band's evaluated points. A NaN anywhere makes
// every figure of the band infinite: it is the largest error there is.
struct band_tally {
    double peak = 0.0;           // largest |weighted error|
    double max_error = 0.0;      // largest |A - D|
    double max_relative = 0.0;   // largest |A - D| / |D|, where D varies
    double max_amplitude = 0.0;  // largest |A|
    double max_desired = 0.0;    // largest |D|
    bool nan = false;
    // |D| of a band whose desired value is constant: its largest relative
    // error is then its largest error over |D|, with no division per point.
    double constant_desired = 0.0;

    double relative() const {
        return constant_desired != 0.0 ? max_error / constant_desired : max_relative;
    }
    void settle() {
        if (nan) peak = max_error = max_relative = max_amplitude = INF;
    }
};

double ripple_db(double relative) {
    if (!(relative < 1.0)) return INF;
    return 20.0 * std::log10((1.0 + relative) / (1.0 - relative));
}

double attenuation_db(double amplitude) {
    if (!(amplitude > 0.0)) return std::isnan(amplitude) ? -INF : INF;
    return -20.0 * std::log10(amplitude);
}

// A climb to the crest of one ripple: the grid points [a, z] evaluated so
// far, within [low, high], of which [fresh_a, fresh_z] came last.
struct climb {
    std::uint32_t a, z, low, high;
    std::uint32_t fresh_a, fresh_z;
    std::uint32_t start;  // the coarse point it set out from
    std::uint32_t best;   // the first of the largest errors in [a, z]
    bool done;            // at the crest
};

// Scratch of the check, kept by each thread from check to check.
struct sampling_space {
    // The weighted error at each grid point of the band, valid where the
    // point's stamp is the band's: no clearing from band to band.
    std::vector<double> error;
    std::vector<std::uint32_t> stamp;
    std::uint32_t band_stamp = 0;
    std::vector<std::uint32_t> wanted;
    std::vector<std::uint32_t> coarse;
    std::vector<std::uint32_t> seeds;
    std::vector<std::size_t> distance;
    std::vector<double> amplitude;
    std::vector<double> freq;
    std::vector<double> desired;
    std::vector<climb> climbs;
};

// The check points of one band: from its lower edge in steps of `step`, and
// its upper edge exactly. A band that starts where the previous one ends
// leaves that shared edge to the previous band, as the engine's grid does.
// Evaluates any set of them at once, so that the amplitude's blocks fill.
class band_sampler {
  public:
    band_sampler(const check_input& input, const amplitude_series& series,
                 const target_curve& target, double step, sampling_space& space)
        : input_(input), series_(series), target_(target), step_(step), space_(space) {}

    // Moves on to band `b`; every point it evaluates enters `one`.
    void start(std::size_t b, band_tally* one) {
        one_ = one;
        b_ = b;
        const fband& band = input_.spec.band[b];
        first_ = first_point(input_.spec, b, step_);
        uniform_ = uniform_count(band.bupper, first_, step_);
        constant_ = !is_user_band(input_.spec, b) && input_.spec.ftype != DIFF;
        if (constant_) {
            one->constant_desired = std::fabs(band.bmag);
            one->max_desired = std::fabs(band.bmag);
        }
        if (space_.error.size() < uniform_ + 1) {
            space_.error.resize(uniform_ + 1);
            space_.stamp.resize(uniform_ + 1, 0);
        }
        if (++space_.band_stamp == 0) {
            std::fill(space_.stamp.begin(), space_.stamp.end(), 0);
            space_.band_stamp = 1;
        }
    }

    // Grid points below the upper edge; index uniform() is the edge itself.
    std::uint32_t uniform() const { return static_cast<std::uint32_t>(uniform_); }
    double first() const { return first_; }

    // The design's extremal frequencies within the band, ascending.
    std::span<const double> extremals() const {
        const std::span<const double> all = input_.extremals;
        const fband& band = input_.spec.band[b_];
        const auto lo = std::lower_bound(all.begin(), all.end(), band.blower);
        const auto hi = std::upper_bound(lo, all.end(), band.bupper);
        return {lo, hi};
    }

    bool evaluated(std::uint32_t i) const { return space_.stamp[i] == space_.band_stamp; }
    // The weighted error at an evaluated point.
    double error(std::uint32_t i) const { return space_.error[i]; }

    // Evaluates the points `indices` (each at most uniform()).
    void evaluate(const std::vector<std::uint32_t>& indices) {
        const std::size_t count = indices.size();
        // The buffers only grow: a resize would clear what it adds.
        if (space_.freq.size() < count) {
            space_.freq.resize(count);
            space_.amplitude.resize(count);
            space_.desired.resize(count);
        }
        double* f = space_.freq.data();
        for (std::size_t k = 0; k < count; ++k) f[k] = frequency(indices[k]);
        double* a = space_.amplitude.data();
        amplitude_at_frequencies(series_, f, count, a);
        if (constant_) {
            finish_constant(indices.data(), a, count);
        } else {
            finish_varying(indices.data(), f, a, count);
        }
    }

  private:
    static double first_point(const fspec& spec, std::size_t b, double step) {
        const fband& band = spec.band[b];
        return b > 0 && band.blower == spec.band[b - 1].bupper ? band.blower + step : band.blower;
    }
    static std::size_t uniform_count(double upper, double first, double step) {
        if (!(first < upper)) return 0;
        auto n = static_cast<std::size_t>(std::ceil((upper - first) / step));
        while (n > 0 && first + static_cast<double>(n - 1) * step >= upper) --n;
        while (first + static_cast<double>(n) * step < upper) ++n;
        return n;
    }
    double frequency(std::uint32_t i) const {
        return i < uniform_ ? first_ + static_cast<double>(i) * step_ : input_.spec.band[b_].bupper;
    }

    // A band of constant desired value and weight: the weighted error is the
    // error times the weight, so the largest of one is the largest of the
    // other, and the loop has no branch.
    void finish_constant(const std::uint32_t* indices, const double* a, std::size_t count) {
        const fband& band = input_.spec.band[b_];
        const double d = band.bmag;
        const double w = band.bwght;
        double* error = space_.error.data();
        std::uint32_t* stamp = space_.stamp.data();
        const std::uint32_t now = space_.band_stamp;
        double miss = one_->max_error;
        double size = one_->max_amplitude;
        bool nan = false;
        for (std::size_t k = 0; k < count; ++k) {
            error[indices[k]] = w * (a[k] - d);
            stamp[indices[k]] = now;
            nan |= std::isnan(a[k]);
            miss = std::max(miss, std::fabs(a[k] - d));
            size = std::max(size, std::fabs(a[k]));
        }
        one_->max_error = miss;
        one_->max_amplitude = size;
        one_->peak = std::max(one_->peak, std::fabs(w) * miss);
        one_->nan |= nan;
    }

    void finish_varying(const std::uint32_t* indices, const double* f, const double* a,
                        std::size_t count) {
        const fspec& spec = input_.spec;
        const fband& band = spec.band[b_];
        double* d = space_.desired.data();
        if (is_user_band(spec, b_)) {
            // The target's look-up walks forward: hand it the frequencies in
            // order, as the points mostly come.
            if (std::is_sorted(f, f + count)) {
                target_on(target_, f, count, d);
            } else {
                for (std::size_t k = 0; k < count; ++k) d[k] = target_at(target_, f[k]);
            }
        } else {
            for (std::size_t k = 0; k < count; ++k) d[k] = band.bmag * f[k];
        }
        const bool relative_weight = spec.ftype == DIFF && band.bmag >= DIFF_RELATIVE_SLOPE;
        band_tally& one = *one_;
        for (std::size_t k = 0; k < count; ++k) {
            double relative = d[k] != 0.0 ? std::fabs((a[k] - d[k]) / d[k]) : 0.0;
            double e = 0.0;
            if (!relative_weight) {
                e = band.bwght * (a[k] - d[k]);
            } else if (f[k] > 0.0) {
                e = band.bwght * (a[k] - d[k]) / f[k];
            } else {
                // The weight WEIGHT / f meets an error that vanishes at 0:
                // their product tends to WEIGHT (A'(0) - MAG).
                const double slope = amplitude_slope_at_zero(series_);
                e = band.bwght * (slope - band.bmag);
                relative = std::fabs(slope - band.bmag) / std::fabs(band.bmag);
            }
            space_.error[indices[k]] = e;
            space_.stamp[indices[k]] = space_.band_stamp;
            one.nan |= std::isnan(a[k]) || std::isnan(e) || std::isnan(relative);
            one.peak = std::max(one.peak, std::fabs(e));
            one.max_error = std::max(one.max_error, std::fabs(a[k] - d[k]));
            one.max_relative = std::max(one.max_relative, relative);
            one.max_amplitude = std::max(one.max_amplitude, std::fabs(a[k]));
            one.max_desired = std::max(one.max_desired, std::fabs(d[k]));
        }
    }

    const check_input& input_;
    const amplitude_series& series_;
    const target_curve& target_;
    band_tally* one_ = nullptr;
    std::size_t b_ = 0;
    double step_;
    double first_ = 0.0;
    std::size_t uniform_ = 0;
    bool constant_ = true;
    sampling_space& space_;
};

// Where a band's coarse subset lies. The error of a filter of n terms turns
// about every 1 / (2n), and faster near a band's edges: there the ripples
// crowd as a Chebyshev polynomial's do at the ends of its interval, their
// width growing with the square root of the distance from the edge. The
// subset takes at least COARSE_PER_RIPPLE points of every ripple.
constexpr double COARSE_PER_RIPPLE = 3.0;

// Grid points per ripple away from a band's edges: a filter of that many
// terms turns at most every 1 / (2 terms).
double ripple_of(const amplitude_series& series, double step) {
    const double terms = static_cast<double>(series.b.size()) + 1.0;
    return 1.0 / (2.0 * terms * step);
}

// The subset of a band the design's extremal frequencies say nothing about:
// power-of-two strides that widen away from the edges.
void coarse_subset(double ripple, std::size_t n, std::vector<std::size_t>* distance,
                   std::vector<std::uint32_t>* subset) {
    // Stride w holds from distance (n / 4) (COARSE_PER_RIPPLE w / ripple)^2 of
    // the nearer edge on; the strides double up to the widest.
    const auto widest = static_cast<std::size_t>(std::max(1.0, ripple / COARSE_PER_RIPPLE));
    std::array<std::size_t, 64> from{};
    std::array<std::size_t, 64> width{};
    std::size_t levels = 0;
    for (std::size_t w = 2; levels < from.size(); w *= 2) {
        width[levels] = std::min(w, widest);
        const double ratio = COARSE_PER_RIPPLE * static_cast<double>(width[levels]) / ripple;
        from[levels++] = static_cast<std::size_t>(std::ceil(
            std::min(0.25 * static_cast<double>(n) * ratio * ratio, static_cast<double>(n))));
        if (w >= widest) break;
    }
    if (widest < 2) levels = 0;
    // Distances from an edge up to the middle, then both halves from them.
    const std::size_t half = (n - 1) / 2;
    distance->clear();
    std::size_t stride = 1;
    std::size_t level = 0;
    for (std::size_t d = 0; d <= half; d += stride) {
        distance->push_back(d);
        while (level < levels && d >= from[level]) stride = width[level++];
    }
    subset->clear();
    for (const std::size_t d : *distance) subset->push_back(static_cast<std::uint32_t>(d));
    for (auto d = distance->rbegin(); d != distance->rend(); ++d) {
        const auto i = static_cast<std::uint32_t>(n - 1 - *d);
        if (i > subset->back()) subset->push_back(i);
    }
    subset->push_back(static_cast<std::uint32_t>(n));
}

// The subset of a band that holds the design's extremal frequencies
// (`seeds`, ascending grid points): an equiripple error has its crests
// there, and turns once between neighbours, so COARSE_PER_RIPPLE points
// from each gap show every ripple, however the ripples crowd.
void seeded_subset(const std::vector<std::uint32_t>& seeds, double ripple, std::uint32_t n,
                   std::vector<std::uint32_t>* subset) {
    subset->clear();
    // The widest spacing that still gives each ripple COARSE_PER_RIPPLE points.
    const auto widest = static_cast<std::uint32_t>(std::max(1.0, ripple / COARSE_PER_RIPPLE));
    constexpr auto LEAST_PARTS = static_cast<std::uint32_t>(COARSE_PER_RIPPLE);
    std::uint32_t from = 0;
    const auto gap_to = [&](std::uint32_t to) {
        const std::uint32_t gap = to - from;
        // Most gaps hold no more than one ripple: no division for those.
        const std::uint32_t parts =
            gap <= LEAST_PARTS * widest ? LEAST_PARTS : (gap + widest - 1) / widest;
        subset->push_back(from);
        if (gap <= parts) {
            for (std::uint32_t i = from + 1; i < to; ++i) subset->push_back(i);
        } else if (parts == LEAST_PARTS) {
            // A quarter of the gap from either end rather than a third: the
            // parabola through a crest and its two neighbours then lies
            // closer to the crest, and finds it to a point or two.
            subset->push_back(from + gap / 4);
            subset->push_back(to - gap / 4);
        } else {
            // Steps of more than one point, so the points rise.
            const double spacing = static_cast<double>(gap) / static_cast<double>(parts);
            for (std::uint32_t k = 1; k < parts; ++k) {
                subset->push_back(from + static_cast<std::uint32_t>(k * spacing));
            }
        }
        from = to;
    };
    for (const std::uint32_t seed : seeds) {
        if (seed > from) gap_to(seed);
    }
    gap_to(n);
    subset->push_back(n);
}

// The crest of the parabola through three points (grid position, |error|),
// as a grid position.
double parabola_crest(double x0, double y0, double x1, double y1, double x2, double y2) {
    const double left = x1 - x0;
    const double right = x2 - x1;
    const double rise = y1 - y0;
    const double fall = y1 - y2;
    // Negative where the three bend down, as a crest does.
    const double bend = -(left * fall + right * rise);
    if (!(bend < 0.0)) return x1;
    return x1 + (left * left * fall - right * right * rise) / (2.0 * bend);
}

// Every point of a band, for failures and short bands.
void measure_every_point(band_sampler& sampler, sampling_space* space, tally* all) {
    const std::uint32_t n = sampler.uniform();
    std::vector<std::uint32_t>& wanted = space->wanted;
    wanted.clear();
    for (std::uint32_t i = 0; i <= n; ++i) wanted.push_back(i);
    sampler.evaluate(wanted);
    for (std::uint32_t i = 0; i <= n; ++i) all->alternate(sampler.error(i));
}

// Measures a band where its maxima lie: the coarse subset, and every grid
// point around the crest of each ripple the subset shows, which is where
// the largest errors are; the crests, in order, give the alternation.
// `exhaustive` takes every point instead.
void measure_band(band_sampler& sampler, const amplitude_series& series, double step,
                  bool exhaustive, sampling_space* space, tally* all) {
    const std::uint32_t n = sampler.uniform();
    if (exhaustive || n < 16) {
        measure_every_point(sampler, space, all);
        return;
    }
    const double ripple = ripple_of(series, step);
    std::vector<std::uint32_t>& seeds = space->seeds;
    seeds.clear();
    const double per_step = 1.0 / step;
    for (const double f : sampler.extremals()) {
        const double at = (f - sampler.first()) * per_step + 0.5;
        if (at >= 0.0 && at < static_cast<double>(n) + 1.0) {
            // At least 0: truncation rounds the half added above.
            const auto seed = std::min(static_cast<std::uint32_t>(at), n - 1);
            if (seeds.empty() || seed > seeds.back()) seeds.push_back(seed);
        }
    }
    std::vector<std::uint32_t>& coarse = space->coarse;
    if (seeds.empty()) {
        coarse_subset(ripple, n, &space->distance, &coarse);
    } else {
        seeded_subset(seeds, ripple, n, &coarse);
    }
    sampler.evaluate(coarse);

    const auto size_at = [&](std::uint32_t i) { return std::fabs(sampler.error(i)); };
    std::vector<std::uint32_t>& wanted = space->wanted;
    wanted.clear();
    const auto want = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i <= to; ++i) {
            if (!sampler.evaluated(i)) wanted.push_back(i);
        }
    };
    constexpr std::uint32_t REACH = 1;    // grid points either side of the predicted crest
    constexpr std::uint32_t FURTHER = 4;  // grid points added when the crest lies beyond
    std::vector<climb>& climbs = space->climbs;
    climbs.clear();
    const std::size_t count = coarse.size();
    for (std::size_t j = 0; j < count; ++j) {
        const double here = size_at(coarse[j]);
        const double before = j > 0 ? size_at(coarse[j - 1]) : -1.0;
        const double after = j + 1 < count ? size_at(coarse[j + 1]) : -1.0;
        if (!(here >= before && here >= after) && !std::isnan(here)) continue;
        const std::uint32_t low = j > 0 ? coarse[j - 1] : 0;
        const std::uint32_t high = std::min(j + 1 < count ? coarse[j + 1] : n, n - 1);
        double centre = std::min(coarse[j], n - 1);
        if (j > 0 && j + 2 < count) {
            centre = parabola_crest(coarse[j - 1], before, coarse[j], here, coarse[j + 1], after);
        }
        // At least 0, so adding a half and truncating rounds to nearest.
        const auto c = static_cast<std::uint32_t>(std::clamp<double>(centre, low, high) + 0.5);
        const std::uint32_t a = c > low + REACH ? c - REACH : low;
        const std::uint32_t z = std::min(c + REACH, high);
        climbs.push_back({a, z, low, high, a, z, coarse[j], a, false});
        want(a, z);
    }
    // Takes the points added last into the climb's best: ties go to the
    // first point, as they would in one pass from a to z.
    const auto take_fresh = [&](climb* up) {
        std::uint32_t best = up->fresh_a;
        double largest = size_at(best);
        for (std::uint32_t i = up->fresh_a + 1; i <= up->fresh_z; ++i) {
            const double size = size_at(i);
            if (size > largest) {
                best = i;
                largest = size;
            }
        }
        const bool first = up->fresh_a == up->a && up->fresh_z == up->z;
        const bool left = up->fresh_z < up->best;
        const double old = size_at(up->best);
        if (first || (left ? largest >= old : largest > old)) up->best = best;
    };
    // How far a climb's crest lies past an end of what it has, by the
    // parabola through the three points p, p + 1, p + 2 at that end (the
    // crest below p, or above p + 2 when `above`): at least one point and at
    // most FURTHER.
    const auto beyond = [&](std::uint32_t p, bool above) {
        const double x = p;
        const double crest =
            parabola_crest(x, size_at(p), x + 1.0, size_at(p + 1), x + 2.0, size_at(p + 2));
        const double distance = above ? crest - (x + 2.0) : x - crest;
        return static_cast<std::uint32_t>(std::clamp(distance + 1.5, 1.0, double{FURTHER}));
    };
    while (!wanted.empty()) {
        sampler.evaluate(wanted);
        wanted.clear();
        for (climb& up : climbs) {
            if (up.done) continue;
            take_fresh(&up);
            if (up.best == up.a && up.a > up.low) {
                const std::uint32_t on = up.z >= up.a + 2 ? beyond(up.a, false) : FURTHER;
                const std::uint32_t next = up.a > up.low + on ? up.a - on : up.low;
                want(next, up.a - 1);
                up.fresh_a = next;
                up.fresh_z = up.a - 1;
                up.a = next;
            } else if (up.best == up.z && up.z < up.high) {
                const std::uint32_t on = up.z >= up.a + 2 ? beyond(up.z - 2, true) : FURTHER;
                const std::uint32_t next = std::min(up.z + on, up.high);
                want(up.z + 1, next);
                up.fresh_a = up.z + 1;
                up.fresh_z = next;
                up.z = next;
            } else {
                up.done = true;
            }
        }
    }
    for (const climb& up : climbs) {
        // The ripple's crest: the largest error the climb met, or the coarse
        // point it started from (an edge can exceed the grid points inside).
        const std::uint32_t best = size_at(up.best) > size_at(up.start) ? up.best : up.start;
        all->alternate(sampler.error(best));
    }
}

std::int32_t first_non_finite(std::span<const double> taps) {
    for (std::size_t i = 0; i < taps.size(); ++i) {
        if (!std::isfinite(taps[i])) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The desired value of band `b` at its edge `f` (0 or 0.5).
double desired_at_edge(const check_input& input, const target_curve& target, std::size_t b,
                       double f) {
    const fband& band = input.spec.band[b];
    if (input.spec.ftype == DIFF) return band.bmag * f;
    if (is_user_band(input.spec, b)) return target_at(target, f);
    return band.bmag;
}

std::string type_words(std::int32_t length, std::int16_t ftype) {
    const char* parity = length % 2 == 0 ? "even" : "odd";
    return format_text("%s-length %s filter", parity,
                       antisymmetric(ftype) ? "antisymmetric" : "symmetric");
}

// A band that asks for a non-zero value where the type is forced to 0.
bool find_forced_zero(const check_input& input, const target_curve& target, design_check* out) {
    const fspec& spec = input.spec;
    const std::int32_t n = spec.flen;
    for (const double zero : forced_zeros(n, spec.ftype)) {
        for (std::size_t b = 0; b < static_cast<std::size_t>(spec.nbands); ++b) {
            const fband& band = spec.band[b];
            if (band.blower > zero || band.bupper < zero) continue;
            const double want = desired_at_edge(input, target, b, zero);
            if (want == 0.0) continue;
            out->failure = check_failure::forced_zero;
            out->failed_band = static_cast<std::int32_t>(b);
            std::string remedy;
            if (zero == 0.0 && antisymmetric(spec.ftype)) {
                // Both parities vanish at 0.
                remedy = "no length of this type can: start the band above 0";
            } else {
                remedy = format_text("use an %s length, such as %d or %d",
                                     n % 2 == 0 ? "odd" : "even", n - 1, n + 1);
            }
            out->reason = format_text(
                "The %s asks for %s at %s, where every %s is 0, so no design of %d taps can meet "
                "it; %s.",
                band_name(spec, b, input.fs).c_str(), number(want).c_str(),
                frequency(zero, input.fs).c_str(), type_words(n, spec.ftype).c_str(), n,
                remedy.c_str());
            return true;
        }
    }
    return false;
}

// The exchange's deviation is smaller than the taps can resolve: weighted
// by the heaviest band, it lies below the rounding level of that many taps.
bool below_rounding(const check_input& input, double rounding) {
    double heaviest = 0.0;
    for (std::size_t b = 0; b < static_cast<std::size_t>(input.spec.nbands); ++b) {
        heaviest = std::max(heaviest, input.spec.band[b].bwght);
    }
    return std::fabs(input.deviation) <= rounding * heaviest;
}

// `resolution` is the rounding level the taps' own size sets, `taps_sum`
// that size, when it lies above `rounding`; else both are `rounding` and 0.
void explain_failure(const check_input& input, double rounding, double resolution, double taps_sum,
                     design_check* out) {
    const std::int32_t length = input.designed_length > 0 ? input.designed_length : input.spec.flen;
    const std::string peak = number(out->peak_error);
    if (below_rounding(input, rounding)) {
        out->failure = check_failure::below_rounding;
        out->reason = format_text(
            "The deviation, %s, lies below double-precision rounding for %d taps, so the exchange "
            "could not find the equiripple filter: the real peak weighted error is %s.",
            number(input.deviation).c_str(), length, peak.c_str());
        return;
    }
    const std::string ratio = std::isfinite(out->ratio) ? number(out->ratio) : "infinitely many";
    const bool out_of_passes = input.outcome.passes >= input.max_passes &&
                               !input.outcome.converged && !input.outcome.warned;
    if (out_of_passes) {
        out->failure = check_failure::out_of_passes;
        out->reason = format_text(
            "The exchange ran out of passes (%d) before it converged: the peak weighted error is "
            "%s, %s times the deviation %s.",
            input.max_passes, peak.c_str(), ratio.c_str(), number(input.deviation).c_str());
        return;
    }
    if (below_rounding(input, resolution)) {
        out->failure = check_failure::below_rounding;
        out->reason = format_text(
            "The taps' magnitudes sum to %s, so double-precision rounding alone moves the "
            "response of %d taps by about the deviation, %s, and the peak weighted error "
            "measured, %s, says nothing of the filter.",
            number(taps_sum).c_str(), length, number(input.deviation).c_str(), peak.c_str());
        return;
    }
    out->failure = check_failure::not_equiripple;
    std::string what;
    if (out->peak_error > PEAK_ALLOWANCE * std::fabs(input.deviation)) {
        what = format_text("the peak weighted error is %s, %s times the deviation %s", peak.c_str(),
                           ratio.c_str(), number(input.deviation).c_str());
    }
    if (out->alternations < out->needed) {
        if (!what.empty()) what += ", and ";
        what += format_text("only %d of the %d alternations it needs reach the deviation",
                            out->alternations, out->needed);
    }
    const char* why = input.outcome.warned
                          ? " (the exchange stopped when its deviation fell, a rounding failure)"
                          : "";
    out->reason = format_text("The error is not equiripple%s: %s.", why, what.c_str());
}

band_check band_record(const fspec& spec, std::size_t b) {
    const fband& band = spec.band[b];
    band_check record;
    record.low = band.blower;
    record.high = band.bupper;
    record.user = is_user_band(spec, b);
    record.desired = band.bmag;
    record.weight = band.bwght;
    record.stop = !record.user && band.bmag == 0.0;
    return record;
}

}  // namespace

std::int32_t needed_alternations(std::int32_t length, std::int16_t ftype) {
    const bool symmetric = !antisymmetric(ftype);
    const std::int32_t r = length / 2 + (symmetric && length % 2 == 1 ? 1 : 0);
    return r + 1;
}

std::int32_t band_forced_to_zero(const check_input& input) {
    const target_curve target = make_target_curve(input.target_freq, input.target_mag);
    design_check out;
    return find_forced_zero(input, target, &out) ? out.failed_band : -1;
}

std::vector<double> forced_zeros(std::int32_t length, std::int16_t ftype) {
    const bool odd = length % 2 == 1;
    if (antisymmetric(ftype)) return odd ? std::vector<double>{0.0, 0.5} : std::vector<double>{0.0};
    return odd ? std::vector<double>{} : std::vector<double>{0.5};
}

namespace {

// Everything a check needs besides its result, kept by each thread from
// check to check: a short design's check would otherwise spend much of its
// time allocating and building tables.
struct check_workspace {
    amplitude_series series;
    sampling_space space;
};

check_workspace& workspace() {
    static thread_local check_workspace space;
    return space;
}

// The check itself; check_design repeats it at every point for a failure.
design_check measure_design(const check_input& input) {
    const fspec& spec = input.spec;
    design_check out;
    const std::int32_t designed = input.designed_length > 0 ? input.designed_length : spec.flen;
    out.needed = needed_alternations(designed, spec.ftype);
    const std::size_t nbands = static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS));
    out.bands.reserve(nbands);
    for (std::size_t b = 0; b < nbands; ++b) out.bands.push_back(band_record(spec, b));

    const target_curve target = make_target_curve(input.target_freq, input.target_mag);
    const std::int32_t bad_tap = first_non_finite(input.taps);
    if (bad_tap >= 0) {
        out.peak_error = INF;
        out.ratio = INF;
        for (band_check& band : out.bands) band.max_error = band.level_db = INF;
        out.failure = check_failure::taps_not_finite;
        out.reason = format_text(
            "The taps are not finite (tap %d is %s): the exchange broke down and the filter is "
            "unusable.",
            bad_tap, number(input.taps[static_cast<std::size_t>(bad_tap)]).c_str());
        return out;
    }

    // The design's grid spacing is 0.5 / (lgrid r); the check's is 16 times finer.
    const double lgrid = std::max<double>(spec.lgrid, 1.0);
    const double step = 0.5 / (lgrid * (out.needed - 1) * CHECK_DENSITY);
    check_workspace& work = workspace();
    amplitude_series_into(input.taps, antisymmetric(spec.ftype), &work.series);
    const amplitude_series& series = work.series;
    tally all;
    all.threshold = ALTERNATION_LEVEL * std::fabs(input.deviation);
    band_sampler sampler(input, series, target, step, work.space);
    for (std::size_t b = 0; b < nbands; ++b) {
        band_tally one;
        sampler.start(b, &one);
        measure_band(sampler, series, step, input.exhaustive, &work.space, &all);
        one.settle();
        all.peak = std::max(all.peak, one.peak);
        all.largest_miss = std::max(all.largest_miss, one.max_error);
        all.largest_desired = std::max(all.largest_desired, one.max_desired);
        all.points += static_cast<std::int32_t>(sampler.uniform() + 1);
        band_check& record = out.bands[b];
        record.max_error = one.max_error;
        record.level_db =
            record.stop ? attenuation_db(one.max_amplitude) : ripple_db(one.relative());
    }
    out.points = all.points;
    out.peak_error = all.peak;
    out.alternations = all.alternations;
    const double deviation = std::fabs(input.deviation);
    out.ratio = deviation > 0.0 ? all.peak / deviation : INF;

    if (find_forced_zero(input, target, &out)) return out;
    const double rounding = rounding_level(input.taps.size(), all.largest_desired);
    const bool exact = all.largest_miss <= rounding;
    // An error the taps' own rounding can make is no measure of the design.
    const double taps_sum = tap_magnitude(input.taps);
    const bool taps_dominate = taps_sum > std::max(all.largest_desired, 1.0);
    const double resolution =
        taps_dominate ? rounding_level(input.taps.size(), taps_sum) : rounding;
    const bool equiripple =
        all.peak <= PEAK_ALLOWANCE * deviation && all.alternations >= out.needed;
    if (exact || (equiripple && !below_rounding(input, resolution))) {
        out.passed = true;
        return out;
    }
    explain_failure(input, rounding, resolution, taps_dominate ? taps_sum : 0.0, &out);
    return out;
}

}  // namespace

design_check check_design(const check_input& input) {
    design_check check = measure_design(input);
    if (check.passed || input.exhaustive || check.failure == check_failure::taps_not_finite) {
        return check;
    }
    // A failing design may have ripples the crests do not predict: its
    // figures come from every check point.
    check_input every = input;
    every.exhaustive = true;
    return measure_design(every);
}

design_check check_passband_design(const fspec& spec, std::span<const double> taps,
                                   double deviation, std::span<const double> extremals,
                                   const exchange_outcome& outcome,
                                   std::span<const double> target_freq,
                                   std::span<const double> target_mag) {
    check_input input;
    input.spec = spec;
    input.taps = taps;
    input.deviation = deviation;
    input.extremals = extremals;
    input.outcome = outcome;
    input.target_freq = target_freq;
    input.target_mag = target_mag;
    return check_design(input);
}

std::string meaningless_value(const fspec& spec) {
    if (spec.lgrid < 1) {
        return format_text("--grid: the grid density must be at least 1, not %d", spec.lgrid);
    }
    const std::size_t nbands = static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS));
    for (std::size_t b = 0; b < nbands; ++b) {
        const fband& band = spec.band[b];
        if (!std::isfinite(band.blower) || !std::isfinite(band.bupper) ||
            !std::isfinite(band.bmag)) {
            return format_text("--band %zu: its edges and desired value must be finite numbers", b);
        }
        if (!std::isfinite(band.bwght) || !(band.bwght > 0.0)) {
            return format_text(
                "--band %zu: the weight must be a positive finite number, not %g (a band that "
                "does not matter is left out, not weighted 0)",
                b, band.bwght);
        }
    }
    return {};
}
