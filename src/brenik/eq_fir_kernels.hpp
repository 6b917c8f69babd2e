// The exchange's innermost loop: the barycentric interpolant at one abscissa,
// in kernels chosen at run time for the processor. See eq_fir_kernels.cpp for
// why they have the form they have.
#pragma once

#include <cstddef>

// Terms come in blocks of this many; the last block is padded (see
// pad_bary_terms).
constexpr std::size_t BARY_STRIDE = 16;

// The terms of one interpolant, in contiguous arrays of `count` entries
// (a multiple of BARY_STRIDE): abscissa x, barycentric weight a, ordinate c,
// and the product c * a that the pair kernels use.
struct bary_terms {
    const double* x = nullptr;
    const double* a = nullptr;
    const double* c = nullptr;
    const double* ca = nullptr;
    std::size_t count = 0;
};

// sum(c_i a_i / (xk - x_i)) / sum(a_i / (xk - x_i)).
// REQUIRES: |xk| <= 1 (every abscissa of the engine is a cosine).
using bary_eval_fn = double (*)(const bary_terms& terms, double xk);

// The plain formula (scalar), the pair form (sse2, avx2, avx512) and the
// stable pair form (stable_*; the plain formula is stable as it is).
enum class bary_kernel { scalar, sse2, avx2, avx512, stable_scalar, stable_avx2, stable_avx512 };

// Whether this build and processor can run kernel `kind`.
bool bary_kernel_runs(bary_kernel kind);
// The kernel `kind`; REQUIRES: bary_kernel_runs(kind).
bary_eval_fn bary_kernel_fn(bary_kernel kind);
// The fastest pair-form kernel up to AVX2 that runs here: the legacy
// engine's, whose results stay as they were.
bary_eval_fn best_bary_kernel();
// The fastest pair-form kernel that runs here, AVX-512 included: short
// designs outside the legacy engine.
bary_eval_fn best_wide_bary_kernel();
// A kernel for the weighted errors at `count` abscissae (count >= 1), taken
// BARY_BATCH at a time: err[j] = (eval(terms, xk[j]) - D[j]) * W[j], bit for
// bit, for the kernel `eval` it was made for. With D zero and W one, err[j]
// is the interpolant itself.
constexpr std::size_t BARY_BATCH = 8;
using bary_batch_fn = void (*)(const bary_terms& terms, const double* xk, const double* D,
                               const double* W, std::size_t count, double* err);
// The batch form of `eval` when there is one that runs here, else null.
bary_batch_fn bary_batch_for(bary_eval_fn eval);
// The fastest stable kernel that runs here: long filters.
bary_eval_fn best_stable_bary_kernel();

// The products of the barycentric weights, over `count` entries (a whole
// number of blocks): for k = j, j + m, j + 2m, ... up to r, for j = 0 to
// m - 1 in turn, v_i = (x_i - x_k) v_i for every i != k. Each entry gets the
// same factors in the same order, so the result is exact to the bit
// whichever way it runs.
void strided_products(double* v, const double* x, std::size_t count, std::size_t r, std::size_t m);

// out[i] = p[i] / q[i] for i < n (p null: 1 / q[i]), each rounded as the
// scalar division rounds it, eight at once where the processor can. out may
// be p or q.
void quotients(const double* p, const double* q, std::size_t n, double* out);

// Rounds `terms` up to a whole number of blocks.
constexpr std::size_t padded_bary_count(std::size_t terms) {
    return (terms + BARY_STRIDE - 1) / BARY_STRIDE * BARY_STRIDE;
}

// Fills entries `from` to `to` - 1 of the four arrays with terms that
// contribute exactly zero.
void pad_bary_terms(double* x, double* a, double* c, double* ca, std::size_t from, std::size_t to);
