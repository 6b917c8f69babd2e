// The engine's grid rules, for the code above the engine that must lay its
// points where the engine lays them (the design check, the repairs): the
// number of approximating functions, the grid's size and step, the shared
// band edge and the differentiator's relative weight.
#pragma once

#include <cstdint>
#include <limits>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

constexpr double PI = 3.14159265358979323846;
constexpr double INF = std::numeric_limits<double>::infinity();

// The slope at and above which a differentiator band weighs WEIGHT / f.
constexpr double DIFF_RELATIVE_SLOPE = 0.0001;

// Grid points one block of the engine holds (doubles of MAX_BLOCK_BYTES).
constexpr std::int64_t MAX_GRID_POINTS =
    MAX_BLOCK_BYTES / static_cast<std::int64_t>(sizeof(double));

// The types whose taps are antisymmetric.
inline bool antisymmetric(std::int16_t ftype) {
    return ftype == DIFF || ftype == HILBERT;
}

// r: the approximating functions of a design of `length` taps, one more
// for odd symmetric lengths; an equiripple design has r + 1 alternations.
inline std::int32_t approximating_functions(std::int32_t length, std::int16_t ftype) {
    return length / 2 + (!antisymmetric(ftype) && length % 2 == 1 ? 1 : 0);
}

// G: the dense grid's nominal size, lgrid r + 1 points over 0 to 0.5.
inline std::int64_t grid_size(std::int64_t lgrid, std::int64_t r) {
    return lgrid * r + 1;
}

// The dense grid's step, 0.5 / (G - 1).
inline double grid_step(std::int64_t lgrid, std::int64_t r) {
    return 0.5 / static_cast<double>(grid_size(lgrid, r) - 1);
}

// A band that starts exactly on the previous band's upper edge leaves that
// edge to the previous band: the shared edge is a grid point once.
inline bool shares_lower_edge(const fspec& spec, std::size_t b) {
    return b > 0 && spec.band[b].blower == spec.band[b - 1].bupper;
}

// Whether a band's weight is WEIGHT / f rather than WEIGHT.
inline bool weighs_relative(const fspec& spec, const fband& band) {
    return spec.ftype == DIFF && band.bmag >= DIFF_RELATIVE_SLOPE;
}
