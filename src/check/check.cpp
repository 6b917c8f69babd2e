#include "check/check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "brenik/eq_fir_grid.hpp"
#include "brenik/passband.hpp"
#include "check/amplitude.hpp"
#include "check/target_curve.hpp"
#include "console/console.hpp"

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();
constexpr double EPS_LONG = static_cast<double>(std::numeric_limits<long double>::epsilon());
// Errors of at least this fraction of the deviation count as reaching it:
// the check allows a ripple 25 % above the deviation, and as much below it,
// where the taps realise the exchange's interpolant only to their own
// precision.
constexpr double ALTERNATION_LEVEL = 1.0 / PEAK_ALLOWANCE;

bool is_user_band(const fspec& spec, std::size_t b) {
    return spec.ftype == FUSER && spec.band[b].userb == 1;
}

std::size_t band_count(const fspec& spec) {
    return static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS));
}

// The error below which a design of this many taps meets a desired value
// as exactly as arithmetic of precision `eps` can: the exchange, the
// recovery of the taps and their sum each leave some units of rounding per
// tap.
double rounding_level(std::size_t taps, double largest_desired, double eps = EPS) {
    return 64.0 * static_cast<double>(taps) * eps * std::max(largest_desired, 1.0);
}

// The sum of the taps' magnitudes. Taps far larger than the response they
// make cancel one another, and their own rounding then moves the response
// as a desired value of that size would.
double tap_magnitude(std::span<const double> taps) {
    double sum = 0.0;
    for (const double tap : taps) sum += std::fabs(tap);
    return sum;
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

// The design's desired value and weight of band `b` at `f`, as the band
// functions give them to the engine.
double desired_of(const fspec& spec, const target_curve& target, std::size_t b, double f) {
    const fband& band = spec.band[b];
    if (spec.ftype == DIFF) return band.bmag * f;
    if (is_user_band(spec, b)) return target_at(target, f);
    return band.bmag;
}
double weight_of(const fspec& spec, std::size_t b, double f) {
    const fband& band = spec.band[b];
    return weighs_relative(spec, band) ? band.bwght / f : band.bwght;
}

// The alternation of the errors that may reach the deviation, in frequency
// order over the bands.
struct alternation {
    double threshold = 0.0;  // errors at least this large take part
    int last_sign = 0;
    std::int32_t count = 0;

    void add(double weighted) {
        const double size = std::fabs(weighted);
        if (size >= threshold && size > 0.0) {
            const int sign = weighted > 0.0 ? 1 : -1;
            if (sign != last_sign) {
                ++count;
                last_sign = sign;
            }
        }
    }
};

// The largest values over one stretch's evaluated points. A NaN anywhere
// makes every figure of the stretch infinite: it is the largest error there
// is.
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

double level_of(const band_check& record, const band_tally& one) {
    return record.stop ? attenuation_db(one.max_amplitude) : ripple_db(one.relative());
}

// A stretch of the check's grid: one band, or one gap between bands. Its
// points run from `first` in steps of the check's step while below `upper`,
// then `upper` itself, at index `uniform`.
struct stretch {
    double first = 0.0;
    double upper = 0.0;
    std::size_t uniform = 0;
    // The band of the filter specification; -1 for a gap, whose error is A
    // itself.
    std::int32_t band = -1;
};

std::size_t uniform_count(double upper, double first, double step) {
    if (!(first < upper)) return 0;
    auto n = static_cast<std::size_t>(std::ceil((upper - first) / step));
    while (n > 0 && first + static_cast<double>(n - 1) * step >= upper) --n;
    while (first + static_cast<double>(n) * step < upper) ++n;
    return n;
}

// Band `b`'s points: from its lower edge, or one step above it where it
// shares that edge with the band below, as the engine's grid lays them.
stretch band_stretch(const fspec& spec, std::size_t b, double step) {
    const fband& band = spec.band[b];
    stretch s;
    s.first = shares_lower_edge(spec, b) ? band.blower + step : band.blower;
    s.upper = band.bupper;
    s.uniform = uniform_count(s.upper, s.first, step);
    s.band = static_cast<std::int32_t>(b);
    return s;
}

stretch gap_stretch(double low, double high, double step) {
    stretch s;
    s.first = low;
    s.upper = high;
    s.uniform = uniform_count(high, low, step);
    return s;
}

// A climb to the crest of one ripple over the grid points [a, z] evaluated
// so far, which may grow within [low, high].
struct climb {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t a = 0;
    std::uint32_t z = 0;
    std::uint32_t start = 0;  // the coarse point it set out from
    std::uint32_t best = 0;   // the first of the largest errors in [a, z]
    bool done = false;
};

// Scratch of the check, kept by each thread from check to check.
struct sampling_space {
    // The weighted error at each grid point of the stretch, valid where the
    // point's stamp is the stretch's: no clearing from stretch to stretch.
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

// Evaluates any set of a stretch's points at once, so that the amplitude's
// blocks fill, and keeps their weighted errors and the stretch's tally.
class band_sampler {
  public:
    band_sampler(const check_input& input, const amplitude_series& series,
                 const target_curve& target, double step, sampling_space& space)
        : input_(input), series_(series), target_(target), step_(step), space_(space) {}

    // Moves on to `where`; every point it evaluates enters `one`.
    void start(const stretch& where, band_tally* one) {
        one_ = one;
        where_ = where;
        const bool gap = where.band < 0;
        const fband* band = gap ? nullptr : &input_.spec.band[static_cast<std::size_t>(where.band)];
        constant_ = gap || (!is_user_band(input_.spec, static_cast<std::size_t>(where.band)) &&
                            input_.spec.ftype != DIFF);
        constant_desired_ = gap ? 0.0 : band->bmag;
        constant_weight_ = gap ? 1.0 : band->bwght;
        if (constant_) {
            one->constant_desired = std::fabs(constant_desired_);
            one->max_desired = std::fabs(constant_desired_);
        }
        if (space_.error.size() < where.uniform + 1) {
            space_.error.resize(where.uniform + 1);
            space_.stamp.resize(where.uniform + 1, 0);
        }
        if (++space_.band_stamp == 0) {
            std::fill(space_.stamp.begin(), space_.stamp.end(), 0);
            space_.band_stamp = 1;
        }
    }

    // Grid points below the upper edge; index uniform() is the edge itself.
    std::uint32_t uniform() const { return static_cast<std::uint32_t>(where_.uniform); }
    double first() const { return where_.first; }
    double step() const { return step_; }
    const amplitude_series& series() const { return series_; }
    double frequency(std::uint32_t i) const {
        return i < where_.uniform ? where_.first + static_cast<double>(i) * step_ : where_.upper;
    }

    // The design's extremal frequencies within the band, ascending; none in a gap.
    std::span<const double> extremals() const {
        if (where_.band < 0) return {};
        const std::span<const double> all = input_.extremals;
        const fband& band = input_.spec.band[static_cast<std::size_t>(where_.band)];
        const auto lo = std::lower_bound(all.begin(), all.end(), band.blower);
        const auto hi = std::upper_bound(lo, all.end(), band.bupper);
        return {lo, hi};
    }

    bool evaluated(std::uint32_t i) const { return space_.stamp[i] == space_.band_stamp; }
    // The weighted error at an evaluated point.
    double error(std::uint32_t i) const { return space_.error[i]; }
    double size(std::uint32_t i) const { return std::fabs(space_.error[i]); }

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
    // A constant desired value and weight (a gap: 0 and 1): the weighted
    // error is the error times the weight, so the largest of one is the
    // largest of the other, and the loop has no branch.
    void finish_constant(const std::uint32_t* indices, const double* a, std::size_t count) {
        const double d = constant_desired_;
        const double w = constant_weight_;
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
        const auto b = static_cast<std::size_t>(where_.band);
        const fband& band = spec.band[b];
        double* d = space_.desired.data();
        if (is_user_band(spec, b)) {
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
        const bool relative_weight = weighs_relative(spec, band);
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
    stretch where_;
    double step_;
    bool constant_ = true;
    double constant_desired_ = 0.0;
    double constant_weight_ = 1.0;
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

// Grid points either side of a climb's predicted crest, and the most a
// climb grows by in one step when the crest lies beyond what it has.
constexpr std::uint32_t REACH = 1;
constexpr std::uint32_t FURTHER = 4;
// Stretches shorter than this are walked point by point.
constexpr std::uint32_t SHORT_STRETCH = 16;

// Every point of a stretch, each of them a crest.
void walk_every_point(band_sampler& sampler, sampling_space* space,
                      std::vector<std::uint32_t>* crests) {
    const std::uint32_t n = sampler.uniform();
    std::vector<std::uint32_t>& wanted = space->wanted;
    wanted.clear();
    for (std::uint32_t i = 0; i <= n; ++i) wanted.push_back(i);
    sampler.evaluate(wanted);
    crests->assign(wanted.begin(), wanted.end());
}

// The coarse subset of the stretch into space->coarse: seeded by the
// design's extremal frequencies where it has any in the stretch.
void lay_coarse_subset(const band_sampler& sampler, sampling_space* space) {
    const std::uint32_t n = sampler.uniform();
    const double ripple = ripple_of(sampler.series(), sampler.step());
    std::vector<std::uint32_t>& seeds = space->seeds;
    seeds.clear();
    const double per_step = 1.0 / sampler.step();
    for (const double f : sampler.extremals()) {
        const double at = (f - sampler.first()) * per_step + 0.5;
        if (at >= 0.0 && at < static_cast<double>(n) + 1.0) {
            // At least 0: truncation rounds the half added above.
            const auto seed = std::min(static_cast<std::uint32_t>(at), n - 1);
            if (seeds.empty() || seed > seeds.back()) seeds.push_back(seed);
        }
    }
    if (seeds.empty()) {
        coarse_subset(ripple, n, &space->distance, &space->coarse);
    } else {
        seeded_subset(seeds, ripple, n, &space->coarse);
    }
}

// Asks for the points [from, to] not yet evaluated.
void want(const band_sampler& sampler, std::uint32_t from, std::uint32_t to,
          std::vector<std::uint32_t>* wanted) {
    for (std::uint32_t i = from; i <= to; ++i) {
        if (!sampler.evaluated(i)) wanted->push_back(i);
    }
}

// A climb at every coarse point that is a local maximum of the error (or
// NaN), around the crest of the parabola through it and its neighbours.
void start_climbs(const band_sampler& sampler, sampling_space* space) {
    const std::uint32_t n = sampler.uniform();
    const std::vector<std::uint32_t>& coarse = space->coarse;
    space->climbs.clear();
    space->wanted.clear();
    const std::size_t count = coarse.size();
    for (std::size_t j = 0; j < count; ++j) {
        const double here = sampler.size(coarse[j]);
        const double before = j > 0 ? sampler.size(coarse[j - 1]) : -1.0;
        const double after = j + 1 < count ? sampler.size(coarse[j + 1]) : -1.0;
        if (!(here >= before && here >= after) && !std::isnan(here)) continue;
        climb up;
        up.low = j > 0 ? coarse[j - 1] : 0;
        up.high = std::min(j + 1 < count ? coarse[j + 1] : n, n - 1);
        double centre = std::min(coarse[j], n - 1);
        if (j > 0 && j + 2 < count) {
            centre = parabola_crest(coarse[j - 1], before, coarse[j], here, coarse[j + 1], after);
        }
        // At least 0, so adding a half and truncating rounds to nearest.
        const auto c =
            static_cast<std::uint32_t>(std::clamp<double>(centre, up.low, up.high) + 0.5);
        up.a = c > up.low + REACH ? c - REACH : up.low;
        up.z = std::min(c + REACH, up.high);
        up.start = coarse[j];
        up.best = up.a;
        space->climbs.push_back(up);
        want(sampler, up.a, up.z, &space->wanted);
    }
}

// How far a climb's crest lies past an end of what it has, by the parabola
// through the three points p, p + 1, p + 2 at that end (the crest below p,
// or above p + 2 when `above`): at least one point and at most FURTHER.
std::uint32_t beyond(const band_sampler& sampler, std::uint32_t p, bool above) {
    const double x = p;
    const double crest = parabola_crest(x, sampler.size(p), x + 1.0, sampler.size(p + 1), x + 2.0,
                                        sampler.size(p + 2));
    const double distance = above ? crest - (x + 2.0) : x - crest;
    return static_cast<std::uint32_t>(std::clamp(distance + 1.5, 1.0, double{FURTHER}));
}

// One step of a climb whose points are all evaluated: its best so far, then
// a few more points on the side where the error still rises, or done.
void step_climb(const band_sampler& sampler, climb* up, std::vector<std::uint32_t>* wanted) {
    // Ties go to the first point.
    up->best = up->a;
    for (std::uint32_t i = up->a + 1; i <= up->z; ++i) {
        if (sampler.size(i) > sampler.size(up->best)) up->best = i;
    }
    if (up->best == up->a && up->a > up->low) {
        const std::uint32_t on = up->z >= up->a + 2 ? beyond(sampler, up->a, false) : FURTHER;
        const std::uint32_t next = up->a > up->low + on ? up->a - on : up->low;
        want(sampler, next, up->a - 1, wanted);
        up->a = next;
    } else if (up->best == up->z && up->z < up->high) {
        const std::uint32_t on = up->z >= up->a + 2 ? beyond(sampler, up->z - 2, true) : FURTHER;
        const std::uint32_t next = std::min(up->z + on, up->high);
        want(sampler, up->z + 1, next, wanted);
        up->z = next;
    } else {
        up->done = true;
    }
}

// Measures a stretch where its maxima lie: the coarse subset, then every
// grid point around the crest of each ripple the subset shows, climbing
// until the error falls on both sides. `crests` receives each ripple's
// crest in order: the largest error its climb met, or the coarse point it
// started from (an edge can exceed the grid points inside).
void climb_to_crests(band_sampler& sampler, sampling_space* space,
                     std::vector<std::uint32_t>* crests) {
    lay_coarse_subset(sampler, space);
    sampler.evaluate(space->coarse);
    start_climbs(sampler, space);
    for (bool climbing = true; climbing;) {
        if (!space->wanted.empty()) sampler.evaluate(space->wanted);
        space->wanted.clear();
        climbing = false;
        for (climb& up : space->climbs) {
            if (up.done) continue;
            step_climb(sampler, &up, &space->wanted);
            climbing |= !up.done;
        }
    }
    crests->clear();
    crests->reserve(space->climbs.size());
    for (const climb& up : space->climbs) {
        crests->push_back(sampler.size(up.best) > sampler.size(up.start) ? up.best : up.start);
    }
}

// A band that follows a measured passband target has ripples wherever the
// target bends, which the design's extremals do not predict: it is walked
// point by point, as short stretches and every_point are.
bool walks_every_point(const check_input& input, const stretch& where) {
    if (input.sampling == check_sampling::every_point || where.uniform < SHORT_STRETCH) return true;
    return where.band >= 0 && is_user_band(input.spec, static_cast<std::size_t>(where.band));
}

std::int32_t first_non_finite(std::span<const double> taps) {
    for (std::size_t i = 0; i < taps.size(); ++i) {
        if (!std::isfinite(taps[i])) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::string type_words(std::int32_t length, std::int16_t ftype) {
    const char* parity = length % 2 == 0 ? "even" : "odd";
    return format_text("%s-length %s filter", parity,
                       antisymmetric(ftype) ? "antisymmetric" : "symmetric");
}

// A band that asks for a non-zero value where the type is forced to 0.
bool find_forced_zero(const check_input& input, const target_curve& target, design_check* out) {
    const fspec& spec = input.spec;
    const auto n = static_cast<std::int32_t>(input.taps.size());
    for (const double zero : forced_zeros(n, spec.ftype)) {
        for (std::size_t b = 0; b < static_cast<std::size_t>(spec.nbands); ++b) {
            const fband& band = spec.band[b];
            if (band.blower > zero || band.bupper < zero) continue;
            const double want = desired_of(spec, target, b, zero);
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
                band_name(spec, b, input.fs).c_str(), figure_text(want).c_str(),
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
    const std::string peak = figure_text(out->peak_error);
    if (below_rounding(input, rounding)) {
        out->failure = check_failure::below_rounding;
        out->reason = format_text(
            "The deviation, %s, lies below double-precision rounding for %d taps, so the exchange "
            "could not find the equiripple filter: the real peak weighted error is %s.",
            figure_text(input.deviation).c_str(), length, peak.c_str());
        return;
    }
    const std::string ratio =
        std::isfinite(out->ratio) ? figure_text(out->ratio) : "infinitely many";
    const bool out_of_passes = input.outcome.passes >= input.max_passes &&
                               !input.outcome.converged && !input.outcome.warned;
    if (out_of_passes) {
        out->failure = check_failure::out_of_passes;
        out->reason = format_text(
            "The exchange ran out of passes (%d) before it converged: the peak weighted error is "
            "%s, %s times the deviation %s.",
            input.outcome.passes, peak.c_str(), ratio.c_str(),
            figure_text(input.deviation).c_str());
        return;
    }
    if (below_rounding(input, resolution)) {
        out->failure = check_failure::below_rounding;
        out->measured = false;
        out->reason = format_text(
            "The taps' magnitudes sum to %s, so rounding alone moves the response of %d taps by "
            "about the deviation, %s, even where it is measured in long double, and the peak "
            "weighted error measured, %s, says nothing of the filter.",
            figure_text(taps_sum).c_str(), length, figure_text(input.deviation).c_str(),
            peak.c_str());
        return;
    }
    out->failure = check_failure::not_equiripple;
    std::string what;
    if (out->peak_error > PEAK_ALLOWANCE * std::fabs(input.deviation)) {
        what = format_text("the peak weighted error is %s, %s times the deviation %s", peak.c_str(),
                           ratio.c_str(), figure_text(input.deviation).c_str());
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

band_check band_record(const check_input& input, std::size_t b) {
    const fspec& spec = input.spec;
    const fband& band = spec.band[b];
    band_check record;
    record.low = band.blower;
    record.high = band.bupper;
    record.user = is_user_band(spec, b);
    record.desired = band.bmag;
    record.weight = band.bwght;
    record.stop = !record.user && band.bmag == 0.0;
    record.added = input.added[b];
    return record;
}

// One stretch as measured: where it lies, its tally and its crests.
struct measured {
    stretch where;
    band_tally tally;
    std::vector<std::uint32_t> crests;  // ascending
    std::vector<double> crest_error;    // the weighted error at each crest
    double peak_at = 0.0;               // the frequency of the largest crest
    bool every_point = false;           // every point is a crest
};

double point_frequency(const stretch& where, double step, std::uint32_t i) {
    return i < where.uniform ? where.first + static_cast<double>(i) * step : where.upper;
}

// The check's grid step: the design's, 0.5 / (lgrid r), CHECK_DENSITY times finer.
double check_step(const fspec& spec, std::int32_t needed) {
    return grid_step(std::max<std::int64_t>(spec.lgrid, 1), needed - 1) /
           static_cast<double>(CHECK_DENSITY);
}

void settle_crests(const band_sampler& sampler, measured* one) {
    one->crest_error.clear();
    one->crest_error.reserve(one->crests.size());
    double largest = -1.0;
    for (const std::uint32_t i : one->crests) {
        one->crest_error.push_back(sampler.error(i));
        if (sampler.size(i) > largest) {
            largest = sampler.size(i);
            one->peak_at = sampler.frequency(i);
        }
    }
}

// Measures `where` into `one`, whose vectors keep their room from earlier checks.
void measure_one(const check_input& input, const stretch& where, band_sampler& sampler,
                 sampling_space* space, measured* one) {
    one->where = where;
    one->tally = band_tally{};
    one->peak_at = where.first;
    sampler.start(where, &one->tally);
    one->every_point = walks_every_point(input, where);
    if (one->every_point) {
        walk_every_point(sampler, space, &one->crests);
    } else {
        climb_to_crests(sampler, space, &one->crests);
    }
    settle_crests(sampler, one);
    one->tally.settle();
}

// How far above the double-precision rounding of the taps' sum a deviation
// must lie for the double figures to be trusted as they are.
constexpr double DOUBT_MARGIN = 16.0;

// Points either side of a crest that the long-double measure takes too:
// the double-precision crest may sit a point or two off the true one.
constexpr std::int64_t PRECISE_REACH = 2;

// Taps much larger than their response: their sum's rounding in double can
// be of the deviation's size, so the neighbourhood of every crest is
// measured again in long double and the stretch's figures come from there.
void measure_precisely(const check_input& input, const target_curve& target, double step,
                       measured* one) {
    const fspec& spec = input.spec;
    const bool gap = one->where.band < 0;
    const auto b = static_cast<std::size_t>(std::max(one->where.band, 0));
    const bool odd_weight = !gap && weighs_relative(spec, spec.band[b]);
    band_tally precise;
    precise.constant_desired = one->tally.constant_desired;
    double largest = -1.0;
    const std::size_t count = one->crests.size();
    for (std::size_t c = 0; c < count; ++c) {
        double crest = one->crest_error[c];
        // Every point walked: only the local maxima are crests.
        const double size = std::fabs(crest);
        if (one->every_point && ((c > 0 && std::fabs(one->crest_error[c - 1]) > size) ||
                                 (c + 1 < count && std::fabs(one->crest_error[c + 1]) > size))) {
            continue;
        }
        double crest_size = -1.0;
        const auto centre = static_cast<std::int64_t>(one->crests[c]);
        for (std::int64_t i = centre - PRECISE_REACH; i <= centre + PRECISE_REACH; ++i) {
            if (i < 0 || i > static_cast<std::int64_t>(one->where.uniform)) continue;
            const double f = point_frequency(one->where, step, static_cast<std::uint32_t>(i));
            // WEIGHT / f at 0 has only its limit, which the double measure took.
            if (odd_weight && f == 0.0) continue;
            const auto a =
                static_cast<double>(amplitude_precise(input.taps, antisymmetric(spec.ftype), f));
            const double d = gap ? 0.0 : desired_of(spec, target, b, f);
            const double e = gap ? a : weight_of(spec, b, f) * (a - d);
            precise.nan |= std::isnan(e);
            precise.peak = std::max(precise.peak, std::fabs(e));
            precise.max_error = std::max(precise.max_error, std::fabs(a - d));
            if (d != 0.0) {
                precise.max_relative = std::max(precise.max_relative, std::fabs((a - d) / d));
            }
            precise.max_amplitude = std::max(precise.max_amplitude, std::fabs(a));
            precise.max_desired = std::max(precise.max_desired, std::fabs(d));
            if (std::fabs(e) > crest_size) {
                crest_size = std::fabs(e);
                crest = e;
            }
            if (std::fabs(e) > largest) {
                largest = std::fabs(e);
                one->peak_at = f;
            }
        }
        one->crest_error[c] = crest;
    }
    precise.max_desired = std::max(precise.max_desired, one->tally.max_desired);
    precise.settle();
    one->tally = precise;
}

// The gaps of 0 to 0.5 that the user's bands leave (a band a repair added
// lies in one), with the bands beside each.
std::vector<gap_check> gaps_of(const check_input& input) {
    const fspec& spec = input.spec;
    std::vector<gap_check> gaps;
    double covered = 0.0;
    std::int32_t below = -1;
    for (std::size_t b = 0; b < band_count(spec); ++b) {
        if (input.added[b]) continue;
        const fband& band = spec.band[b];
        if (band.blower > covered) {
            gap_check gap;
            gap.low = covered;
            gap.high = band.blower;
            gap.below = below;
            gap.above = static_cast<std::int32_t>(b);
            gaps.push_back(gap);
        }
        covered = std::max(covered, band.bupper);
        below = static_cast<std::int32_t>(b);
    }
    if (below >= 0 && covered < 0.5) {
        gap_check gap;
        gap.low = covered;
        gap.high = 0.5;
        gap.below = below;
        gaps.push_back(gap);
    }
    return gaps;
}

// The least rise above its neighbours' desired magnitude that counts as a
// gap's overshoot, as a fraction of the filter's largest desired magnitude
// (-12 dB of it). The response leaves a band's edge still following its
// ripple, and in a narrow gap, or one at 0 or 0.5, that continuation can
// pass a tight band's allowed error without being any bump (the 23-tap
// equaliser's gap between its two stop bands rises 3 dB above the weaker);
// the overshoots of unconstrained gaps are tens of dB.
constexpr double TRANSITION_SLACK = 0.25;

// The largest |A| a gap may reach beside band `b` at its edge `edge`: the
// band's largest desired magnitude and the error its weight allows there.
double allowed_error_beside(const check_input& input, std::int32_t b, double edge) {
    const double allowed = PEAK_ALLOWANCE * std::fabs(input.deviation) /
                           weight_of(input.spec, static_cast<std::size_t>(b), edge);
    return std::isfinite(allowed) ? allowed : 0.0;
}

// A band's desired magnitude carried into the gap beside it: its largest,
// or for a differentiator its line continued across the gap.
double level_into(const check_input& input, const measured& band, const gap_check& gap) {
    const fband& given = input.spec.band[static_cast<std::size_t>(band.where.band)];
    if (input.spec.ftype == DIFF) return std::fabs(given.bmag) * gap.high;
    return band.tally.max_desired;
}

double gap_limit(const check_input& input, const std::vector<measured>& bands, const gap_check& gap,
                 double largest_desired) {
    double desired = 0.0;
    double allowed = TRANSITION_SLACK * largest_desired;
    if (gap.below >= 0) {
        desired = level_into(input, bands[static_cast<std::size_t>(gap.below)], gap);
        allowed = std::max(allowed, allowed_error_beside(input, gap.below, gap.low));
    }
    if (gap.above >= 0) {
        desired =
            std::max(desired, level_into(input, bands[static_cast<std::size_t>(gap.above)], gap));
        allowed = std::max(allowed, allowed_error_beside(input, gap.above, gap.high));
    }
    return desired + allowed;
}

std::string decibels(double magnitude) {
    return magnitude > 0.0 ? format_text("%+.1f dB", 20.0 * std::log10(magnitude))
                           : std::string("-inf dB");
}

std::string gap_words(const gap_check& gap, double fs) {
    std::string words = "The gap from " + frequency(gap.low, fs) + " to " + frequency(gap.high, fs);
    if (gap.below >= 0 && gap.above >= 0) {
        words += format_text(" between band %d and band %d", gap.below, gap.above);
    } else if (gap.below >= 0) {
        words += format_text(" above band %d", gap.below);
    } else {
        words += format_text(" below band %d", gap.above);
    }
    return words;
}

// The first gap whose magnitude rises above what the bands beside it allow.
bool find_overshoot(const check_input& input, design_check* out) {
    for (std::size_t g = 0; g < out->gaps.size(); ++g) {
        const gap_check& gap = out->gaps[g];
        if (!gap.overshoot) continue;
        out->failure = check_failure::transition_overshoot;
        out->failed_gap = static_cast<std::int32_t>(g);
        out->reason = format_text(
            "%s rises to %s at %s, above the %s (a magnitude of %s) that the bands beside it "
            "allow: the design leaves the gap unconstrained, and its response there overshoots.",
            gap_words(gap, input.fs).c_str(), decibels(gap.peak).c_str(),
            frequency(gap.at, input.fs).c_str(), decibels(gap.limit).c_str(),
            figure_text(gap.limit).c_str());
        return true;
    }
    return false;
}

}  // namespace

std::string figure_text(double value) {
    return format_text("%.3g", value);
}

const char* failure_code(check_failure failure) {
    switch (failure) {
        case check_failure::none:
            return "none";
        case check_failure::taps_not_finite:
            return "taps_not_finite";
        case check_failure::forced_zero:
            return "forced_zero";
        case check_failure::below_rounding:
            return "below_rounding";
        case check_failure::out_of_passes:
            return "out_of_passes";
        case check_failure::not_equiripple:
            return "not_equiripple";
        case check_failure::transition_overshoot:
            return "transition_overshoot";
    }
    return "none";
}

std::int32_t needed_alternations(std::int32_t length, std::int16_t ftype) {
    return approximating_functions(length, ftype) + 1;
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
    std::vector<measured> bands;
    std::vector<measured> gaps;
};

// Not inlined: where the compiler sees the thread-local's own address, it
// specialises the callees for it and, in a shared library, looks the address
// up again at every use.
[[gnu::noinline]] check_workspace& workspace() {
    static thread_local check_workspace space;
    return space;
}

void fail_not_finite(const check_input& input, std::int32_t bad_tap, design_check* out) {
    out->peak_error = INF;
    out->ratio = INF;
    for (band_check& band : out->bands) band.max_error = band.level_db = INF;
    out->failure = check_failure::taps_not_finite;
    out->reason = format_text(
        "The taps are not finite (tap %d is %s): the exchange broke down and the filter is "
        "unusable.",
        bad_tap, figure_text(input.taps[static_cast<std::size_t>(bad_tap)]).c_str());
}

// The check itself; check_design repeats it at every point for a failure.
design_check measure_design(const check_input& input) {
    const fspec& spec = input.spec;
    design_check out;
    const std::int32_t designed = input.designed_length > 0 ? input.designed_length : spec.flen;
    out.needed = needed_alternations(designed, spec.ftype);
    const std::size_t nbands = band_count(spec);
    out.bands.reserve(nbands);
    for (std::size_t b = 0; b < nbands; ++b) out.bands.push_back(band_record(input, b));
    const target_curve target = make_target_curve(input.target_freq, input.target_mag);
    const std::int32_t bad_tap = first_non_finite(input.taps);
    if (bad_tap >= 0) {
        fail_not_finite(input, bad_tap, &out);
        return out;
    }

    // Every band, then every gap, on the same grid.
    const double step = check_step(spec, out.needed);
    check_workspace& work = workspace();
    amplitude_series_into(input.taps, antisymmetric(spec.ftype), &work.series);
    band_sampler sampler(input, work.series, target, step, work.space);
    std::vector<measured>& bands = work.bands;
    bands.resize(nbands);
    for (std::size_t b = 0; b < nbands; ++b) {
        measure_one(input, band_stretch(spec, b, step), sampler, &work.space, &bands[b]);
    }
    out.gaps = gaps_of(input);
    std::vector<measured>& gaps = work.gaps;
    gaps.resize(out.gaps.size());
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        const gap_check& gap = out.gaps[g];
        measure_one(input, gap_stretch(gap.low, gap.high, step), sampler, &work.space, &gaps[g]);
    }
    double largest_desired = 0.0;
    double user_desired = 0.0;  // over the user's bands
    for (std::size_t b = 0; b < nbands; ++b) {
        largest_desired = std::max(largest_desired, bands[b].tally.max_desired);
        if (!input.added[b]) user_desired = std::max(user_desired, bands[b].tally.max_desired);
    }
    // An error the taps' own rounding can make is no measure of the design;
    // where it may reach the deviation, the crests are measured again.
    const double taps_sum = tap_magnitude(input.taps);
    const bool taps_dominate = taps_sum > std::max(largest_desired, 1.0);
    // Only where long double can tell: a deviation below its resolution, or
    // below the rounding of the desired values, fails as it stands.
    const std::size_t length = input.taps.size();
    const bool doubtful = taps_dominate &&
                          below_rounding(input, DOUBT_MARGIN * rounding_level(length, taps_sum)) &&
                          !below_rounding(input, rounding_level(length, taps_sum, EPS_LONG)) &&
                          !below_rounding(input, rounding_level(length, largest_desired));
    if (doubtful) {
        for (measured& one : bands) measure_precisely(input, target, step, &one);
        for (measured& one : gaps) measure_precisely(input, target, step, &one);
    }

    // The figures.
    alternation turns;
    turns.threshold = ALTERNATION_LEVEL * std::fabs(input.deviation);
    double peak = 0.0;
    double largest_miss = 0.0;
    for (std::size_t b = 0; b < nbands; ++b) {
        const measured& one = bands[b];
        for (const double e : one.crest_error) turns.add(e);
        peak = std::max(peak, one.tally.peak);
        largest_miss = std::max(largest_miss, one.tally.max_error);
        out.points += static_cast<std::int32_t>(one.where.uniform + 1);
        out.bands[b].max_error = one.tally.max_error;
        out.bands[b].level_db = level_of(out.bands[b], one.tally);
    }
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        gap_check& gap = out.gaps[g];
        gap.peak = gaps[g].tally.max_amplitude;
        gap.at = gaps[g].peak_at;
        gap.limit = gap_limit(input, bands, gap, user_desired);
        gap.overshoot = !(gap.peak <= gap.limit);
    }
    out.peak_error = peak;
    out.alternations = turns.count;
    const double deviation = std::fabs(input.deviation);
    out.ratio = deviation > 0.0 ? peak / deviation : INF;

    // The verdict.
    if (find_forced_zero(input, target, &out)) return out;
    const double rounding = rounding_level(input.taps.size(), largest_desired);
    const bool exact = largest_miss <= rounding;
    const double resolution = !taps_dominate ? rounding
                              : doubtful     ? rounding_level(input.taps.size(), taps_sum, EPS_LONG)
                                             : rounding_level(input.taps.size(), taps_sum);
    const bool equiripple = peak <= PEAK_ALLOWANCE * deviation && turns.count >= out.needed;
    if (exact || (equiripple && !below_rounding(input, resolution))) {
        out.passed = !find_overshoot(input, &out);
        return out;
    }
    explain_failure(input, rounding, resolution, taps_dominate ? taps_sum : 0.0, &out);
    return out;
}

}  // namespace

design_check check_design(const check_input& input) {
    design_check check = measure_design(input);
    if (check.passed || input.sampling == check_sampling::every_point ||
        check.failure == check_failure::taps_not_finite) {
        return check;
    }
    // A failing design may have ripples the crests do not predict: its
    // figures come from every check point.
    check_input every = input;
    every.sampling = check_sampling::every_point;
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

meaningless meaningless_value(const fspec& spec) {
    meaningless found;
    if (spec.lgrid < 1) {
        found.quantity = meaningless_quantity::grid_density;
        found.value = spec.lgrid;
        return found;
    }
    for (std::size_t b = 0; b < band_count(spec); ++b) {
        const fband& band = spec.band[b];
        found.band = static_cast<std::int32_t>(b);
        if (!std::isfinite(band.blower) || !std::isfinite(band.bupper) ||
            !std::isfinite(band.bmag)) {
            found.quantity = meaningless_quantity::band_values;
            return found;
        }
        if (!std::isfinite(band.bwght) || !(band.bwght > 0.0)) {
            found.quantity = meaningless_quantity::band_weight;
            found.value = band.bwght;
            return found;
        }
    }
    return {};
}

std::string meaningless_words(const meaningless& value) {
    switch (value.quantity) {
        case meaningless_quantity::none:
            return {};
        case meaningless_quantity::grid_density:
            return format_text("the grid density must be at least 1, not %g", value.value);
        case meaningless_quantity::band_values:
            return "its edges and desired value must be finite numbers";
        case meaningless_quantity::band_weight:
            return format_text(
                "the weight must be a positive finite number, not %g (a band that does not "
                "matter is left out, not weighted 0)",
                value.value);
    }
    return {};
}
