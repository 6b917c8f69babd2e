/*
 * Puts the outcome of a run into sentences for the report, naming the register and the value at
 * fault wherever they are known. failure_sentence picks one explanation from the trace's failure
 * code, but looks for an earlier cause first when the code may be just a consequence of it.
 * run_cautions collects remarks on what a run did get to, and worse_than_uncorrected adds a
 * separate verdict on a very poor result. The number formatters at the top keep values readable
 * and consistent between these sentences.
 */
#include "report/diagnosis.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "console/console.hpp"
#include "report/curves.hpp"

// Whole numbers below 1e15 are written out in full, so 20500 stays "20500" and a large clock gets
// no exponent. Other values get six significant digits: 0.123456789 becomes "0.123457".
// Not-a-number is caught first, so that its text does not depend on the sign the library might
// print.
std::string plain(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::round(value)) {
        return format_text("%.0f", value);
    }
    return format_text("%.6g", value);
}

std::string hz(double value) {
    // A frequency just off a grid value must not print as that value, or the
    // sentence saying it is off the grid contradicts itself.
    std::string text = plain(value);
    // Adds digits until the text reads back as the same double; 17 are enough for any finite one.
    // For 1000.0001 the plain text is "1000", seven digits still give "1000", and eight give
    // "1000.0001".
    for (int digits = 7; digits <= 17 && std::strtod(text.c_str(), nullptr) != value; ++digits) {
        text = format_text("%.*g", digits, value);
    }
    return text + " Hz";
}

// `sign` puts a plus on finite positive values. Infinities and not-a-number are spelled out here
// and ignore both `decimals` and `sign`.
std::string fixed(double value, int decimals, bool sign) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return sign ? format_text("%+.*f", decimals, value) : format_text("%.*f", decimals, value);
}

// Just a count of 1 takes the singular, so 0 reads "0 passes".
std::string passes(int count) {
    return format_text(count == 1 ? "%d pass" : "%d passes", count);
}

namespace {

// Dividing out an old filter whose taps sum to 0, or that is 0 at a
// measured frequency, poisons everything after it; that is then the reason,
// whatever check stopped the computation later.
std::optional<std::string> poisoned_by_old_filter(const cat2_trace& trace) {
    // Empty means the computation had not divided the old filter out yet, and finite values mean
    // the division did no harm; in both cases the caller has to find another reason.
    if (trace.corrected_mag.empty() || all_finite(trace.corrected_mag)) return std::nullopt;
    // A zero sum is asked about first, because it spoils the normalisation of the whole response.
    // With a sum other than 0, the cause named is a zero of the filter at a measured frequency.
    if (tap_sum(trace.old_taps) == 0) {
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

// The order of the checks decides which cause is named. An end point off the grid comes first,
// because it alone makes the whole fitted curve 0; then the old filter; then a fit that is 0 at DC
// for its own reasons. When none applies, the reader is sent to the engine's own messages.
std::string refused_design_sentence(const brenik_run& run, const cat2_trace& trace) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    const std::vector<double>& f = trace.measured_freq;
    const std::string grid =
        "a frequency of the typical grid (0, 40, 80, 100, 500 Hz, then every "
        "1000 Hz to 20000 Hz, and 20500 Hz)";
    const std::string zero =
        ", so the curve fit cannot anchor the measured points on the typical "
        "curve and gives 0 at all 26 points; the design refuses a curve that "
        "is 0 at DC, and no taps were designed.";
    // Just the two end points anchor the fit. An interior point off the grid does not stop the
    // design and becomes a caution in run_cautions instead.
    if (!f.empty() && !on_typical_grid(f.front())) {
        return format_text("The first measured frequency, %s (register M[%d]), is not ",
                           hz(f.front()).c_str(), freq_register(layout, 0)) +
               grid + zero;
    }
    if (!f.empty() && !on_typical_grid(f.back())) {
        return format_text("The last measured frequency, %s (register M[%d]), is not ",
                           hz(f.back()).c_str(),
                           freq_register(layout, static_cast<int>(f.size()) - 1)) +
               grid + zero;
    }
    // Asked before the test for 0 at DC, since a curve that is not a number would fail that
    // comparison and end in the general sentence.
    if (const auto poisoned = poisoned_by_old_filter(trace)) return *poisoned;
    if (trace.to_equalise[0] == 0.0) {
        return format_text(
            "The fitted curve is 0 at DC (the first measured magnitude, register M[%d], is "
            "%s), and the design refuses a curve that is 0 at DC; no taps were designed.",
            mag_register(layout, 0),
            trace.measured_mag.empty() ? "0" : plain(trace.measured_mag[0]).c_str());
    }
    return "The design engine stopped without delivering a filter; its own lines on the console "
           "and the error stream say which check failed. No taps were designed.";
}

// Scans the values as read from the registers and names the first one at fault; at each point the
// frequency is looked at before the magnitude. The closing sentence covers a scan that finds
// nothing.
std::string not_finite_sentence(const brenik_run& run) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    for (int i = 0; i < run.nsamps; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (!std::isfinite(run.freq[at])) {
            return format_text(
                "Measured frequency %d, register M[%d], is %s, not a finite number; "
                "nothing was designed.",
                i, freq_register(layout, i), plain(run.freq[at]).c_str());
        }
        if (!std::isfinite(run.mag[at])) {
            return format_text(
                "Measured magnitude %d, register M[%d], is %s, not a finite number; "
                "nothing was designed.",
                i, mag_register(layout, i), plain(run.mag[at]).c_str());
        }
    }
    return "A measured frequency or magnitude is not a finite number; nothing was designed.";
}

std::string not_ascending_sentence(const brenik_run& run) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    for (int i = 1; i < run.nsamps; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // The negated comparison also catches equal neighbours and a value that is not a number.
        // With 100, 200, 200 Hz, point 2 is reported against point 1.
        if (!(run.freq[at] > run.freq[at - 1])) {
            return format_text(
                "The measured frequencies must rise from each point to the next, but "
                "point %d, %s (register M[%d]), does not rise above point %d, %s; "
                "nothing was designed.",
                i, hz(run.freq[at]).c_str(), freq_register(layout, i), i - 1,
                hz(run.freq[at - 1]).c_str());
        }
    }
    return "The measured frequencies do not rise from each point to the next; nothing was "
           "designed.";
}

}  // namespace

