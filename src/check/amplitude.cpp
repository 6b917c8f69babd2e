#include "check/amplitude.hpp"

#include <immintrin.h>

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;

using lanes = std::array<double, AMPLITUDE_BLOCK>;
// Two lanes as one machine vector (a GCC and Clang extension): the
// recurrence then stays in registers on every target.
using pair = double __attribute__((vector_size(16)));

// The kinds of series: odd or even length, symmetric or antisymmetric.
enum class series_kind { odd_cos, odd_sin, half_cos, half_sin };

series_kind kind_of(const amplitude_series& series) {
    if (!series.half) return series.antisymmetric ? series_kind::odd_sin : series_kind::odd_cos;
    return series.antisymmetric ? series_kind::half_sin : series_kind::half_cos;
}

// Clenshaw's recurrence y_k = b_k + 2x y_{k+1} - y_{k+2}, in Reinsch's form
// about x = 1 (x >= 0) or x = -1: the plain form loses accuracy near both
// ends, where its error grows with the square of the term count. With the
// half angle's cos c and sin s, 2(x - 1) = -4 s^2 and 2(x + 1) = 4 c^2,
// both free of cancellation. On its way `u` holds y_k and `d` holds
// y_k - y_{k+1} (about 1) or y_k + y_{k+1} (about -1); the sum follows from
// the last of them. Each point takes the form of its own side of x = 0, so
// that its value does not depend on the points summed beside it.
//
// V is a vector of lanes: the recurrence is a chain of two dependent steps
// per term, so its speed is set by how many lanes run side by side.
template <series_kind kind, bool about_plus_one, class V>
struct clenshaw {
    // Vectors by reference: a 32-byte vector passed by value would change
    // the calling convention with the processor.
    static void lambda(const V& c, const V& s, V* out) {
        *out = about_plus_one ? (-4.0 * s) * s : (4.0 * c) * c;
    }
    static void step(const V& bk, const V& lambda, V* u, V* d) {
        if (about_plus_one) {
            *d = (*d + bk) + lambda * *u;
            *u = *d + *u;
        } else {
            *d = (bk - *d) + lambda * *u;
            *u = *d - *u;
        }
    }
    static void sum(double b0, const V& c, const V& s, const V& lambda, const V& u, const V& d,
                    V* out) {
        if constexpr (kind == series_kind::odd_sin) {
            *out = 2.0 * s * c * u;
        } else if constexpr (kind == series_kind::odd_cos) {
            *out = about_plus_one ? b0 + 0.5 * lambda * u + d : b0 + 0.5 * lambda * u - d;
        } else if constexpr (kind == series_kind::half_sin) {
            *out = s * (about_plus_one ? b0 + lambda * u + 2.0 * u + d : b0 + lambda * u - d);
        } else {
            *out = c * (about_plus_one ? b0 + lambda * u + d : b0 + lambda * u - 2.0 * u - d);
        }
    }
};

// Eight points in pairs of lanes: the fallback for every processor.
template <series_kind kind, bool about_plus_one>
void sum_eight(const std::vector<double>& b, const double* c, const double* s, double* out) {
    using form = clenshaw<kind, about_plus_one, pair>;
    constexpr std::size_t PAIRS = 4;
    pair cp[PAIRS];
    pair sp[PAIRS];
    pair lambda[PAIRS];
    pair u[PAIRS];
    pair d[PAIRS];
    for (std::size_t p = 0; p < PAIRS; ++p) {
        cp[p] = pair{c[2 * p], c[2 * p + 1]};
        sp[p] = pair{s[2 * p], s[2 * p + 1]};
        form::lambda(cp[p], sp[p], &lambda[p]);
        // The first step from u = d = 0 gives both the last coefficient.
        u[p] = d[p] = pair{b.back(), b.back()};
    }
    for (std::size_t k = b.size() - 2; k >= 1; --k) {
        const pair bk = pair{b[k], b[k]};
        // Unrolled, the lanes stay in registers across the terms.
#pragma GCC unroll 4
        for (std::size_t p = 0; p < PAIRS; ++p) form::step(bk, lambda[p], &u[p], &d[p]);
    }
    for (std::size_t p = 0; p < PAIRS; ++p) {
        pair sum;
        form::sum(b[0], cp[p], sp[p], lambda[p], u[p], d[p], &sum);
        out[2 * p] = sum[0];
        out[2 * p + 1] = sum[1];
    }
}

