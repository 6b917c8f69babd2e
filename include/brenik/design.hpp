// brenik's design engine as a library: equiripple linear-phase FIR filters by
// the Parks-McClellan (Remez) exchange, each design measured by a dense-grid
// check that says whether the filter really is what the exchange claims; the
// repair of a design that fails it and the search for the shortest length
// that reaches a peak error.
//
// Plain records in and out. Nothing prints; failures come back in the
// result's `status` with a one-line `error`. Every function may be called
// from several threads at once; the calls run in parallel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brenik {

// The design types. The numeric codes are the engine's; any other code is
// handed to the engine, which refuses it in its own words.
enum class filter_type : std::int16_t {
    passtop = 0,  // pass and stop bands, symmetric taps
    diff = 1,     // differentiator: desired = desired x f, weight = weight / f; antisymmetric
    hilbert = 2,  // Hilbert transformer, antisymmetric
    fuser = 3,    // as passtop, with the user bands following a measured passband
};

// Most bands one problem holds.
constexpr int MAX_BANDS = 20;
// Exchange passes of a design unless the problem says otherwise.
constexpr int DEFAULT_MAX_PASSES = 25;
// The longest design: the engine's memory is the real limit (a design too
// large for the machine stops with the size it needs). repair and
// find_length take at most 32767 taps.
constexpr int MAX_DESIGN_LENGTH = 1000001;

// The longest length find_length tries when the problem gives no length.
constexpr int DEFAULT_LENGTH_BOUND = 1000;

struct band {
    double low = 0.0;      // lower edge: normalised 0 to 0.5, or hertz when fs > 0
    double high = 0.0;     // upper edge, above `low`, not below the previous band's `high`
    double desired = 0.0;  // magnitude; for diff the slope, the desired value per unit frequency
    double weight = 1.0;   // error weight, positive and finite
    bool user = false;     // under fuser: follows the measured passband instead of `desired`
};

// One design problem, as eqfir takes it on its command line.
struct problem {
    int length = 0;  // taps, 2 to MAX_DESIGN_LENGTH (for find_length the longest tried; 0: 1000)
    filter_type type = filter_type::passtop;
    std::vector<band> bands;  // 1 to MAX_BANDS, ascending
    int grid_density = 16;    // dense-grid points per approximating function, at least 1
    int max_passes = DEFAULT_MAX_PASSES;  // exchange passes before the design gives up, >= 1
    double fs = 0.0;                      // sample rate in Hz; 0: every frequency is normalised
    bool half = false;                    // deliver the first (length + 1) / 2 taps only
    // A measured passband (fuser): frequencies ascending from 0 (hertz when
    // fs > 0, up to fs / 2), 4 to 508 points, and the magnitudes there, the
    // first non-zero. The user bands follow the reciprocal of the
    // magnitudes normalised at 0; at most 1000 taps.
    std::vector<double> passband_freq;
    std::vector<double> passband_mag;
    // The engine's historic limits (its 65,535-byte block and the messages
    // that go with it), as eqfir --legacy and --listing are to ask for them.
    // Otherwise the length is limited only by memory.
    bool legacy = false;
    // false: the engine's console text and progress lines are not made, for
    // a caller that shows neither (console and log stay empty), except for
    // a design that stops or fails its check, which is designed again with
    // them. design and repair only.
    bool keep_text = true;
};

enum class status_code {
    ok = 0,        // a design was delivered (its check may still fail)
    stopped = 2,   // the engine stopped the design; `error` holds its own lines
    invalid = 64,  // the problem was refused before any design; `error` says why
};

// Why a design failed its check.
enum class check_failure {
    none,
    taps_not_finite,
    forced_zero,           // a band asks for a value where the type and parity force 0
    below_rounding,        // the deviation lies below double-precision rounding
    out_of_passes,         // the exchange stopped at its pass limit
    not_equiripple,        // too high a peak, or too few alternations
    transition_overshoot,  // a gap between bands rises far above the bands beside it
};

// What the check measured in one band.
struct band_report {
    double low = 0.0;   // as given (hertz when fs > 0)
    double high = 0.0;  // as given
    bool user = false;  // follows the passband target (desired then unused)
    double desired = 0.0;
    double weight = 0.0;
    bool stop = false;       // desired 0: attenuation_db applies, else ripple_db
    double max_error = 0.0;  // largest |A - desired| on the band's check points
    // 20 log10((1 + e) / (1 - e)), e the largest error relative to the
    // desired value; NaN for a stop band, +inf when unbounded.
    double ripple_db = 0.0;
    // -20 log10 max |A|; NaN for a band with a desired value.
    double attenuation_db = 0.0;
    bool added = false;  // a band a repair added in a gap of the given bands
};

