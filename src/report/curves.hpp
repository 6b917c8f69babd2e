// What the design report works out from a run and what the compensation
// computation handed out: filter magnitudes on dense grids, the corrected
// response that a set of taps predicts, and the facts about the taps and the
// grid that the diagnosis, the charts and the page all show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "check/check.hpp"

// The old taps the computation worked with: symmetrised when it got that
// far, else as read.
std::vector<std::int16_t> old_taps_used(const brenik_run& run, const cat2_trace& trace);

int largest_tap(std::span<const std::int16_t> taps);  // largest magnitude; 0 for none

// `freq` (Hz) is exactly one of the typical grid's frequencies.
bool on_typical_grid(double freq);

// The typical curve of the range the computation used.
const std::array<double, NUM_TYP_POINTS>& typical_curve(const cat2_trace& trace);

bool all_finite(std::span<const double> values);

// The plain magnitude |H(f)| of the FIR `taps` at normalised frequency `f`
// (0.5 the filter's Nyquist frequency). REQUIRES: taps not empty.
double fir_magnitude(std::span<const double> taps, double f);

// `count` (>= 2) frequencies evenly from `lo` to `hi`.
std::vector<double> even_grid(double lo, double hi, int count);

// 20 log10 |value|, never below `floor_db` (a magnitude of 0 gives floor_db).
double magnitude_db(double value, double floor_db = -120.0);

// The response the new filter has to equalise (the fitted front-end curve
// times the CIC) at `freq_hz`: the fit interpolated linearly between the 26
// points of the typical grid, the CIC exact. Beyond 20500 Hz the last point
// holds. REQUIRES: trace.fitted, trace.fir_in_rate > 0, rate >= 1.
double response_to_equalise(const cat2_trace& trace, double freq_hz, double rate);

// A corrected response: the instrument ahead of the filter times the filter,
// as a percentage deviation from its value at DC, and the spread that the
// figure of merit measures (fine points 0 to 24).
struct predicted_response {
    std::vector<double> freq_hz;
    std::vector<double> percent;
    double perr = 0.0;   // largest deviation, %
    double nerr = 0.0;   // smallest deviation, %
    double merit = 0.0;  // |perr - nerr| / 2: the figure of merit
    bool valid = false;  // the response at DC is not 0
};

// The curve to equalise can predict a corrected response only when it is a
// usable number at DC, the reference of every deviation.
bool can_predict(const cat2_trace& trace);

// What `taps` (fractions) predict at the 26 fine points, from the curve to
// equalise. For the quantised new taps this is the computation's own
// prediction, up to rounding.
predicted_response predicted_at_grid(const cat2_trace& trace, std::span<const double> taps);

// What the old taps predict at the 26 fine points: the flatness the
// instrument has today. Not valid when the trace cannot predict.
predicted_response old_taps_prediction(const brenik_run& run, const cat2_trace& trace);

// The response with no equaliser at all at the 26 fine points: the curve to
// equalise alone, what leaving the instrument uncorrected gives. Not valid
// when the trace cannot predict.
predicted_response uncorrected_prediction(const cat2_trace& trace);

// The computation's own prediction for its new taps (trace.predicted), in
// the same form. REQUIRES: trace.quantised.
predicted_response computed_prediction(const cat2_trace& trace);

// What `taps` predict at `count` frequencies evenly from 0 to 20500 Hz,
// relative to DC; perr, nerr and merit are left 0.
predicted_response predicted_dense(const cat2_trace& trace, std::span<const double> taps,
                                   double rate, int count);

// The design check of the run's 23-tap design, measured against the
// engine's own interpolated target; empty when no design was delivered.
// Leaves the passband target state empty, so call it after the run.
std::optional<design_check> run_check(const cat2_trace& trace);
