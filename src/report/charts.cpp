/*
 * Turns an instrument run and the trace of its computation into five charts with captions: the
 * measured response, the filter design, the predictions for old and new taps, and the taps
 * themselves. A computation can stop early, so the builders check what the trace holds and leave
 * out a curve with a note, or return a reason in place of a chart. Values are gathered before a
 * chart is made, because its axes are fitted to them; curves are then added from back to front.
 * Both predictions share prediction_chart, and draw_charts runs the builders, which do not depend
 * on one another.
 */
#include "report/charts.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/console.hpp"
#include "report/diagnosis.hpp"

namespace {

// The 50 Hz step gives 20500 / 50 = 410 intervals, and one more point closes the range.
constexpr int DENSE_POINTS = 411;   // every 50 Hz from 0 to 20500 Hz
constexpr int FILTER_POINTS = 801;  // 0 to the filter's Nyquist frequency
// Passed as the floor for each conversion to decibels here, since a magnitude of 0 has no finite
// logarithm and would spoil the fitted axis.
constexpr double FLOOR_DB = -120.0;

// One colour and shape per kind of curve, the same in every chart.
const series_style MEASURED = marker_style("#6b6b6b", marker_shape::ring, 4.5);
const series_style CORRECTED = marker_style("#1f4e9c", marker_shape::circle, 4.0);
const series_style FITTED = line_style("#d9730d", 1.4, "", marker_shape::square, 2.5);
const series_style TYPICAL = line_style("#2a9d5c", 1.4, "6 4");
// Looks the same as FITTED, which causes no confusion because the two are drawn in different
// charts.
const series_style TO_EQUALISE = line_style("#d9730d", 1.4, "", marker_shape::square, 2.5);
const series_style TARGET = line_style("#7b3fa0", 1.4, "", marker_shape::circle, 3.0);
const series_style DESIGNED = line_style("#1f4e9c", 1.8);
const series_style QUANTISED = line_style("#c0392b", 1.4, "5 3");
const series_style EXTREMAL = marker_style("#1f4e9c", marker_shape::ring, 3.5);
const series_style PASS_BAND = band_style("#2a9d5c", 0.13);
const series_style STOP_BAND = band_style("#c0392b", 0.10);
// In the prediction and tap charts blue with filled circles stands for the new taps and grey with
// rings for the old ones; keep the line, point, band and stem styles of a set in step.
const series_style NEW_DENSE = line_style("#1f4e9c", 1.6);
const series_style NEW_POINTS = marker_style("#1f4e9c", marker_shape::circle, 3.5);
const series_style NEW_BAND = band_style("#1f4e9c", 0.12);
const series_style OLD_DENSE = line_style("#6b6b6b", 1.6);
const series_style OLD_POINTS = marker_style("#6b6b6b", marker_shape::ring, 3.5);
const series_style OLD_BAND = band_style("#6b6b6b", 0.14);
// The bounds' integer taps: advisory, so dashed, in a colour of their own.
const series_style INTEGER_DENSE = line_style("#2a9d5c", 1.4, "5 3");
const series_style INTEGER_POINTS = marker_style("#2a9d5c", marker_shape::square, 3.0);
const series_style OLD_STEMS = line_style("#6b6b6b", 1.6, "", marker_shape::ring, 3.5);
const series_style NEW_STEMS = line_style("#1f4e9c", 1.6, "", marker_shape::circle, 3.5);

// A negative count becomes 0, as the cast would otherwise turn it into a huge size. There is no
// upper check: measured_chart copies this many elements, so freq and mag must hold at least that
// many.
std::size_t sample_count(const brenik_run& run) {
    return static_cast<std::size_t>(std::max<int>(run.nsamps, 0));
}

std::vector<double> in_khz(std::span<const double> hz_values) {
    std::vector<double> khz(hz_values.size());
    for (std::size_t i = 0; i < hz_values.size(); ++i) khz[i] = hz_values[i] / 1000.0;
    return khz;
}

// False for an empty span, so a curve without points is treated like one that is not a number.
bool any_finite(std::span<const double> values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// True for an empty span. NaN does not equal 0, so a curve of NaN is not all zero, which lets the
// notes tell the two cases apart.
bool all_zero(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// The result carries a reason and a default chart; the builders return it before they make a chart
// of their own.
report_chart not_drawn(std::string reason) {
    report_chart chart;
    chart.not_drawn = std::move(reason);
    return chart;
}

// Without a clock or decimation rate there is no frequency axis, so these two failures get their
// own wording; other early stops share the general one.
std::string before_clock_reason(const cat2_trace& trace) {
    return trace.failure == cat2_failure::clock_not_positive ||
                   trace.failure == cat2_failure::decimation_below_one
               ? "Not drawn: without a usable clock and decimation rate the filter's frequencies "
                 "are unknown."
               : "Not drawn: the computation stopped before it had a curve to equalise.";
}

// Draws the points as read along with the typical curve, and adds the fitted curve and corrected
// points if the trace has usable ones. Unlike the design and prediction builders it has no "not
// drawn" result: what is lacking becomes a note.
report_chart measured_chart(const brenik_run& run, const cat2_trace& trace) {
    const std::size_t n = sample_count(run);
    const std::vector<double> freq(run.freq.begin(),
                                   run.freq.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> mag(run.mag.begin(),
                                  run.mag.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> khz = in_khz(freq);
    // The grid's 0 Hz point has no place on a log axis.
    const std::vector<double> grid_khz = in_khz(std::span(typ_freq).subspan(1));
    const auto& typical = typical_curve(trace);
    // The first element is dropped here and from the fitted curve below, to stay paired with the
    // grid that has lost its 0 Hz point.
    const std::vector<double> typical_mag(typical.begin() + 1, typical.end());
    const std::vector<double> fitted(trace.fitted_mag.begin() + 1, trace.fitted_mag.end());
    const bool draw_fitted = trace.fitted && !all_zero(fitted) && any_finite(fitted);
    // The corrected points are plotted against the measured frequencies, so there must be one for
    // each sample. A differing size means that the step was not reached.
    const bool draw_corrected = trace.corrected_mag.size() == n && any_finite(trace.corrected_mag);

    // Collects just the curves that will be drawn, so that one left out does not stretch the
    // magnitude axis.
    std::vector<double> values = mag;
    values.insert(values.end(), typical_mag.begin(), typical_mag.end());
    if (draw_corrected)
        values.insert(values.end(), trace.corrected_mag.begin(), trace.corrected_mag.end());
    if (draw_fitted) values.insert(values.end(), fitted.begin(), fitted.end());

    // 20 Hz to 50 kHz holds the grid; measured points beyond it widen the axis.
    chart_axis x{0.02, 50.0, axis_scale::log, "Frequency (kHz, log scale)"};
    // Zero, negative and non-finite frequencies cannot be placed on a log axis, so they must not
    // widen it. A point at 60 kHz does, and the axis is then fitted to the samples and the grid
    // together.
    if (std::any_of(khz.begin(), khz.end(), [&](double f) {
            return std::isfinite(f) && f > 0.0 && (f < x.lo || f > x.hi);
        })) {
        x = fitted_axis(khz, grid_khz, axis_scale::log, x.label);
    }
    svg_chart chart = make_chart("measured", "Measured response and the fitted curve", x,
                                 fitted_axis(values, axis_scale::linear, "Magnitude (relative)"));
    // Lines first, so that the measured points stay visible on top of them.
    add_line(chart, format_text("typical curve, range %d", trace.range_used), grid_khz, typical_mag,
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
    if (trace.fitted && !draw_fitted) {
        // A fitted curve is left out for one of two reasons, all zeros or no finite value, so
        // testing for zeros is enough to choose the note.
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

// Band edges are fractions of the filter's input rate: at 50000 Hz an edge of 0.3 lies at 15 kHz.
// A kind of band is named once and later ones get an empty name, so that two stop bands do not
// give two legend entries.
void shade_bands(svg_chart& chart, const fspec& spec, double fir_in_rate) {
    bool pass_named = false;
    bool stop_named = false;
    const double nyquist = fir_in_rate / 2.0;
    for (std::size_t b = 0;
         b < static_cast<std::size_t>(std::clamp<int>(spec.nbands, 0, MAX_BANDS)); ++b) {
        const fband& band = spec.band[b];
        const double lo = band.blower * fir_in_rate / 1000.0;
        const double hi = band.bupper * fir_in_rate / 1000.0;
        // The DC band that holds the gain is far too narrow to see.
        if (!(hi - lo > nyquist * 1e-6 / 1000.0)) continue;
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

// Three stages may each be absent: the curve to equalise with its target, the designed taps, and
// their quantised form. The chart is given up if neither of the first two can be drawn; otherwise
// notes name what is lacking.
report_chart design_chart(const cat2_trace& trace) {
    // Needs a fitted curve for the levels and a positive input rate for the axis. The negated
    // comparison also turns away a NaN rate.
    if (!trace.fitted || !(trace.fir_in_rate > 0.0)) return not_drawn(before_clock_reason(trace));
    const double nyquist = trace.fir_in_rate / 2.0;
    const std::vector<double> grid_khz = in_khz(typ_freq);
    std::vector<double> equalise_db(NUM_TYP_POINTS);
    std::vector<double> target_db(NUM_TYP_POINTS);
    for (std::size_t i = 0; i < NUM_TYP_POINTS; ++i) {
        equalise_db[i] = magnitude_db(trace.to_equalise[i], FLOOR_DB);
        target_db[i] = magnitude_db(trace.target[i], FLOOR_DB);
    }
    // Frequencies as fractions of the input rate, from DC to Nyquist, which is the form
    // fir_magnitude takes; they are turned into kHz separately for plotting.
    const std::vector<double> dense = even_grid(0.0, 0.5, FILTER_POINTS);
    const std::vector<double> dense_khz = [&] {
        std::vector<double> k(dense.size());
        for (std::size_t i = 0; i < dense.size(); ++i) k[i] = dense[i] * trace.fir_in_rate / 1000.0;
        return k;
    }();
    std::vector<double> designed_db;
    std::vector<double> quantised_db;
    std::vector<double> extremal_khz;
    std::vector<double> extremal_db;
    // Taps that are all zero or not finite would give a flat line at the floor or no line, so they
    // count as not drawable even though the design step ran.
    const bool draw_designed = trace.designed && !trace.designed_taps.empty() &&
                               all_finite(trace.designed_taps) && !all_zero(trace.designed_taps);
    if (draw_designed) {
        for (const double f : dense) {
            designed_db.push_back(magnitude_db(fir_magnitude(trace.designed_taps, f), FLOOR_DB));
        }
        for (const double f : trace.extremals) {
            extremal_khz.push_back(f * trace.fir_in_rate / 1000.0);
            // The extremal points are evaluated on the designed taps, so the rings sit on the
            // designed curve.
            extremal_db.push_back(magnitude_db(fir_magnitude(trace.designed_taps, f), FLOOR_DB));
        }
    }
    // Dividing by the gain factor undoes the scaling to 16 bits: a tap of 8000 with a factor of
    // 32000 goes back to 0.25. The factor must be positive for the division to make sense.
    if (trace.quantised && trace.gain_factor > 0.0) {
        std::vector<double> back(trace.new_taps.size());
        for (std::size_t i = 0; i < back.size(); ++i)
            back[i] = trace.new_taps[i] / trace.gain_factor;
        for (const double f : dense)
            quantised_db.push_back(magnitude_db(fir_magnitude(back, f), FLOOR_DB));
    }
    // Decides for the target as well: it comes from the reciprocal of this curve, so neither is
    // drawn if the curve is 0 or not finite.
    const bool draw_equalise = !all_zero(trace.to_equalise) && all_finite(trace.to_equalise);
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
    // The shading goes in before the lines so that it lies behind them.
    shade_bands(chart, trace.spec, trace.fir_in_rate);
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

}  // namespace

namespace {

// The highest frequency the figure of merit counts, Hz.
double counted_upper_hz() {
    // Counting starts at 0 Hz, so the last counted point has index MERIT_POINTS - 1. That is 20
    // kHz, and the 20.5 kHz point comes after it.
    return typ_freq[MERIT_POINTS - 1];
}

// The values of `response` at the frequencies the figure of merit counts,
// appended to `values`: the scale of a prediction chart is theirs.
void add_counted(const predicted_response& response, std::vector<double>& values) {
    // Stops at the shorter of the two lists. The comparison below includes the upper end, so the
    // 20 kHz point itself helps to set the scale.
    for (std::size_t i = 0; i < response.percent.size() && i < response.freq_hz.size(); ++i) {
        if (response.freq_hz[i] <= counted_upper_hz()) values.push_back(response.percent[i]);
    }
}

// A note for each grid point beyond the counted ones that lies off the
// scale, where it is drawn at the axis's end.
void note_off_scale(svg_chart& chart, const prediction_curve& curve) {
    const predicted_response& at_grid = curve.at_grid;
    for (std::size_t i = 0; i < at_grid.percent.size() && i < at_grid.freq_hz.size(); ++i) {
        const double value = at_grid.percent[i];
        // Counted points are passed over because the axis was fitted to them, and a value that is
        // not finite has no place on either side of it.
        if (at_grid.freq_hz[i] <= counted_upper_hz() || !std::isfinite(value)) continue;
        if (value >= chart.y.lo && value <= chart.y.hi) continue;
        // With an axis from -0.5 to 0.5, a value of -3.2 at 20.5 kHz gives a note with a downward
        // arrow and the exact figure, so the reader does not take the axis edge for the value.
        add_note(chart, format_text("%s %s at %s kHz (not counted): %.4f %%, off the scale, drawn "
                                    "at its edge",
                                    value < chart.y.lo ? "\u2193" : "\u2191", curve.name.c_str(),
                                    plain(at_grid.freq_hz[i] / 1000.0).c_str(), value));
    }
}

}  // namespace

// Draws one main curve with its merit band, and optional further curves for comparison. The title
// and band describe the main curve alone, but the scale takes in the counted points of the others
// too. The caption is left empty for the caller to fill.
report_chart prediction_chart(const std::string& id, const prediction_curve& main,
                              const series_style& band, std::span<const prediction_curve> more) {
    // Scaled to the points the figure of merit counts, so that the
    // uncounted 20.5 kHz point cannot squash the ripple the chart is about.
    std::vector<double> values;
    add_counted(main.dense, values);
    add_counted(main.at_grid, values);
    for (const prediction_curve& curve : more) {
        add_counted(curve.dense, values);
        add_counted(curve.at_grid, values);
    }
    const predicted_response& at_grid = main.at_grid;
    // The band is centred on the middle of the spread, not on 0. With errors of +0.03 and -0.01
    // the middle is 0.01, and a merit of 0.02 gives a band from -0.01 to 0.03, which just touches
    // both extremes.
    const double mid = (at_grid.perr + at_grid.nerr) / 2.0;
    const std::vector<double> band_edges{mid - at_grid.merit, mid + at_grid.merit};
    // Ends a little past the last grid point at 20.5 kHz, so that its marker is not cut off.
    const chart_axis x{0.0, 21.0, axis_scale::linear, "Frequency (kHz)"};
    svg_chart chart =
        make_chart(id,
                   format_text("Predicted corrected response, %s: figure of merit %.4f %%",
                               main.name.c_str(), at_grid.merit),
                   x, fitted_axis(values, band_edges, axis_scale::linear, "Deviation from DC (%)"));
    // Must follow make_chart, because the test for "off the scale" reads the fitted limits from
    // the chart.
    note_off_scale(chart, main);
    for (const prediction_curve& curve : more) note_off_scale(chart, curve);
    // The band spans the points the figure of merit counts.
    add_band(chart, format_text("± figure of merit (%.4f %%)", at_grid.merit), 0.0,
             typ_freq[MERIT_POINTS - 1] / 1000.0, band_edges[0], band_edges[1], band);
    add_line(chart, "dense grid (50 Hz)", in_khz(main.dense.freq_hz), main.dense.percent,
             main.line);
    add_points(chart, "the 26 fine points", in_khz(at_grid.freq_hz), at_grid.percent, main.points);
    // The comparison curves are added after the main one, dense line first and then its points,
    // and carry their own name in the legend.
    for (const prediction_curve& curve : more) {
        add_line(chart, curve.name + ", dense grid (50 Hz)", in_khz(curve.dense.freq_hz),
                 curve.dense.percent, curve.line);
        add_points(chart, curve.name + ", the 26 fine points", in_khz(curve.at_grid.freq_hz),
                   curve.at_grid.percent, curve.points);
    }
    report_chart result;
    result.chart = std::move(chart);
    return result;
}

namespace {

report_chart old_prediction_chart(const brenik_run& run, const cat2_trace& trace) {
    // can_predict turns down two cases that need different words: if a fitted curve exists, its
    // value at DC is to blame; if not, the computation stopped earlier.
    if (!can_predict(trace)) {
        return trace.fitted
                   ? not_drawn("Not drawn: the curve to equalise is 0 or not a number at DC.")
                   : not_drawn(before_clock_reason(trace));
    }
    const std::vector<double> taps = tap_fractions(old_taps_used(run, trace));
    // The same taps are evaluated twice, on the 26 grid points that carry the merit and on the 50
    // Hz grid that shows the shape between them.
    const prediction_curve old{"old taps", predicted_at_grid(trace, taps),
                               predicted_dense(trace, taps, run.deci, DENSE_POINTS), OLD_DENSE,
                               OLD_POINTS};
    report_chart result = prediction_chart("predicted-old", old, OLD_BAND);
    result.caption =
        "What the taps loaded now give: the response ahead of the filter times the old "
        "filter, as a deviation from its DC value. This is the flatness the instrument has "
        "today, as the fitted curve sees it. The band spans the figure of merit either side of "
        "the middle of the spread over 0 to 20 kHz (the 20.5 kHz point is designed for but not "
        "counted).";
    return result;
}

// The bounds are optional: null, or bounds that were not computed, simply leaves out the
// comparison curve. The new taps are drawn the same way in either case.
report_chart new_prediction_chart(const brenik_run& run, const cat2_trace& trace,
                                  const bounds_result* bounds) {
    if (!trace.quantised) {
        return not_drawn("Not drawn: no new taps were made.");
    }
    const std::vector<double> taps = tap_fractions(trace.new_taps);
    // The new taps use the computation's own prediction, so the merit in the title is the one it
    // reported. The old and integer taps have no such record and are evaluated afresh.
    const prediction_curve now{"new taps", computed_prediction(trace),
                               predicted_dense(trace, taps, run.deci, DENSE_POINTS), NEW_DENSE,
                               NEW_POINTS};
    std::vector<prediction_curve> more;
    if (bounds != nullptr && bounds->computed) {
        const std::vector<double> best = tap_fractions(bounds->integer_taps);
        more.push_back({INTEGER_TAPS_NAME, predicted_at_grid(trace, best),
                        predicted_dense(trace, best, run.deci, DENSE_POINTS), INTEGER_DENSE,
                        INTEGER_POINTS});
    }
    report_chart result = prediction_chart("predicted-new", now, NEW_BAND, more);
    result.caption =
        "What the new taps are predicted to give: the response ahead of the filter times the "
        "new quantised filter, as a deviation from its DC value. The 26 points are the "
        "computation's own prediction, from which the figure of merit comes; the dense curve "
        "interpolates the fitted curve linearly between them and shows what happens between "
        "the points.";
    // The extra text must depend on the same condition as the green curve, or the caption would
    // describe something that is not there.
    if (!more.empty()) {
        result.caption +=
            " Green, for comparison only: the same prediction for the best 16-bit taps found "
            "with the same sum (see \"How good could it be\" above). The tool wrote the new "
            "taps, not these.";
    }
    return result;
}

// Works without new taps as well: the old ones are then drawn alone with a note.
report_chart taps_chart(const brenik_run& run, const cat2_trace& trace) {
    const std::vector<std::int16_t> old_taps = old_taps_used(run, trace);
    std::vector<double> old_x;
    std::vector<double> old_y;
    std::vector<double> new_x;
    std::vector<double> new_y;
    for (std::size_t j = 0; j < old_taps.size(); ++j) {
        // Old stems are moved left by 0.17 and new ones right by as much. Both stay nearest to
        // their own index: tap 5 is drawn at 4.83 and 5.17.
        old_x.push_back(static_cast<double>(j) - 0.17);
        old_y.push_back(old_taps[j]);
    }
    for (std::size_t j = 0; j < trace.new_taps.size(); ++j) {
        new_x.push_back(static_cast<double>(j) + 0.17);
        new_y.push_back(trace.new_taps[j]);
    }
    std::vector<double> values = old_y;
    values.insert(values.end(), new_y.begin(), new_y.end());
    // The stems start at 0, so 0 must be on the axis even if the taps all have one sign.
    values.push_back(0.0);
    // Leaves one free index on either side, so that the first and last stems stand clear of the
    // frame.
    const chart_axis x{-1.0, static_cast<double>(NUM_TAPS), axis_scale::linear, "Tap index"};
    svg_chart chart =
        make_chart("taps", "Old and new taps", x,
                   fitted_axis(values, axis_scale::linear, "Tap value (counts)"), 1160.0, 260.0);
    // If the trace holds no old taps of its own, the legend calls them "as read"; otherwise it
    // calls them symmetric.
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

// Fills the five charts, where an entry may hold a reason in place of a drawing. The bounds
// pointer may be null and is used for the new prediction alone.
report_charts draw_charts(const brenik_run& run, const cat2_trace& trace,
                          const bounds_result* bounds) {
    report_charts charts;
    charts.measured = measured_chart(run, trace);
    charts.design = design_chart(trace);
    charts.predicted_old = old_prediction_chart(run, trace);
    charts.predicted_new = new_prediction_chart(run, trace, bounds);
    charts.taps = taps_chart(run, trace);
    return charts;
}
