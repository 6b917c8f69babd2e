/*
 * Checks the report's charts through their rendered form: a chart is turned into SVG text, parsed
 * back and probed, so the assertions see series, bands and positions as they are drawn. The runs
 * come from register text handed to trace_registers, and one with a clock of 0 shows which charts
 * survive an early stop. The prediction test builds two curves from one trace and compares a chart
 * of the first alone with a chart of both.
 */
#include "report/charts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chart_probe.hpp"
#include "support/test_runs.hpp"

namespace {

// Reports a missing chart with its reason and returns an empty probe, so the calling test goes on
// to fail on its own comparison instead of dereferencing an empty optional.
probe_chart probed(const report_chart& chart) {
    EXPECT_TRUE(chart.chart.has_value()) << chart.not_drawn;
    if (!chart.chart) return {};
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(render_chart(*chart.chart).c_str()));
    return probe(doc.first_child());
}

std::vector<std::string> series_names(const probe_chart& chart) {
    std::vector<std::string> names;
    for (const probe_series& s : chart.series) names.push_back(s.name);
    return names;
}

TEST(DrawCharts, DrawsWhatTheRunGotToAndSaysWhyNotTheRest) {
    const traced_run designed = trace_registers(standard_registers());
    const report_charts all = draw_charts(designed.run, designed.trace);
    EXPECT_EQ(probed(all.measured).id, "measured");
    EXPECT_EQ(probed(all.design).id, "design");
    EXPECT_EQ(probed(all.predicted_old).id, "predicted-old");
    EXPECT_EQ(probed(all.predicted_new).id, "predicted-new");
    EXPECT_EQ(probed(all.taps).id, "taps");

    // With a clock of 0 the filter's sample rate is unknown. The measured curve is in hertz and
    // the taps are plain numbers, so these two charts need no rate; the others do.
    const traced_run no_clock =
        trace_registers(with_register(standard_registers(), REFERENCE_LAYOUT.clock, "0"));
    const report_charts some = draw_charts(no_clock.run, no_clock.trace);
    EXPECT_TRUE(some.measured.chart.has_value());
    EXPECT_TRUE(some.taps.chart.has_value());
    const std::string unknown =
        "Not drawn: without a usable clock and decimation rate the filter's frequencies are "
        "unknown.";
    EXPECT_FALSE(some.design.chart.has_value());
    EXPECT_EQ(some.design.not_drawn, unknown);
    EXPECT_FALSE(some.predicted_old.chart.has_value());
    EXPECT_EQ(some.predicted_old.not_drawn, unknown);
    EXPECT_FALSE(some.predicted_new.chart.has_value());
    // The new taps' chart gives its own reason: the run stopped before there were taps to predict
    // from, whatever the clock.
    EXPECT_EQ(some.predicted_new.not_drawn, "Not drawn: no new taps were made.");
}

TEST(DrawCharts, ShadesTheBandsOfTheSpecificationTheRunRecorded) {
    traced_run r = trace_registers(standard_registers());
    // Whatever the global specification holds now, the chart shows the run's.
    r.trace.spec.band[1].blower = 0.1;
    r.trace.spec.band[1].bupper = 0.2;
    reset_filt_spec();
    const probe_chart design = probed(draw_charts(r.run, r.trace).design);
    // Fatal on purpose, because the next step indexes the first band's rectangle.
    ASSERT_EQ(design.bands, (std::vector<std::string>{"pass band", "stop band", ""}));
    // 0 to 50 kHz across the plot; at 100 kHz the band is 10 to 20 kHz.
    const probe_rect& pass = design.band_rects[0];
    // In fractions of the plot width, the band must run from 10 / 50 = 0.2 to 20 / 50 = 0.4.
    EXPECT_NEAR(pass.x, design.plot.x + design.plot.width * 10.0 / 50.0, 0.01);
    EXPECT_NEAR(pass.x + pass.width, design.plot.x + design.plot.width * 20.0 / 50.0, 0.01);
}

TEST(PredictionChart, DrawsFurtherCurvesUnderTheirOwnNames) {
    const traced_run r = trace_registers(standard_registers());
    const std::vector<double> new_taps = tap_fractions(r.trace.new_taps);
    const std::vector<double> old_taps = tap_fractions(r.trace.old_taps);
    const series_style line = line_style("#1f4e9c", 1.6);
    const series_style points = marker_style("#1f4e9c", marker_shape::circle, 3.5);
    // 411 points over 0 to 20500 Hz leave 410 steps of 50 Hz, the spacing that the series names
    // state.
    const prediction_curve now{"new taps", computed_prediction(r.trace),
                               predicted_dense(r.trace, new_taps, r.run.deci, 411), line, points};
    // The trace's stored prediction belongs to the new taps, so the old taps' points are worked
    // out from the curve to equalise.
    const prediction_curve old{"old taps", predicted_at_grid(r.trace, old_taps),
                               predicted_dense(r.trace, old_taps, r.run.deci, 411), line, points};
    const series_style band = band_style("#1f4e9c", 0.12);

    const probe_chart alone = probed(prediction_chart("alone", now, band));
    // The main curve's series carry no prefix; a further curve's series start with its own name.
    EXPECT_EQ(series_names(alone),
              (std::vector<std::string>{"dense grid (50 Hz)", "the 26 fine points"}));
    const std::vector<prediction_curve> more{old};
    const probe_chart both = probed(prediction_chart("both", now, band, more));
    EXPECT_EQ(
        series_names(both),
        (std::vector<std::string>{"dense grid (50 Hz)", "the 26 fine points",
                                  "old taps, dense grid (50 Hz)", "old taps, the 26 fine points"}));
    // Titled and banded after the main curve; the axis makes room for the
    // old taps' far wider spread: a value beyond the axis would sit on the
    // plot's edge.
    EXPECT_EQ(both.title, alone.title);
    EXPECT_EQ(both.bands, alone.bands);
    for (const probe_series& s : both.series) {
        EXPECT_EQ(points_outside(both, s), 0) << s.name;
        for (const probe_point& p : s.markers) {
            // A margin of 1 on both sides tells a marker that fits the axis from one held at the
            // plot's edge.
            EXPECT_GT(p.y, both.plot.y + 1.0) << s.name;
            EXPECT_LT(p.y, both.plot.y + both.plot.height - 1.0) << s.name;
        }
    }
    EXPECT_EQ(find_series(both, "old taps, the 26 fine points")->markers.size(), 26u);
    EXPECT_EQ(find_series(both, "old taps, dense grid (50 Hz)")->line.size(), 411u);
}

}  // namespace
