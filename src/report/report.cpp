/*
 * Turns one computation, finished or failed, into an HTML page with a verdict, cautions, facts,
 * five charts and tables of numbers. The run supplies the register values as read and the trace
 * supplies the stages the computation reached; the sections test the trace's flags and empty
 * vectors before they use a stage, so a failed run still gets a page. report_page takes the charts
 * from report_charts by index, which ties the two to one order. Failure sentences and cautions are
 * plain text until the page escapes them, and no state is kept between calls.
 */
#include "report/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

#include "report/curves.hpp"

namespace {

// Both ends count: 20500 / 50 is 410 steps, which takes 411 points.
constexpr int DENSE_POINTS = 411;   // every 50 Hz from 0 to 20500 Hz
constexpr int FILTER_POINTS = 801;  // 0 to the filter's Nyquist frequency
// Handed to magnitude_db as its floor, because the logarithm of a magnitude of 0 is minus infinity
// and no axis can show that. It corresponds to a ratio of one millionth.
constexpr double FLOOR_DB = -120.0;

// The colours of the page, one per kind of curve, the same in every chart.
const series_style MEASURED = marker_style("#6b6b6b", marker_shape::ring, 4.5);
const series_style CORRECTED = marker_style("#1f4e9c", marker_shape::circle, 4.0);
const series_style FITTED = line_style("#d9730d", 1.4, "", marker_shape::square, 2.5);
const series_style TYPICAL = line_style("#2a9d5c", 1.4, "6 4");
// Looks the same as FITTED, which causes no confusion because the two curves are drawn in
// different charts.
const series_style TO_EQUALISE = line_style("#d9730d", 1.4, "", marker_shape::square, 2.5);
const series_style TARGET = line_style("#7b3fa0", 1.4, "", marker_shape::circle, 3.0);
const series_style DESIGNED = line_style("#1f4e9c", 1.8);
const series_style QUANTISED = line_style("#c0392b", 1.4, "5 3");
const series_style EXTREMAL = marker_style("#1f4e9c", marker_shape::ring, 3.5);
const series_style PASS_BAND = band_style("#2a9d5c", 0.13);
const series_style STOP_BAND = band_style("#c0392b", 0.10);
const series_style NEW_DENSE = line_style("#1f4e9c", 1.6);
const series_style NEW_POINTS = marker_style("#1f4e9c", marker_shape::circle, 3.5);
const series_style NEW_BAND = band_style("#1f4e9c", 0.12);
const series_style OLD_DENSE = line_style("#6b6b6b", 1.6);
const series_style OLD_POINTS = marker_style("#6b6b6b", marker_shape::ring, 3.5);
const series_style OLD_BAND = band_style("#6b6b6b", 0.14);
const series_style OLD_STEMS = line_style("#6b6b6b", 1.6, "", marker_shape::ring, 3.5);
const series_style NEW_STEMS = line_style("#1f4e9c", 1.6, "", marker_shape::circle, 3.5);

// Formats in two passes: the first vsnprintf has no buffer and only returns the length, the second
// writes into a buffer with one more byte for the terminator. A negative return, which signals an
// encoding error, gives the empty text. The attribute lets the compiler check the arguments
// against the format, as it does for printf.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first pass uses up args, and a va_list cannot be read a second time, so the second pass
    // reads this copy. It has to be made before the first vsnprintf.
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(again);
    return text;
}

// A number as an engineer would write it: whole numbers whole, others with
// six significant digits.
std::string plain(double value) {
    // Spelled out because the C library may print a NaN with a sign.
    if (std::isnan(value)) return "nan";
    // Below 1e15 a double holds whole numbers exactly, so %.0f prints true digits: 20500.0 becomes
    // 20500. A value of 0.125 is not whole and 1e15 is over the limit, so they go to %.6g and
    // become 0.125 and 1e+15. An infinity fails isfinite and takes that way as well.
    if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::round(value)) {
        return fmt("%.0f", value);
    }
    return fmt("%.6g", value);
}

// A value in fixed notation; not-a-number and infinities as words, without
// the C library's sign on a NaN.
std::string fixed(double value, int decimals, bool sign = false) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The asterisk takes the number of decimals from the argument list: 1.5 with 2 decimals gives
    // 1.50, or +1.50 when sign is set.
    return sign ? fmt("%+.*f", decimals, value) : fmt("%.*f", decimals, value);
}

std::string passes(int count) {
    return fmt(count == 1 ? "%d pass" : "%d passes", count);
}

std::string hz(double value) {
    return plain(value) + " Hz";
}

std::string esc(const std::string& text) {
    return xml_escape(text);
}

// Register numbers (from 1) of the run's layout.
int sample_register(const brenik_run& run, int i) {
    // A measured point takes two registers, frequency then magnitude, so callers add 1 for the
    // magnitude. With base 10, point 3 has its frequency in M[16] and its magnitude in M[17].
    return run.base + 2 * i;
}
// The taps follow the 2 * nsamps measured values: with base 10 and 26 points, tap 0 is M[62].
int tap_register(const brenik_run& run, int j) {
    return run.base + 2 * run.nsamps + j;
}
// The clock comes right after the last tap. Callers add 1 for the decimation rate and 2 for the
// range code, so a change to this order must be made at those places too.
int clock_register(const brenik_run& run) {
    return run.base + 2 * run.nsamps + NUM_TAPS;
}

bool on_typical_grid(double freq) {
    // Compares doubles exactly, without tolerance: 1000 Hz is on the grid and 1000.5 Hz is not. A
    // NaN equals nothing and so is off the grid.
    return std::find(typ_freq.begin(), typ_freq.end(), freq) != typ_freq.end();
}

std::size_t sample_count(const brenik_run& run) {
    // A negative count cast straight to size_t would become huge and send the iterators in
    // measured_chart far past the arrays, so it is taken as 0.
    return static_cast<std::size_t>(std::max<int>(run.nsamps, 0));
}

std::vector<double> in_khz(std::span<const double> hz_values) {
    std::vector<double> khz(hz_values.size());
    for (std::size_t i = 0; i < hz_values.size(); ++i) khz[i] = hz_values[i] / 1000.0;
    return khz;
}

