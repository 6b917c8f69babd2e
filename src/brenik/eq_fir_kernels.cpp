// Barycentric evaluation kernels. The exchange spends nearly all its time
// here: every grid point it examines costs one evaluation over the r + 1
// extremal terms,
//
//     P(xk) = sum(c_i a_i / d_i) / sum(a_i / d_i),   d_i = xk - x_i.
//
// The plain formula needs one division per term and runs two serial add
// chains, so it is bound by the divider and by the adds' latency at once.
// The vector kernels take the terms two at a time in pair form,
//
//     a1/d1 + a2/d2 = (a1·d2 + a2·d1) / (d1·d2),
//
// and the same for c·a: one reciprocal of d1·d2 serves both sums, so there is
// one division per two terms, and each vector lane holds its own partial
// sums, which splits the add chains. The result differs from the plain
// formula only by rounding (about 1e-14 relative); the scalar kernel is the
// plain formula itself and is the one to fall back on anywhere.
//
// The pair form gives up one property of the plain formula: there each term
// q_i = a_i / d_i is rounded once and enters both sums, so its rounding
// cancels in the quotient (the second barycentric formula's stability,
// Berrut and Trefethen, SIAM Review 46(3), 2004). With c·a and a combined
// apart, the two sums round independently; over thousands of terms whose
// weights alternate in sign that costs digits, and the exchange for long
// filters then sees errors that are not there. The stable kernels keep the
// one division per pair but form both q1 = a1·(d2/(d1·d2)) and
// q2 = a2·(d1/(d1·d2)) and use each in both sums; the long filters use
// them, the legacy engine and short designs keep the pair form as it was.
//
// Padding: the arrays are cut into blocks of BARY_STRIDE so the loops have no
// remainder. A pad term has a = c = c·a = 0 and an abscissa of 2, which no
// cosine reaches: its d is at least 1 in magnitude, d1·d2 stays finite, and
// its contribution is exactly zero in both sums, in every kernel.
//
// Exact hit: at an abscissa equal to a term's own (d = 0) the plain formula
// divides by zero and returns NaN (inf / inf). The pair form does the same:
// the reciprocal becomes infinite and both sums become infinite or NaN. The
// engine never asks there (the inverse transform takes the ordinate
// instead), and a NaN error never counts as an improvement in its searches.
#include "brenik/eq_fir_kernels.hpp"

#include <initializer_list>

#include "console/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRENIK_X86_KERNELS 1
#endif

namespace {

// Lies beyond every cosine, so xk - PAD_ABSCISSA is never zero.
constexpr double PAD_ABSCISSA = 2.0;

double eval_scalar(const bary_terms& t, double xk) {
    double n = 0.0;
    double d = 0.0;
    for (std::size_t i = 0; i < t.count; ++i) {
        const double q = t.a[i] / (xk - t.x[i]);
        d = d + q;
        n = n + t.c[i] * q;
    }
    return n / d;
}

#ifdef BRENIK_X86_KERNELS

// Two lanes per vector; a pair is lane j of two neighbouring vectors, and the
// two accumulator pairs alternate so that consecutive steps do not wait on
// each other.
__attribute__((target("sse2"))) double eval_sse2(const bary_terms& t, double xk) {
    const __m128d X = _mm_set1_pd(xk);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d n0 = _mm_setzero_pd();
    __m128d d0 = _mm_setzero_pd();
    __m128d n1 = _mm_setzero_pd();
    __m128d d1 = _mm_setzero_pd();
    for (std::size_t i = 0; i < t.count; i += 8) {
        {
            const __m128d e1 = _mm_sub_pd(X, _mm_loadu_pd(t.x + i));
            const __m128d e2 = _mm_sub_pd(X, _mm_loadu_pd(t.x + i + 2));
            const __m128d inv = _mm_div_pd(one, _mm_mul_pd(e1, e2));
            const __m128d sa = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(t.a + i), e2),
                                          _mm_mul_pd(_mm_loadu_pd(t.a + i + 2), e1));
            const __m128d sc = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(t.ca + i), e2),
                                          _mm_mul_pd(_mm_loadu_pd(t.ca + i + 2), e1));
            d0 = _mm_add_pd(d0, _mm_mul_pd(sa, inv));
            n0 = _mm_add_pd(n0, _mm_mul_pd(sc, inv));
        }
        {
            const __m128d e1 = _mm_sub_pd(X, _mm_loadu_pd(t.x + i + 4));
            const __m128d e2 = _mm_sub_pd(X, _mm_loadu_pd(t.x + i + 6));
            const __m128d inv = _mm_div_pd(one, _mm_mul_pd(e1, e2));
            const __m128d sa = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(t.a + i + 4), e2),
                                          _mm_mul_pd(_mm_loadu_pd(t.a + i + 6), e1));
            const __m128d sc = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(t.ca + i + 4), e2),
                                          _mm_mul_pd(_mm_loadu_pd(t.ca + i + 6), e1));
            d1 = _mm_add_pd(d1, _mm_mul_pd(sa, inv));
            n1 = _mm_add_pd(n1, _mm_mul_pd(sc, inv));
        }
    }
    const __m128d n = _mm_add_pd(n0, n1);
    const __m128d d = _mm_add_pd(d0, d1);
    const double num = _mm_cvtsd_f64(n) + _mm_cvtsd_f64(_mm_unpackhi_pd(n, n));
    const double den = _mm_cvtsd_f64(d) + _mm_cvtsd_f64(_mm_unpackhi_pd(d, d));
    return num / den;
}

