// The arbitrary passband target: passband points (normalised frequency from
// DC, target magnitude) interpolated by a band-limited 16-phase interpolator
// applied three times in cascade (1/4096 of a point spacing).
#pragma once

#include <array>
#include <cstdint>

#include "brenik/fspec.hpp"

// Most passband points the interpolation table has room for.
constexpr int MAX_PASSBAND_POINTS = 508;

// Polyphase coefficients: phase p, tap t is element 4 * p + t.
extern const std::array<double, 64> I16_COEF;

// Points the passband state at the caller's arrays (kept, not copied: they
// must stay valid while the engine runs) and, for 4 to 508 points, builds the
// interpolation table from the target magnitudes `mag`.
void set_passband_points(const double* frq, const double* mag, std::int16_t points);
void build_pass16_table();

// Back to the state at program start: no passband points.
void reset_passband();

// The target magnitude at `freq` of user band `bandno`, or -999.0 when no
// passband is prepared or the band is empty.
double arb_pass16(std::int32_t bandno, double freq, const fspec* filter_specs);
double passmag(std::int32_t bandno, double freq, const fspec* filter_specs);
// The weight of a user band: its bwght.
double passweight(std::int32_t bandno, double freq, const fspec* filter_specs);

// Interpolates the table at `datapt[0]` (entries from -2 on must exist) at
// position `dindex` >= 0, quantised down to 1/4096.
double interp16(const double* datapt, double dindex);

// The interpolation table as built, entries -2 .. N + 1 (N = points - 1).
const double* pass16_table();
std::int16_t pass16_points();