// True for an empty span, as all_zero is, while any_finite is false for one. That is why
// design_chart tests the designed taps for emptiness separately.
bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool any_finite(std::span<const double> values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A NaN is not equal to 0, so one NaN among zeros makes this false. measured_chart relies on that
// to tell a zero curve from one that is not a number.
bool all_zero(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// The old taps the computation worked with: symmetrised when it got that
// far, else as read.
std::vector<std::int16_t> old_taps_used(const brenik_run& run, const cat2_trace& trace) {
    if (!trace.old_taps.empty()) return trace.old_taps;
    // Takes just the first NUM_TAPS entries, the ones that have a tap register, so both branches
    // serve the same callers.
    return {run.oldTapsRead.begin(), run.oldTapsRead.begin() + NUM_TAPS};
}

int tap_sum(std::span<const std::int16_t> taps) {
    // The starting value 0 is an int, so the 16-bit taps are added up in int; a sum such as 44879
    // would not fit in 16 bits.
    return std::accumulate(taps.begin(), taps.end(), 0);
}

int largest_tap(std::span<const std::int16_t> taps) {
    int largest = 0;
    // Widened to int before the sign is dropped, so -32768 gives 32768, which a 16-bit integer
    // cannot hold.
    for (const std::int16_t t : taps) largest = std::max(largest, std::abs(int{t}));
    return largest;
}

// The curve to equalise can predict a corrected response only when it is a
// usable number at DC, the reference of every deviation.
bool can_predict(const cat2_trace& trace) {
    // The DC value becomes a divisor, so it must be finite and not 0. The other points have to be
    // finite as well, but a 0 among them is accepted.
    return trace.fitted && trace.fir_in_rate > 0.0 && std::isfinite(trace.to_equalise[0]) &&
           trace.to_equalise[0] != 0.0 && all_finite(trace.to_equalise);
}

// --- why a computation failed ---

// Dividing out an old filter whose taps sum to 0, or that is 0 at a
// measured frequency, poisons everything after it; that is then the reason,
// whatever check stopped the computation later.
std::optional<std::string> poisoned_by_old_filter(const cat2_trace& trace) {
    // An empty corrected_mag means the computation stopped before the division, so the old filter
    // cannot be the cause. If the division gave finite values throughout, it is not the cause
    // either.
    if (trace.corrected_mag.empty() || all_finite(trace.corrected_mag)) return std::nullopt;
    const int sum = tap_sum(trace.old_taps);
    if (sum == 0) {
        return std::string(
            "The old taps sum to 0, so the old filter cannot be divided out of the "
            "measured magnitudes (its response is normalised to its DC gain); the "
            "curve to equalise is not a number and no taps were written.");
    }
    return std::string(
        "The old filter is 0 at a measured frequency, so dividing it out of the "
        "measured magnitudes gives no finite value; the curve to equalise is not a "
        "number and no taps were written.");
}

// Tries the causes in a fixed order and names only the first that applies: an end point off the
// typical grid, an old filter that cannot be divided out, a fitted curve of 0 at DC, and last a
// general sentence pointing to the engine's own lines. The end points come first because one of
// them off the grid is enough to make the fit 0 at all 26 points, which would otherwise look like
// a plain 0 at DC.
std::string refused_design_sentence(const brenik_run& run, const cat2_trace& trace) {
    const std::vector<double>& f = trace.measured_freq;
    const std::string grid =
        "a frequency of the typical grid (0, 40, 80, 100, 500 Hz, then every "
        "1000 Hz to 20000 Hz, and 20500 Hz)";
    const std::string zero =
        ", so the curve fit cannot anchor the measured points on the typical "
        "curve and gives 0 at all 26 points; the design refuses a curve that "
        "is 0 at DC, and no taps were designed.";
    if (!f.empty() && !on_typical_grid(f.front())) {
        // The strings behind c_str() are temporaries that live until the end of this full
        // expression, by which time fmt has copied their text. Storing such a pointer for a later
        // statement would leave it dangling.
        return fmt("The first measured frequency, %s (register M[%d]), is not ",
                   hz(f.front()).c_str(), sample_register(run, 0)) +
               grid + zero;
    }
    // Only the two ends can refuse the design in this way; inner points off the grid merely make
    // the fit less certain, and run_cautions reports those.
    if (!f.empty() && !on_typical_grid(f.back())) {
        return fmt("The last measured frequency, %s (register M[%d]), is not ",
                   hz(f.back()).c_str(), sample_register(run, static_cast<int>(f.size()) - 1)) +
               grid + zero;
    }
    if (const auto poisoned = poisoned_by_old_filter(trace)) return *poisoned;
    if (trace.to_equalise[0] == 0.0) {
        return fmt(
            "The fitted curve is 0 at DC (the first measured magnitude, register M[%d], is "
            "%s), and the design refuses a curve that is 0 at DC; no taps were designed.",
            sample_register(run, 0) + 1,
            trace.measured_mag.empty() ? "0" : plain(trace.measured_mag[0]).c_str());
    }
    return "The design engine stopped without delivering a filter; its own lines on the console "
           "and the error stream say which check failed. No taps were designed.";
}

}  // namespace

// Gives one sentence in plain text for the failure in the trace, with the register numbers a user
// would look up, or the empty text when there was none. For bad or unordered data it scans the
// run's arrays again to name the first offending point; the sentence after each scan serves when
// the scan finds nothing.
std::string failure_sentence(const brenik_run& run, const cat2_trace& trace) {
    const int n = run.nsamps;
    // These checks work on results that follow from the corrected magnitudes, so a division that
    // already gave non-finite values is named in place of the later symptom. design_refused is not
    // in the list because refused_design_sentence makes the same test itself, after looking at the
    // end points.
    if (trace.failure == cat2_failure::max_zero ||
        trace.failure == cat2_failure::dc_gain_not_positive ||
        trace.failure == cat2_failure::tap_out_of_range) {
        if (const auto poisoned = poisoned_by_old_filter(trace)) return *poisoned;
    }
    switch (trace.failure) {
        case cat2_failure::none:
            return {};
        case cat2_failure::clock_not_positive:
            return fmt(
                "The clock, register M[%d], holds %s, which is not a positive number of "
                "hertz, so the filter's sample rate cannot be worked out; nothing was "
                "designed.",
                clock_register(run), plain(trace.failed_value).c_str());
        case cat2_failure::decimation_below_one:
            return fmt(
                "The CIC decimation rate, register M[%d], is %s; it must be at least 1, so "
                "the filter's sample rate cannot be worked out; nothing was designed.",
                clock_register(run) + 1, plain(trace.failed_value).c_str());
        case cat2_failure::data_not_finite:
            // At each point the frequency is looked at before the magnitude, so a point with both
            // values bad is reported for its frequency.
            for (int i = 0; i < n; ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (!std::isfinite(run.freq[at])) {
                    return fmt(
                        "Measured frequency %d, register M[%d], is %s, not a finite number; "
                        "nothing was designed.",
                        i, sample_register(run, i), plain(run.freq[at]).c_str());
                }
                if (!std::isfinite(run.mag[at])) {
                    return fmt(
                        "Measured magnitude %d, register M[%d], is %s, not a finite number; "
                        "nothing was designed.",
                        i, sample_register(run, i) + 1, plain(run.mag[at]).c_str());
                }
            }
            return "A measured frequency or magnitude is not a finite number; nothing was "
                   "designed.";
        case cat2_failure::frequencies_not_ascending:
            for (int i = 1; i < n; ++i) {
                const auto at = static_cast<std::size_t>(i);
                // Negated so that equal neighbours, and a NaN on either side, count as not rising.
                // For 0, 100, 100 the loop stops at i = 2 and names point 2 against point 1;
                // points are numbered from 0.
                if (!(run.freq[at] > run.freq[at - 1])) {
                    return fmt(
                        "The measured frequencies must rise from each point to the next, but "
                        "point %d, %s (register M[%d]), does not rise above point %d, %s; "
                        "nothing was designed.",
                        i, hz(run.freq[at]).c_str(), sample_register(run, i), i - 1,
                        hz(run.freq[at - 1]).c_str());
                }
            }
            return "The measured frequencies do not rise from each point to the next; nothing was "
                   "designed.";
        case cat2_failure::even_taps:
            return fmt("The tap count, %s, is not odd; the design needs an odd number of taps.",
                       plain(trace.failed_value).c_str());
        case cat2_failure::design_refused:
            return refused_design_sentence(run, trace);
        case cat2_failure::max_zero:
            return "Every designed tap is 0, so there is nothing to scale to the 16-bit taps; no "
                   "taps were written.";
        case cat2_failure::dc_gain_not_positive:
            return fmt(
                "The designed taps sum to %s; scaling them to sum to 44879 needs a sum above "
                "0 (a negative one would turn the filter over), so no taps were written.",
                plain(trace.failed_value).c_str());
        case cat2_failure::tap_out_of_range:
            return fmt(
                "Scaled to the 16-bit taps, tap %d would be %s, outside -32768 to 32767, so "
                "no taps were written.",
                trace.failed_tap, plain(trace.failed_value).c_str());
    }
    // The cases above return, so this is reached only by a value that none of them lists.
    return {};
}

// Gathers remarks on a result that still stands, in the order of the computation: range, grid,
// exchange, scaling, figure of merit. Each group is guarded by the stage it speaks of, so a run
// that stopped early gets few or none. The texts are plain, and report_page escapes them.
std::vector<std::string> run_cautions(const brenik_run& run, const cat2_trace& trace) {
    std::vector<std::string> cautions;
    if (run.range != trace.range_used) {
        cautions.push_back(
            fmt("The range code, register M[%d], is %d, which has no typical curve; "
                "the curve of range %d was used.",
                clock_register(run) + 2, run.range, trace.range_used));
    }
    // After a failure, remarks about the fit make sense only if the fit was reached.
    if (trace.failure == cat2_failure::none || trace.fitted) {
        const std::size_t n = trace.measured_freq.size();
        // Written as i + 1 < n because n - 1 would wrap to a huge number for an empty list. The
        // first and last points are left out: one of those off the grid is the subject of
        // refused_design_sentence, not of a caution.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (on_typical_grid(trace.measured_freq[i])) continue;
            cautions.push_back(
                fmt("Measured frequency %zu, %s, is not a frequency of the typical "
                    "grid; the fit is exact only at grid frequencies, so the curve "
                    "near it is less certain.",
                    i, hz(trace.measured_freq[i]).c_str()));
        }
    }
    if (trace.designed) {
        const std::string count = passes(trace.outcome.passes);
        // Tested before warned, so an exchange that both warned and ran out of passes gets a
        // single caution, the graver one. outcome_text keeps the same order, and the two should
        // agree on the page.
        if (!trace.outcome.converged) {
            cautions.push_back("The exchange ran out of passes (" + count +
                               ") without converging; the last extremal set was kept.");
        } else if (trace.outcome.warned) {
            cautions.push_back(
                "The exchange ended with its convergence warning (the deviation "
                "fell between passes) after " +
                count + ".");
        }
    }
    if (trace.quantised) {
        // Without the limit the factor is exactly 44879 over the sum.
        if (trace.gain_factor < WANTED_TAP_SUM / trace.dc_gain) {
            // For example, with designed taps that sum to 1.0 the full factor is 44879. A largest
            // tap of 0.9 would then scale to about 40391, over 32767, so the factor drops to 32767
            // / 0.9, about 36408, and the new taps sum to about that.
            cautions.push_back(
                fmt("The largest tap was held to 32767, so the new taps sum to %d "
                    "rather than about 44879: the filter's gain is lower.",
                    tap_sum(trace.new_taps)));
        }
        if (can_predict(trace)) {
            // Both figures of merit rest on the same trace and so on the same curve to equalise,
            // which is what makes them comparable. The symmetric old taps are used here when the
            // trace has them.
            const predicted_response old =
                predicted_at_grid(trace, tap_fractions(old_taps_used(run, trace)));
            // Equality counts too, since the new taps then bring no gain. An invalid old
            // prediction has no merit worth comparing and is skipped.
            if (old.valid && trace.toterr >= old.merit) {
                cautions.push_back(
                    fmt("The new taps are no flatter than the old ones: figure of "
                        "merit %.4f %% against %.4f %% for the old taps.",
                        trace.toterr, old.merit));
            }
        }
    }
    return cautions;
}