template <series_kind kind, bool about_plus_one>
void sum_portable(const std::vector<double>& b, const double* c, const double* s, double* out) {
    static_assert(AMPLITUDE_BLOCK % 8 == 0);
    for (std::size_t from = 0; from < AMPLITUDE_BLOCK; from += 8) {
        sum_eight<kind, about_plus_one>(b, c + from, s + from, out + from);
    }
}

// Four lanes to a register, a whole block at once, with fused multiply-adds
// in the chain (GCC contracts a * b + c under this target).
using quad = double __attribute__((vector_size(32)));

template <series_kind kind, bool about_plus_one>
__attribute__((target("avx2,fma"))) void sum_wide(const std::vector<double>& b, const double* c,
                                                  const double* s, double* out) {
    using form = clenshaw<kind, about_plus_one, quad>;
    constexpr std::size_t QUADS = AMPLITUDE_BLOCK / 4;
    quad lambda[QUADS];
    quad u[QUADS];
    quad d[QUADS];
    for (std::size_t q = 0; q < QUADS; ++q) {
        quad cq;
        quad sq;
        __builtin_memcpy(&cq, c + 4 * q, sizeof cq);
        __builtin_memcpy(&sq, s + 4 * q, sizeof sq);
        form::lambda(cq, sq, &lambda[q]);
        u[q] = d[q] = quad{b.back(), b.back(), b.back(), b.back()};
    }
    for (std::size_t k = b.size() - 2; k >= 1; --k) {
        const quad bk = quad{b[k], b[k], b[k], b[k]};
#pragma GCC unroll 4
        for (std::size_t q = 0; q < QUADS; ++q) form::step(bk, lambda[q], &u[q], &d[q]);
    }
    for (std::size_t q = 0; q < QUADS; ++q) {
        quad cq;
        quad sq;
        __builtin_memcpy(&cq, c + 4 * q, sizeof cq);
        __builtin_memcpy(&sq, s + 4 * q, sizeof sq);
        quad sum;
        form::sum(b[0], cq, sq, lambda[q], u[q], d[q], &sum);
        __builtin_memcpy(out + 4 * q, &sum, sizeof sum);
    }
}

using block_fn = void (*)(const std::vector<double>&, const double*, const double*, double*);

template <series_kind kind>
std::array<block_fn, 2> forms_of(amplitude_kernel kernel) {
    if (kernel == amplitude_kernel::avx2) return {sum_wide<kind, false>, sum_wide<kind, true>};
    return {sum_portable<kind, false>, sum_portable<kind, true>};
}

// The block sums of a series: [0] about x = -1, [1] about x = 1.
std::array<block_fn, 2> forms_of(const amplitude_series& series, amplitude_kernel kernel) {
    switch (kind_of(series)) {
        case series_kind::odd_cos:
            return forms_of<series_kind::odd_cos>(kernel);
        case series_kind::odd_sin:
            return forms_of<series_kind::odd_sin>(kernel);
        case series_kind::half_cos:
            return forms_of<series_kind::half_cos>(kernel);
        case series_kind::half_sin:
            break;
    }
    return forms_of<series_kind::half_sin>(kernel);
}

// A series of one term has no recurrence.
void sum_single(const amplitude_series& series, const lanes& c, const lanes& s, double* out) {
    const double b0 = series.b[0];
    for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) {
        switch (kind_of(series)) {
            case series_kind::odd_cos:
                out[j] = b0;
                break;
            case series_kind::odd_sin:
                out[j] = 0.0;
                break;
            case series_kind::half_cos:
                out[j] = c[j] * b0;
                break;
            case series_kind::half_sin:
                out[j] = s[j] * b0;
                break;
        }
    }
}

