// The design report's charts: one style per kind of curve, the same in every
// chart, and the builders that draw what a run found, or say why a chart
// cannot be drawn for it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "report/bounds.hpp"
#include "report/curves.hpp"
#include "svg/svg.hpp"

// A chart of the report, or why it cannot be drawn for this run.
struct report_chart {
    std::optional<svg_chart> chart;
    std::string caption;    // what it shows, under it
    std::string not_drawn;  // the reason, when `chart` is empty
};

// The report's charts, by what they show.
struct report_charts {
    report_chart measured;       // the measured response and the fitted curve
    report_chart design;         // the curve to equalise, the design target, the new filter
    report_chart predicted_old;  // the predicted corrected response with the old taps
    report_chart predicted_new;  // the same with the new taps, and the best 16-bit taps
    report_chart taps;           // old and new taps
};

// Every chart for the run. The design chart shades the bands of the
// specification the design ran with (trace.spec). With `bounds` computed,
// the new taps' prediction also draws the bounds' integer taps on the same
// axes.
report_charts draw_charts(const brenik_run& run, const cat2_trace& trace,
                          const bounds_result* bounds = nullptr);

// The series name of the bounds' integer taps in the new taps' prediction.
inline constexpr const char* INTEGER_TAPS_NAME = "best 16-bit taps";

// One set of taps' predicted corrected response, as a prediction chart
// draws it: a line over the dense grid and markers at the 26 fine points.
struct prediction_curve {
    std::string name;  // what the taps are, e.g. "new taps"
    predicted_response at_grid;
    predicted_response dense;
    series_style line;
    series_style points;
};

// A predicted corrected response chart titled after `main`, with the band
// (`band` style) of main's figure of merit either side of the middle of its
// spread over 0 to 20 kHz, main's curve, then each of `more` over it, its
// series named after it.
report_chart prediction_chart(const std::string& id, const prediction_curve& main,
                              const series_style& band,
                              std::span<const prediction_curve> more = {});
