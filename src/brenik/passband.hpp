// The arbitrary passband target: passband points (normalised frequency from
// DC, target magnitude) interpolated by a band-limited 16-phase interpolator
// applied three times in cascade (1/4096 of a point spacing).
#pragma once

#include <array>
#include <cstdint>

#include "brenik/fspec.hpp"

// The passband points a target may have: the interpolation table needs
// three beyond DC, and its storage holds at most MAX_PASSBAND_POINTS.
constexpr int MIN_PASSBAND_POINTS = 4;
constexpr int MAX_PASSBAND_POINTS = 508;
constexpr bool passband_points_fit(int points) {
    return points >= MIN_PASSBAND_POINTS && points <= MAX_PASSBAND_POINTS;
}
// The table's storage: two entries before entry 0 and two after the last.
constexpr int PASS16_STORAGE = MAX_PASSBAND_POINTS + 4;
// remez_sub's first count check, before it converts the magnitudes in
// place: from this count on it refuses them untouched (the counts between
// MAX_PASSBAND_POINTS and this one are converted, then refused).
constexpr int PASSBAND_POINTS_REFUSED_UNTOUCHED = PASS16_STORAGE - 1;

// What the look-up gives when no passband is prepared or the band is empty.
constexpr double NO_PASSBAND_TARGET = -999.0;
// Positions per point spacing: three 16-phase stages, 16 x 16 x 16.
constexpr double PASS16_STEPS = 4096.0;
// The furthest position whose step count a 32-bit index holds.
constexpr double PASS16_LAST_POSITION = 524287.0;

// Polyphase coefficients: phase p, tap t is element 4 * p + t.
extern const std::array<double, 64> I16_COEF;

// Points the calling thread's passband state at the caller's arrays (kept,
// not copied: they must stay valid while the engine runs) and, for 4 to 508
// points, builds the interpolation table from the target magnitudes `mag`.
// Each thread has its own state: the look-ups read the one their thread
// prepared.
void set_passband_points(const double* frq, const double* mag, std::int16_t points);
void build_pass16_table();

// Back to the state at program start: no passband points.
void reset_passband();

// The target magnitude at `freq` of user band `bandno`, or
// NO_PASSBAND_TARGET when no passband is prepared or the band is empty.
double arb_pass16(std::int32_t bandno, double freq, const fspec* filter_specs);
double passmag(std::int32_t bandno, double freq, const fspec* filter_specs);
// The weight of a user band: its bwght.
double passweight(std::int32_t bandno, double freq, const fspec* filter_specs);

// Interpolates the table at `datapt[0]` (entries from -2 on must exist) at
// position `dindex` >= 0, quantised down to 1/PASS16_STEPS.
double interp16(const double* datapt, double dindex);

// The table position at which the look-up interpolates `freq`, which lies
// from passband point fdex - 1 (at `below`) towards point fdex (at `above`)
// of a table of `entries` entries from 0: the fraction of that spacing past
// entry fdex - 2, within 0 and entries - 1 (not a number counts as 0) and
// never past PASS16_LAST_POSITION.
double pass16_position(double freq, double below, double above, std::int32_t fdex,
                       std::int32_t entries);

// The interpolation table as built, entries -2 .. N + 1 (N = points - 1).
const double* pass16_table();
std::int16_t pass16_points();