// Four lanes per vector, the same pairing, two accumulator pairs per block.
__attribute__((target("avx2,fma"))) double hsum_avx(__m256d v) {
    const __m128d lo = _mm256_castpd256_pd128(v);
    const __m128d hi = _mm256_extractf128_pd(v, 1);
    const __m128d s = _mm_add_pd(lo, hi);
    return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
}

__attribute__((target("avx2,fma"))) double eval_avx2(const bary_terms& t, double xk) {
    const __m256d X = _mm256_set1_pd(xk);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d n0 = _mm256_setzero_pd();
    __m256d d0 = _mm256_setzero_pd();
    __m256d n1 = _mm256_setzero_pd();
    __m256d d1 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < t.count; i += 16) {
        {
            const __m256d e1 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i));
            const __m256d e2 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i + 4));
            const __m256d inv = _mm256_div_pd(one, _mm256_mul_pd(e1, e2));
            const __m256d sa = _mm256_fmadd_pd(_mm256_loadu_pd(t.a + i), e2,
                                               _mm256_mul_pd(_mm256_loadu_pd(t.a + i + 4), e1));
            const __m256d sc = _mm256_fmadd_pd(_mm256_loadu_pd(t.ca + i), e2,
                                               _mm256_mul_pd(_mm256_loadu_pd(t.ca + i + 4), e1));
            d0 = _mm256_fmadd_pd(sa, inv, d0);
            n0 = _mm256_fmadd_pd(sc, inv, n0);
        }
        // A second half of only pads adds nothing (see eval8_lanes).
        if (t.x[i + 8] == PAD_ABSCISSA) break;
        {
            const __m256d e1 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i + 8));
            const __m256d e2 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i + 12));
            const __m256d inv = _mm256_div_pd(one, _mm256_mul_pd(e1, e2));
            const __m256d sa = _mm256_fmadd_pd(_mm256_loadu_pd(t.a + i + 8), e2,
                                               _mm256_mul_pd(_mm256_loadu_pd(t.a + i + 12), e1));
            const __m256d sc = _mm256_fmadd_pd(_mm256_loadu_pd(t.ca + i + 8), e2,
                                               _mm256_mul_pd(_mm256_loadu_pd(t.ca + i + 12), e1));
            d1 = _mm256_fmadd_pd(sa, inv, d1);
            n1 = _mm256_fmadd_pd(sc, inv, n1);
        }
    }
    return hsum_avx(_mm256_add_pd(n0, n1)) / hsum_avx(_mm256_add_pd(d0, d1));
}

// Through memory: GCC 12's lane extracts trip its uninitialised-use warning.
__attribute__((target("avx512f,avx2,fma"))) double hsum_avx512(__m512d v) {
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) +
           ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
}

