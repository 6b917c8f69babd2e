/*
 * Builds charts as SVG text by joining strings. make_chart fixes the plot's geometry from the y
 * tick labels, the add_ functions turn data into pixel markup straight away and append it to the
 * chart's `bands` or `series`, and rendering later wraps those strings with grid, frame, notes,
 * labels and legend. The axes and plot_ fields must therefore be final before the first series or
 * band is added, as markup already made does not move with them. Legend entries and notes stay as
 * data until rendering, and the chart's height follows from how many rows the legend wraps to.
 */
#include "svg/svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

constexpr double Y_LABEL_X = 18.0;     // the rotated y label's centre line
constexpr double Y_LABEL_ROOM = 34.0;  // from the left edge to the longest tick label
constexpr double TICK_GAP = 8.0;       // between a tick label and the plot
constexpr double RIGHT_MARGIN = 24.0;
constexpr double TOP_MARGIN = 38.0;     // the title
// Has to hold what is drawn under the plot: tick labels have their baseline 19 px below it and the
// x label 40 px below it. The legend starts after this space.
constexpr double AXIS_BELOW = 50.0;     // x tick labels and the x label
constexpr double LEGEND_ROW = 22.0;     // px per row of legend entries
constexpr double LEGEND_SWATCH = 30.0;  // px of the sample line or band
// Used for both the left margin in make_chart and the legend's wrapping, so a change moves the
// plot as well as the legend.
constexpr double CHAR_WIDTH = 7.0;      // px, a fair guess for 12 px sans-serif
constexpr double NOTE_LINE = 17.0;      // px between note lines
constexpr const char* FONT = "DejaVu Sans, Liberation Sans, Arial, Helvetica, sans-serif";
constexpr const char* GRID_COLOUR = "#e3e3e3";
constexpr const char* FRAME_COLOUR = "#777777";
constexpr const char* TEXT_COLOUR = "#222222";

// Formats a coordinate or size with two decimals. A small negative such as -0.001 prints as
// "-0.00", which is rewritten to "0.00".
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    if (text == "-0.00") text = "0.00";
    return text;
}

// Tells whether a value has a position on the axis; log10 needs a value above 0. It reads only the
// axis's scale, so fitted_axis can call it before lo and hi are set.
bool placeable(const chart_axis& axis, double value) {
    if (!std::isfinite(value)) return false;
    return axis.scale == axis_scale::linear || value > 0.0;
}

// Where `value` lies along `axis`, 0 at lo and 1 at hi, clamped to the axis.
double fraction(const chart_axis& axis, double value) {
    // On a log axis the value must already have passed placeable, and lo must differ from hi or
    // the division fails. With lo 10 and hi 1000, the value 100 gives (2 - 1) / (3 - 1) = 0.5.
    double f = 0.0;
    if (axis.scale == axis_scale::log) {
        f = (std::log10(value) - std::log10(axis.lo)) / (std::log10(axis.hi) - std::log10(axis.lo));
    } else {
        f = (value - axis.lo) / (axis.hi - axis.lo);
    }
    return std::clamp(f, 0.0, 1.0);
}

// Rounds a raw tick distance to 1, 2, 5 or 10 times a power of ten. For 0.18 the power is 0.1 and
// f is 1.8, so the step is 0.2; for 80 f is 8, which carries over to 100.
double nice_step(double raw) {
    // The negated test also catches NaN. Returning 1 keeps callers from dividing by a zero or
    // non-finite step.
    if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double nice = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    return nice * power;
}

// Draws one marker centred on (x, y) in pixels. The size is a radius for circle and ring but half
// the side for a square, so 3.5 gives a square 7 px wide.
std::string marker(double x, double y, const series_style& style) {
    const double r = style.marker_size;
    switch (style.marker) {
        case marker_shape::ring:
            // The white fill hides a line passing under the ring, which works only when the marker
            // is written after the line.
            return "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(r) +
                   "\" fill=\"#ffffff\" stroke=\"" + xml_escape(style.colour) +
                   "\" stroke-width=\"1.5\"/>";
        case marker_shape::square:
            return "<rect x=\"" + number(x - r) + "\" y=\"" + number(y - r) + "\" width=\"" +
                   number(2 * r) + "\" height=\"" + number(2 * r) + "\" fill=\"" +
                   xml_escape(style.colour) + "\"/>";
        case marker_shape::circle:
            break;
    }
    return "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(r) +
           "\" fill=\"" + xml_escape(style.colour) + "\"/>";
}

