/*
 * Builds the JSON object for one run and turns it into a file's text. run_figures comes first,
 * from the run, its trace and the optional bounds. add_run_inputs may then append the measured
 * points and the provenance to the same object, and run_figures_text serialises it last. A figure
 * that a run did not reach is written as null under its usual key, so a reader finds the same keys
 * for a failed run.
 */
#include "report/report_json.hpp"

#include <cstddef>
#include <span>
#include <vector>

#include "report/curves.hpp"
#include "report/diagnosis.hpp"

namespace {

using json = nlohmann::ordered_json;

// Starts from an explicit array, so that no taps give [] and not null.
json taps_json(std::span<const std::int16_t> taps) {
    json list = json::array();
    for (const std::int16_t tap : taps) list.push_back(tap);
    return list;
}

json old_merit(const cat2_trace& trace) {
    // The fit decides here, not the design: a run that failed after its fit can still have this
    // figure.
    if (!trace.fitted || trace.old_taps.empty()) return nullptr;
    const predicted_response old = predicted_at_grid(trace, tap_fractions(trace.old_taps));
    return old.valid ? json(old.merit) : json(nullptr);
}

}  // namespace

json run_figures(const brenik_run& run, const cat2_trace& trace, const bounds_result* bounds,
                 json check) {
    const bool delivered = trace.quantised;
    // The null test comes before the dereference. Bounds of a run without delivered taps are
    // dropped even when they were computed.
    const bool bounded = delivered && bounds != nullptr && bounds->computed;
    const std::string failure = failure_sentence(run, trace);

    json figures;
    figures["figure_of_merit"] = delivered ? json(run.err) : json(nullptr);
    figures["old_figure_of_merit"] = old_merit(trace);
    figures["new_taps"] = delivered ? taps_json(trace.new_taps) : json(nullptr);
    figures["old_taps"] = taps_json(std::span(run.oldTapsRead).first(NUM_TAPS));
    figures["deviation"] = trace.designed ? json(trace.deviation) : json(nullptr);
    figures["passes"] = trace.designed ? json(trace.outcome.passes) : json(nullptr);
    figures["converged"] = trace.designed ? json(trace.outcome.converged) : json(nullptr);
    figures["check"] = std::move(check);
    figures["lp_bound"] = bounded ? json(bounds->lp_bound) : json(nullptr);
    figures["integer_figure_of_merit"] = bounded ? json(bounds->integer_merit) : json(nullptr);
    figures["integer_taps"] = bounded ? taps_json(bounds->integer_taps) : json(nullptr);
    figures["integer_proven"] = bounded ? json(bounds->integer_proven) : json(nullptr);
    figures["integer_box_lsb"] = bounded ? json(bounds->box_lsb) : json(nullptr);
    // Null when the integer search was skipped, though the other integer figures are still given.
    figures["integer_nodes"] =
        bounded && bounds->integer_searched ? json(bounds->integer_nodes) : json(nullptr);
    // Independent of `delivered`: a failed run with uncomputed bounds fills both this field and
    // `failure`.
    figures["bounds_failure"] =
        bounds != nullptr && !bounds->computed ? json(bounds->not_computed) : json(nullptr);
    figures["failure"] = failure.empty() ? json(nullptr) : json(failure);
    return figures;
}

void add_run_inputs(json& figures, const brenik_run& run, const run_provenance& provenance) {
    figures["clock"] = run.clockSpeed;
    figures["decimation"] = run.deci;
    figures["range"] = run.range;
    json measured = json::array();
    // Relies on nsamps being non-negative and on freq and mag holding at least that many values.
    for (std::size_t i = 0; i < static_cast<std::size_t>(run.nsamps); ++i) {
        measured.push_back({{"frequency", run.freq[i]}, {"magnitude", run.mag[i]}});
    }
    figures["measured"] = std::move(measured);
    figures["unit"] = provenance.unit;
    figures["version"] = provenance.version;
    figures["time"] = provenance.time;
    figures["register_file"] = provenance.register_file;
    figures["register_file_sha256"] = provenance.sha256;
    const bool recorded = provenance.source == report_source::recorded_run ||
                          provenance.source == report_source::rerun_of_recorded;
    // Depends on the history text alone, while recorded_run depends on the source, so a history
    // can stand beside a null run id.
    figures["history"] = provenance.history.empty() ? json(nullptr) : json(provenance.history);
    figures["recorded_run"] = recorded ? json(provenance.run_id) : json(nullptr);
}

std::string run_figures_text(const json& figures) {
    // The default error handler would throw on invalid UTF-8, which a unit text or a path may
    // contain.
    return figures.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