// The stable pair form, four lanes: vectors v0 and v1 of a block are paired
// lane by lane, as are v2 and v3.
__attribute__((target("avx2,fma"))) double eval_stable_avx2(const bary_terms& t, double xk) {
    const __m256d X = _mm256_set1_pd(xk);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d n0 = _mm256_setzero_pd();
    __m256d d0 = _mm256_setzero_pd();
    __m256d n1 = _mm256_setzero_pd();
    __m256d d1 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < t.count; i += 8) {
        const __m256d e1 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i));
        const __m256d e2 = _mm256_sub_pd(X, _mm256_loadu_pd(t.x + i + 4));
        const __m256d inv = _mm256_div_pd(one, _mm256_mul_pd(e1, e2));
        const __m256d q1 = _mm256_mul_pd(_mm256_loadu_pd(t.a + i), _mm256_mul_pd(e2, inv));
        const __m256d q2 = _mm256_mul_pd(_mm256_loadu_pd(t.a + i + 4), _mm256_mul_pd(e1, inv));
        d0 = _mm256_add_pd(d0, q1);
        d1 = _mm256_add_pd(d1, q2);
        n0 = _mm256_fmadd_pd(_mm256_loadu_pd(t.c + i), q1, n0);
        n1 = _mm256_fmadd_pd(_mm256_loadu_pd(t.c + i + 4), q2, n1);
    }
    return hsum_avx(_mm256_add_pd(n0, n1)) / hsum_avx(_mm256_add_pd(d0, d1));
}

// The same with eight lanes: a block of 16 terms is one pair of vectors.
__attribute__((target("avx512f,avx2,fma"))) double eval_stable_avx512(const bary_terms& t,
                                                                      double xk) {
    const __m512d X = _mm512_set1_pd(xk);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d n0 = _mm512_setzero_pd();
    __m512d d0 = _mm512_setzero_pd();
    __m512d n1 = _mm512_setzero_pd();
    __m512d d1 = _mm512_setzero_pd();
    for (std::size_t i = 0; i < t.count; i += 16) {
        const __m512d e1 = _mm512_sub_pd(X, _mm512_loadu_pd(t.x + i));
        const __m512d e2 = _mm512_sub_pd(X, _mm512_loadu_pd(t.x + i + 8));
        const __m512d inv = _mm512_div_pd(one, _mm512_mul_pd(e1, e2));
        const __m512d q1 = _mm512_mul_pd(_mm512_loadu_pd(t.a + i), _mm512_mul_pd(e2, inv));
        const __m512d q2 = _mm512_mul_pd(_mm512_loadu_pd(t.a + i + 8), _mm512_mul_pd(e1, inv));
        d0 = _mm512_add_pd(d0, q1);
        d1 = _mm512_add_pd(d1, q2);
        n0 = _mm512_fmadd_pd(_mm512_loadu_pd(t.c + i), q1, n0);
        n1 = _mm512_fmadd_pd(_mm512_loadu_pd(t.c + i + 8), q2, n1);
    }
    return hsum_avx512(_mm512_add_pd(n0, n1)) / hsum_avx512(_mm512_add_pd(d0, d1));
}

// The pair form with eight lanes: terms i and i + 8 of each block.
__attribute__((target("avx512f,avx2,fma"))) double eval_avx512(const bary_terms& t, double xk) {
    const __m512d X = _mm512_set1_pd(xk);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d n0 = _mm512_setzero_pd();
    __m512d d0 = _mm512_setzero_pd();
    for (std::size_t i = 0; i < t.count; i += 16) {
        const __m512d e1 = _mm512_sub_pd(X, _mm512_loadu_pd(t.x + i));
        const __m512d e2 = _mm512_sub_pd(X, _mm512_loadu_pd(t.x + i + 8));
        const __m512d inv = _mm512_div_pd(one, _mm512_mul_pd(e1, e2));
        const __m512d sa = _mm512_fmadd_pd(_mm512_loadu_pd(t.a + i), e2,
                                           _mm512_mul_pd(_mm512_loadu_pd(t.a + i + 8), e1));
        const __m512d sc = _mm512_fmadd_pd(_mm512_loadu_pd(t.ca + i), e2,
                                           _mm512_mul_pd(_mm512_loadu_pd(t.ca + i + 8), e1));
        d0 = _mm512_fmadd_pd(sa, inv, d0);
        n0 = _mm512_fmadd_pd(sc, inv, n0);
    }
    return hsum_avx512(n0) / hsum_avx512(d0);
}