// A whole block of points into out[0 .. count). A block whose points lie on
// both sides of x = 0 is summed in both forms, each point keeping its own.
void sum_block(const amplitude_series& series, const std::array<block_fn, 2>& forms, const lanes& c,
               const lanes& s, double* out, std::size_t count) {
    std::size_t plus = 0;
    for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) plus += c[j] * c[j] >= s[j] * s[j] ? 1U : 0U;
    lanes sum;
    if (series.b.size() == 1) {
        sum_single(series, c, s, sum.data());
    } else if (plus == AMPLITUDE_BLOCK || plus == 0) {
        forms[plus == AMPLITUDE_BLOCK ? 1 : 0](series.b, c.data(), s.data(), sum.data());
    } else {
        lanes other;
        forms[1](series.b, c.data(), s.data(), sum.data());
        forms[0](series.b, c.data(), s.data(), other.data());
        for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) {
            if (c[j] * c[j] < s[j] * s[j]) sum[j] = other[j];
        }
    }
    for (std::size_t j = 0; j < count; ++j) out[j] = sum[j];
}

}  // namespace

bool amplitude_kernel_runs(amplitude_kernel kernel) {
    if (kernel == amplitude_kernel::portable) return true;
    static const bool has =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return has;
}

amplitude_kernel best_amplitude_kernel() {
    return amplitude_kernel_runs(amplitude_kernel::avx2) ? amplitude_kernel::avx2
                                                         : amplitude_kernel::portable;
}

amplitude_series amplitude_series_of(std::span<const double> taps, bool antisymmetric) {
    amplitude_series series;
    amplitude_series_into(taps, antisymmetric, &series);
    return series;
}

void amplitude_series_into(std::span<const double> taps, bool antisymmetric,
                           amplitude_series* out) {
    amplitude_series& series = *out;
    series.antisymmetric = antisymmetric;
    const std::size_t n = taps.size();
    series.half = n % 2 == 0;
    const double sign = antisymmetric ? -1.0 : 1.0;
    const std::size_t m = n / 2;
    if (n % 2 == 1) {
        series.b.assign(m + 1, 0.0);
        series.b[0] = antisymmetric ? 0.0 : taps[m];
        for (std::size_t k = 1; k <= m; ++k) series.b[k] = taps[m - k] + sign * taps[m + k];
    } else {
        series.b.assign(m > 0 ? m : 1, 0.0);
        for (std::size_t k = 0; k < m; ++k) series.b[k] = taps[m - 1 - k] + sign * taps[m + k];
    }
}

namespace {

// Rotates (c, s) on by the angle whose cos and sin are (by_c, by_s).
void rotate(double* c, double* s, double by_c, double by_s) {
    const double next = *c * by_c - *s * by_s;
    *s = *s * by_c + *c * by_s;
    *c = next;
}

// A grid's coarse table rotates from entry to entry and takes an entry
// afresh from sin and cos every few, so that no rounding piles up.
constexpr std::size_t EXACT_EVERY = 32;

}  // namespace

phase_offsets::phase_offsets(double grid_step) : step(grid_step) {
    // Offset j = SIDE a + b is the product of a coarse and a fine rotation,
    // each from a chain of at most SIDE - 1 steps: short chains keep the
    // rounding small, and the products do not wait on one another.
    constexpr std::size_t SIDE = std::size_t{1} << (BITS / 2);
    std::array<double, SIDE> fine_c{};
    std::array<double, SIDE> fine_s{};
    std::array<double, SIDE> coarse_c{};
    std::array<double, SIDE> coarse_s{};
    const double by_c = std::cos(PI * step);
    const double by_s = std::sin(PI * step);
    const double by_side_c = std::cos(PI * step * static_cast<double>(SIDE));
    const double by_side_s = std::sin(PI * step * static_cast<double>(SIDE));
    fine_c[0] = coarse_c[0] = 1.0;
    for (std::size_t j = 1; j < SIDE; ++j) {
        fine_c[j] = fine_c[j - 1];
        fine_s[j] = fine_s[j - 1];
        rotate(&fine_c[j], &fine_s[j], by_c, by_s);
        coarse_c[j] = coarse_c[j - 1];
        coarse_s[j] = coarse_s[j - 1];
        rotate(&coarse_c[j], &coarse_s[j], by_side_c, by_side_s);
    }
    for (std::size_t a = 0; a < SIDE; ++a) {
        for (std::size_t b = 0; b < SIDE; ++b) {
            c[SIDE * a + b] = coarse_c[a] * fine_c[b] - coarse_s[a] * fine_s[b];
            s[SIDE * a + b] = coarse_s[a] * fine_c[b] + coarse_c[a] * fine_s[b];
        }
    }
    const double span = step * static_cast<double>(COUNT);
    span_c = std::cos(PI * span);
    span_s = std::sin(PI * span);
}