// Returns attributes only, for the caller to place inside an element. The "none" fill matters for
// polylines, which would otherwise inherit the text colour as fill from the chart's root element.
std::string stroke(const series_style& style) {
    std::string text = "fill=\"none\" stroke=\"" + xml_escape(style.colour) + "\" stroke-width=\"" +
                       number(style.width) +
                       "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"";
    if (!style.dash.empty()) text += " stroke-dasharray=\"" + xml_escape(style.dash) + "\"";
    return text;
}

// Opens a group that the caller must close with "</g>". `kind` goes in unescaped and must be a
// plain class name, while `name` may be any text.
std::string group_open(const char* kind, const std::string& name) {
    return "<g class=\"series " + std::string(kind) + "\" data-name=\"" + xml_escape(name) + "\">";
}

// The polylines through the placeable points, one per unbroken run.
std::string polylines(const svg_chart& chart, std::span<const double> x, std::span<const double> y,
                      const series_style& style) {
    std::string text;
    std::string points;
    // Ends the current run. The check for an empty run keeps leading or consecutive gaps from
    // writing empty polylines: y values 1, 2, NaN, NaN, 5, 6 give two polylines of two points
    // each.
    const auto flush = [&] {
        if (!points.empty()) text += "<polyline " + stroke(style) + " points=\"" + points + "\"/>";
        points.clear();
    };
    // Taking the shorter size keeps the indexing in range when the spans differ; the surplus
    // values are ignored.
    const std::size_t count = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!placeable(chart.x, x[i]) || !placeable(chart.y, y[i])) {
            flush();
            continue;
        }
        if (!points.empty()) points += ' ';
        points += number(chart_x(chart, x[i])) + "," + number(chart_y(chart, y[i]));
    }
    // The last run has no gap after it to end it, so it is written here.
    flush();
    return text;
}

std::string markers(const svg_chart& chart, std::span<const double> x, std::span<const double> y,
                    const series_style& style) {
    std::string text;
    const std::size_t count = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!placeable(chart.x, x[i]) || !placeable(chart.y, y[i])) continue;
        text += marker(chart_x(chart, x[i]), chart_y(chart, y[i]), style);
    }
    return text;
}

// A series with an empty name is still drawn but gets no legend entry. The entry holds its own
// copy of the style.
void add_legend(svg_chart& chart, const std::string& name, const series_style& style,
                legend_kind kind) {
    if (!name.empty()) chart.legend.push_back({name, style, kind});
}

// `text` is escaped here, so callers pass it plain. `extra` is inserted as it stands, right after
// a closing quote, so it must begin with a space and hold finished attributes.
std::string text_element(double x, double y, const std::string& text, const char* anchor,
                         const std::string& extra = {}) {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + xml_escape(text) + "</text>";
}

// Estimated width of an entry: swatch, 8 px gap, name, and 22 px before the next entry. A
// four-byte name takes 30 + 8 + 28 + 22 = 88 px. The size is in bytes, so a non-ASCII character
// counts more than once.
double entry_width(const legend_entry& entry) {
    return LEGEND_SWATCH + 8.0 + CHAR_WIDTH * static_cast<double>(entry.name.size()) + 22.0;
}

// Legend entries left to right below the x label, wrapping at the plot's
// right edge: the rows they take.
int legend_rows(const svg_chart& chart) {
    if (chart.legend.empty()) return 0;
    int rows = 1;
    double at = 0.0;
    for (const legend_entry& entry : chart.legend) {
        const double w = entry_width(entry);
        // This must stay the same test as in render_legend, or the height reserved would not match
        // the rows drawn. With a plot 200 px wide and entries of 88 px, two fit (176) and the
        // third starts a new row. The `at > 0.0` part leaves an entry wider than the plot on its
        // own row instead of adding an empty one before it.
        if (at > 0.0 && at + w > chart.plot_width) {
            ++rows;
            at = 0.0;
        }
        at += w;
    }
    return rows;
}

