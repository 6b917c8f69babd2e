#include "check/amplitude.hpp"

#include <immintrin.h>

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
// Points summed side by side: the recurrence over the terms runs once for a
// whole block, in vector registers.
constexpr std::size_t BLOCK = 8;

using lanes = std::array<double, BLOCK>;
// Two lanes as one machine vector (a GCC and Clang extension): the
// recurrence then stays in registers on every target.
using pair = double __attribute__((vector_size(16)));
constexpr std::size_t PAIRS = BLOCK / 2;

pair pair_at(const lanes& l, std::size_t p) {
    return pair{l[2 * p], l[2 * p + 1]};
}

// Clenshaw's recurrence y_k = b_k + 2x y_{k+1} - y_{k+2}, in Reinsch's form
// about x = 1 (x >= 0) or x = -1: the plain form loses accuracy near both
// ends, where its error grows with the square of the term count. `c` and `s`
// are cos and sin of the half angle pi f. On return `u` holds y_1 and `d`
// holds y_1 - y_2 (about 1) or y_1 + y_2 (about -1).
template <bool about_plus_one>
void recur(const std::vector<double>& b, const lanes& c, const lanes& s, lanes* u_out,
           lanes* d_out) {
    pair lambda[PAIRS];
    pair u[PAIRS];
    pair d[PAIRS];
    for (std::size_t p = 0; p < PAIRS; ++p) {
        // 2(x - 1) = -4 sin^2, 2(x + 1) = 4 cos^2, both without cancellation.
        const pair cp = pair_at(c, p);
        const pair sp = pair_at(s, p);
        lambda[p] = about_plus_one ? -4.0 * sp * sp : 4.0 * cp * cp;
        u[p] = pair{0.0, 0.0};
        d[p] = pair{0.0, 0.0};
    }
    const double* coefficient = b.data();
    for (std::size_t k = b.size() - 1; k >= 1; --k) {
        const pair bk = pair{coefficient[k], coefficient[k]};
        // Unrolled, the lanes stay in registers across the terms.
#pragma GCC unroll 4
        for (std::size_t p = 0; p < PAIRS; ++p) {
            if (about_plus_one) {
                d[p] = (d[p] + bk) + lambda[p] * u[p];
                u[p] = d[p] + u[p];
            } else {
                d[p] = (bk - d[p]) + lambda[p] * u[p];
                u[p] = d[p] - u[p];
            }
        }
    }
    for (std::size_t p = 0; p < PAIRS; ++p) {
        for (std::size_t l = 0; l < 2; ++l) {
            (*u_out)[2 * p + l] = u[p][l];
            (*d_out)[2 * p + l] = d[p][l];
        }
    }
}

// The same recurrence four lanes to a register with fused multiply-adds,
// for processors that have them: the chain of each term is then two steps
// long rather than three.
template <bool about_plus_one>
__attribute__((target("avx2,fma"))) void recur_wide(const std::vector<double>& b, const lanes& c,
                                                    const lanes& s, lanes* u_out, lanes* d_out) {
    __m256d lambda[2];
    __m256d u[2];
    __m256d d[2];
    for (std::size_t q = 0; q < 2; ++q) {
        const __m256d cq = _mm256_loadu_pd(c.data() + 4 * q);
        const __m256d sq = _mm256_loadu_pd(s.data() + 4 * q);
        lambda[q] = about_plus_one ? _mm256_mul_pd(_mm256_set1_pd(-4.0), _mm256_mul_pd(sq, sq))
                                   : _mm256_mul_pd(_mm256_set1_pd(4.0), _mm256_mul_pd(cq, cq));
        u[q] = _mm256_setzero_pd();
        d[q] = _mm256_setzero_pd();
    }
    const double* coefficient = b.data();
    for (std::size_t k = b.size() - 1; k >= 1; --k) {
        const __m256d bk = _mm256_set1_pd(coefficient[k]);
        for (std::size_t q = 0; q < 2; ++q) {
            if (about_plus_one) {
                d[q] = _mm256_fmadd_pd(lambda[q], u[q], _mm256_add_pd(d[q], bk));
                u[q] = _mm256_add_pd(d[q], u[q]);
            } else {
                d[q] = _mm256_fmadd_pd(lambda[q], u[q], _mm256_sub_pd(bk, d[q]));
                u[q] = _mm256_sub_pd(d[q], u[q]);
            }
        }
    }
    for (std::size_t q = 0; q < 2; ++q) {
        _mm256_storeu_pd(u_out->data() + 4 * q, u[q]);
        _mm256_storeu_pd(d_out->data() + 4 * q, d[q]);
    }
}