grid_phase::grid_phase(double first, const phase_offsets& offsets, std::size_t count, double last)
    : fine_(offsets) {
    reset(first, count, last);
}

void grid_phase::reset(double first, std::size_t count, double last) {
    count_ = count;
    last_c_ = std::cos(PI * last);
    last_s_ = std::sin(PI * last);
    const std::size_t entries = (count >> phase_offsets::BITS) + 1;
    coarse_c_.resize(entries);
    coarse_s_.resize(entries);
    const double span = fine_.step * static_cast<double>(phase_offsets::COUNT);
    for (std::size_t k = 0; k < entries; ++k) {
        if (k % EXACT_EVERY == 0) {
            const double angle = PI * (first + static_cast<double>(k) * span);
            coarse_c_[k] = std::cos(angle);
            coarse_s_[k] = std::sin(angle);
        } else {
            coarse_c_[k] = coarse_c_[k - 1];
            coarse_s_[k] = coarse_s_[k - 1];
            rotate(&coarse_c_[k], &coarse_s_[k], fine_.span_c, fine_.span_s);
        }
    }
}

void amplitude_on_grid(const amplitude_series& series, const grid_phase& phase,
                       const std::uint32_t* indices, std::size_t count, double* out,
                       amplitude_kernel kernel) {
    const std::array<block_fn, 2> forms = forms_of(series, kernel);
    lanes c{};
    lanes s{};
    for (std::size_t start = 0; start < count; start += AMPLITUDE_BLOCK) {
        const std::size_t used = count - start < AMPLITUDE_BLOCK ? count - start : AMPLITUDE_BLOCK;
        for (std::size_t j = 0; j < used; ++j) {
            phase.at(indices[start + j], &c[j], &s[j]);
        }
        // Unused lanes repeat the last point.
        for (std::size_t j = used; j < AMPLITUDE_BLOCK; ++j) {
            c[j] = c[used - 1];
            s[j] = s[used - 1];
        }
        sum_block(series, forms, c, s, out + start, used);
    }
}

double amplitude_at(const amplitude_series& series, double f) {
    lanes c{};
    lanes s{};
    c.fill(std::cos(PI * f));
    s.fill(std::sin(PI * f));
    double out = 0.0;
    sum_block(series, forms_of(series, best_amplitude_kernel()), c, s, &out, 1);
    return out;
}

double amplitude_slope_at_zero(const amplitude_series& series) {
    if (!series.antisymmetric) return 0.0;
    // d/df sin(2 pi (k + offset) f) at 0 is 2 pi (k + offset).
    const double offset = series.half ? 0.5 : 0.0;
    double slope = 0.0;
    for (std::size_t k = 0; k < series.b.size(); ++k) {
        slope += series.b[k] * (static_cast<double>(k) + offset);
    }
    return 2.0 * PI * slope;
}

double amplitude_direct(std::span<const double> taps, bool antisymmetric, double f) {
    const double centre = (static_cast<double>(taps.size()) - 1.0) / 2.0;
    double sum = 0.0;
    for (std::size_t n = 0; n < taps.size(); ++n) {
        const double t = 2.0 * PI * f * (static_cast<double>(n) - centre);
        sum += antisymmetric ? -taps[n] * std::sin(t) : taps[n] * std::cos(t);
    }
    return sum;
}