// `x` is the swatch's left edge and `y` its vertical centre, so the band is 12 px high starting at
// y - 6, and markers sit at `mid`.
std::string legend_swatch(double x, double y, const legend_entry& entry) {
    const series_style& s = entry.style;
    const double mid = x + LEGEND_SWATCH / 2;
    switch (entry.kind) {
        case legend_kind::band:
            return "<rect x=\"" + number(x) + "\" y=\"" + number(y - 6) + "\" width=\"" +
                   number(LEGEND_SWATCH) + "\" height=\"12\" fill=\"" + xml_escape(s.colour) +
                   "\" fill-opacity=\"" + number(s.opacity) + "\" stroke=\"" + FRAME_COLOUR +
                   "\" stroke-width=\"0.5\"/>";
        case legend_kind::points:
            return marker(mid, y, s);
        case legend_kind::stems:
            return "<line x1=\"" + number(mid) + "\" y1=\"" + number(y + 7) + "\" x2=\"" +
                   number(mid) + "\" y2=\"" + number(y - 3) + "\" " + stroke(s) + "/>" +
                   marker(mid, y - 3, s);
        // Both kinds share the horizontal line drawn after the switch; line_points then gets its
        // marker on top.
        case legend_kind::line_points:
        case legend_kind::line:
            break;
    }
    std::string text = "<line x1=\"" + number(x) + "\" y1=\"" + number(y) + "\" x2=\"" +
                       number(x + LEGEND_SWATCH) + "\" y2=\"" + number(y) + "\" " + stroke(s) +
                       "/>";
    if (entry.kind == legend_kind::line_points) text += marker(mid, y, s);
    return text;
}

std::string render_legend(const svg_chart& chart) {
    if (chart.legend.empty()) return {};
    std::string text = "<g class=\"legend\">";
    // The centre line of the first row, half a row below the axis text, so that each row is
    // centred in the height chart_height reserves for it.
    const double top = chart.plot_top + chart.plot_height + AXIS_BELOW + LEGEND_ROW / 2;
    double at = 0.0;
    double row = 0.0;
    for (const legend_entry& entry : chart.legend) {
        const double w = entry_width(entry);
        if (at > 0.0 && at + w > chart.plot_width) {
            row += 1.0;
            at = 0.0;
        }
        const double x = chart.plot_left + at;
        const double y = top + row * LEGEND_ROW;
        text += legend_swatch(x, y, entry);
        // The text's y is its baseline; 4 px lower makes 12 px text look centred on the swatch.
        text += text_element(x + LEGEND_SWATCH + 8.0, y + 4.0, entry.name, "start");
        at += w;
    }
    return text + "</g>";
}

// Fills two groups in the same loops and joins them at the end, so the grid lines come before the
// tick marks and labels. The grid lines take their colour from their group, while tick marks carry
// their own.
std::string render_grid_and_ticks(const svg_chart& chart) {
    std::string grid =
        "<g class=\"grid\" stroke=\"" + std::string(GRID_COLOUR) + "\" stroke-width=\"1\">";
    std::string labels = "<g class=\"ticks\">";
    const double bottom = chart.plot_top + chart.plot_height;
    const double right = chart.plot_left + chart.plot_width;

    const std::vector<double> xt = axis_ticks(chart.x);
    // Ticks on a linear axis are evenly spaced, so the first difference serves for all of them.
    // With fewer than two ticks there is no difference, and 1 is used.
    const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
    for (const double v : xt) {
        const double px = chart_x(chart, v);
        grid += "<line x1=\"" + number(px) + "\" y1=\"" + number(chart.plot_top) + "\" x2=\"" +
                number(px) + "\" y2=\"" + number(bottom) + "\"/>";
        labels += "<line x1=\"" + number(px) + "\" y1=\"" + number(bottom) + "\" x2=\"" +
                  number(px) + "\" y2=\"" + number(bottom + 5) + "\" stroke=\"" + FRAME_COLOUR +
                  "\"/>";
        // Log ticks have no common step, so each value stands in for its own: 0.01 is labelled
        // with two decimals and 100 with none. make_chart does the same when it measures the y
        // labels, and the two must agree.
        const double step = chart.x.scale == axis_scale::log ? v : xstep;
        labels += text_element(px, bottom + 19, tick_label(v, step), "middle");
    }
    const std::vector<double> yt = axis_ticks(chart.y);
    const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
    for (const double v : yt) {
        const double py = chart_y(chart, v);
        grid += "<line x1=\"" + number(chart.plot_left) + "\" y1=\"" + number(py) + "\" x2=\"" +
                number(right) + "\" y2=\"" + number(py) + "\"/>";
        labels += "<line x1=\"" + number(chart.plot_left - 5) + "\" y1=\"" + number(py) +
                  "\" x2=\"" + number(chart.plot_left) + "\" y2=\"" + number(py) + "\" stroke=\"" +
                  FRAME_COLOUR + "\"/>";
        const double step = chart.y.scale == axis_scale::log ? v : ystep;
        labels += text_element(chart.plot_left - TICK_GAP, py + 4, tick_label(v, step), "end");
    }
    return grid + "</g>" + labels + "</g>";
}

