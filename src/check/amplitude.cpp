#include "check/amplitude.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brenik/eq_fir_grid.hpp"
#include "console/cpu_features.hpp"

namespace {

using lanes = std::array<double, AMPLITUDE_BLOCK>;
// Two and four lanes as one machine vector (a GCC and Clang extension): the
// recurrence then stays in registers.
using pair = double __attribute__((vector_size(16)));
using quad = double __attribute__((vector_size(32)));

// sin x (quarter_sin) and cos x for 0 <= x <= pi / 4 by their series, to
// below a unit of rounding: the first terms left out are under 1e-16 of the
// sum. Near 0 the sine keeps its relative accuracy.
template <class V>
void quarter_sin(const V& x, V* sin_x) {
    constexpr double S3 = -1.0 / 6;
    constexpr double S5 = 1.0 / 120;
    constexpr double S7 = -1.0 / 5040;
    constexpr double S9 = 1.0 / 362880;
    constexpr double S11 = -1.0 / 39916800;
    constexpr double S13 = 1.0 / 6227020800;
    constexpr double S15 = -1.0 / 1307674368000;
    const V x2 = x * x;
    const V sin_tail = S9 + x2 * (S11 + x2 * (S13 + x2 * S15));
    *sin_x = x + x * (x2 * (S3 + x2 * (S5 + x2 * (S7 + x2 * sin_tail))));
}

template <class V>
void quarter_sincos(const V& x, V* sin_x, V* cos_x) {
    constexpr double C4 = 1.0 / 24;
    constexpr double C6 = -1.0 / 720;
    constexpr double C8 = 1.0 / 40320;
    constexpr double C10 = -1.0 / 3628800;
    constexpr double C12 = 1.0 / 479001600;
    constexpr double C14 = -1.0 / 87178291200;
    constexpr double C16 = 1.0 / 20922789888000;
    quarter_sin(x, sin_x);
    const V x2 = x * x;
    const V cos_tail = C10 + x2 * (C12 + x2 * (C14 + x2 * C16));
    *cos_x = 1.0 + x2 * (-0.5 + x2 * (C4 + x2 * (C6 + x2 * (C8 + x2 * cos_tail))));
}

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
// per term, so its speed is set by how many lanes run side by side. Vectors
// go by reference: a 32-byte vector passed by value would change the
// calling convention with the processor.
template <series_kind kind, bool about_plus_one, class V>
struct clenshaw {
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
    // A series of one term has no recurrence.
    static void single(double b0, const V& c, const V& s, V* out) {
        if constexpr (kind == series_kind::odd_sin) {
            *out = 0.0 * c;
        } else if constexpr (kind == series_kind::odd_cos) {
            *out = b0 + 0.0 * c;
        } else if constexpr (kind == series_kind::half_sin) {
            *out = s * b0;
        } else {
            *out = c * b0;
        }
    }
};

// Eight points in pairs of lanes: the fallback for every processor.
template <series_kind kind, bool about_plus_one>
void sum_eight(const std::vector<double>& b, const double* f, double* out) {
    using form = clenshaw<kind, about_plus_one, pair>;
    constexpr std::size_t PAIRS = 4;
    pair c[PAIRS];
    pair s[PAIRS];
    pair lambda[PAIRS];
    pair u[PAIRS];
    pair d[PAIRS];
    for (std::size_t p = 0; p < PAIRS; ++p) {
        for (std::size_t l = 0; l < 2; ++l) {
            // Through scalars: a vector's lane has no address.
            double cl = 0.0;
            double sl = 0.0;
            half_angle(f[2 * p + l], &cl, &sl);
            c[p][l] = cl;
            s[p][l] = sl;
        }
    }
    if (b.size() == 1) {
        for (std::size_t p = 0; p < PAIRS; ++p) {
            pair sum;
            form::single(b[0], c[p], s[p], &sum);
            out[2 * p] = sum[0];
            out[2 * p + 1] = sum[1];
        }
        return;
    }
    for (std::size_t p = 0; p < PAIRS; ++p) {
        form::lambda(c[p], s[p], &lambda[p]);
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
        form::sum(b[0], c[p], s[p], lambda[p], u[p], d[p], &sum);
        out[2 * p] = sum[0];
        out[2 * p + 1] = sum[1];
    }
}

template <series_kind kind, bool about_plus_one>
void sum_portable(const std::vector<double>& b, const double* f, double* out) {
    static_assert(AMPLITUDE_BLOCK % 8 == 0);
    for (std::size_t from = 0; from < AMPLITUDE_BLOCK; from += 8) {
        sum_eight<kind, about_plus_one>(b, f + from, out + from);
    }
}

// The half angles of a block, as half_angle takes them, four lanes to a
// register. An odd symmetric series needs only the sine of the reduced
// angle: s on the near side of x = 0 and c beyond it, which is then all its
// form about that side reads; both come back as that sine.
template <bool only_sine>
__attribute__((target("avx2,fma"))) void half_angles_wide(const double* f, quad* c, quad* s) {
    constexpr std::size_t QUADS = AMPLITUDE_BLOCK / 4;
    for (std::size_t q = 0; q < QUADS; ++q) {
        quad fq;
        __builtin_memcpy(&fq, f + 4 * q, sizeof fq);
        const auto upper = fq > 0.25;
        const quad x = PI * (upper ? 0.5 - fq : fq);
        quad sin_x;
        quad cos_x;
        if constexpr (only_sine) {
            quarter_sin(x, &sin_x);
            c[q] = s[q] = sin_x;
        } else {
            quarter_sincos(x, &sin_x, &cos_x);
            c[q] = upper ? sin_x : cos_x;
            s[q] = upper ? cos_x : sin_x;
        }
    }
}

// Four lanes to a register, a whole block at once, with fused multiply-adds
// in the chain (GCC contracts a * b + c under this target).
template <series_kind kind, bool about_plus_one>
__attribute__((target("avx2,fma"))) void sum_wide(const std::vector<double>& b, const double* f,
                                                  double* out) {
    using form = clenshaw<kind, about_plus_one, quad>;
    constexpr std::size_t QUADS = AMPLITUDE_BLOCK / 4;
    quad c[QUADS];
    quad s[QUADS];
    quad lambda[QUADS];
    quad u[QUADS];
    quad d[QUADS];
    half_angles_wide<kind == series_kind::odd_cos>(f, c, s);
    if (b.size() == 1) {
        for (std::size_t q = 0; q < QUADS; ++q) {
            quad sum;
            form::single(b[0], c[q], s[q], &sum);
            __builtin_memcpy(out + 4 * q, &sum, sizeof sum);
        }
        return;
    }
    for (std::size_t q = 0; q < QUADS; ++q) {
        form::lambda(c[q], s[q], &lambda[q]);
        u[q] = d[q] = quad{b.back(), b.back(), b.back(), b.back()};
    }
    for (std::size_t k = b.size() - 2; k >= 1; --k) {
        const quad bk = quad{b[k], b[k], b[k], b[k]};
#pragma GCC unroll 4
        for (std::size_t q = 0; q < QUADS; ++q) form::step(bk, lambda[q], &u[q], &d[q]);
    }
    for (std::size_t q = 0; q < QUADS; ++q) {
        quad sum;
        form::sum(b[0], c[q], s[q], lambda[q], u[q], d[q], &sum);
        __builtin_memcpy(out + 4 * q, &sum, sizeof sum);
    }
}

using block_fn = void (*)(const std::vector<double>&, const double*, double*);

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

// x = cos(2 pi f) >= 0 up to a quarter of the sampling rate.
bool about_plus_one(double f) {
    return f <= 0.25;
}

// A whole block of frequencies into out. A block whose points lie on both
// sides of x = 0 is summed in both forms, each point keeping its own.
void sum_block(const amplitude_series& series, const std::array<block_fn, 2>& forms,
               const double* f, double* out) {
    // A count rather than the lowest and highest: it vectorises, where a
    // chain of minima waits on each one.
    int near_plus_one = 0;
    for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) near_plus_one += about_plus_one(f[j]) ? 1 : 0;
    if (near_plus_one == 0 || near_plus_one == static_cast<int>(AMPLITUDE_BLOCK)) {
        forms[near_plus_one != 0 ? 1 : 0](series.b, f, out);
        return;
    }
    lanes other;
    forms[1](series.b, f, out);
    forms[0](series.b, f, other.data());
    for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) {
        if (!about_plus_one(f[j])) out[j] = other[j];
    }
}

}  // namespace

