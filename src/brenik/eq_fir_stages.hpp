// The stages of the design engine and the workspace they share, for eq_fir
// and for tests that run a stage on its own. Callers of the engine include
// eq_fir.hpp instead.
//
// Every stage returns a status class: 0 success, 1 warning (the design goes
// on), 2 fatal (the engine stops and writes no results).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fir_kernels.hpp"
#include "brenik/fspec.hpp"

// The exchange's warning when the deviation falls from one pass to the next.
inline constexpr const char* CONVERGENCE_FAILURE =
    "Failure to converge.  Probable cause is machine rounding error.\n"
    "The impulse response may be correct, check by examining the frequency response.";

// The workspace of one design. Built by mk_fwrk, filled by the stages; when
// eq_fir returns, no design holds it any more (keep_workspace).
struct fwork {
    std::int16_t fcase = 0;          // linear-phase case 1..4
    std::int32_t ngrid = 0;          // index of the last grid point (count - 1)
    double* f = nullptr;             // grid frequencies, ascending
    double* x = nullptr;             // cos(2 pi f); scratch of the inverse transform
    double* D = nullptr;             // desired response, divided by the case factor
    double* W = nullptr;             // weight, multiplied by the case factor
    std::int32_t r = 0;              // cosine functions; the extremal set has r + 1 members
    std::int32_t* ext = nullptr;     // extremal grid indices 0..r, sentinel at r + 1
    double* C = nullptr;             // interpolant ordinates at the extremals
    double* a = nullptr;             // barycentric weights; later the half impulse response
    double* y = nullptr;             // sampled interpolant; scratch
    double* alpha = nullptr;         // cosine-series coefficients
    std::int32_t* newext = nullptr;  // the extremal set being formed during a pass

    // The interpolant's terms (abscissae, a, C and C * a of the extremals),
    // contiguous and padded for the kernels; pack_interpolant refreshes them.
    double* term_x = nullptr;
    double* term_a = nullptr;
    double* term_c = nullptr;
    double* term_ca = nullptr;
    bary_terms terms;             // the four arrays as the kernels read them
    bary_eval_fn eval = nullptr;  // the kernel Pejw runs
    // The weighted error (P - D) * W per grid index, valid where err_pass
    // holds the number of the pass that computed it.
    double* err = nullptr;
    std::int32_t* err_pass = nullptr;
    std::int32_t pass = 0;
    double* cosines = nullptr;  // the inverse transform's table, 2 r' entries

    // What the arrays have room for: grid points, and r' = max(r, 5).
    std::int64_t grid_room = 0;
    std::int64_t short_room = 0;

    bool legacy = true;  // built under the legacy engine's block limit
    bool quiet = false;  // a shorter design to start from: prints no warning
    // The first grid index of each band, and one past the last point: a
    // band owns [band_first[j], band_first[j + 1]).
    std::vector<std::int32_t> band_first;

    // The nine blocks, and the engine's own arrays, the pointers refer to.
    std::unique_ptr<double[]> f_block, x_block, D_block, W_block;
    std::unique_ptr<std::int32_t[]> ext_block;
    std::unique_ptr<double[]> C_block, a_block, y_block, alpha_block;
    std::unique_ptr<double[]> own_doubles;
    std::unique_ptr<std::int32_t[]> own_ints;
};

// Checks `spec`; stores the linear-phase case and the cosine-function count.
// Returns 0, or 2 after reporting the first failing test.
std::int32_t chkspec(const fspec* spec, std::int32_t* fcase, std::int32_t* r);

// A fresh block of `size` bytes holding T, or null after printing why: above
// MAX_BLOCK_BYTES (or negative) when `legacy`, or refused by the heap.
template <class T>
std::unique_ptr<T[]> get_mem(std::int64_t size, bool legacy = true);

// A workspace with room for `ngrid` grid points and `r` cosine functions, its
// arrays zeroed, or null (nothing left allocated) when any block failed. A
// legacy one may be the one the last design handed to keep_workspace.
std::unique_ptr<fwork> mk_fwrk(std::int64_t ngrid, std::int32_t r, bool legacy = true);

// Keeps `work` for the next mk_fwrk that it has room for (building one costs
// a dozen allocations, as much as a short design's whole exchange); only one
// is kept, at most a few hundred kilobytes between designs.
void keep_workspace(std::unique_ptr<fwork> work);

