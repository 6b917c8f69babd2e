// The design engine: equiripple linear-phase FIR filters by the
// Parks-McClellan exchange, for PASSTOP, DIFF, HILBERT and FUSER types, odd
// and even lengths, up to 20 bands. Its stages are in eq_fir_stages.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "brenik/fspec.hpp"

// The band functions the grid stage asks at every grid point: desired
// magnitude and error weight of band `bandno` at normalised frequency `freq`.
// `flat`, where given, says that both are the same at every frequency of a
// band, so the grid asks them once for that band.
struct band_functions {
    double (*fmag)(const fspec* spec, std::int32_t bandno, double freq);
    double (*fweight)(const fspec* spec, std::int32_t bandno, double freq);
    bool (*flat)(const fspec* spec, std::int32_t bandno) = nullptr;
};

// Largest block the engine may allocate, in bytes: no array exceeds it, so
// the dense grid holds at most 8,191 points.
constexpr std::int64_t MAX_BLOCK_BYTES = 65535;
// Exchange passes before the iteration gives up.
constexpr int MAX_PASSES = 25;
// Designs of more cosine functions than this run the exchange for long
// filters outside the legacy engine: 1,025 taps and more of an odd
// symmetric design, beyond all that the legacy blocks hold at grid 16.
constexpr std::int32_t LONG_EXCHANGE_R = 512;

// Limits of one exchange, for callers that repair a design the default
// limits cannot finish, and the choice of engine.
//
// The legacy engine keeps its historic limits: every array one block of at
// most MAX_BLOCK_BYTES (so lgrid * r + 1 <= 8,191 grid points), 16-bit grid
// counts, the uniform start and the one-point exchange; the tool's own
// compensation design and `eqfir --legacy` run it. Otherwise the length is
// limited only by memory, and designs longer than LONG_EXCHANGE_R functions
// run the exchange for long filters (eq_fir_long.cpp), which keeps no state
// outside its workspace, so designs may run on several threads at once.
struct exchange_options {
    // At least 1; long designs (r > LONG_EXCHANGE_R, outside the legacy
    // engine) may take a few more for each doubling of r.
    int max_passes = MAX_PASSES;
    bool legacy = false;
    // Threads that evaluate a long design's error; 0: BRENIK_THREADS from
    // the environment, else the processors available (at most 8). The taps
    // do not depend on it.
    int threads = 0;
    // The number of taps when it is more than fspec::flen (16-bit) holds;
    // 0: spec->flen. Not for the legacy engine.
    std::int32_t flen = 0;
};

// How the exchange ended; for callers that want to show it.
struct exchange_outcome {
    int passes = 0;              // exchange passes that ran (acoeff calls)
    bool converged = false;      // the set stopped changing
    bool warned = false;         // the deviation fell: class-1 warning
    std::int32_t extremals = 0;  // r + 1: the frequencies eq_fir delivers through ext
};

// The workspace a design of `spec` at `flen` taps takes outside the legacy
// engine, at most, against the machine's memory; eq_fir refuses a design
// that does not fit. All zero for a specification the engine refuses.
struct workspace_need {
    std::int64_t grid_points = 0;  // lgrid r + 1, before the edges add theirs
    std::int64_t bytes = 0;
    std::int64_t memory = 0;
    bool fits = true;
};
workspace_need design_workspace(const fspec& spec, std::int32_t flen);
// "a workspace of G grid points needs B bytes; this machine has M", for a
// caller's refusal of a need that does not fit.
std::string workspace_words(const workspace_need& need);

// Designs `spec`. `h` (room for flen values, or hlen = (flen + 1) / 2 when
// `fullh` is 0) receives the impulse response, `ext` (room for r + 1) the
// final extremal frequencies, `dev` the deviation; each may be null. Prints
// the impulse response when `h` is given. Returns 0 (also after the
// convergence warning) or 2 when the engine stopped; then nothing is written.
// May raise band 0's lower edge of `spec` (DIFF, HILBERT) to the grid step.
std::int32_t eq_fir(fspec* spec, std::int32_t fullh, double* h, double* ext, double* dev,
                    const band_functions& funcs, exchange_outcome* outcome = nullptr,
                    const exchange_options& options = exchange_options{});
