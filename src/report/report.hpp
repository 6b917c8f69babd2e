// The design report: one self-contained HTML page (inline SVG, no script,
// nothing fetched) that shows what one run of the tool read, what the
// compensation computation made of it and, when it failed, why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/fspec.hpp"
#include "svg/svg.hpp"

// Where the run came from, for the page's heading.
struct report_context {
    std::vector<std::string> arguments;  // INI NSAMPS BASE as given
};

// One plain sentence on why the computation failed, naming the registers and
// values involved; empty when it did not fail.
std::string failure_sentence(const brenik_run& run, const cat2_trace& trace);

// Things worth knowing about a run that did not fail outright: measured
// frequencies off the typical grid, a clamped range code, an exchange that
// did not converge, new taps no flatter than the old, a limited gain.
std::vector<std::string> run_cautions(const brenik_run& run, const cat2_trace& trace);

// A chart of the report, or why it cannot be drawn for this run.
struct report_chart {
    std::optional<svg_chart> chart;
    std::string caption;    // what it shows, under it
    std::string not_drawn;  // the reason, when `chart` is empty
};

// The charts, in page order: the measured response, the design, the
// predicted corrected response of the old and of the new taps, the taps.
// `spec` is the filter specification as the run left it (its band edges).
std::vector<report_chart> report_charts(const brenik_run& run, const cat2_trace& trace,
                                        const fspec& spec);

// The whole page. REQUIRES: run.computed (the registers were read).
std::string report_page(const brenik_run& run, const cat2_trace& trace, const fspec& spec,
                        const report_context& context);

// brenik-report INI NSAMPS BASE [-o FILE]: the tool's run without the
// write-back, then the page into FILE (default brenik-report.html). Returns
// the tool's exit code for 1 to 4 (no page is written then), 6 after the
// "Cannot write" box when the page cannot be written, else 0.
int report_main(int argc, char** argv);