std::string render_labels(const svg_chart& chart) {
    const double bottom = chart.plot_top + chart.plot_height;
    const double centre_x = chart.plot_left + chart.plot_width / 2;
    const double centre_y = chart.plot_top + chart.plot_height / 2;
    std::string text = text_element(chart.plot_left, 22, chart.title, "start",
                                    " class=\"title\" font-size=\"15\" font-weight=\"bold\"");
    text += text_element(centre_x, bottom + 40, chart.x.label, "middle", " class=\"x-label\"");
    // The rotation centre is the same point the text is anchored at, so the label turns in place
    // and stays centred on the plot's height.
    const std::string turn = " class=\"y-label\" transform=\"rotate(-90 " + number(Y_LABEL_X) +
                             " " + number(centre_y) + ")\"";
    text += text_element(Y_LABEL_X, centre_y, chart.y.label, "middle", turn);
    return text;
}

std::string render_notes(const svg_chart& chart) {
    std::string text;
    // A text's y is its baseline, so the first note starts one line below the plot's top edge to
    // lie inside it.
    double y = chart.plot_top + NOTE_LINE;
    for (const std::string& note : chart.notes) {
        text += text_element(chart.plot_left + 10, y, note, "start", " class=\"note\"");
        y += NOTE_LINE;
    }
    return text;
}

// Elements are written in painting order, later ones covering earlier ones: bands, grid, data,
// frame, then text. `bands` and `series` are already markup and must not be escaped again.
std::string chart_element(const svg_chart& chart, double y_offset) {
    const double height = chart_height(chart);
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" id=\"" +
                       xml_escape(chart.id) + "\"";
    // Only a chart placed below another needs a position. Its own viewBox lets the rest of its
    // coordinates start from 0 wherever it is placed.
    if (y_offset > 0.0) text += " x=\"0\" y=\"" + number(y_offset) + "\"";
    text += " width=\"" + number(chart.width) + "\" height=\"" + number(height) +
            "\" viewBox=\"0 0 " + number(chart.width) + " " + number(height) +
            "\" role=\"img\" font-family=\"" + FONT + "\" font-size=\"12\" fill=\"" + TEXT_COLOUR +
            "\">";
    text += "<title>" + xml_escape(chart.title) + "</title>";
    text += "<rect class=\"plot-area\" x=\"" + number(chart.plot_left) + "\" y=\"" +
            number(chart.plot_top) + "\" width=\"" + number(chart.plot_width) + "\" height=\"" +
            number(chart.plot_height) + "\" fill=\"#ffffff\" stroke=\"none\"/>";
    text += "<g class=\"bands\">" + chart.bands + "</g>";
    text += render_grid_and_ticks(chart);
    text += "<g class=\"data\">" + chart.series + "</g>";
    text += "<rect class=\"frame\" x=\"" + number(chart.plot_left) + "\" y=\"" +
            number(chart.plot_top) + "\" width=\"" + number(chart.plot_width) + "\" height=\"" +
            number(chart.plot_height) + "\" fill=\"none\" stroke=\"" + FRAME_COLOUR + "\"/>";
    text += render_notes(chart);
    text += render_labels(chart);
    text += render_legend(chart);
    return text + "</svg>";
}

// The length of the well-formed UTF-8 character at `text[i]` that XML 1.0
// allows, or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // `i` must be below text.size(), as this byte is read without a check.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The lead byte's high bits give the length and its low bits the first part of the code. A
    // continuation byte found here matches none of the patterns and yields 0.
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is rejected before its missing bytes are read.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (next & 0x3Fu);
    }
    // Smallest code that needs each length, indexed by length; the first two entries only fill the
    // positions. It rejects overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF) return 0;
    // Surrogates are not characters in UTF-8, and XML 1.0 excludes FFFE and FFFF.
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

}  // namespace

