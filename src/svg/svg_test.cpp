/*
 * Checks the chart code from its small helpers up to whole documents. Escaping, tick placement,
 * tick labels and axis fitting are called directly on tables of inputs and expected results. The
 * rendering tests build charts, render them to text, parse that text as XML and measure the shapes
 * that probe_all reads back, so they judge drawn geometry instead of exact markup. The tests share
 * constants and two helpers but no changing state.
 */
#include "svg/svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/chart_probe.hpp"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Text for failure messages. A tick is passed to tick_label as its own step, so the digits shown
// follow the tick's size, not the spacing of the axis.
std::string ticks_text(const std::vector<double>& ticks) {
    std::string text;
    for (const double t : ticks) {
        if (!text.empty()) text += ' ';
        text += tick_label(t, t);
    }
    return text;
}

TEST(XmlEscape, WritesMarkupCharactersAsReferencesAndReplacesWhatXmlCannotHold) {
    struct escape_case {
        std::string text;
        std::string expected;
    };
    // Malformed UTF-8 gives one question mark per byte: three for the surrogate, two for the cut
    // sequence. The string with the zero byte states its length of 9 because construction from a
    // plain literal would stop at the zero.
    const escape_case cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"± 0.05 % — µs", "± 0.05 % — µs"},
        {"tab\tand\nline", "tab\tand\nline"},
        {std::string("nul\0bell\a", 9), "nul?bell?"},
        {"latin-1 \xe9t\xe9", "latin-1 ?t?"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"cut \xe2\x82", "cut ??"},
    };
    for (const escape_case& c : cases) EXPECT_EQ(xml_escape(c.text), c.expected) << c.text;
}

TEST(AxisTicks, StepsOfOneTwoOrFiveOnLinearAxesAndDecadesOnLogAxes) {
    struct tick_case {
        double lo, hi;
        axis_scale scale;
        std::vector<double> expected;
    };
    // Ticks are multiples of the step inside the axis, so -45 to 5 with step 10 starts at -40. On
    // log axes 0.02 to 50, about 3.4 decades, gets 1-2-5 ticks, while the six decades from 1 to
    // 1e6 get powers of ten alone.
    const tick_case cases[] = {
        {0.0, 1.0, axis_scale::linear, {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {-45.0, 5.0, axis_scale::linear, {-40.0, -30.0, -20.0, -10.0, 0.0}},
        {0.0, 50.0, axis_scale::linear, {0.0, 10.0, 20.0, 30.0, 40.0, 50.0}},
        {-0.03, 0.03, axis_scale::linear, {-0.03, -0.02, -0.01, 0.0, 0.01, 0.02, 0.03}},
        {0.02, 50.0, axis_scale::log, {0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0}},
        {1.0, 1e6, axis_scale::log, {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6}},
    };
    for (const tick_case& c : cases) {
        const std::vector<double> ticks = axis_ticks(chart_axis{c.lo, c.hi, c.scale, ""});
        // Must stop here on a mismatch, as the loop indexes both vectors by the same i.
        ASSERT_EQ(ticks.size(), c.expected.size()) << ticks_text(ticks);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_NEAR(ticks[i], c.expected[i], 1e-12 * std::max(1.0, c.expected[i]))
                << ticks_text(ticks);
        }
    }
}

TEST(TickLabel, ShowsTheDigitsTheStepNeedsAndNoNegativeZero) {
    struct label_case {
        double value;
        double step;
        const char* expected;
    };
    // The step sets the number of decimals: 0.125 with step 0.025 needs three. Rounding noise such
    // as -1e-17 must print as a plain zero with the step's two decimals, 0.00.
    const label_case cases[] = {
        {20.0, 5.0, "20"},      {0.25, 0.05, "0.25"},       {0.125, 0.025, "0.125"},
        {-1e-17, 0.01, "0.00"}, {-0.0, 1.0, "0"},           {-40.0, 10.0, "-40"},
        {0.02, 0.02, "0.02"},   {20000.0, 5000.0, "20000"}, {1.0025, 0.0005, "1.0025"},
    };
    for (const label_case& c : cases) {
        EXPECT_EQ(tick_label(c.value, c.step), c.expected) << c.value << " step " << c.step;
    }
}

TEST(FittedAxis, HoldsEveryFiniteValueBetweenTicks) {
    struct fit_case {
        std::vector<double> values;
        axis_scale scale;
        // Bounds, not exact ends: the axis may reach further out to end on a tick, but may not cut
        // into the data.
        double lo_at_most;
        double hi_at_least;
    };
    // NaN and infinities do not count towards the range, and a log axis also passes over 0 and -3.
    // Equal values have no spread, so the axis must be widened around them: a single 1 must get at
    // least 0.96 to 1.04. With no values it must cover 0 to 1.
    const fit_case cases[] = {
        {{0.83, 1.02, 0.95}, axis_scale::linear, 0.83, 1.02},
        {{-42.0, 0.3, NaN, -INF, INF}, axis_scale::linear, -42.0, 0.3},
        {{0.0, 0.0}, axis_scale::linear, -0.5, 0.5},
        {{1.0}, axis_scale::linear, 0.96, 1.04},
        {{}, axis_scale::linear, 0.0, 1.0},
        {{0.04, 20.5, 0.0, -3.0}, axis_scale::log, 0.04, 20.5},
    };
    for (const fit_case& c : cases) {
        const chart_axis axis = fitted_axis(c.values, c.scale, "label");
        EXPECT_LT(axis.lo, axis.hi);
        EXPECT_LE(axis.lo, c.lo_at_most) << c.values.size();
        EXPECT_GE(axis.hi, c.hi_at_least) << c.values.size();
        EXPECT_EQ(axis.label, "label");
        // The ends are ticks, so the axis is labelled at both.
        const std::vector<double> ticks = axis_ticks(axis);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_NEAR(ticks.front(), axis.lo, 1e-9 * std::max(1.0, std::fabs(axis.lo)));
        EXPECT_NEAR(ticks.back(), axis.hi, 1e-9 * std::max(1.0, std::fabs(axis.hi)));
    }
}

// A parse error is recorded with its offset and the document still returned, since gtest's fatal
// ASSERT macros cannot be used in a function that returns a value.
pugi::xml_document parsed(const std::string& text) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_string(text.c_str());
    EXPECT_TRUE(result) << result.description() << " at " << result.offset;
    return doc;
}

