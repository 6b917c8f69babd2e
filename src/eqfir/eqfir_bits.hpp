// eqfir --bits: a delivered design as B-bit integer taps over 2^S, the best
// for the weighted minimax error in a box of a few LSB around the rounded
// taps (the integer search the report uses for its 16-bit taps), with plain
// rounding beside it and the check of the integer taps' own response.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenik/design.hpp"
#include "brenik/fspec.hpp"

constexpr int FEWEST_BITS = 2;
constexpr int MOST_BITS = 32;
// The scales --scale takes: taps are integers over 2^S.
constexpr int LOWEST_SCALE = -64;
constexpr int HIGHEST_SCALE = 64;
// The box the search keeps to, LSB either side of each rounded tap.
constexpr int BITS_BOX_LSB = 3;
// Its branch-and-bound nodes: a budget, not a clock, so that the same
// command gives the same taps on any machine and under any load.
constexpr long BITS_NODE_BUDGET = 5000;

struct fixed_point_taps {
    bool held = false;   // false: `reason` says why B bits cannot hold the filter
    std::string reason;  // one plain sentence, when not held
    int bits = 0;
    int scale = 0;
    std::vector<std::int64_t> integer_taps;  // every tap, the search's (or the rounded ones)
    std::vector<std::int64_t> rounded_taps;  // round(h x 2^scale)
    double integer_peak_error = 0.0;         // the check's peak weighted error of each
    double rounded_peak_error = 0.0;
    bool proven = false;       // the search finished: no taps in the box do better on its points
    bool from_search = false;  // false: plain rounding stayed the better
    long nodes = 0;
    brenik::check_report check;  // of integer_taps / 2^scale
};

// The B-bit taps of `design` (status ok, a design of `problem`, which
// `spec` states with its edges normalised and `passband_freq` its passband
// points normalised): `bits` from FEWEST_BITS to MOST_BITS, `scale` the
// given S or, when empty, the largest that keeps every rounded tap within B
// bits. The integer taps are checked in the design's place.
fixed_point_taps fixed_point(const fspec& spec, std::span<const double> passband_freq,
                             const brenik::problem& problem, const brenik::design_result& design,
                             int bits, std::optional<int> scale);