series_style line_style(std::string colour, double width, std::string dash, marker_shape marker,
                        double marker_size) {
    series_style style;
    style.colour = std::move(colour);
    style.width = width;
    style.dash = std::move(dash);
    style.marker = marker;
    style.marker_size = marker_size;
    return style;
}

series_style marker_style(std::string colour, marker_shape marker, double marker_size) {
    series_style style;
    style.colour = std::move(colour);
    style.marker = marker;
    style.marker_size = marker_size;
    return style;
}

series_style band_style(std::string colour, double opacity) {
    series_style style;
    style.colour = std::move(colour);
    style.opacity = opacity;
    return style;
}

// The plot's left edge depends on the y tick labels, so the y axis has to be complete when it is
// passed in.
svg_chart make_chart(std::string id, std::string title, chart_axis x, chart_axis y, double width,
                     double plot_height) {
    svg_chart chart;
    chart.id = std::move(id);
    chart.title = std::move(title);
    chart.x = std::move(x);
    chart.y = std::move(y);
    chart.width = width;
    // Room for the longest y tick label, so that it never runs into the y label.
    std::size_t longest = 0;
    // Reads chart.y because `y` has been moved from by now.
    const std::vector<double> ticks = axis_ticks(chart.y);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (const double v : ticks) {
        longest =
            std::max(longest, tick_label(v, chart.y.scale == axis_scale::log ? v : step).size());
    }
    // Labels of up to five characters give 34 + 35 + 8 = 77 px, which leaves a chart 1160 px wide
    // a plot of 1160 - 77 - 24 = 1059 px.
    chart.plot_left = Y_LABEL_ROOM + CHAR_WIDTH * static_cast<double>(longest) + TICK_GAP;
    chart.plot_top = TOP_MARGIN;
    // The lower bound keeps the plot's width positive when the chart is too narrow for its
    // margins.
    chart.plot_width = std::max(width - chart.plot_left - RIGHT_MARGIN, 10.0);
    chart.plot_height = plot_height;
    return chart;
}

chart_axis fitted_axis(std::span<const double> values, axis_scale scale, std::string label) {
    return fitted_axis(values, {}, scale, std::move(label));
}