bool wide_lanes() {
    static const bool has =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return has;
}

// The kinds of series: odd or even length, symmetric or antisymmetric.
enum class series_kind { odd_cos, odd_sin, half_cos, half_sin };

series_kind kind_of(const amplitude_series& series) {
    if (!series.half) return series.antisymmetric ? series_kind::odd_sin : series_kind::odd_cos;
    return series.antisymmetric ? series_kind::half_sin : series_kind::half_cos;
}

// The sum from the recurrence's end state.
template <bool about_plus_one, series_kind kind>
void finish(double b0, const lanes& c, const lanes& s, const lanes& u, const lanes& d, double* out,
            std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const double lambda = about_plus_one ? -4.0 * s[j] * s[j] : 4.0 * c[j] * c[j];
        if constexpr (kind == series_kind::odd_sin) {
            out[j] = 2.0 * s[j] * c[j] * u[j];
        } else if constexpr (kind == series_kind::odd_cos) {
            out[j] =
                about_plus_one ? b0 + 0.5 * lambda * u[j] + d[j] : b0 + 0.5 * lambda * u[j] - d[j];
        } else if constexpr (kind == series_kind::half_sin) {
            out[j] = s[j] * (about_plus_one ? b0 + lambda * u[j] + 2.0 * u[j] + d[j]
                                            : b0 + lambda * u[j] - d[j]);
        } else {
            out[j] = c[j] * (about_plus_one ? b0 + lambda * u[j] + d[j]
                                            : b0 + lambda * u[j] - 2.0 * u[j] - d[j]);
        }
    }
}

template <bool about_plus_one>
void finish_any(const amplitude_series& series, const lanes& c, const lanes& s, const lanes& u,
                const lanes& d, double* out, std::size_t count) {
    const double b0 = series.b[0];
    switch (kind_of(series)) {
        case series_kind::odd_cos:
            finish<about_plus_one, series_kind::odd_cos>(b0, c, s, u, d, out, count);
            break;
        case series_kind::odd_sin:
            finish<about_plus_one, series_kind::odd_sin>(b0, c, s, u, d, out, count);
            break;
        case series_kind::half_cos:
            finish<about_plus_one, series_kind::half_cos>(b0, c, s, u, d, out, count);
            break;
        case series_kind::half_sin:
            finish<about_plus_one, series_kind::half_sin>(b0, c, s, u, d, out, count);
            break;
    }
}

void sum_block(const amplitude_series& series, const lanes& c, const lanes& s, double* out,
               std::size_t count) {
    lanes u{};
    lanes d{};
    // One form for the whole block: its points lie close together, and both
    // forms are accurate around x = 0.
    const bool about_plus_one = c[0] * c[0] >= s[0] * s[0];
    if (series.b.size() > 1) {
        if (wide_lanes()) {
            if (about_plus_one) {
                recur_wide<true>(series.b, c, s, &u, &d);
            } else {
                recur_wide<false>(series.b, c, s, &u, &d);
            }
        } else if (about_plus_one) {
            recur<true>(series.b, c, s, &u, &d);
        } else {
            recur<false>(series.b, c, s, &u, &d);
        }
    }
    if (about_plus_one) {
        finish_any<true>(series, c, s, u, d, out, count);
    } else {
        finish_any<false>(series, c, s, u, d, out, count);
    }
}

}  // namespace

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
                       const std::size_t* indices, std::size_t count, double* out) {
    lanes c{};
    lanes s{};
    for (std::size_t start = 0; start < count; start += BLOCK) {
        const std::size_t used = count - start < BLOCK ? count - start : BLOCK;
        for (std::size_t j = 0; j < used; ++j) {
            phase.at(indices[start + j], &c[j], &s[j]);
        }
        // Unused lanes repeat the last point.
        for (std::size_t j = used; j < BLOCK; ++j) {
            c[j] = c[used - 1];
            s[j] = s[used - 1];
        }
        sum_block(series, c, s, out + start, used);
    }
}

double amplitude_at(const amplitude_series& series, double f) {
    lanes c{};
    lanes s{};
    c.fill(std::cos(PI * f));
    s.fill(std::sin(PI * f));
    double out = 0.0;
    sum_block(series, c, s, &out, 1);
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