// What the check measured in a gap between the given bands (or below the
// first, above the last): a transition band, where no value is asked.
struct gap_report {
    double low = 0.0;   // as given (hertz when fs > 0)
    double high = 0.0;  // as given
    int below = -1;     // the band below the gap, -1 for none
    int above = -1;     // the band above the gap, -1 for none
    double peak = 0.0;  // largest |A| over the gap's check points
    double at = 0.0;    // where (hertz when fs > 0)
    // The largest |A| allowed: the larger desired magnitude of the bands
    // beside it plus the larger of their allowed errors.
    double limit = 0.0;
    bool overshoot = false;  // peak > limit: the check fails (transition_overshoot)
};

// The dense-grid check of a filter: its amplitude on a grid 16 times denser
// than the design's, over every band as given, against the design's own
// desired values and weights.
struct check_report {
    int points = 0;           // check points over all bands
    double peak_error = 0.0;  // the largest weighted error W |A - D|
    double ratio = 0.0;       // peak_error / deviation; +inf when the deviation is 0
    int alternations = 0;     // alternating ripples whose crest reaches the deviation
    int needed = 0;           // r + 1 of an equiripple design of this length
    bool passed = false;      // finite taps, peak <= 1.25 deviation, enough alternations
    check_failure failure = check_failure::none;
    std::string reason;    // one sentence; empty when passed
    int failed_band = -1;  // forced_zero: the band
    std::vector<band_report> bands;
    std::vector<gap_report> gaps;
};

struct design_result {
    status_code status = status_code::invalid;
    std::string error;         // why, when status is not ok
    int length = 0;            // the delivered length
    int designed_length = 0;   // the length designed: shorter when a repair padded it with zeros
    int grid_density = 0;      // the grid designed with
    int max_passes = 0;        // the pass limit designed with
    std::vector<double> taps;  // the impulse response: length values ((length + 1) / 2 with half)
    std::vector<double> full;  // the whole impulse response, length values, also with half
    double deviation = 0.0;    // the exchange's deviation
    std::vector<double> extremals;  // the final extremal frequencies (hertz when fs > 0)
    // How the exchange ended; also set when the engine stopped the design.
    int passes = 0;          // exchange passes run
    bool converged = false;  // the extremal set stopped changing, without a warning
    bool warned = false;     // the exchange stopped on its convergence warning
    check_report check;
    std::string remedy;          // what a repair did; empty for the plain design
    std::string console;         // the engine's own console text (its listing, its ERROR lines)
    std::string log;             // the engine's progress lines
    std::vector<double> target;  // a passband design's target magnitudes at passband_freq
};

struct length_result {
    bool found = false;      // a length up to the bound reached the target
    design_result design;    // the shortest that reaches it; else the best found
    double estimate = 0.0;   // the closed-form length estimate the search started from
    std::vector<int> tried;  // the lengths designed, in order
};

struct check_result {
    status_code status = status_code::invalid;  // ok or invalid
    std::string error;
    check_report check;
};

// Designs `p` once, as given, and checks the delivered taps.
design_result design(const problem& p);

// Designs `p` and, when the design fails its check, repairs it: a denser
// grid (2 and 4 times), more passes (100), both, and finally the longest
// shorter length of the same parity that passes, padded with zeros to the
// length. Delivers the first that passes, else the best found; `remedy`
// says what was done. A type that cannot meet a band is returned as it is.
design_result repair(const problem& p);

// The shortest length up to p.length (0: DEFAULT_LENGTH_BOUND) whose design
// passes its check with a peak weighted error of at most `target` (> 0),
// over every length parity the type and bands allow. `robust` repairs each
// length's design (grid, passes) before judging it.
length_result find_length(const problem& p, double target, bool robust = false);

// Checks `taps` (the whole impulse response, symmetric for passtop,
// antisymmetric for diff and hilbert) against the bands, type and grid of
// `p` (its length and passband are not used; user bands are refused).
// `deviation` is the error the designer claims; 0 measures the filter
// against its own peak error, so that it passes only when it is
// equiripple with the alternations of an optimal design of its length.
check_result check(std::span<const double> taps, const problem& p, double deviation = 0.0);

// Checks `taps` (the whole impulse response, design.length values) in the
// place of the delivered taps of `design`, a design of `p` (status ok): on
// its grid, against its deviation, extremals, exchange and passband target,
// as design.check measured its own taps. For taps made from a design, such
// as its taps rounded to integers; user bands are checked too.
check_result check_in_place(std::span<const double> taps, const problem& p,
                            const design_result& design);

}  // namespace brenik