// eval_avx2's pair (i, i + 4) at eight abscissae X, into n and d.
__attribute__((target("avx512f,avx2,fma"))) inline void pair8(const bary_terms& t, std::size_t i,
                                                              __m512d X, __m512d* n, __m512d* d) {
    const __m512d e1 = _mm512_sub_pd(X, _mm512_set1_pd(t.x[i]));
    const __m512d e2 = _mm512_sub_pd(X, _mm512_set1_pd(t.x[i + 4]));
    const __m512d inv = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(e1, e2));
    const __m512d sa =
        _mm512_fmadd_pd(_mm512_set1_pd(t.a[i]), e2, _mm512_mul_pd(_mm512_set1_pd(t.a[i + 4]), e1));
    const __m512d sc = _mm512_fmadd_pd(_mm512_set1_pd(t.ca[i]), e2,
                                       _mm512_mul_pd(_mm512_set1_pd(t.ca[i + 4]), e1));
    *d = _mm512_fmadd_pd(sa, inv, *d);
    *n = _mm512_fmadd_pd(sc, inv, *n);
}

// hsum_avx of p + q, lane by lane: (0 + 2) + (1 + 3).
__attribute__((target("avx512f,avx2,fma"))) inline __m512d hsum8(const __m512d* p,
                                                                 const __m512d* q) {
    return _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(p[0], q[0]), _mm512_add_pd(p[2], q[2])),
                         _mm512_add_pd(_mm512_add_pd(p[1], q[1]), _mm512_add_pd(p[3], q[3])));
}

// eval_avx2 at the eight abscissae X, one per lane of a 512-bit vector:
// every lane repeats, term for term, the operations eval_avx2 makes in its
// lane l (the pairs l, l + 4 and l + 8, l + 12 of each block), with its
// accumulators and horizontal sums in the same order, so each result is
// exactly eval_avx2's. A pair's division now serves eight points, and the
// points' divisions are independent, so they overlap.
__attribute__((target("avx512f,avx2,fma"))) inline __m512d eval8_lanes(const bary_terms& t,
                                                                       __m512d X) {
    __m512d n0[4];
    __m512d d0[4];
    __m512d n1[4];
    __m512d d1[4];
    for (std::size_t l = 0; l < 4; ++l) {
        n0[l] = _mm512_setzero_pd();
        d0[l] = _mm512_setzero_pd();
        n1[l] = _mm512_setzero_pd();
        d1[l] = _mm512_setzero_pd();
    }
    for (std::size_t i = 0; i < t.count; i += 16) {
        for (std::size_t l = 0; l < 4; ++l) pair8(t, i + l, X, &n0[l], &d0[l]);
        // A second half of only pads (a tail of eight or more) is left out:
        // each of its pairs would add 0 / (xk - 2)^2, an exact +0, to sums
        // that started at +0 and so are never -0, which leaves them as they
        // are.
        if (t.x[i + 8] == PAD_ABSCISSA) break;
        for (std::size_t l = 0; l < 4; ++l) pair8(t, i + 8 + l, X, &n1[l], &d1[l]);
    }
    return _mm512_div_pd(hsum8(n0, n1), hsum8(d0, d1));
}

// The weighted errors (P - D) W at `count` abscissae, eight at a time by
// eval8_lanes. The subtraction and the multiplication round as the scalar
// ones do.
__attribute__((target("avx512f,avx2,fma"))) void eval8_avx2(const bary_terms& t, const double* xk,
                                                            const double* D, const double* W,
                                                            std::size_t count, double* err) {
    std::size_t j = 0;
    for (; j + BARY_BATCH <= count; j += BARY_BATCH) {
        const __m512d P = eval8_lanes(t, _mm512_loadu_pd(xk + j));
        const __m512d e =
            _mm512_mul_pd(_mm512_sub_pd(P, _mm512_loadu_pd(D + j)), _mm512_loadu_pd(W + j));
        _mm512_storeu_pd(err + j, e);
    }
    if (j == count) return;
    // Lanes past `count` evaluate at 0, a valid abscissa, and are not stored.
    const auto lanes = static_cast<__mmask8>((1u << (count - j)) - 1u);
    const __m512d P = eval8_lanes(t, _mm512_maskz_loadu_pd(lanes, xk + j));
    const __m512d e = _mm512_mul_pd(_mm512_sub_pd(P, _mm512_maskz_loadu_pd(lanes, D + j)),
                                    _mm512_maskz_loadu_pd(lanes, W + j));
    _mm512_mask_storeu_pd(err + j, lanes, e);
}

