// The passband target of a passband design (the engine's arb_pass16) at many
// ascending frequencies, cheaply enough to follow a grid sixteen times
// denser than the design's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct target_curve {
    std::vector<double> freq;   // the passband points, normalised, ascending from 0
    std::vector<double> table;  // the interpolation table, entries -2 .. N + 1
    std::int32_t entries = 0;   // N: the table's entries from 0, points - 1
};

// The curve of the target magnitudes `target` at the normalised frequencies
// `freq` (as remez_sub leaves them: 4 to 508 points, ascending from 0). The
// table comes from the engine's own builder; the passband state is left
// empty. Fewer than 4 points give an empty curve, whose target is -999.0 as
// the engine's look-up gives it then.
target_curve make_target_curve(std::span<const double> freq, std::span<const double> target);

// The target at `count` ascending frequencies `f` into `out`. Agrees with the
// engine's passmag to rounding, without its complaints about frequencies past
// the last point.
void target_on(const target_curve& curve, const double* f, std::size_t count, double* out);
double target_at(const target_curve& curve, double f);
