// eqfir's defaults and limits, each named once: the options, the help text
// (and the man page made from it) and the checks all read them from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brenik/fspec.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "check/check.hpp"

// The grid density when --grid is not given.
constexpr std::int16_t DEFAULT_GRID = 16;
// The longest length --find-length tries without --length.
constexpr std::int16_t DEFAULT_SEARCH_BOUND = 1000;
// The largest --passband file read: 508 lines of two full-precision numbers
// take about 25 kB, so this leaves room for comments and nothing unbounded.
constexpr std::size_t MAX_PASSBAND_FILE_SIZE = std::size_t{1} << 20;

// From the layers below, restated here by name only:
// MAX_BANDS (fspec.hpp), the bands a specification holds;
// MIN_PASSBAND_POINTS and MAX_PASSBAND_POINTS (passband.hpp), the points
// of a passband target (remez_sub's own rule);
// MAX_REMEZ_TAPS (remez.hpp), the longest passband design;
// CHECK_DENSITY and PEAK_ALLOWANCE (check.hpp), the check's grid and allowance.

// The shortest filter the engine designs; a length estimate at this floor
// estimates nothing.
constexpr std::int16_t SHORTEST_LENGTH = 2;