bool amplitude_kernel_runs(amplitude_kernel kernel) {
    if (kernel == amplitude_kernel::portable) return true;
    static const bool has = cpu_has(cpu_feature::avx2) && cpu_has(cpu_feature::fma);
    return has;
}

amplitude_kernel best_amplitude_kernel() {
    return amplitude_kernel_runs(amplitude_kernel::avx2) ? amplitude_kernel::avx2
                                                         : amplitude_kernel::portable;
}

void half_angle(double f, double* c, double* s) {
    // Above a quarter, pi f = pi / 2 - x with x = pi (0.5 - f), exact in
    // its digits: cos near 0.5 keeps its relative accuracy as sin near 0.
    const bool upper = f > 0.25;
    double sin_x = 0.0;
    double cos_x = 0.0;
    quarter_sincos(PI * (upper ? 0.5 - f : f), &sin_x, &cos_x);
    *c = upper ? sin_x : cos_x;
    *s = upper ? cos_x : sin_x;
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

void amplitude_at_frequencies(const amplitude_series& series, const double* f, std::size_t count,
                              double* out, amplitude_kernel kernel) {
    const std::array<block_fn, 2> forms = forms_of(series, kernel);
    std::size_t start = 0;
    for (; start + AMPLITUDE_BLOCK <= count; start += AMPLITUDE_BLOCK) {
        sum_block(series, forms, f + start, out + start);
    }
    if (start == count) return;
    // The last block's unused lanes repeat its last point.
    const std::size_t used = count - start;
    lanes block;
    lanes sum;
    for (std::size_t j = 0; j < AMPLITUDE_BLOCK; ++j) block[j] = f[start + std::min(j, used - 1)];
    sum_block(series, forms, block.data(), sum.data());
    for (std::size_t j = 0; j < used; ++j) out[start + j] = sum[j];
}

double amplitude_at(const amplitude_series& series, double f) {
    double out = 0.0;
    amplitude_at_frequencies(series, &f, 1, &out);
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

long double amplitude_precise(std::span<const double> taps, bool antisymmetric, double f) {
    // The products and their sum in long double, each angle reduced to a
    // turn before its cosine, so that only the taps' own values are rounded.
    const long double centre = (static_cast<long double>(taps.size()) - 1.0L) / 2.0L;
    const long double two_pi = 2.0L * 3.141592653589793238462643383279502884L;
    long double sum = 0.0L;
    for (std::size_t n = 0; n < taps.size(); ++n) {
        long double turns = static_cast<long double>(f) * (static_cast<long double>(n) - centre);
        turns -= std::floor(turns);
        const long double t = two_pi * turns;
        sum += antisymmetric ? -static_cast<long double>(taps[n]) * std::sin(t)
                             : static_cast<long double>(taps[n]) * std::cos(t);
    }
    return sum;
}
