/*
 * Works out what a set of taps does to the instrument's response, from the curves the computation
 * left in its trace. A prediction multiplies the filter's magnitude by the curve to equalise and
 * passes the product through relative_to_dc, which turns it into percentages of the DC value.
 * Predictions at the 26 fine points also get the spread behind the figure of merit; the dense one
 * interpolates the fitted curve between those points and carries no spread. Predictions that may
 * meet an incomplete trace ask can_predict first.
 */
#include "report/curves.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brenik/remez.hpp"

namespace {

// Takes raw[0] as the value at DC, so the frequencies must start there: raw values 2 and 1.9 give
// 0 % and -5 %. An empty input, or a DC value that is 0 or not finite, gives an invalid response
// with 0 in each place instead of a division by it.
predicted_response relative_to_dc(std::vector<double> freq_hz, const std::vector<double>& raw) {
    predicted_response response;
    response.freq_hz = std::move(freq_hz);
    const double dc = raw.empty() ? 0.0 : raw.front();
    response.valid = dc != 0.0 && std::isfinite(dc);
    response.percent.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        response.percent[i] = response.valid ? (raw[i] - dc) / dc * 100.0 : 0.0;
    }
    return response;
}

// A response at the 26 fine points, from DC, with the spread the figure of
// merit measures.
predicted_response measured_at_grid(const std::vector<double>& raw) {
    predicted_response response =
        relative_to_dc(std::vector<double>(typ_freq.begin(), typ_freq.end()), raw);
    if (response.valid) {
        // merit_spread gets a bare pointer without a length, so `raw` must hold a value for each
        // fine point.
        const response_spread spread = merit_spread(raw.data());
        response.perr = spread.perr;
        response.nerr = spread.nerr;
        response.merit = spread.merit;
    }
    return response;
}

}  // namespace

std::vector<std::int16_t> old_taps_used(const brenik_run& run, const cat2_trace& trace) {
    if (!trace.old_taps.empty()) return trace.old_taps;
    // An empty trace.old_taps means the computation stopped before it symmetrised them; the first
    // NUM_TAPS values read are used instead.
    return {run.oldTapsRead.begin(), run.oldTapsRead.begin() + NUM_TAPS};
}

int largest_tap(std::span<const std::int16_t> taps) {
    int largest = 0;
    // Widened to int before taking the magnitude, because 32768, the magnitude of -32768, does not
    // fit 16 bits.
    for (const std::int16_t t : taps) largest = std::max(largest, std::abs(int{t}));
    return largest;
}

bool on_typical_grid(double freq) {
    // Exact equality, with no tolerance: 40.001 Hz is off the grid.
    return std::find(typ_freq.begin(), typ_freq.end(), freq) != typ_freq.end();
}

const std::array<double, NUM_TYP_POINTS>& typical_curve(const cat2_trace& trace) {
    // The clamped range keeps the index inside the table; the reference returned points into
    // typ_mag itself.
    return typ_mag[static_cast<std::size_t>(
        clamp_range(static_cast<std::int16_t>(trace.range_used)))];
}

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

double fir_magnitude(std::span<const double> taps, double f) {
    return fir_response(f, taps.data(), static_cast<std::int32_t>(taps.size()));
}

std::vector<double> even_grid(double lo, double hi, int count) {
    // A count below 2 is raised to 2, which keeps the divisor `last` at 1 or more.
    std::vector<double> grid(static_cast<std::size_t>(std::max(count, 2)));
    const double last = static_cast<double>(grid.size() - 1);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = lo + (hi - lo) * (static_cast<double>(i) / last);
    }
    return grid;
}

double magnitude_db(double value, double floor_db) {
    const double magnitude = std::fabs(value);
    // Written as a negated comparison so that a value that is not a number also gets the floor.
    if (!(magnitude > 0.0)) return floor_db;
    const double db = 20.0 * std::log10(magnitude);
    if (!std::isfinite(db)) return db > 0.0 ? db : floor_db;
    return std::max(db, floor_db);
}

double response_to_equalise(const cat2_trace& trace, double freq_hz, double rate) {
    const std::size_t last = NUM_TYP_POINTS - 1;
    double fitted = trace.fitted_mag[last];
    // The two outer cases hold the end values, which also guarantees the search below a point on
    // either side.
    if (freq_hz <= typ_freq[0]) {
        fitted = trace.fitted_mag[0];
    } else if (freq_hz < typ_freq[last]) {
        // At 750 Hz the neighbours are 500 and 1000 Hz, so t is 0.5 and the fit is read halfway
        // between them. At a grid frequency t is 0 and the stored point comes back unchanged.
        const auto above = static_cast<std::size_t>(
            std::upper_bound(typ_freq.begin(), typ_freq.end(), freq_hz) - typ_freq.begin());
        const std::size_t below = above - 1;
        const double t = (freq_hz - typ_freq[below]) / (typ_freq[above] - typ_freq[below]);
        fitted = trace.fitted_mag[below] + (trace.fitted_mag[above] - trace.fitted_mag[below]) * t;
    }
    return fitted * cicresp(freq_hz / trace.fir_in_rate, rate);
}

bool can_predict(const cat2_trace& trace) {
    return trace.fitted && trace.fir_in_rate > 0.0 && std::isfinite(trace.to_equalise[0]) &&
           trace.to_equalise[0] != 0.0 && all_finite(trace.to_equalise);
}

predicted_response predicted_at_grid(const cat2_trace& trace, std::span<const double> taps) {
    std::vector<double> raw(NUM_TYP_POINTS);
    for (std::size_t i = 0; i < NUM_TYP_POINTS; ++i) {
        raw[i] = fir_magnitude(taps, trace.fine_freq[i]) * trace.to_equalise[i];
    }
    return measured_at_grid(raw);
}

predicted_response old_taps_prediction(const brenik_run& run, const cat2_trace& trace) {
    if (!can_predict(trace)) return {};
    return predicted_at_grid(trace, tap_fractions(old_taps_used(run, trace)));
}

predicted_response uncorrected_prediction(const cat2_trace& trace) {
    if (!can_predict(trace)) return {};
    return measured_at_grid(
        std::vector<double>(trace.to_equalise.begin(), trace.to_equalise.end()));
}

predicted_response computed_prediction(const cat2_trace& trace) {
    std::vector<double> freq_hz(typ_freq.begin(), typ_freq.end());
    const std::vector<double> raw(trace.predicted.begin(), trace.predicted.end());
    predicted_response response = relative_to_dc(std::move(freq_hz), raw);
    // The spread is copied from the trace, not measured again, so the report shows exactly the
    // figures the computation gave.
    response.perr = trace.perr;
    response.nerr = trace.nerr;
    response.merit = trace.toterr;
    return response;
}

predicted_response predicted_dense(const cat2_trace& trace, std::span<const double> taps,
                                   double rate, int count) {
    std::vector<double> freq_hz = even_grid(0.0, typ_freq[NUM_TYP_POINTS - 1], count);
    std::vector<double> raw(freq_hz.size());
    for (std::size_t i = 0; i < freq_hz.size(); ++i) {
        raw[i] = fir_magnitude(taps, freq_hz[i] / trace.fir_in_rate) *
                 response_to_equalise(trace, freq_hz[i], rate);
    }
    return relative_to_dc(std::move(freq_hz), raw);
}

std::optional<design_check> run_check(const cat2_trace& trace) {
    if (!trace.designed) return std::nullopt;
    // Judged by the specification recorded in the trace, the one the design ran with.
    return check_passband_design(trace.spec, trace.designed_taps, trace.deviation, trace.extremals,
                                 trace.outcome, trace.fine_freq, trace.target);
}