// Builds the workspace into `*work` and fills the dense grid from the band
// functions. May raise band 0's lower edge of `spec` (DIFF, HILBERT).
// Returns 0, or 2 when no workspace could be built or the grid is too small.
// Outside the legacy engine the abscissae are each a cosine of their own,
// since the rotation's rounding grows with the length of a band.
std::int32_t genwrk(fspec* spec, std::int32_t fcase, std::int32_t r, std::unique_ptr<fwork>* work,
                    const band_functions& funcs, bool legacy = true);

// Divides D and multiplies W by the case factor. Returns 0.
std::int32_t cnvtype(fwork* work);

// The barycentric weights a[0..r] of the extremal abscissae.
void acoeff(fwork* work);

// Copies the extremal abscissae, a and C into the kernels' padded terms.
// Call whenever a or C change.
void pack_interpolant(fwork* work);

// The interpolant at abscissa `xk` (|xk| <= 1), over the terms that
// pack_interpolant last packed for the r + 1 extremals. At an extremal
// abscissa itself the result is NaN.
double Pejw(const fwork* work, double xk, std::int32_t r);

// The initial extremal set: r + 1 grid indices spread evenly from 0 to
// ngrid, and the sentinel ngrid + 1.
void init_extremals(fwork* work);

// The exchange iteration; stores the deviation through `dev` on every pass.
// Returns 0 (converged, or out of passes), or 1 after the convergence warning.
// Leaves the set, a and C (packed) of its last pass.
std::int32_t remez(fwork* work, double* dev, exchange_outcome* outcome = nullptr,
                   const exchange_options& options = exchange_options{});

// Cosine-series coefficients from the final extremal set. Returns 0.
// REQUIRES: remez has run on `work` (Pejw reads the terms it packed).
std::int32_t idft(fwork* work);

// Half impulse response into a, centre tap first. Returns 0.
std::int32_t impulse(fwork* work);

// The exchange for long filters (eq_fir_long.cpp), outside the legacy engine.

// The barycentric weights a[0..r], scaled by a common power of two so that
// the largest is about 1: the products of r differences under- or overflow
// from r of about a thousand on, and the common factor cancels in the
// interpolant and in delta alike.
void acoeff_scaled(fwork* work, int threads);

// The threads a long design's loops use: `requested` when positive, else
// BRENIK_THREADS from the environment, else the processors available, at
// most MAX_ENGINE_THREADS.
constexpr int MAX_ENGINE_THREADS = 8;
int engine_threads(int requested);

// Where an extremal lies: its band, and how far across it, 0 at the band's
// first grid point and 1 at its last.
struct band_place {
    std::size_t band = 0;
    double across = 0.0;
};
// The places of the extremal set ext[0..r].
std::vector<band_place> band_places(const fwork* work);

// Grid indices for r + 1 extremals from a shorter design's extremal places
// `shorter` (ascending), band by band: each band gets its share of the
// extremals and they keep their relative spacing across it. False (ext
// untouched) when they do not give r + 1 distinct indices.
bool scale_extremals(fwork* work, const std::vector<band_place>& shorter);

// The long filters' initial set when there is no shorter design: r + 1
// frequencies evenly spread over the grid's span, at the nearest points.
void init_extremals_long(fwork* work);

// The passes the multiple exchange may take at r functions when a short
// design may take `max_passes`: more for each doubling of r beyond
// LONG_EXCHANGE_R, since a misplaced extremal travels across its band.
int long_exchange_passes(int max_passes, std::int32_t r);

// The multiple exchange: every pass evaluates the error on the whole grid,
// takes its local extrema in every band and keeps r + 1 that alternate, the
// largest, for up to long_exchange_passes(options.max_passes, r) passes.
// Starts from ext[0..r] as it stands. Stores delta through `dev`;
// returns 0, or 1 after the convergence warning (not printed when `quiet`).
std::int32_t remez_long(fwork* work, double* dev, exchange_outcome* outcome,
                        const exchange_options& options, bool quiet);

// idft for long filters: a sample takes an extremal's ordinate only on its
// abscissa exactly, since abscissae lie closer than any fixed distance there.
std::int32_t idft_long(fwork* work, int threads);

// out[i] = the interpolant at xs[i], i < count, on up to `threads` threads.
void evaluate_interpolant(const fwork* work, const double* xs, double* out, std::int32_t count,
                          int threads);
