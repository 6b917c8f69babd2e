/*
 * Draws a finished design as a series of charts in one SVG document. design_svg puts the engine's
 * passband target in place, draws the whole response in dB, then adds a linear error chart for
 * each band that has a desired value and some width. Frequencies stay normalised for the look-ups
 * and are multiplied by the display scale only on their way to an axis or title. Desired values
 * and weights come from the engine's own functions, which for user bands read shared passband
 * state, so that state has to be set before the first chart and is reset after the last.
 */
#include "eqfir/eqfir_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "console/console.hpp"
#include "svg/svg.hpp"

namespace {

constexpr int RESPONSE_POINTS = 1001;
constexpr int BAND_POINTS = 401;
// The floor keeps exact zeros drawable and stops deep nulls from stretching the fitted axis
// without limit.
constexpr double FLOOR_DB = -150.0;
constexpr double NARROWEST_BAND = 1e-9;  // normalised

const series_style RESPONSE = line_style("#1f4e9c", 1.6);
const series_style DESIRED = line_style("#d9730d", 2.2, "7 4");
const series_style ERROR_LINE = line_style("#1f4e9c", 1.6);
const series_style ENVELOPE = line_style("#c0392b", 1.2, "5 3");
const series_style TARGET_POINTS = marker_style("#d9730d", marker_shape::square, 2.5);
const series_style PASS_BAND = band_style("#2a9d5c", 0.13);
const series_style STOP_BAND = band_style("#c0392b", 0.10);

std::string fmt_g(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double magnitude(const std::vector<double>& taps, double f) {
    return fir_response(f, taps.data(), static_cast<std::int32_t>(taps.size()));
}

// 0.001 gives -60 dB; 1e-8 would give -160 and is raised to -150. The sign is dropped, so negative
// values are drawn by their size.
double in_db(double value) {
    const double m = std::fabs(value);
    // The negated comparison sends NaN to the floor along with 0; testing m <= 0.0 instead would
    // let NaN through to the logarithm and the axis fit.
    if (!(m > 0.0)) return FLOOR_DB;
    return std::max(20.0 * std::log10(m), FLOOR_DB);
}

// Evenly spaced points with both ends included; count must be at least 2, because the step divides
// by count - 1. From 0 to 0.5 with 1001 points the spacing is 0.0005 and g[500] is 0.25.
std::vector<double> grid(double lo, double hi, int count) {
    std::vector<double> g(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < g.size(); ++i) {
        g[i] = lo + (hi - lo) * (static_cast<double>(i) / static_cast<double>(count - 1));
    }
    return g;
}

// The userb mark counts only in a FUSER design; in other types a marked band is handled by its
// bmag.
bool is_user_band(const design_picture& p, std::size_t b) {
    return p.spec.ftype == FUSER && p.spec.band[b].userb == 1;
}

// The desired value and weight the engine used in band `b` at `f`; a user
// band's come from the passband target, which design_svg prepares.
double desired(const design_picture& p, std::size_t b, double f) {
    return eq_fmag(&p.spec, static_cast<std::int32_t>(b), f);
}
double weight(const design_picture& p, std::size_t b, double f) {
    return eq_fweight(&p.spec, static_cast<std::int32_t>(b), f);
}

// The passband target state, made from a passband design's target for the
// length of one drawing and left empty afterwards.
struct prepared_target {
    // With too few points, or lists of different lengths, the constructor sets nothing.
    explicit prepared_target(const design_picture& p) {
        if (p.target_freq.size() < static_cast<std::size_t>(MIN_PASSBAND_POINTS) ||
            p.target_mag.size() != p.target_freq.size()) {
            return;
        }
        set_passband_points(p.target_freq.data(), p.target_mag.data(),
                            static_cast<std::int16_t>(p.target_freq.size()));
        // Takes no arguments, so the points have to be in place before this call.
        build_pass16_table();
    }
    // Runs even when the constructor returned early, so passband state set before the drawing does
    // not survive it.
    ~prepared_target() { reset_passband(); }
    // A copy's destructor would reset the shared state while the first object was still relying on
    // it.
    prepared_target(const prepared_target&) = delete;
    prepared_target& operator=(const prepared_target&) = delete;
};

// The answer steers three things: whether a desired line is drawn, whether the band is coloured as
// a pass or a stop band, and whether it gets an error chart.
bool has_desired(const design_picture& p, std::size_t b) {
    if (is_user_band(p, b)) return p.target_freq.size() >= 4;
    return p.spec.band[b].bmag != 0.0;
}

// Clamped before the cast, since a negative nbands would otherwise become a huge unsigned count
// and send the band loops far out of range.
std::size_t band_count(const design_picture& p) {
    return static_cast<std::size_t>(std::clamp<int>(p.spec.nbands, 0, MAX_BANDS));
}

std::string frequency_label(const design_picture& p) {
    return p.fs > 0.0 ? "Frequency (Hz)" : "Normalised frequency (cycles per sample)";
}

svg_chart response_chart(const design_picture& p, double scale) {
    const std::vector<double> f = grid(0.0, 0.5, RESPONSE_POINTS);
    std::vector<double> x(f.size());
    std::vector<double> db(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        x[i] = f[i] * scale;
        db[i] = in_db(magnitude(p.taps, f[i]));
    }
    struct desired_line {
        std::vector<double> x;
        std::vector<double> db;
    };
    std::vector<desired_line> lines;
    std::vector<double> all_db = db;
    for (std::size_t b = 0; b < band_count(p); ++b) {
        // A desired value of 0 would draw as a flat line at the floor and pull the fitted axis
        // down to -150 dB.
        if (!has_desired(p, b)) continue;
        const fband& band = p.spec.band[b];
        desired_line line;
        for (const double v : grid(band.blower, band.bupper, BAND_POINTS)) {
            line.x.push_back(v * scale);
            line.db.push_back(in_db(desired(p, b, v)));
        }
        all_db.insert(all_db.end(), line.db.begin(), line.db.end());
        // The move empties line, so it has to come after its values are copied into all_db.
        lines.push_back(std::move(line));
    }
    const chart_axis x_axis{0.0, 0.5 * scale, axis_scale::linear, frequency_label(p)};
    svg_chart chart = make_chart("magnitude", "Magnitude response", x_axis,
                                 fitted_axis(all_db, axis_scale::linear, "Magnitude (dB)"));
    bool pass_named = false;
    bool stop_named = false;
    for (std::size_t b = 0; b < band_count(p); ++b) {
        const fband& band = p.spec.band[b];
        const bool stop = !has_desired(p, b);
        // Bound by reference so that the assignment below marks the right kind as named: only the
        // first band of each kind carries a label.
        bool& named = stop ? stop_named : pass_named;
        add_x_band(chart, named ? "" : (stop ? "stop band" : "band with a desired value"),
                   band.blower * scale, band.bupper * scale, stop ? STOP_BAND : PASS_BAND);
        named = true;
    }
    add_line(chart, "magnitude response", x, db, RESPONSE);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        add_line(chart, k == 0 ? "desired" : "", lines[k].x, lines[k].db, DESIRED);
    }
    return chart;
}

svg_chart band_chart(const design_picture& p, std::size_t b, double scale) {
    const fband& band = p.spec.band[b];
    const std::vector<double> f = grid(band.blower, band.bupper, BAND_POINTS);
    std::vector<double> x(f.size());
    std::vector<double> error(f.size());
    std::vector<double> upper(f.size());
    std::vector<double> lower(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        x[i] = f[i] * scale;
        error[i] = magnitude(p.taps, f[i]) - desired(p, b, f[i]);
        // The engine bounds the weighted error by its deviation.
        const double allowed = p.deviation / weight(p, b, f[i]);
        // A deviation of 0.01 and a weight of 10 give limits of ±0.001 on the unweighted error
        // plotted here.
        upper[i] = allowed;
        lower[i] = -allowed;
    }
    std::vector<double> target_x;
    std::vector<double> target_error;
    if (is_user_band(p, b)) {
        for (std::size_t k = 0; k < p.target_freq.size(); ++k) {
            const double t = p.target_freq[k];
            // The axis spans this band alone, so points outside it are dropped; a point exactly on
            // an edge is kept.
            if (t < band.blower || t > band.bupper) continue;
            target_x.push_back(t * scale);
            // Measured against the target value given at this point, while the error curve uses
            // the engine's interpolated value.
            target_error.push_back(magnitude(p.taps, t) - p.target_mag[k]);
        }
    }
    // The axis is fitted to the error and both limits, so the envelope stays in view even when the
    // error is much smaller.
    std::vector<double> values = error;
    values.insert(values.end(), upper.begin(), upper.end());
    values.insert(values.end(), lower.begin(), lower.end());
    const bool slope = p.spec.ftype == DIFF;
    const std::string title =
        "Band " + std::to_string(b) + ", " + fmt_g(band.blower * scale) + " to " +
        fmt_g(band.bupper * scale) +
        (slope ? ": error against the desired slope (desired = " + fmt_g(band.bmag) +
                     " x normalised frequency)"
         : is_user_band(p, b) ? ": error against the passband target"
                              : ": error against the desired magnitude " + fmt_g(band.bmag));
    const chart_axis x_axis{band.blower * scale, band.bupper * scale, axis_scale::linear,
                            frequency_label(p)};
    // Ids use the band's own index, so skipped bands leave gaps: drawing bands 0 and 2 gives
    // band-0 and band-2.
    svg_chart chart =
        make_chart("band-" + std::to_string(b), title, x_axis,
                   fitted_axis(values, axis_scale::linear, "|H| - desired"), 1160.0, 240.0);
    add_line(chart, "error", x, error, ERROR_LINE);
    add_line(chart, "± deviation / weight", x, upper, ENVELOPE);
    add_line(chart, "", x, lower, ENVELOPE);
    if (!target_x.empty()) {
        add_points(chart, "at the passband points", target_x, target_error, TARGET_POINTS);
    }
    return chart;
}

}  // namespace

std::string design_svg(const design_picture& picture) {
    const double scale = picture.fs > 0.0 ? picture.fs : 1.0;
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, and the
    // charts below would read an emptied target.
    const prepared_target target(picture);
    // The target's look-ups complain on the error stream about frequencies
    // past its last point; the design has said so already.
    const channel_capture quiet;
    std::vector<svg_chart> charts;
    charts.push_back(response_chart(picture, scale));
    for (std::size_t b = 0; b < band_count(picture); ++b) {
        const fband& band = picture.spec.band[b];
        // A band that only pins one frequency (the equaliser's DC band) has
        // no ripple to show.
        if (has_desired(picture, b) && band.bupper - band.blower > NARROWEST_BAND) {
            charts.push_back(band_chart(picture, b, scale));
        }
    }
    return render_svg_document(charts);
}