// Lanes of block b (entries 8b to 8b + 7) that take x_k's factor: all but
// entry k's own.
inline __mmask8 others_of(std::size_t k, std::size_t b) {
    const std::size_t rel = k - 8 * b;  // wraps far beyond 8 when k < 8b
    return static_cast<__mmask8>(rel < 8 ? ~(1u << rel) : 0xFFu);
}

// strided_products with eight lanes, BLOCKS vectors of entries at a time
// held in registers through all the factors: the vectors' chains of
// multiplications are independent, so they overlap. A mask leaves each
// product's own factor out.
template <std::size_t BLOCKS>
__attribute__((target("avx512f,avx2,fma"))) inline void strided_products_blocks(
    double* v, const double* x, std::size_t first, std::size_t r, std::size_t m) {
    __m512d vb[BLOCKS];
    __m512d xb[BLOCKS];
    for (std::size_t g = 0; g < BLOCKS; ++g) {
        vb[g] = _mm512_loadu_pd(v + 8 * (first + g));
        xb[g] = _mm512_loadu_pd(x + 8 * (first + g));
    }
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = j; k <= r; k += m) {
            const __m512d xk = _mm512_set1_pd(x[k]);
            for (std::size_t g = 0; g < BLOCKS; ++g) {
                const __m512d d = _mm512_sub_pd(xb[g], xk);
                vb[g] = _mm512_mask_mul_pd(vb[g], others_of(k, first + g), d, vb[g]);
            }
        }
    }
    for (std::size_t g = 0; g < BLOCKS; ++g) _mm512_storeu_pd(v + 8 * (first + g), vb[g]);
}

__attribute__((target("avx512f,avx2,fma"))) void strided_products_avx512(double* v, const double* x,
                                                                         std::size_t count,
                                                                         std::size_t r,
                                                                         std::size_t m) {
    // count is a whole number of BARY_STRIDE blocks: pairs of vectors.
    const std::size_t vectors = count / 8;
    std::size_t b = 0;
    for (; b + 4 <= vectors; b += 4) strided_products_blocks<4>(v, x, b, r, m);
    if (b < vectors) strided_products_blocks<2>(v, x, b, r, m);
}

// quotients with eight lanes, the tail masked.
__attribute__((target("avx512f,avx2,fma"))) void quotients_avx512(const double* p, const double* q,
                                                                  std::size_t n, double* out) {
    const __m512d one = _mm512_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d num = p != nullptr ? _mm512_loadu_pd(p + i) : one;
        _mm512_storeu_pd(out + i, _mm512_div_pd(num, _mm512_loadu_pd(q + i)));
    }
    if (i == n) return;
    // Masked-off lanes divide 1 by 1.
    const auto lanes = static_cast<__mmask8>((1u << (n - i)) - 1u);
    const __m512d num = p != nullptr ? _mm512_mask_loadu_pd(one, lanes, p + i) : one;
    const __m512d den = _mm512_mask_loadu_pd(one, lanes, q + i);
    _mm512_mask_storeu_pd(out + i, lanes, _mm512_div_pd(num, den));
}

#endif

}  // namespace

namespace {

#ifdef BRENIK_X86_KERNELS
bool has_sse2() {
    return cpu_has(cpu_feature::sse2);
}
bool has_avx2_fma() {
    return cpu_has(cpu_feature::avx2) && cpu_has(cpu_feature::fma);
}
// DQ and VL are asked too, so that the tunable's mask of the three (see
// cpu_features.hpp) turns this kernel off as it does the check's.
bool has_avx512f() {
    return cpu_has(cpu_feature::avx512f) && cpu_has(cpu_feature::avx512dq) &&
           cpu_has(cpu_feature::avx512vl);
}
#endif

}  // namespace

