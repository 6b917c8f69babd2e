// The check of a delivered design: its amplitude measured from the taps on a
// grid sixteen times denser than the design's own, over every band as the
// user gave it, against the same desired values and weights the design used,
// and over every gap between the bands, where the design promises nothing
// but the magnitude must not rise far above the bands beside it.
// The engine's deviation only describes its own grid, and the exchange can
// fail silently (rounding, the pass limit, a type that cannot meet a band);
// the check says whether the filter is what the deviation claims.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

// Check points per grid point of the design.
constexpr int CHECK_DENSITY = 16;
// The peak weighted error a passing design may reach, in deviations.
constexpr double PEAK_ALLOWANCE = 1.25;

// Why a design failed its check, in the order the check looks.
enum class check_failure {
    none,
    taps_not_finite,
    forced_zero,           // a band asks for a value where the design's type is 0
    below_rounding,        // the deviation lies below double-precision rounding
    out_of_passes,         // the exchange stopped at its pass limit
    not_equiripple,        // too high a peak, or too few alternations
    transition_overshoot,  // a gap between bands rises above the bands beside it
};

// The code of a failure as the JSON names it ("none" for none).
const char* failure_code(check_failure failure);

struct band_check {
    double low = 0.0;        // normalised, as given
    double high = 0.0;       // normalised, as given
    bool user = false;       // follows the passband target
    double desired = 0.0;    // bmag as given (for DIFF the slope); unused for a user band
    double weight = 0.0;     // bwght as given
    bool stop = false;       // desired 0: attenuation rather than ripple
    double max_error = 0.0;  // largest |A - desired| over the band's check points
    // stop: -20 log10 max |A|; else 20 log10((1 + e) / (1 - e)) with e the
    // largest error relative to the desired value. +inf when unbounded.
    double level_db = 0.0;
    // Added by a repair in a gap of the user's bands; not one of them.
    bool added = false;
};

// A stretch of 0 to 0.5 outside the user's bands: between two of them,
// below the first or above the last.
struct gap_check {
    double low = 0.0;         // normalised
    double high = 0.0;        // normalised
    std::int32_t below = -1;  // the band below it, -1 for none
    std::int32_t above = -1;  // the band above it, -1 for none
    double peak = 0.0;        // largest |A| over its check points
    double at = 0.0;          // where, normalised
    // Largest |A| allowed: the larger desired magnitude of the bands beside
    // it plus the larger of their allowed errors, PEAK_ALLOWANCE deviations
    // over the weight at the edge.
    double limit = 0.0;
    bool overshoot = false;  // peak > limit
};

struct design_check {
    std::int32_t points = 0;        // check points over all bands
    double peak_error = 0.0;        // largest weighted error
    double ratio = 0.0;             // peak_error / deviation; +inf when the deviation is 0
    std::int32_t alternations = 0;  // sign changes + 1 among errors reaching the deviation
    std::int32_t needed = 0;        // r + 1 of the length the design was made at
    bool passed = false;
    check_failure failure = check_failure::none;
    std::string reason;             // one plain sentence; empty when passed
    std::int32_t failed_band = -1;  // forced_zero: the band
    std::int32_t failed_gap = -1;   // transition_overshoot: the first gap that overshoots
    // The figures are the filter's own: false where the taps' rounding drowns them.
    bool measured = true;
    std::vector<band_check> bands;
    std::vector<gap_check> gaps;
};

// Which points of a band the check evaluates.
enum class check_sampling {
    // The crests of the ripples where the desired value is smooth (constant
    // or a differentiator's line), every point of a band that follows a
    // measured passband target, whose kinks make ripples of their own.
    crests,
    // Every point of every band and gap: the same figures at many times the
    // cost, for tests of the fast way.
    every_point,
};

// A delivered design to check.
struct check_input {
    fspec spec;                    // as the user gave it: edges normalised, user bands marked
    std::span<const double> taps;  // the whole impulse response, spec.flen values
    double deviation = 0.0;        // the engine's
    exchange_outcome outcome;      // how its exchange ended
    int max_passes = MAX_PASSES;   // the exchange's pass limit
    // The length the taps were designed at, when they are a shorter design
    // padded with zeros at both ends; 0 for spec.flen.
    std::int32_t designed_length = 0;
    // A passband design's target: the points and the target magnitudes there
    // (as remez_sub leaves them), which its user bands follow.
    std::span<const double> target_freq;
    std::span<const double> target_mag;
    // The design's extremal frequencies (normalised, ascending), where an
    // equiripple error has its crests; may be empty.
    std::span<const double> extremals;
    double fs = 0.0;  // Hz; the reason then gives frequencies in hertz
    check_sampling sampling = check_sampling::crests;
    // Bands of spec that a repair added in the gaps of the user's bands
    // (for example a low-weight band in a transition that overshoots): they
    // take part in the design's peak and alternation, but the gaps are
    // those between the user's bands.
    std::array<bool, MAX_BANDS> added{};
};

// A figure as the check's and the repairs' sentences give it: three
// significant digits ("%.3g").
std::string figure_text(double value);

// Checks a design the engine delivered (status 0). A design passes when its
// taps are finite, no band asks for a non-zero value where its type is
// forced to 0, either its peak weighted error is at most PEAK_ALLOWANCE
// times its deviation with at least r + 1 alternations, or it meets every
// band to within rounding, and no gap between bands overshoots. Taps much
// larger than the response they make are measured again in long double at
// the crests, so that their own rounding cannot decide the verdict. Costs a
// small part of the design's own time.
design_check check_design(const check_input& input);

// The check of a passband design, such as brenik's 23-tap equaliser:
// `spec` as the design used it, the `taps` it delivered, its `deviation`,
// `extremals` and `outcome`, and the target (points and magnitudes) that
// remez_sub made. For a run of the tool: filt_spec and the cat2_trace's
// designed_taps, deviation, extremals, outcome, fine_freq and target.
design_check check_passband_design(const fspec& spec, std::span<const double> taps,
                                   double deviation, std::span<const double> extremals,
                                   const exchange_outcome& outcome,
                                   std::span<const double> target_freq,
                                   std::span<const double> target_mag);

// The first band of input.spec that asks for a non-zero value where every
// design of input.spec.flen taps of its type is 0; -1 when there is none.
std::int32_t band_forced_to_zero(const check_input& input);

// r + 1 for a design of `length` taps of type `ftype`: the alternations an
// equiripple design has at least.
std::int32_t needed_alternations(std::int32_t length, std::int16_t ftype);

// Values no design can honour, which must not reach the engine.
enum class meaningless_quantity {
    none,
    grid_density,  // below 1
    band_values,   // a band edge or desired value that is not finite
    band_weight,   // a weight that is zero, negative or not finite
};
struct meaningless {
    meaningless_quantity quantity = meaningless_quantity::none;
    std::int32_t band = -1;  // the band (counted from 0) of a band quantity
    double value = 0.0;      // the grid density or weight refused
};
// The first such value of `spec`; quantity none when there is none.
meaningless meaningless_value(const fspec& spec);
// Why the value is refused, in a phrase that names no option (for example
// "the grid density must be at least 1, not 0"); empty for none.
std::string meaningless_words(const meaningless& value);

// The frequencies where every design of this length and type is 0: 0 and
// 0.5 as they apply (odd antisymmetric: both; even symmetric: 0.5; even
// antisymmetric: 0). Empty for odd symmetric designs.
std::vector<double> forced_zeros(std::int32_t length, std::int16_t ftype);
