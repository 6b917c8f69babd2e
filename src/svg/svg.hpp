// A small SVG writer for charts: a plot area with linear or logarithmic axes,
// readable ticks, axis labels, a legend, and series drawn as lines, points,
// stems or shaded bands. The design report and eqfir --svg draw every chart
// with it.
//
// Data values are mapped into the plot area; a value beyond its axis is drawn
// at the axis's end, a point that cannot be placed (not finite, or not above
// 0 on a logarithmic axis) breaks a line and is left out of points and stems.
// Every element lies inside the plot area except the text around it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class axis_scale { linear, log };

struct chart_axis {
    double lo = 0.0;  // lo < hi; on a log axis lo > 0
    double hi = 1.0;
    axis_scale scale = axis_scale::linear;
    std::string label;  // with its unit, e.g. "Frequency (kHz)"
};

enum class marker_shape { circle, ring, square };

struct series_style {
    std::string colour = "#1f4e9c";
    double width = 1.6;  // line width, px
    std::string dash;    // SVG stroke-dasharray; empty for a solid line
    marker_shape marker = marker_shape::circle;
    double marker_size = 3.5;  // radius or half side, px
    double opacity = 1.0;      // of a band's fill
};

// Styles by what they draw: a line (with markers when the series has them),
// markers alone, a shaded band.
series_style line_style(std::string colour, double width, std::string dash = {},
                        marker_shape marker = marker_shape::circle, double marker_size = 3.5);
series_style marker_style(std::string colour, marker_shape marker, double marker_size);
series_style band_style(std::string colour, double opacity);

enum class legend_kind { line, points, line_points, stems, band };

struct legend_entry {
    std::string name;
    series_style style;
    legend_kind kind = legend_kind::line;
};

// One chart. Build it with make_chart and the add_ functions, then render it.
struct svg_chart {
    std::string id;  // the id of the <svg> element
    std::string title;
    chart_axis x;
    chart_axis y;
    double width = 0.0;  // px, of the whole chart
    double plot_left = 0.0;
    double plot_top = 0.0;
    double plot_width = 0.0;
    double plot_height = 0.0;
    std::string bands;   // drawn under the grid
    std::string series;  // drawn over it, in the order added
    std::vector<legend_entry> legend;
    std::vector<std::string> notes;
};

// A chart `width` px wide whose plot area is `plot_height` px high.
// REQUIRES: x.lo < x.hi and y.lo < y.hi, both above 0 on a log axis.
svg_chart make_chart(std::string id, std::string title, chart_axis x, chart_axis y,
                     double width = 1160.0, double plot_height = 320.0);

// An axis over `values` (and `more`) with a little room around them, widened
// to the neighbouring ticks (a log axis to whole decades).
// Values that are not finite (or not above 0 on a log axis) are left out; a
// range of one value is widened around it; no values give 0 to 1 (1 to 10).
chart_axis fitted_axis(std::span<const double> values, axis_scale scale, std::string label);
chart_axis fitted_axis(std::span<const double> values, std::span<const double> more,
                       axis_scale scale, std::string label);

// The tick values from axis.lo to axis.hi: steps of 1, 2 or 5 times a power
// of ten on a linear axis, about `target` of them; decades on a log axis,
// with 2 and 5 between them when it spans four decades or fewer.
std::vector<double> axis_ticks(const chart_axis& axis, int target = 6);

// A tick value as its label: as many decimals as the step between ticks
// needs, no "-0".
std::string tick_label(double value, double step);

// Plot-area coordinates (px) of data values.
double chart_x(const svg_chart& chart, double value);
double chart_y(const svg_chart& chart, double value);

// A line through the points (x[i], y[i]); `x` and `y` have the same size.
void add_line(svg_chart& chart, const std::string& name, std::span<const double> x,
              std::span<const double> y, const series_style& style);
// Markers at the points.
void add_points(svg_chart& chart, const std::string& name, std::span<const double> x,
                std::span<const double> y, const series_style& style);
// A line through the points with a marker at each: both under one legend entry.
void add_line_points(svg_chart& chart, const std::string& name, std::span<const double> x,
                     std::span<const double> y, const series_style& style);
// A stem from `base` to each point, with a marker at its tip.
void add_stems(svg_chart& chart, const std::string& name, std::span<const double> x,
               std::span<const double> y, double base, const series_style& style);
// A shaded rectangle from x0 to x1 and y0 to y1 (data values), under the grid.
void add_band(svg_chart& chart, const std::string& name, double x0, double x1, double y0, double y1,
              const series_style& style);
// A band over the whole height of the plot, from x0 to x1.
void add_x_band(svg_chart& chart, const std::string& name, double x0, double x1,
                const series_style& style);
// A line of text in the plot area's top left corner (several stack down).
void add_note(svg_chart& chart, const std::string& text);

// The chart as one <svg> element, and its height in px.
std::string render_chart(const svg_chart& chart);
double chart_height(const svg_chart& chart);
// A standalone SVG file: the charts one below the other.
std::string render_svg_document(std::span<const svg_chart> charts);

// `text` with & < > " ' written as XML character references, and every byte
// that is not well-formed UTF-8 or is a control character XML forbids as "?".
std::string xml_escape(std::string_view text);