bool bary_kernel_runs(bary_kernel kind) {
    if (kind == bary_kernel::scalar || kind == bary_kernel::stable_scalar) return true;
#ifdef BRENIK_X86_KERNELS
    switch (kind) {
        case bary_kernel::sse2:
            return has_sse2();
        case bary_kernel::avx2:
        case bary_kernel::stable_avx2:
            return has_avx2_fma();
        case bary_kernel::avx512:
        case bary_kernel::stable_avx512:
            return has_avx512f();
        default:
            return false;
    }
#else
    return false;
#endif
}

bary_eval_fn bary_kernel_fn(bary_kernel kind) {
#ifdef BRENIK_X86_KERNELS
    switch (kind) {
        case bary_kernel::sse2:
            return eval_sse2;
        case bary_kernel::avx2:
            return eval_avx2;
        case bary_kernel::avx512:
            return eval_avx512;
        case bary_kernel::stable_avx2:
            return eval_stable_avx2;
        case bary_kernel::stable_avx512:
            return eval_stable_avx512;
        default:
            break;
    }
#else
    (void)kind;
#endif
    return eval_scalar;
}

namespace {

bary_eval_fn first_that_runs(std::initializer_list<bary_kernel> kinds) {
    for (bary_kernel kind : kinds) {
        if (bary_kernel_runs(kind)) return bary_kernel_fn(kind);
    }
    return eval_scalar;
}

}  // namespace

bary_eval_fn best_bary_kernel() {
    // Asked once: the processor does not change under a running program.
    static const bary_eval_fn best = first_that_runs({bary_kernel::avx2, bary_kernel::sse2});
    return best;
}

bary_eval_fn best_wide_bary_kernel() {
    static const bary_eval_fn best =
        first_that_runs({bary_kernel::avx512, bary_kernel::avx2, bary_kernel::sse2});
    return best;
}

namespace {

// v_i = (x_i - xk) v_i over `count` entries, a whole number of blocks: a
// loop the compiler turns into vector code, element by element exact.
void scale_by_differences(double* __restrict v, const double* __restrict x, double xk,
                          std::size_t count) {
    for (std::size_t b = 0; b < count; b += BARY_STRIDE) {
        double* vb = v + b;
        const double* xb = x + b;
        for (std::size_t l = 0; l < BARY_STRIDE; ++l) vb[l] = (xb[l] - xk) * vb[l];
    }
}

void strided_products_plain(double* v, const double* x, std::size_t count, std::size_t r,
                            std::size_t m) {
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = j; k <= r; k += m) {
            const double own = v[k];
            scale_by_differences(v, x, x[k], count);
            v[k] = own;
        }
    }
}

}  // namespace

void strided_products(double* v, const double* x, std::size_t count, std::size_t r, std::size_t m) {
#ifdef BRENIK_X86_KERNELS
    static const bool wide = has_avx512f();
    if (wide) {
        strided_products_avx512(v, x, count, r, m);
        return;
    }
#endif
    strided_products_plain(v, x, count, r, m);
}

void quotients(const double* p, const double* q, std::size_t n, double* out) {
#ifdef BRENIK_X86_KERNELS
    static const bool wide = has_avx512f();
    if (wide) {
        quotients_avx512(p, q, n, out);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = (p != nullptr ? p[i] : 1.0) / q[i];
}

bary_batch_fn bary_batch_for(bary_eval_fn eval) {
#ifdef BRENIK_X86_KERNELS
    // Asked once, as the kernels are; the comparison is per call.
    static const bool runs = has_avx512f() && has_avx2_fma();
    if (eval == eval_avx2 && runs) return eval8_avx2;
#else
    (void)eval;
#endif
    return nullptr;
}

bary_eval_fn best_stable_bary_kernel() {
    static const bary_eval_fn best =
        first_that_runs({bary_kernel::stable_avx512, bary_kernel::stable_avx2});
    return best;
}

void pad_bary_terms(double* x, double* a, double* c, double* ca, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        x[i] = PAD_ABSCISSA;
        a[i] = 0.0;
        c[i] = 0.0;
        ca[i] = 0.0;
    }
}
