// The figures of one run as a JSON object, for scripts and for statistics
// over a fleet of instruments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "report/bounds.hpp"
#include "report/page.hpp"

// One object with, in this order:
// - `figure_of_merit`: the new taps' figure (per cent), null when the
//   computation failed; `old_figure_of_merit`: the same for the old taps
//   (symmetric, as the computation used them), null before the fit;
// - `new_taps` (null when the computation failed) and `old_taps` (23, as
//   read from the registers);
// - `deviation`, `passes`, `converged`: the exchange's, null when no design ran;
// - `check`: the design check of the delivered taps, passed in by the caller;
// - `lp_bound`, `integer_figure_of_merit`, `integer_taps`, `integer_proven`,
//   `integer_box_lsb`: from `bounds` (see bounds_result), all null when the
//   computation failed, when `bounds` is null or when it was not computed;
// - `failure`: null, or why the computation failed, in words.
// REQUIRES: run.computed (the registers were read).
nlohmann::ordered_json run_figures(const brenik_run& run, const cat2_trace& trace,
                                   const bounds_result* bounds,
                                   nlohmann::ordered_json check = nullptr);

// Appends what the run read and where it came from, so that statistics over
// a fleet need no second reader of the register file: `clock` (Hz),
// `decimation`, `range` (as read), `measured` (the points, each
// {"frequency": Hz, "magnitude"}), `unit` (MEM2's text), `version` (the
// tool's that made the run), `time` (UTC), `register_file`,
// `register_file_sha256` (as the run read it), `history` and `recorded_run`
// (the run's id; both null when the page reports the file as it is now).
void add_run_inputs(nlohmann::ordered_json& figures, const brenik_run& run,
                    const run_provenance& provenance);

// The object as a file's text: two-space indents, a final newline; text
// that is not UTF-8 is replaced, never refused.
std::string run_figures_text(const nlohmann::ordered_json& figures);
