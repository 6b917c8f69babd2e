// The design report's page: one self-contained HTML page (inline SVG, no
// script, nothing fetched) that shows what one run of the tool read, what
// the compensation computation made of it and, when it failed, why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "check/check.hpp"
#include "report/bounds.hpp"

// What a page reports: the computation on the register file as it is now,
// or a run that the history recorded, from the registers that run read.
enum class report_source {
    file_now,             // no history: after the tool has run, this is not that run
    file_now_unrecorded,  // a history, but no run in it wrote the taps the file holds
    recorded_run,         // --history PATH --run ID or --last
    rerun_of_recorded,    // INI NSAMPS BASE: the file holds the taps a recorded run wrote
};

// Where the reported run came from, for the page's header and the JSON.
struct run_provenance {
    report_source source = report_source::file_now;
    std::string unit;           // MEM2's text
    std::string time;           // UTC: when the run was recorded, or when the report was made
    std::string version;        // the tool's version that made the run
    std::string register_file;  // its path
    std::string sha256;         // of the register file as the run read it
    std::string history;        // the history's path, when there is one
    std::int64_t run_id = 0;    // the recorded run, for the two recorded sources
};

// The sentence of the verdict box on what the page reports, and how to get
// a report of a run when it is not one.
std::string provenance_sentence(const run_provenance& provenance);

// Where the run came from, for the page's heading, and what was worked out
// beside it.
struct report_context {
    run_provenance provenance;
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
// and what they held, the filter's rate, the engine's deviation (what it
// means for each band) and how the exchange ended, the design check (when
// `check` is given), the gain factor and the taps' sums and largest values,
// each with what it means, the figure of merit.
std::vector<fact_row> run_facts(const brenik_run& run, const cat2_trace& trace,
                                const design_check* check = nullptr);

// The design check in one line: passed or why not, the peak weighted error
// against the deviation, the alternations, and each band's ripple or
// attenuation in dB, its edges in Hz at the filter's sample rate
// `fir_in_rate` (Hz; normalised when it is not above 0).
std::string check_text(const design_check& check, double fir_in_rate);

// The start of a page in the report's house style, up to its <h1> `title`,
// and its end: for the design report and the fleet page alike.
std::string page_start(const std::string& title);
std::string page_end();

// The whole page. REQUIRES: run.computed (the registers were read).
std::string report_page(const brenik_run& run, const cat2_trace& trace,
                        const report_context& context);