TEST(RenderChart, EverySeriesLandsInsideThePlotAreaWithItsPointCount) {
    svg_chart chart =
        make_chart("c1", "Title <with> & \"markup\"", {0.0, 10.0, axis_scale::linear, "x (s)"},
                   {-1.0, 1.0, axis_scale::linear, "y (V)"});
    const std::vector<double> x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> y{0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5, 0, 0.5, 1};
    // Beyond the axis: drawn at its end, never outside the plot.
    const std::vector<double> wild{5, -5, 0, 1e300, -1e300, 0, 0, 0, 0, 0, 0};
    // The order of these calls fixes the indices checked below: series 0 to 3, then bands 0 and 1,
    // which are counted apart from the series.
    add_line(chart, "line", x, y, {});
    add_points(chart, "points", x, y, marker_style("#000000", marker_shape::square, 3.0));
    add_line_points(chart, "both", x, wild,
                    line_style("#000000", 1.0, "", marker_shape::ring, 3.0));
    add_stems(chart, "stems", x, y, 0.0, {});
    add_band(chart, "band", 2.0, 4.0, -0.5, 0.5, {});
    add_x_band(chart, "", 6.0, 7.0, {});
    add_note(chart, "a note & more");

    const pugi::xml_document doc = parsed(render_chart(chart));
    const std::vector<probe_chart> charts = probe_all(doc);
    ASSERT_EQ(charts.size(), 1u);
    const probe_chart& c = charts[0];
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.title, "Title <with> & \"markup\"");
    EXPECT_GT(c.plot.width, 0.0);
    ASSERT_EQ(c.series.size(), 4u);
    for (const probe_series& s : c.series) EXPECT_EQ(points_outside(c, s), 0) << s.name;
    EXPECT_EQ(c.series[0].line.size(), 11u);
    EXPECT_EQ(c.series[0].polylines, 1);
    EXPECT_EQ(c.series[1].markers.size(), 11u);
    EXPECT_EQ(c.series[2].line.size(), 11u);
    EXPECT_EQ(c.series[2].markers.size(), 11u);
    // Two end points for each of the 11 stems, including those where y equals the baseline 0 and
    // the stem has no length.
    EXPECT_EQ(c.series[3].stems.size(), 22u);
    EXPECT_EQ(c.series[3].markers.size(), 11u);
    // The clamped values sit on the top and bottom edges.
    EXPECT_NEAR(c.series[2].line[0].y, c.plot.y, 0.01);
    // SVG y grows downwards, so the value -5, held at -1, lies at y plus height.
    EXPECT_NEAR(c.series[2].line[1].y, c.plot.y + c.plot.height, 0.01);
    ASSERT_EQ(c.bands.size(), 2u);
    EXPECT_NEAR(c.band_rects[1].height, c.plot.height, 0.01);
    // Unnamed series and bands take no legend entry.
    EXPECT_EQ(c.legend, (std::vector<std::string>{"line", "points", "both", "stems", "band"}));
}

