// The design report's page: one self-contained HTML page (inline SVG, no
// script, nothing fetched) that shows what one run of the tool read, what
// the compensation computation made of it and, when it failed, why.
#pragma once

#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "check/check.hpp"
#include "report/bounds.hpp"

// Where the run came from, for the page's heading, and what was worked out
// beside it.
struct report_context {
    std::vector<std::string> arguments;  // INI NSAMPS BASE as given
    // How good the taps could have been; the caller keeps it alive. Null: no
    // such line on the page.
    const bounds_result* bounds = nullptr;
    double mip_seconds = bounds_options{}.mip_seconds;  // the integer search's limit, s
    // The check of the delivered design; the caller keeps it alive. Null: no
    // such row in the facts.
    const design_check* check = nullptr;
};

// The page's one line on how good the delivered taps could have been, as
// plain text: the delivered figure of merit, the bound and the best 16-bit
// taps' figure with what the gap means, or why that was not worked out.
// `mip_seconds` is the time limit the integer search had, named only when
// the search stopped on it.
// The text tells no measured time, so a search that finished reads the
// same on every run.
std::string bounds_sentence(const bounds_result& bounds, double mip_seconds);

// One row of the table of facts under the heading.
struct fact_row {
    std::string name;
    std::string value;  // plain text
};

// The facts of the run, in the order the table lists them: the registers
// and what they held, the filter's rate, the engine's deviation and how the
// exchange ended, the design check (when `check` is given), the taps' sums
// and largest values, the figure of merit.
std::vector<fact_row> run_facts(const brenik_run& run, const cat2_trace& trace,
                                const design_check* check = nullptr);

// The design check in one line: passed or why not, the peak weighted error
// against the deviation, the alternations, and each band's ripple or
// attenuation in dB.
std::string check_text(const design_check& check);

// The whole page. REQUIRES: run.computed (the registers were read).
std::string report_page(const brenik_run& run, const cat2_trace& trace,
                        const report_context& context);