namespace {

// --- the charts ---

report_chart not_drawn(std::string reason) {
    // Leaves the optional drawing empty and keeps the reason instead; figure() looks at the
    // drawing to decide which of the two to print.
    report_chart chart;
    chart.not_drawn = std::move(reason);
    return chart;
}

// Only the two checks on the clock and the decimation rate leave the filter's frequencies unknown.
// Other stops before the fit get the general reason.
std::string before_clock_reason(const cat2_trace& trace) {
    return trace.failure == cat2_failure::clock_not_positive ||
                   trace.failure == cat2_failure::decimation_below_one
               ? "Not drawn: without a usable clock and decimation rate the filter's frequencies "
                 "are unknown."
               : "Not drawn: the computation stopped before it had a curve to equalise.";
}

// This chart is drawn for failed runs too: the points as read and the typical curve need no stage
// of the computation, and what was not reached is told in a note on the chart.
report_chart measured_chart(const brenik_run& run, const cat2_trace& trace) {
    const std::size_t n = sample_count(run);
    const std::vector<double> freq(run.freq.begin(),
                                   run.freq.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> mag(run.mag.begin(),
                                  run.mag.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> khz = in_khz(freq);
    // The grid's 0 Hz point has no place on a log axis.
    const std::vector<double> grid_khz = in_khz(std::span(typ_freq).subspan(1));
    // Clamped to 0 to 3, so a range code outside that takes the nearest curve here instead of an
    // index past the end.
    const auto& typical =
        typ_mag[static_cast<std::size_t>(std::clamp<int>(trace.range_used, 0, 3))];
    // Starts at index 1 to stay in step with grid_khz, which has lost its 0 Hz point; the fitted
    // curve below does the same. That leaves 25 values for 25 frequencies.
    const std::vector<double> typical_mag(typical.begin() + 1, typical.end());
    const std::vector<double> fitted(trace.fitted_mag.begin() + 1, trace.fitted_mag.end());
    const bool draw_fitted = trace.fitted && !all_zero(fitted) && any_finite(fitted);
    // The size test shows whether the division was reached, and any_finite whether it gave
    // something to draw. The two notes further down keep these cases apart.
    const bool draw_corrected = trace.corrected_mag.size() == n && any_finite(trace.corrected_mag);

    // The vertical axis is fitted only to curves that will be drawn, so a fit of zeros or a failed
    // division does not stretch it.
    std::vector<double> values = mag;
    values.insert(values.end(), typical_mag.begin(), typical_mag.end());
    if (draw_corrected)
        values.insert(values.end(), trace.corrected_mag.begin(), trace.corrected_mag.end());
    if (draw_fitted) values.insert(values.end(), fitted.begin(), fitted.end());

    // 20 Hz to 50 kHz holds the grid; measured points beyond it widen the axis.
    chart_axis x{0.02, 50.0, axis_scale::log, "Frequency (kHz, log scale)"};
    // Frequencies of 0 and non-finite ones are passed over, since a log axis has no place for
    // them. A point at 10 Hz, 0.01 kHz, widens the axis and one at 40 Hz does not; the grid goes
    // into the new axis too, so the typical curve stays in view.
    if (std::any_of(khz.begin(), khz.end(), [&](double f) {
            return std::isfinite(f) && f > 0.0 && (f < x.lo || f > x.hi);
        })) {
        x = fitted_axis(khz, grid_khz, axis_scale::log, x.label);
    }
    svg_chart chart = make_chart("measured", "Measured response and the fitted curve", x,
                                 fitted_axis(values, axis_scale::linear, "Magnitude (relative)"));
    // Lines first, so that the measured points stay visible on top of them.
    add_line(chart, fmt("typical curve, range %d", trace.range_used), grid_khz, typical_mag,
             TYPICAL);
    if (draw_fitted) add_line_points(chart, "fitted 26-point curve", grid_khz, fitted, FITTED);
    add_points(chart, "measured, as read", khz, mag, MEASURED);
    if (draw_corrected) {
        add_points(chart, "old filter and CIC divided out", khz, trace.corrected_mag, CORRECTED);
    }
    if (trace.corrected_mag.size() != n) {
        add_note(chart, "The computation stopped before dividing out the old filter.");
    } else if (!draw_corrected) {
        add_note(chart, "Dividing out the old filter gave no finite value.");
    }
    // Speaks only of a fit that exists but was left out. A fit that was never reached gets no note
    // of its own here.
    if (trace.fitted && !draw_fitted) {
        add_note(chart, all_zero(fitted) ? "The fitted curve is 0 at every point."
                                         : "The fitted curve is not a number.");
    }

    report_chart result;
    result.caption =
        "The measured magnitudes as the registers hold them, the same points with the old "
        "filter and the CIC decimator divided out (what the analogue front end does), the "
        "typical curve of the range, and that curve scaled through the corrected points onto "
        "the 26-point grid (the 0 Hz point is left off the log axis; it equals the 40 Hz "
        "value).";
    result.chart = std::move(chart);
    return result;
}

// Shades the bands of the filter specification behind the curves. A kind of band gets its legend
// name once: later bands of that kind pass an empty label, so the legend does not repeat itself.
void shade_bands(svg_chart& chart, const fspec& spec, double fir_in_rate) {
    bool pass_named = false;
    bool stop_named = false;
    const double nyquist = fir_in_rate / 2.0;
    // The band count is held to 0 to MAX_BANDS before it becomes an unsigned index; a negative
    // count means no bands.
    for (std::size_t b = 0;
         b < static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS)); ++b) {
        const fband& band = spec.band[b];
        // Band edges are fractions of the sample rate, so at 50000 Hz an edge of 0.4 lies at 20
        // kHz. The width test below skips a band no wider than a millionth of the Nyquist
        // frequency, 0.025 Hz in this example, and being negated it skips edges that are NaN too.
        const double lo = band.blower * fir_in_rate / 1000.0;
        const double hi = band.bupper * fir_in_rate / 1000.0;
        // The DC band that holds the gain is far too narrow to see.
        if (!(hi - lo > nyquist * 1e-6 / 1000.0)) continue;
        // userb is tested before the magnitude, so a band marked 1 is shaded as the pass band
        // whatever its bmag. A band that is neither marked nor of magnitude 0 gets the pass band's
        // shade but no name in the legend.
        if (band.userb == 1) {
            add_x_band(chart, pass_named ? "" : "pass band", lo, hi, PASS_BAND);
            pass_named = true;
        } else if (band.bmag == 0.0) {
            add_x_band(chart, stop_named ? "" : "stop band", lo, hi, STOP_BAND);
            stop_named = true;
        } else {
            add_x_band(chart, "", lo, hi, PASS_BAND);
        }
    }
}

report_chart design_chart(const cat2_trace& trace, const fspec& spec) {
    // The negated comparison turns away a NaN sample rate as well as 0 and negative ones; the
    // frequencies of this chart are scaled by that rate.
    if (!trace.fitted || !(trace.fir_in_rate > 0.0)) return not_drawn(before_clock_reason(trace));
    const double nyquist = trace.fir_in_rate / 2.0;
    const std::vector<double> grid_khz = in_khz(typ_freq);
    std::vector<double> equalise_db(NUM_TYP_POINTS);
    std::vector<double> target_db(NUM_TYP_POINTS);
    for (std::size_t i = 0; i < NUM_TYP_POINTS; ++i) {
        equalise_db[i] = magnitude_db(trace.to_equalise[i], FLOOR_DB);
        target_db[i] = magnitude_db(trace.target[i], FLOOR_DB);
    }
    // The filter functions work in fractions of the sample rate, where 0.5 is the Nyquist
    // frequency. dense_khz holds the same points in kHz for the axis, index for index.
    const std::vector<double> dense = even_grid(0.0, 0.5, FILTER_POINTS);
    const std::vector<double> dense_khz = [&] {
        std::vector<double> k(dense.size());
        for (std::size_t i = 0; i < dense.size(); ++i) k[i] = dense[i] * trace.fir_in_rate / 1000.0;
        return k;
    }();
    // These stay empty when their stage was not reached, and the tests on empty() below use that
    // to choose between a curve and a note.
    std::vector<double> designed_db;
    std::vector<double> quantised_db;
    std::vector<double> extremal_khz;
    std::vector<double> extremal_db;
    // The designed flag alone is not enough: taps that are missing, not finite or all 0 have no
    // useful curve in decibels. The empty test is needed because all_finite is true for an empty
    // list.
    const bool draw_designed = trace.designed && !trace.designed_taps.empty() &&
                               all_finite(trace.designed_taps) && !all_zero(trace.designed_taps);
    if (draw_designed) {
        for (const double f : dense) {
            designed_db.push_back(magnitude_db(fir_magnitude(trace.designed_taps, f), FLOOR_DB));
        }
        // The rings use the same taps and the same magnitude function as the dense curve, so they
        // lie on the designed response itself.
        for (const double f : trace.extremals) {
            extremal_khz.push_back(f * trace.fir_in_rate / 1000.0);
            extremal_db.push_back(magnitude_db(fir_magnitude(trace.designed_taps, f), FLOOR_DB));
        }
    }
    // Dividing by the gain factor undoes the scaling, so what separates this curve from the
    // designed one is the step to 16 bits. A tap of 4488 with a factor of 44879 comes back as
    // about 0.1000022, next to a designed 0.1. The test above 0 also keeps the division from a
    // zero factor.
    if (trace.quantised && trace.gain_factor > 0.0) {
        std::vector<double> back(trace.new_taps.size());
        for (std::size_t i = 0; i < back.size(); ++i)
            back[i] = trace.new_taps[i] / trace.gain_factor;
        for (const double f : dense)
            quantised_db.push_back(magnitude_db(fir_magnitude(back, f), FLOOR_DB));
    }
    // One test decides for both curves: the target is the reciprocal of the curve to equalise, so
    // it is drawn or left out together with it.
    const bool draw_equalise = !all_zero(trace.to_equalise) && all_finite(trace.to_equalise);
    // The chart is given up only when neither side can be drawn. With one of them it goes ahead,
    // and a note stands in for the other.
    if (!draw_equalise && !draw_designed) {
        return not_drawn(trace.designed
                             ? "Not drawn: the curve to equalise is 0 or not a number, and so "
                               "are the designed taps."
                             : "Not drawn: the curve to equalise is 0 or not a number, and no "
                               "filter was designed.");
    }
    std::vector<double> values = designed_db;
    values.insert(values.end(), quantised_db.begin(), quantised_db.end());
    if (draw_equalise) {
        values.insert(values.end(), equalise_db.begin(), equalise_db.end());
        values.insert(values.end(), target_db.begin(), target_db.end());
    }
    const chart_axis x{0.0, nyquist / 1000.0, axis_scale::linear,
                       "Frequency (kHz), 0 to the filter's Nyquist frequency"};
    svg_chart chart = make_chart("design", "Curve to equalise, design target and the new filter", x,
                                 fitted_axis(values, axis_scale::linear, "Magnitude (dB)"));
    shade_bands(chart, spec, trace.fir_in_rate);
    if (draw_equalise) {
        add_line_points(chart, "curve to equalise", grid_khz, equalise_db, TO_EQUALISE);
        add_line_points(chart, "design target", grid_khz, target_db, TARGET);
    } else {
        add_note(chart, "The curve to equalise is 0 (or not a number) everywhere.");
    }
    if (!designed_db.empty()) {
        add_line(chart, "new filter, as designed", dense_khz, designed_db, DESIGNED);
        add_points(chart, "extremal frequencies", extremal_khz, extremal_db, EXTREMAL);
    } else {
        add_note(chart, trace.designed ? "The designed taps are 0 or not a number."
                                       : "No filter was designed.");
    }
    // When the designed curve is missing as well, the note above has already said why, and no
    // second one is added.
    if (!quantised_db.empty()) {
        add_line(chart, "new filter, quantised (taps / gain factor)", dense_khz, quantised_db,
                 QUANTISED);
    } else if (!designed_db.empty()) {
        add_note(chart, "The designed taps were not quantised.");
    }
    report_chart result;
    result.caption =
        "The response ahead of the new filter (fitted curve times the CIC), the "
        "target the engine approximated (its reciprocal, normalised at DC), and the "
        "new filter's magnitude as designed and as quantised to 16 bits (divided by "
        "the gain factor so the two lie on one scale). Shaded: the pass band the "
        "target applies to and the stop bands; rings mark the extremal frequencies "
        "of the exchange.";
    result.chart = std::move(chart);
    return result;
}

// Shared by the old and the new taps, so both charts are built alike on the same 0 to 21 kHz axis.
// The figure of merit, the band and the points come from at_grid; dense supplies only the line.
// The vertical axis is fitted to each chart's own values, so heights need not compare between the
// two. The caller adds the caption.
report_chart prediction_chart(const std::string& id, const std::string& which,
                              const predicted_response& at_grid, const predicted_response& dense,
                              const series_style& line, const series_style& points,
                              const series_style& band) {
    std::vector<double> values = dense.percent;
    values.insert(values.end(), at_grid.percent.begin(), at_grid.percent.end());
    // perr and nerr are the ends of the spread and merit is half their distance, so the band runs
    // exactly from one end to the other. With perr 0.3 and nerr -0.1 the middle is 0.1 and the
    // merit 0.2, which gives -0.1 to 0.3. Centring on 0 would miss an uneven spread.
    const double mid = (at_grid.perr + at_grid.nerr) / 2.0;
    const std::vector<double> band_edges{mid - at_grid.merit, mid + at_grid.merit};
    const chart_axis x{0.0, 21.0, axis_scale::linear, "Frequency (kHz)"};
    svg_chart chart =
        make_chart(id,
                   fmt("Predicted corrected response, %s: figure of merit %.4f %%", which.c_str(),
                       at_grid.merit),
                   x, fitted_axis(values, band_edges, axis_scale::linear, "Deviation from DC (%)"));
    // The last grid point but one is 20000 Hz, so the band ends at 20 kHz, where the figure of
    // merit stops counting.
    add_band(chart, fmt("± figure of merit (%.4f %%)", at_grid.merit), 0.0,
             typ_freq[NUM_TYP_POINTS - 2] / 1000.0, band_edges[0], band_edges[1], band);
    add_line(chart, "dense grid (50 Hz)", in_khz(dense.freq_hz), dense.percent, line);
    add_points(chart, "the 26 fine points", in_khz(at_grid.freq_hz), at_grid.percent, points);
    report_chart result;
    result.chart = std::move(chart);
    return result;
}

// Needs no new taps: a run whose design failed after the fit still shows what the old taps do, as
// long as can_predict holds.
report_chart old_prediction_chart(const brenik_run& run, const cat2_trace& trace) {
    if (!can_predict(trace)) {
        return trace.fitted
                   ? not_drawn("Not drawn: the curve to equalise is 0 or not a number at DC.")
                   : not_drawn(before_clock_reason(trace));
    }
    const std::vector<double> taps = tap_fractions(old_taps_used(run, trace));
    const predicted_response at_grid = predicted_at_grid(trace, taps);
    const predicted_response dense = predicted_dense(trace, taps, run.deci, DENSE_POINTS);
    report_chart result = prediction_chart("predicted-old", "old taps", at_grid, dense, OLD_DENSE,
                                           OLD_POINTS, OLD_BAND);
    result.caption =
        "What the taps loaded now give: the response ahead of the filter times the old "
        "filter, as a deviation from its DC value. This is the flatness the instrument has "
        "today, as the fitted curve sees it. The band spans the figure of merit either side of "
        "the middle of the spread over 0 to 20 kHz (the 20.5 kHz point is designed for but not "
        "counted).";
    return result;
}

report_chart new_prediction_chart(const brenik_run& run, const cat2_trace& trace) {
    if (!trace.quantised) {
        return not_drawn("Not drawn: no new taps were made.");
    }
    const std::vector<double> taps = tap_fractions(trace.new_taps);
    // Takes the figures the computation worked out itself, so the chart's merit is the reported
    // one. The old taps have no such figures in the trace and go through predicted_at_grid.
    const predicted_response at_grid = computed_prediction(trace);
    const predicted_response dense = predicted_dense(trace, taps, run.deci, DENSE_POINTS);
    report_chart result = prediction_chart("predicted-new", "new taps", at_grid, dense, NEW_DENSE,
                                           NEW_POINTS, NEW_BAND);
    result.caption =
        "What the new taps are predicted to give: the response ahead of the filter times the "
        "new quantised filter, as a deviation from its DC value. The 26 points are the "
        "computation's own prediction, from which the figure of merit comes; the dense curve "
        "interpolates the fitted curve linearly between them and shows what happens between "
        "the points.";
    return result;
}

report_chart taps_chart(const brenik_run& run, const cat2_trace& trace) {
    const std::vector<std::int16_t> old_taps = old_taps_used(run, trace);
    std::vector<double> old_x;
    std::vector<double> old_y;
    std::vector<double> new_x;
    std::vector<double> new_y;
    for (std::size_t j = 0; j < old_taps.size(); ++j) {
        // Old stems move 0.17 to the left and new ones 0.17 to the right, so the pair for tap 10
        // stands at 9.83 and 10.17 and neither hides the other.
        old_x.push_back(static_cast<double>(j) - 0.17);
        old_y.push_back(old_taps[j]);
    }
    for (std::size_t j = 0; j < trace.new_taps.size(); ++j) {
        new_x.push_back(static_cast<double>(j) + 0.17);
        new_y.push_back(trace.new_taps[j]);
    }
    std::vector<double> values = old_y;
    values.insert(values.end(), new_y.begin(), new_y.end());
    // The stems start at 0, so it must lie on the axis even if the taps all have the same sign.
    values.push_back(0.0);
    // Leaves one index of room before tap 0 and after the last tap, so that the shifted stems stay
    // inside the frame.
    const chart_axis x{-1.0, static_cast<double>(NUM_TAPS), axis_scale::linear, "Tap index"};
    svg_chart chart =
        make_chart("taps", "Old and new taps", x,
                   fitted_axis(values, axis_scale::linear, "Tap value (counts)"), 1160.0, 260.0);
    // The label makes the same choice as old_taps_used, so the legend says which set of old taps
    // is on show.
    add_stems(chart, trace.old_taps.empty() ? "old taps, as read" : "old taps (symmetric)", old_x,
              old_y, 0.0, OLD_STEMS);
    if (!new_y.empty()) {
        add_stems(chart, "new taps", new_x, new_y, 0.0, NEW_STEMS);
    } else {
        add_note(chart, "No new taps: the tap registers keep their values.");
    }
    report_chart result;
    result.caption = "Each tap as a stem, old beside new; the values are in the table below.";
    result.chart = std::move(chart);
    return result;
}

}  // namespace