// Returns an empty string when nothing failed, so a caller can use emptiness as the sign of
// success. Register numbers come from the layout of this run, which depends on its number of
// samples and its base.
std::string failure_sentence(const brenik_run& run, const cat2_trace& trace) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    // These three stops come after the design and can be mere symptoms: values that are not finite
    // carry through from the division by the old filter. The real cause is given when there is
    // one; otherwise the switch below describes the stop itself.
    if (trace.failure == cat2_failure::max_zero ||
        trace.failure == cat2_failure::dc_gain_not_positive ||
        trace.failure == cat2_failure::tap_out_of_range) {
        if (const auto poisoned = poisoned_by_old_filter(trace)) return *poisoned;
    }
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a failure without a sentence. Such a value would reach the empty return at the end.
    switch (trace.failure) {
        case cat2_failure::none:
            return {};
        case cat2_failure::clock_not_positive:
            return format_text(
                "The clock, register M[%d], holds %s, which is not a positive number of "
                "hertz, so the filter's sample rate cannot be worked out; nothing was "
                "designed.",
                layout.clock, plain(trace.failed_value).c_str());
        case cat2_failure::decimation_below_one:
            return format_text(
                "The CIC decimation rate, register M[%d], is %s; it must be at least 1, so "
                "the filter's sample rate cannot be worked out; nothing was designed.",
                layout.decimation, plain(trace.failed_value).c_str());
        case cat2_failure::data_not_finite:
            return not_finite_sentence(run);
        case cat2_failure::frequencies_not_ascending:
            return not_ascending_sentence(run);
        case cat2_failure::magnitude_not_positive:
            return format_text(
                "Measured magnitude %d, register M[%d], is %s; no physical magnitude is 0 or "
                "negative, so nothing was designed.",
                trace.failed_tap, mag_register(layout, trace.failed_tap),
                plain(trace.failed_value).c_str());
        case cat2_failure::even_taps:
            return format_text(
                "The tap count, %s, is not odd; the design needs an odd number of taps.",
                plain(trace.failed_value).c_str());
        case cat2_failure::old_taps_not_positive:
            return format_text(
                "The old taps sum to %s, so the old filter cannot be divided out of the "
                "measured magnitudes (its response is normalised to its DC gain, which must be "
                "above 0); nothing was designed.",
                plain(trace.failed_value).c_str());
        // The engine's refusal has several possible causes, so the sentence is chosen by looking
        // at the inputs it was given.
        case cat2_failure::design_refused:
            return refused_design_sentence(run, trace);
        case cat2_failure::max_zero:
            return "Every designed tap is 0, so there is nothing to scale to the 16-bit taps; no "
                   "taps were written.";
        case cat2_failure::dc_gain_not_positive:
            return format_text(
                "The designed taps sum to %s; scaling them to sum to %.0f needs a sum above "
                "0 (a negative one would turn the filter over), so no taps were written.",
                plain(trace.failed_value).c_str(), WANTED_TAP_SUM);
        case cat2_failure::tap_out_of_range:
            return format_text(
                "Scaled to the 16-bit taps, tap %d would be %s, outside %d to %d, so no taps "
                "were written.",
                trace.failed_tap, plain(trace.failed_value).c_str(),
                std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
        case cat2_failure::tap_sum_off:
            // Flooring takes less than 1 from each tap, so rounding alone keeps the sum within
            // NUM_TAPS of the wanted one. A larger gap has to come from the limit on the largest
            // tap.
            return format_text(
                "Scaled and floored, the new taps would sum to %s, not within %d of the wanted "
                "%.0f: holding the largest tap to %.0f left the filter without its gain, so no "
                "taps were written.",
                plain(trace.failed_value).c_str(), NUM_TAPS, WANTED_TAP_SUM, LARGEST_TAP);
        case cat2_failure::merit_not_printable:
            return format_text(
                "The figure of merit would be %s %%, which is no calibration; no taps were "
                "written.",
                plain(trace.failed_value).c_str());
    }
    return {};
}

