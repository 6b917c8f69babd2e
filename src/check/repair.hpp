// Designs that are checked: one design with its check, the repairs of a
// design that fails it, and the search for the shortest length whose design
// passes with a given peak error. The engine's output for each design is
// captured, not shown; the caller shows the delivered one's if it wants.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"
#include "check/check.hpp"

// A design problem as the user states it.
struct design_problem {
    fspec spec;         // as given: edges normalised, user bands marked
    bool half = false;  // deliver the first half of the impulse response only
    // A measured passband (normalised frequencies from 0, magnitudes): the
    // design then runs through remez_sub, afresh from these for each design.
    std::vector<double> passband_freq;
    std::vector<double> passband_mag;
    double fs = 0.0;      // Hz, for the sentences; 0: normalised
    bool legacy = false;  // the engine with its historic limits (exchange_options::legacy)
    // Bands of spec a repair added in gaps of the user's bands.
    std::array<bool, MAX_BANDS> added{};
    // The length of a plain design longer than spec.flen (16-bit) holds;
    // 0: spec.flen. Repairs and the length search stay within spec.flen.
    std::int32_t long_length = 0;
};

// One design of a problem and its check.
struct design_attempt {
    std::int32_t status = 2;  // the engine's: 0, or 2 when it stopped (nothing below is set)
    std::int32_t length = 0;  // the delivered length
    std::int32_t designed_length = 0;  // the length designed: shorter when padded with zeros
    std::int16_t lgrid = 0;            // the grid density designed with
    int max_passes = MAX_PASSES;
    std::vector<double> taps;  // as delivered: length values, or (length + 1) / 2 with half
    std::vector<double> full;  // the whole impulse response, length values
    double deviation = 0.0;
    std::vector<double> extremals;  // r + 1 frequencies of the design, normalised
    exchange_outcome outcome;
    std::string console;         // the engine's console text of this design
    std::string log;             // its error-stream text
    std::vector<double> target;  // a passband design's target magnitudes at passband_freq
    design_check check;
    std::string remedy;  // what was done beyond the plain design; empty for none
};

// What the check measures of design `a` of `problem`: its taps, deviation,
// grid, target and extremals, with the problem's bands.
check_input input_for(const design_problem& problem, const design_attempt& a);

// The length `problem` asks for: long_length, else spec.flen.
std::int32_t given_length(const design_problem& problem);

// Designs `problem` at `length` taps with grid density `lgrid` and at most
// `max_passes` exchange passes, and checks the result.
design_attempt design_checked(const design_problem& problem, std::int32_t length,
                              std::int16_t lgrid, int max_passes);

// The plain design of the problem as given.
design_attempt design_as_given(const design_problem& problem);

// The whole impulse response from what the engine delivered: `delivered`
// itself when it holds `flen` taps, else the first half as fullh = 0 gives
// it (the antisymmetric types' sign applied), mirrored.
std::vector<double> full_response(std::span<const double> delivered, std::int32_t flen,
                                  std::int16_t ftype);

// `shorter` padded with zeros at both ends to `length` taps (same parity),
// which keeps its amplitude and linear phase, and checked as the design it
// is: against the r + 1 of the length it was designed at.
design_attempt padded(const design_problem& problem, const design_attempt& shorter,
                      std::int16_t length);

// The longest length below `length` of the same parity whose design passes
// its check; status 2 when there is none. Its remedy is left empty.
design_attempt longest_passing_shorter(const design_problem& problem, std::int16_t length,
                                       std::vector<std::int16_t>* tried = nullptr);

// Adds to a below-rounding diagnosis which shorter length reaches what.
void name_shorter_length(const design_problem& problem, design_attempt* failed);

// --robust: for a design that failed its check, tries more exchange
// passes and every denser grid the engine holds, then the shorter designs
// of the same parity (each so repaired) padded to the length, and for a gap
// that overshoots a low-weight band in it. Returns the passing design with
// the smallest peak weighted error, but never one worse than the failing
// design itself; else the best found (finite taps first), with `remedy`
// saying what was done. A design whose type cannot meet a band is returned
// as it is.
design_attempt repaired(const design_problem& problem, const design_attempt& failed);

// --find-length: the shortest length up to `bound` whose design passes its
// check with a peak weighted error of at most `target`, over every length
// parity the type and bands allow.
struct length_search {
    bool found = false;
    design_attempt design;            // the shortest that reaches the target; else the best found
    double estimate = 0.0;            // the closed-form estimate the search started from
    std::vector<std::int16_t> tried;  // the lengths designed, in order
};
// `robust` repairs each length's design (grid and passes) before judging it.
length_search find_length(const design_problem& problem, double target, std::int16_t bound,
                          bool robust);

// A closed-form estimate of the length whose peak weighted error is
// `target`: Herrmann's formula for a transition between a pass and a stop
// band, Kaiser's for other transitions, the narrowest transition deciding.
double estimate_length(const fspec& spec, double target);