// The order is fixed, because report_page picks by index: 0 measured, 1 design, 2 old prediction,
// 3 new prediction, 4 taps. A chart that cannot be drawn keeps its place and carries a reason, so
// there are five entries whatever the run did. A new chart belongs at the end, or the indices must
// change with it.
std::vector<report_chart> report_charts(const brenik_run& run, const cat2_trace& trace,
                                        const fspec& spec) {
    std::vector<report_chart> charts;
    charts.push_back(measured_chart(run, trace));
    charts.push_back(design_chart(trace, spec));
    charts.push_back(old_prediction_chart(run, trace));
    charts.push_back(new_prediction_chart(run, trace));
    charts.push_back(taps_chart(run, trace));
    return charts;
}

namespace {

// --- the page ---

constexpr const char* STYLE = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; color: #222;
       background: #f4f4f2; margin: 0; }
main { max-width: 1180px; margin: 0 auto; padding: 16px 10px 40px; }
h1 { font-size: 24px; margin: 8px 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
p, li { font-size: 14px; line-height: 1.45; }
.command { font-family: "DejaVu Sans Mono", monospace; font-size: 13px; color: #444; }
.verdict { padding: 10px 14px; border-radius: 4px; font-size: 15px; margin: 12px 0; }
.verdict.ok { background: #e3f3e8; border: 1px solid #7cc394; }
.verdict.failed { background: #fbe4e1; border: 1px solid #e08a7e; }
.cautions { background: #fff6dd; border: 1px solid #e6c65c; border-radius: 4px; padding: 6px 14px 6px 30px; }
figure { background: #fff; border: 1px solid #ddd; border-radius: 4px; margin: 14px 0; padding: 6px; }
figcaption { font-size: 13px; color: #444; margin: 4px 6px 2px; }
.not-drawn { font-style: italic; color: #8a3a2e; margin: 10px 6px; }
table { border-collapse: collapse; font-size: 12.5px; background: #fff; margin: 8px 0; }
th, td { border: 1px solid #d4d4d4; padding: 2px 8px; text-align: right; }
th { background: #eceae4; }
td.text, th.text { text-align: left; }
.facts td:first-child { text-align: left; }
.tables { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
)";

// Cells go in as they are, so a cell may carry markup, as the emphasised "no" in measured_table
// does. A caller with free text has to escape it first.
std::string row(std::initializer_list<std::string> cells, bool header = false) {
    std::string text = "<tr>";
    for (const std::string& cell : cells) {
        text += header ? "<th>" + cell + "</th>" : "<td>" + cell + "</td>";
    }
    return text + "</tr>\n";
}

// Escapes both texts itself, unlike row, so callers pass plain text. Text escaped beforehand would
// show its entities on the page.
std::string fact(const std::string& name, const std::string& value) {
    return "<tr><td>" + esc(name) + "</td><td class=\"text\">" + esc(value) + "</td></tr>\n";
}

std::string outcome_text(const cat2_trace& trace) {
    if (!trace.designed) return "no design";
    const std::string count = passes(trace.outcome.passes);
    if (!trace.outcome.converged) return "ran out of passes (" + count + ") without converging";
    if (trace.outcome.warned) return "convergence warning after " + count;
    return "converged after " + count;
}

// The failure in the trace alone chooses the box. On success the figure is run.err, the value the
// run itself carries, and the old taps' figure is added only when it could be predicted. The
// failure sentence is escaped here because it arrives as plain text.
std::string verdict(const brenik_run& run, const cat2_trace& trace) {
    if (trace.failure != cat2_failure::none) {
        return "<div class=\"verdict failed\"><strong>The computation failed.</strong> " +
               esc(failure_sentence(run, trace)) +
               " The tool prints REMEZ err = -999.000000, leaves every tap register as it was "
               "and still ends with exit code 0.</div>\n";
    }
    std::string text =
        fmt("<div class=\"verdict ok\"><strong>New taps designed.</strong> Figure "
            "of merit %.4f %% (half the peak-to-peak deviation of the predicted "
            "corrected response from its DC value, 0 to 20 kHz)",
            run.err);
    if (can_predict(trace)) {
        const predicted_response old =
            predicted_at_grid(trace, tap_fractions(old_taps_used(run, trace)));
        if (old.valid) text += fmt("; the old taps give %.4f %%", old.merit);
    }
    return text + ".</div>\n";
}

// Registers, old taps and a figure of merit are listed for failed runs too. The sample rate, the
// exchange, the gain factor and the new taps appear only once their stage has left something in
// the trace, so a failed run has a shorter table rather than one with made-up values.
std::string facts_table(const brenik_run& run, const cat2_trace& trace) {
    std::string text = "<table class=\"facts\">\n";
    text +=
        fact("Clock", fmt("%s (register M[%d])", hz(run.clockSpeed).c_str(), clock_register(run)));
    text +=
        fact("CIC decimation rate", fmt("%d (register M[%d])", run.deci, clock_register(run) + 1));
    text += fact("Range code", fmt("%d (register M[%d]); typical curve of range %d", run.range,
                                   clock_register(run) + 2, trace.range_used));
    if (trace.fir_in_rate > 0.0) {
        text += fact("Filter sample rate",
                     hz(trace.fir_in_rate) + ", Nyquist frequency " + hz(trace.fir_in_rate / 2.0));
    }
    // The last register is the magnitude of the last point, hence the + 1: with base 10 and 26
    // points the row reads M[10] to M[61], and the taps begin at M[62].
    text += fact("Measured points",
                 fmt("%d, registers M[%d] to M[%d]", run.nsamps, sample_register(run, 0),
                     sample_register(run, run.nsamps - 1) + 1));
    text += fact("Taps", fmt("registers M[%d] to M[%d]", tap_register(run, 0),
                             tap_register(run, NUM_TAPS - 1)));
    if (trace.designed) {
        text += fact("Engine deviation", plain(trace.deviation));
        text += fact("Exchange", outcome_text(trace));
        text += fact("Designed taps",
                     "sum " + plain(trace.dc_gain) + ", largest magnitude " + plain(trace.max_tap));
    }
    if (trace.gain_factor > 0.0) text += fact("Gain factor", fmt("%.6g", trace.gain_factor));
    const std::vector<std::int16_t> old_taps = old_taps_used(run, trace);
    text += fact("Old taps",
                 fmt("sum %d, largest magnitude %d", tap_sum(old_taps), largest_tap(old_taps)));
    if (trace.quantised) {
        text += fact("New taps", fmt("sum %d (wanted about 44879), largest magnitude %d",
                                     tap_sum(trace.new_taps), largest_tap(trace.new_taps)));
        text += fact("Figure of merit", fmt("%.6f %% (spread %.6f %% to %.6f %%)", trace.toterr,
                                            trace.nerr, trace.perr));
    } else {
        text += fact("Figure of merit", fmt("%.6f (the failure value)", run.err));
    }
    return text + "</table>\n";
}

std::string measured_table(const brenik_run& run, const cat2_trace& trace) {
    std::string text = "<table>\n";
    text += row(
        {"point", "registers", "frequency (Hz)", "magnitude as read", "divided out", "on the grid"},
        true);
    // With nsamps at 0 or below the table is just its header row.
    for (int i = 0; i < run.nsamps; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // The corrected values are absent when the computation stopped early; the cell then stays
        // blank, and the raw values beside it are still shown.
        const std::string corrected =
            at < trace.corrected_mag.size() ? fixed(trace.corrected_mag[at], 6) : "";
        text += row({fmt("%d", i),
                     fmt("M[%d], M[%d]", sample_register(run, i), sample_register(run, i) + 1),
                     esc(plain(run.freq[at])), fixed(run.mag[at], 6), corrected,
                     on_typical_grid(run.freq[at]) ? "yes" : "<strong>no</strong>"});
    }
    return text + "</table>\n";
}

std::string grid_table(const brenik_run& run, const cat2_trace& trace) {
    if (!trace.fitted) return {};
    // Stays as constructed when no prediction is possible. The loop reads percent only where valid
    // is set, so this relies on a default predicted_response not being valid; the new taps' column
    // relies on the same.
    predicted_response old;
    if (can_predict(trace))
        old = predicted_at_grid(trace, tap_fractions(old_taps_used(run, trace)));
    std::string text = "<table>\n";
    text += row({"i", "frequency (Hz)", "typical", "fitted", "to equalise", "target",
                 "old taps (%)", "new taps (%)"},
                true);
    const auto& typical =
        typ_mag[static_cast<std::size_t>(std::clamp<int>(trace.range_used, 0, 3))];
    const predicted_response now =
        trace.quantised ? computed_prediction(trace) : predicted_response{};
    for (std::size_t i = 0; i < NUM_TYP_POINTS; ++i) {
        text += row({fmt("%zu", i), plain(typ_freq[i]), fixed(typical[i], 6),
                     fixed(trace.fitted_mag[i], 6), fixed(trace.to_equalise[i], 6),
                     fixed(trace.target[i], 6), old.valid ? fixed(old.percent[i], 4, true) : "",
                     now.valid ? fixed(now.percent[i], 4, true) : ""});
    }
    return text + "</table>\n";
}

std::string taps_table(const brenik_run& run, const cat2_trace& trace) {
    std::string text = "<table>\n";
    text += row({"tap", "register", "old, as read", "old, symmetric", "new", "new - old"}, true);
    for (int j = 0; j < NUM_TAPS; ++j) {
        const auto at = static_cast<std::size_t>(j);
        // The index is checked against each list, so a stage that was not reached leaves blank
        // cells instead of a read past the end.
        const bool symmetric = at < trace.old_taps.size();
        const bool designed = at < trace.new_taps.size();
        // The difference is against the symmetric old taps, the ones the computation worked with,
        // and needs both lists. It is taken in int, so even 32767 minus -32768, 65535, comes out
        // right.
        text +=
            row({fmt("%d", j), fmt("M[%d]", tap_register(run, j)), fmt("%d", run.oldTapsRead[at]),
                 symmetric ? fmt("%d", trace.old_taps[at]) : "",
                 designed ? fmt("%d", trace.new_taps[at]) : "",
                 designed && symmetric ? fmt("%+d", trace.new_taps[at] - trace.old_taps[at]) : ""});
    }
    const std::vector<std::int16_t> old_taps = old_taps_used(run, trace);
    // The array as read is cut to NUM_TAPS, so the sum covers exactly the rows above it. The last
    // column has no total.
    text += row({"sum", "", fmt("%d", tap_sum(std::span(run.oldTapsRead).first(NUM_TAPS))),
                 trace.old_taps.empty() ? "" : fmt("%d", tap_sum(trace.old_taps)),
                 trace.quantised ? fmt("%d", tap_sum(trace.new_taps)) : "", ""});
    text += row({"largest", "", fmt("%d", largest_tap(std::span(run.oldTapsRead).first(NUM_TAPS))),
                 trace.old_taps.empty() ? "" : fmt("%d", largest_tap(trace.old_taps)),
                 trace.quantised ? fmt("%d", largest_tap(trace.new_taps)) : "", ""});
    return text + "</table>\n";
}

// The rendered chart goes in unescaped because it is markup, while the caption and the reason are
// text and are escaped.
std::string figure(const report_chart& chart) {
    if (!chart.chart) return "<p class=\"not-drawn\">" + esc(chart.not_drawn) + "</p>\n";
    return "<figure>" + render_chart(*chart.chart) + "\n<figcaption>" + esc(chart.caption) +
           "</figcaption></figure>\n";
}

// Says nothing unless a filter was designed and both the sample rate and the deviation are usable
// numbers. The extremals are fractions of the sample rate: 0.25 at 50000 Hz is listed as 12500.
std::string extremals_text(const cat2_trace& trace) {
    if (!trace.designed || trace.extremals.empty() || !(trace.fir_in_rate > 0.0) ||
        !std::isfinite(trace.deviation)) {
        return {};
    }
    std::string list;
    for (const double f : trace.extremals) {
        if (!list.empty()) list += ", ";
        list += fmt("%.0f", f * trace.fir_in_rate);
    }
    return "<p>Extremal frequencies of the final exchange (Hz): " + esc(list) + ".</p>\n";
}

}  // namespace

// Builds the whole page as one string and leaves writing it to the caller. The style sheet is put
// inside the page, and the sections follow the computation: verdict, cautions and facts first,
// then measurement, design, prediction and taps.
std::string report_page(const brenik_run& run, const cat2_trace& trace, const fspec& spec,
                        const report_context& context) {
    // The arguments are joined with single spaces for reading only. They may hold characters that
    // mean something in HTML, so the line is escaped when it is added.
    std::string command = "brenik";
    for (const std::string& word : context.arguments) command += " " + word;
    const std::vector<report_chart> charts = report_charts(run, trace, spec);

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
    page += "<title>brenik design report</title>\n<style>" + std::string(STYLE) + "</style>\n";
    page += "</head>\n<body>\n<main>\n<h1>brenik design report</h1>\n";
    page += "<p class=\"command\">" + esc(command) + "</p>\n";
    page += verdict(run, trace);
    const std::vector<std::string> cautions = run_cautions(run, trace);
    // Without this test a run with no cautions would show an empty coloured box.
    if (!cautions.empty()) {
        page += "<ul class=\"cautions\">\n";
        for (const std::string& caution : cautions) page += "<li>" + esc(caution) + "</li>\n";
        page += "</ul>\n";
    }
    page += facts_table(run, trace);

    page += "<h2>Measured response</h2>\n" + figure(charts[0]);
    page += "<div class=\"tables\">" + measured_table(run, trace) + "</div>\n";
    page += "<h2>Design</h2>\n" + figure(charts[1]) + extremals_text(trace);
    page += "<h2>Predicted corrected response</h2>\n" + figure(charts[2]) + figure(charts[3]);
    page += grid_table(run, trace);
    page += "<h2>Taps</h2>\n" + figure(charts[4]) + taps_table(run, trace);
    page += "</main>\n</body>\n</html>\n";
    return page;
}