// Gives an empty string unless the run produced taps with a finite figure of merit above 100 %; a
// milder result gets no verdict here, even if it is worse than no equaliser.
std::string worse_than_uncorrected(const cat2_trace& trace) {
    if (!trace.quantised || !std::isfinite(trace.toterr) || !(trace.toterr > 100.0)) return {};
    const predicted_response uncorrected = uncorrected_prediction(trace);
    // Worse as the page shows the figures (four decimals) and by more than
    // rounding: a filter that is flat over the band changes the spread by
    // rounding only.
    const auto shown = [](double merit) { return std::round(merit * 1e4); };
    // Both tests are needed. Two merits that differ by rounding alone can fall on either side of a
    // printed digit, which the relative margin of 1e-9 rejects; a difference above that margin can
    // still be invisible in four decimals.
    if (!uncorrected.valid || !(shown(trace.toterr) > shown(uncorrected.merit)) ||
        !(trace.toterr > uncorrected.merit * (1.0 + 1e-9))) {
        return {};
    }
    return format_text(
        "This calibration makes the response worse than leaving it uncorrected: without any "
        "equaliser the figure of merit would be %.4f %%.",
        uncorrected.merit);
}

// Each caution is judged on its own and appended in the order of the computation, from the range
// code to the finished taps. An empty list means there was nothing to remark on. A failed run can
// still have cautions for the stages it completed.
std::vector<std::string> run_cautions(const brenik_run& run, const cat2_trace& trace) {
    std::vector<std::string> cautions;
    // A difference means the code read from the register was replaced by another range before the
    // typical curve was chosen.
    if (run.range != trace.range_used) {
        cautions.push_back(
            format_text("The range code, register M[%d], is %d, which has no typical curve; "
                        "the curve of range %d was used.",
                        layout_of(run.nsamps, run.base).range, run.range, trace.range_used));
    }
    // Skipped when the run failed before the fit, since the sentence speaks about the fitted
    // curve.
    if (trace.failure == cat2_failure::none || trace.fitted) {
        const std::size_t n = trace.measured_freq.size();
        // Leaves out both end points, whose absence from the grid stops the design and is
        // explained there. Written as i + 1 < n because n - 1 would wrap round to a huge number
        // for an empty list.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (on_typical_grid(trace.measured_freq[i])) continue;
            cautions.push_back(
                format_text("Measured frequency %zu, %s, is not a frequency of the typical "
                            "grid; the fit is exact only at grid frequencies, so the curve "
                            "near it is less certain.",
                            i, hz(trace.measured_freq[i]).c_str()));
        }
    }
    if (trace.designed) {
        const std::string count = passes(trace.outcome.passes);
        // Running out of passes takes precedence, so at most one of the two remarks about the
        // exchange appears.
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
        // Without the limit the factor is exactly the wanted sum over the sum.
        if (trace.gain_factor < WANTED_TAP_SUM / trace.dc_gain) {
            cautions.push_back(
                format_text("The largest tap was held to %.0f, so the new taps sum to %d "
                            "rather than about %.0f: the filter's gain is lower.",
                            LARGEST_TAP, tap_sum(trace.new_taps), WANTED_TAP_SUM));
        }
        const predicted_response old = old_taps_prediction(run, trace);
        // An invalid prediction has a merit of 0, which any result would equal or exceed, so
        // validity has to be checked first. Equal merits also count: the new taps then bring no
        // gain in flatness.
        if (old.valid && trace.toterr >= old.merit) {
            cautions.push_back(
                format_text("The new taps are no flatter than the old ones: figure of "
                            "merit %.4f %% against %.4f %% for the old taps.",
                            trace.toterr, old.merit));
        }
    }
    return cautions;
}
