// The Remez exchange (Parks-McClellan) engine: equiripple linear-phase FIR
// design for PASSTOP, DIFF, HILBERT and FUSER types, odd and even
// lengths, up to 20 bands.
//
// Every stage returns a status class: 0 success, 1 warning (the design goes
// on), 2 fatal (the engine stops and writes no results).
#pragma once

#include <cstdint>
#include <memory>

#include "brenik/fspec.hpp"

// The band functions the grid stage asks at every grid point: desired
// magnitude and error weight of band `bandno` at normalised frequency `freq`.
struct band_functions {
    double (*fmag)(const fspec* spec, std::int32_t bandno, double freq);
    double (*fweight)(const fspec* spec, std::int32_t bandno, double freq);
};

// Largest block the engine may allocate, in bytes: no array exceeds it.
constexpr std::int64_t MAX_BLOCK_BYTES = 65535;
// Exchange passes before the iteration gives up.
constexpr int MAX_PASSES = 25;

// The workspace of one design. Built by mk_fwrk, filled by the stages and
// released by eq_fir before it returns.
struct fwork {
    std::int16_t fcase = 0;          // linear-phase case 1..4
    std::int16_t ngrid = 0;          // index of the last grid point (count - 1)
    double* f = nullptr;             // grid frequencies, ascending
    double* x = nullptr;             // cos(2 pi f); scratch of the inverse transform
    double* D = nullptr;             // desired response, divided by the case factor
    double* W = nullptr;             // weight, multiplied by the case factor
    std::int16_t r = 0;              // cosine functions; the extremal set has r + 1 members
    std::int32_t* ext = nullptr;     // extremal grid indices 0..r, sentinel at r + 1
    double* C = nullptr;             // interpolant ordinates at the extremals
    double* a = nullptr;             // barycentric weights; later the half impulse response
    double* y = nullptr;             // sampled interpolant; scratch
    double* alpha = nullptr;         // cosine-series coefficients
    std::int32_t* newext = nullptr;  // the extremal set being formed during a pass

    // The nine blocks (and the pass's new-extremal array) the pointers refer to.
    std::unique_ptr<double[]> f_block, x_block, D_block, W_block;
    std::unique_ptr<std::int32_t[]> ext_block, newext_block;
    std::unique_ptr<double[]> C_block, a_block, y_block, alpha_block;
};

// Limits of one exchange, for callers that repair a design the default
// limits cannot finish; the tool itself always runs with the defaults.
struct exchange_options {
    int max_passes = MAX_PASSES;  // at least 1
};

// How the exchange ended; for callers that want to show it.
struct exchange_outcome {
    int passes = 0;              // exchange passes that ran (acoeff calls)
    bool converged = false;      // the set stopped changing
    bool warned = false;         // the deviation fell: class-1 warning
    std::int32_t extremals = 0;  // r + 1: the frequencies eq_fir delivers through ext
};

// Checks `spec`; stores the linear-phase case and the cosine-function count.
// Returns 0, or 2 after reporting the first failing test.
std::int32_t chkspec(const fspec* spec, std::int32_t* fcase, std::int32_t* r);

// A fresh block of `size` bytes holding T, or null after printing why: above
// 65,535 bytes (or negative), or refused by the heap.
template <class T>
std::unique_ptr<T[]> get_mem(std::int64_t size);

// A workspace with room for `ngrid` grid points and `r` cosine functions, or
// null (nothing left allocated) when any block failed.
std::unique_ptr<fwork> mk_fwrk(std::int64_t ngrid, std::int32_t r);

// Builds the workspace into `*work` and fills the dense grid from the band
// functions. May raise band 0's lower edge of `spec` (DIFF, HILBERT).
// Returns 0, or 2 when no workspace could be built or the grid is too small.
std::int32_t genwrk(fspec* spec, std::int32_t fcase, std::int32_t r, std::unique_ptr<fwork>* work,
                    const band_functions& funcs);

// Divides D and multiplies W by the case factor. Returns 0.
std::int32_t cnvtype(fwork* work);

// The barycentric weights a[0..r] of the extremal abscissae.
void acoeff(fwork* work);

// The interpolant at abscissa `xk`.
double Pejw(const fwork* work, double xk, std::int32_t r);

// The initial extremal set: r + 1 grid indices spread evenly from 0 to
// ngrid, and the sentinel ngrid + 1.
void init_extremals(fwork* work);

// The exchange iteration; stores the deviation through `dev` on every pass.
// Returns 0 (converged, or out of passes), or 1 after the convergence warning.
std::int32_t remez(fwork* work, double* dev, exchange_outcome* outcome = nullptr,
                   const exchange_options& options = exchange_options{});

// Cosine-series coefficients from the final extremal set. Returns 0.
std::int32_t idft(fwork* work);

// Half impulse response into a, centre tap first. Returns 0.
std::int32_t impulse(fwork* work);

// Designs `spec`. `h` (room for flen values, or hlen = (flen + 1) / 2 when
// `fullh` is 0) receives the impulse response, `ext` (room for r + 1) the
// final extremal frequencies, `dev` the deviation; each may be null. Prints
// the impulse response when `h` is given. Returns 0 (also after the
// convergence warning) or 2 when the engine stopped; then nothing is written.
std::int32_t eq_fir(fspec* spec, std::int32_t fullh, double* h, double* ext, double* dev,
                    const band_functions& funcs, exchange_outcome* outcome = nullptr,
                    const exchange_options& options = exchange_options{});