chart_axis fitted_axis(std::span<const double> values, std::span<const double> more,
                       axis_scale scale, std::string label) {
    chart_axis axis;
    axis.scale = scale;
    axis.label = std::move(label);
    // Starting from +infinity and -infinity means that lo <= hi fails exactly when no value could
    // be placed, which is what both checks below test.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const std::span<const double> part : {values, more}) {
        for (const double v : part) {
            if (!placeable(axis, v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (scale == axis_scale::log) {
        if (!(lo <= hi)) {
            lo = 1.0;
            hi = 10.0;
        }
        // Widens outwards to whole decades: values from 30 to 2500 give an axis from 10 to 10000.
        axis.lo = std::pow(10.0, std::floor(std::log10(lo)));
        axis.hi = std::pow(10.0, std::ceil(std::log10(hi)));
        // When the values all equal one power of ten, floor and ceil meet: 100 alone gives 100 to
        // 100, so one decade is added above.
        if (!(axis.hi > axis.lo)) axis.hi = axis.lo * 10.0;
        return axis;
    }
    if (!(lo <= hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    // A range that is zero or only rounding noise would give a useless step. It is widened by 5%
    // of the value each way, or by 1 around zero: 20 alone becomes 19 to 21.
    if (hi - lo <= 1e-12 * std::max(std::fabs(hi), 1.0)) {
        const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    // Adds 4% at each end so that extreme points do not sit on the frame. For 19 to 21 this gives
    // 18.92 to 21.08.
    const double room = (hi - lo) * 0.04;
    lo -= room;
    hi += room;
    // The divisor matches the default target of axis_ticks. For 18.92 to 21.08 the raw step 0.36
    // becomes 0.5, and the ends round outwards to 18.5 and 21.5.
    const double step = nice_step((hi - lo) / 6.0);
    axis.lo = std::floor(lo / step) * step;
    axis.hi = std::ceil(hi / step) * step;
    return axis;
}

// Returns no ticks for an empty, reversed or NaN range, so callers that need a step must cope with
// fewer than two.
std::vector<double> axis_ticks(const chart_axis& axis, int target) {
    std::vector<double> ticks;
    if (!(axis.hi > axis.lo)) return ticks;
    if (axis.scale == axis_scale::log) {
        if (!(axis.lo > 0.0)) return ticks;
        // The small offsets absorb rounding in log10, so that an end meant to be a whole decade is
        // not taken for the one beside it.
        const int first = static_cast<int>(std::floor(std::log10(axis.lo) + 1e-9));
        const int last = static_cast<int>(std::ceil(std::log10(axis.hi) - 1e-9));
        const bool fine = last - first <= 4;
        for (int k = first; k <= last; ++k) {
            const double decade = std::pow(10.0, k);
            for (const double m : {1.0, 2.0, 5.0}) {
                if (m != 1.0 && !fine) continue;
                const double v = m * decade;
                // Drops candidates outside an axis that starts or ends inside a decade: with lo at
                // 30, 10 and 20 are left out and 50 stays. The tolerance keeps ticks that lie on
                // the ends.
                if (v >= axis.lo * (1 - 1e-9) && v <= axis.hi * (1 + 1e-9)) ticks.push_back(v);
            }
        }
        return ticks;
    }
    const double step = nice_step((axis.hi - axis.lo) / std::max(target, 1));
    // Ticks are counted in whole steps. The tolerance keeps end ticks that division would lose:
    // 0.3 / 0.1 comes out just under 3, and a plain floor would give 2.
    const double first = std::ceil(axis.lo / step - 1e-9);
    const double last = std::floor(axis.hi / step + 1e-9);
    // An axis whose range overflows or lies far beyond its step has no
    // ticks to draw; counting them would never end.
    if (!(std::isfinite(first) && std::isfinite(last) && last - first <= 100.0 * (target + 1))) {
        return ticks;
    }
    for (double k = first; k <= last; k += 1.0) {
        // Multiplying by the index, rather than adding the step repeatedly, keeps rounding errors
        // from building up along the axis.
        const double v = k * step;
        // Makes zero exact. An axis starting at 0 has `first` equal to -0.0 because of the
        // tolerance, and that becomes a plain 0.0 here.
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

// A step of 1 or more, or of 0, gives no decimals. A step of 0.2 gives one, as does 0.5.
std::string tick_label(double value, double step) {
    int decimals = 0;
    step = std::fabs(step);
    if (step > 0.0 && step < 1.0) {
        // The small offset keeps a step such as 0.01 at two decimals when its logarithm comes out
        // slightly above 2.
        decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        // A step of 0.25 or 2.5e-5 needs one digit more than its decade.
        const double scaled = step * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) > 1e-6) ++decimals;
    }
    decimals = std::min(decimals, 12);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    // Removes the sign when the rest is only zeros and a point, so -0.001 with a step of 0.5 reads
    // "0.0". A label such as "-0.5" has another digit and keeps its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

// On a log axis the value must be above 0, which the add_ functions check with placeable first.
double chart_x(const svg_chart& chart, double value) {
    return chart.plot_left + fraction(chart.x, value) * chart.plot_width;
}

// SVG's y grows downwards, so the fraction is reversed. With the plot's top at 38, a height of 320
// and an axis from 0 to 10, the value 2.5 lies at 38 + 0.75 * 320 = 278.
double chart_y(const svg_chart& chart, double value) {
    return chart.plot_top + (1.0 - fraction(chart.y, value)) * chart.plot_height;
}

// The group and the legend entry are added even when none of the points can be placed.
void add_line(svg_chart& chart, const std::string& name, std::span<const double> x,
              std::span<const double> y, const series_style& style) {
    chart.series += group_open("line", name) + polylines(chart, x, y, style) + "</g>";
    add_legend(chart, name, style, legend_kind::line);
}

void add_points(svg_chart& chart, const std::string& name, std::span<const double> x,
                std::span<const double> y, const series_style& style) {
    chart.series += group_open("points", name) + markers(chart, x, y, style) + "</g>";
    add_legend(chart, name, style, legend_kind::points);
}

void add_line_points(svg_chart& chart, const std::string& name, std::span<const double> x,
                     std::span<const double> y, const series_style& style) {
    // The markers follow the line inside the group so that they cover it.
    chart.series += group_open("line-points", name) + polylines(chart, x, y, style) +
                    markers(chart, x, y, style) + "</g>";
    add_legend(chart, name, style, legend_kind::line_points);
}

void add_stems(svg_chart& chart, const std::string& name, std::span<const double> x,
               std::span<const double> y, double base, const series_style& style) {
    std::string text = group_open("stems", name);
    // A base with no position, such as 0 on a log axis, is replaced by the axis's low end, so
    // those stems rise from the bottom of the plot.
    const double base_y = chart_y(chart, placeable(chart.y, base) ? base : chart.y.lo);
    const std::size_t count = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!placeable(chart.x, x[i]) || !placeable(chart.y, y[i])) continue;
        const double px = chart_x(chart, x[i]);
        const double py = chart_y(chart, y[i]);
        text += "<line x1=\"" + number(px) + "\" y1=\"" + number(base_y) + "\" x2=\"" + number(px) +
                "\" y2=\"" + number(py) + "\" " + stroke(style) + "/>";
        text += marker(px, py, style);
    }
    chart.series += text + "</g>";
    add_legend(chart, name, style, legend_kind::stems);
}

void add_band(svg_chart& chart, const std::string& name, double x0, double x1, double y0, double y1,
              const series_style& style) {
    // One corner that cannot be placed drops the whole band, its legend entry included.
    if (!placeable(chart.x, x0) || !placeable(chart.x, x1) || !placeable(chart.y, y0) ||
        !placeable(chart.y, y1)) {
        return;
    }
    // The corners may come in either order, and the y axis is reversed in pixels; sorting keeps
    // width and height from being negative. A band wholly beyond one end of an axis is clamped to
    // zero size but still gets its legend entry.
    const double left = std::min(chart_x(chart, x0), chart_x(chart, x1));
    const double right = std::max(chart_x(chart, x0), chart_x(chart, x1));
    const double top = std::min(chart_y(chart, y0), chart_y(chart, y1));
    const double bottom = std::max(chart_y(chart, y0), chart_y(chart, y1));
    chart.bands += "<g class=\"band\" data-name=\"" + xml_escape(name) + "\"><rect x=\"" +
                   number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(right - left) +
                   "\" height=\"" + number(bottom - top) + "\" fill=\"" + xml_escape(style.colour) +
                   "\" fill-opacity=\"" + number(style.opacity) + "\"/></g>";
    add_legend(chart, name, style, legend_kind::band);
}

// The axis's own ends map exactly to the bottom and top of the plot.
void add_x_band(svg_chart& chart, const std::string& name, double x0, double x1,
                const series_style& style) {
    add_band(chart, name, x0, x1, chart.y.lo, chart.y.hi, style);
}

void add_note(svg_chart& chart, const std::string& text) {
    chart.notes.push_back(text);
}

// Depends on the legend, so the result holds only once the series are added. A plot 320 px high
// gives 38 + 320 + 50 + 6 = 414 px without a legend and 436 px with one row.
double chart_height(const svg_chart& chart) {
    return chart.plot_top + chart.plot_height + AXIS_BELOW + LEGEND_ROW * legend_rows(chart) + 6.0;
}

std::string render_chart(const svg_chart& chart) {
    return chart_element(chart, 0.0);
}

std::string render_svg_document(std::span<const svg_chart> charts) {
    double width = 0.0;
    double height = 0.0;
    // The root element states the full size before any chart is written, so the sizes are gathered
    // in a pass of their own. The widest chart sets the width and the heights add up.
    for (const svg_chart& chart : charts) {
        width = std::max(width, chart.width);
        height += chart_height(chart);
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
            number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
    text += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    double y = 0.0;
    for (const svg_chart& chart : charts) {
        text += chart_element(chart, y) + "\n";
        // The same height that chart_element gave the chart, so the next one starts exactly where
        // this one ends.
        y += chart_height(chart);
    }
    return text + "</svg>\n";
}

// Expects plain text: a reference already present, such as "&amp;", would have its ampersand
// escaped again. The result fits both attribute values and element content.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            // Not UTF-8, or a control character XML does not allow.
            out += '?';
            ++i;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Multi-byte characters start with a byte that matches none of the cases, so they
                // arrive here and are copied whole.
                out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}
