// The report's side of the history: a recorded run computed again from the
// registers it read, the run that wrote what a register file holds now, and
// the lines of a listing.
#pragma once

#include <optional>
#include <string>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "history/history.hpp"
#include "report/page.hpp"

// The computation of the recorded `entry` on the registers it read, with
// the echo lines the tool printed then. Returns the empty text, or why the
// run cannot be computed again (it read no registers, or its NSAMPS and
// BASE did not pass the tool's checks).
std::string compute_recorded(const history_run& entry, brenik_run* run, cat2_trace* trace);

// The last run in the history at `history` on the register file that
// `ini_file` leads to, with NSAMPS and BASE as given, when that run wrote
// exactly the taps the file's tap registers hold now. Reads the file
// without a word and lets it go; nothing when any of that fails.
std::optional<history_run> run_that_wrote_the_file(const char* ini_file, const char* nsamps,
                                                   const char* base, const std::string& history);

// Where the recorded `entry` came from, for a page of `source`.
run_provenance recorded_provenance(const history_run& entry, const std::string& history,
                                   report_source source);

// One line of --list: id, time, MEM2's text, figure of merit, outcome, tab
// separated.
std::string listing_line(const history_run& entry);
