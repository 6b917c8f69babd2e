// The curves the design report draws, worked out from what the compensation
// computation handed out: filter magnitudes on dense grids, and the corrected
// response that a set of taps predicts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenik/cat2call.hpp"

// Integer taps as the computation uses them: tap x 1/32767.
std::vector<double> tap_fractions(std::span<const std::int16_t> taps);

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

// What `taps` (fractions) predict at the 26 fine points, from the curve to
// equalise. For the quantised new taps this is the computation's own
// prediction, up to rounding.
predicted_response predicted_at_grid(const cat2_trace& trace, std::span<const double> taps);

// The computation's own prediction for its new taps (trace.predicted), in
// the same form. REQUIRES: trace.quantised.
predicted_response computed_prediction(const cat2_trace& trace);

// What `taps` predict at `count` frequencies evenly from 0 to 20500 Hz,
// relative to DC; perr, nerr and merit are left 0.
predicted_response predicted_dense(const cat2_trace& trace, std::span<const double> taps,
                                   double rate, int count);
