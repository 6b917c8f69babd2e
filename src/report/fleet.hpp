// The fleet page: every unit in a calibration history on one page, its
// figure of merit over its runs, its last calibration against the bound
// that any 23-tap filter reaches on the same data, and the runs that failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/history.hpp"

// What the page shows of one unit (one MEM2 text).
struct fleet_unit {
    std::string unit;                 // MEM2's text; "(no MEM2 text)" for runs that read none
    std::vector<history_run> runs;    // oldest first, without registers
    std::optional<history_run> last;  // the last run that designed taps
    std::optional<double> lp_bound;   // the bound of that run's data, per cent
    std::string bound_missing;        // why there is none, when there is a last run
    int failed = 0;                   // runs that did not design and write taps
};

// The units of `runs`, in the order they first appear, each with its runs
// and failures counted (no bounds worked out).
std::vector<fleet_unit> fleet_units(const std::vector<history_run>& runs);

// True for a run that did not design and write new taps.
bool failed_run(const history_run& run);

// The fleet page of the history at `path` into `page`: each unit's last
// design is computed again from its registers for its bound (nothing is
// printed). Returns the empty text, or why the history could not be read.
std::string fleet_page(const std::string& path, std::string* page);