TEST(RenderChart, PointsThatCannotBePlacedBreakTheLineAndAreLeftOut) {
    // From 0.01 to 100 is four decades, so the distance from x = 0.1 to x = 1 checked at the end
    // is a quarter of the plot's width.
    svg_chart chart = make_chart("c2", "t", {0.01, 100.0, axis_scale::log, "f"},
                                 {0.0, 2.0, axis_scale::linear, "m"});
    // Points 1, 2, 5 and 7 can be placed. The others split them into the runs {1, 2}, {5} and {7}:
    // four points in three polylines, so a lone point still makes a polyline of its own.
    const std::vector<double> x{0.0, 0.1, 1.0, NaN, 10.0, 20.0, -1.0, 50.0};
    const std::vector<double> y{1.0, 1.0, 1.0, 1.0, INF, 1.0, 1.0, 1.0};
    add_line(chart, "l", x, y, {});
    add_points(chart, "p", x, y, {});
    const pugi::xml_document doc = parsed(render_chart(chart));
    const probe_chart c = probe_all(doc).at(0);
    // 0 and -1 have no place on a log axis; NaN and INF break the run.
    EXPECT_EQ(c.series[0].polylines, 3);
    EXPECT_EQ(c.series[0].line.size(), 4u);
    EXPECT_EQ(c.series[1].markers.size(), 4u);
    EXPECT_EQ(points_outside(c, c.series[0]), 0);
    // A log axis puts each decade the same distance apart.
    EXPECT_NEAR(c.series[0].line[1].x - c.series[0].line[0].x, c.plot.width / 4, 0.01);
}

TEST(RenderSvgDocument, StacksTheChartsInOneStandaloneFile) {
    std::vector<svg_chart> charts;
    for (const char* id : {"a", "b"}) {
        svg_chart chart = make_chart(id, id, {0.0, 1.0, axis_scale::linear, "x"},
                                     {0.0, 1.0, axis_scale::linear, "y"});
        add_line(chart, std::string("series ") + id, std::vector<double>{0, 1},
                 std::vector<double>{0, 1}, {});
        charts.push_back(std::move(chart));
    }
    const std::string text = render_svg_document(charts);
    // rfind with position 0 tests for a prefix. The XML declaration must be the very first thing
    // in a file, so not even a blank may come before it.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    const pugi::xml_document doc = parsed(text);
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.w3.org/2000/svg");
    const std::vector<probe_chart> probed = probe_all(doc);
    ASSERT_EQ(probed.size(), 2u);
    // The second chart starts where the first ends.
    const pugi::xml_node second = doc.select_node("//svg[@id='b']").node();
    EXPECT_NEAR(probe_number(second, "y"), chart_height(charts[0]), 0.01);
    EXPECT_NEAR(probe_number(root, "height"), chart_height(charts[0]) + chart_height(charts[1]),
                0.01);
}

}  // namespace
