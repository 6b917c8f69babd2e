// The passband-driven design: measured magnitudes become the equalisation
// target and the engine designs the filter; and the FIR magnitude model dft.
#pragma once

#include <cstdint>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

// Most taps the result buffer holds.
constexpr int MAX_REMEZ_TAPS = 1000;

// Designs `filter_specs` with its user bands following the reciprocal of the
// DC-normalised magnitudes. `pfrq_in`: `pass_pnts` normalised frequencies,
// strictly ascending, the first 0; `pmag_in`: the magnitudes, converted in
// place into the target (both must outlive the call). Returns the flen taps
// (valid until the thread's next call; each thread has its own) or null:
// fewer than 4 or more than 508 points, a zero DC magnitude, a first
// frequency other than 0, flen above 1000, or a stopped engine.
double* remez_sub(double* pfrq_in, double* pmag_in, std::int16_t pass_pnts, fspec* filter_specs);

// Why the last call of remez_sub gave no filter; it prints nothing itself, so
// its caller says it.
enum class remez_refusal {
    none,
    point_count,     // fewer than MIN_PASSBAND_POINTS or more than MAX_PASSBAND_POINTS
    too_long,        // flen above MAX_REMEZ_TAPS
    dc_zero,         // the magnitude at DC is 0
    first_not_zero,  // the first frequency is not 0
    engine_stopped,  // the engine has shown its own ERROR line on the console
};
remez_refusal remez_sub_refusal();

// What the last design of remez_sub delivered besides its taps.
const double* remez_sub_ext();  // final extremal frequencies, r + 1 values
double remez_sub_dev();         // final deviation
exchange_outcome remez_sub_outcome();

// 2 / npnts times the magnitude of the FIR `data` (npnts >= 1 taps) at
// normalised frequency `freq`.
double dft(double freq, const double* data, std::int32_t npnts);
// The plain magnitude of that FIR at `freq`: dft with its 2 / npnts undone.
double fir_response(double freq, const double* data, std::int32_t npnts);
