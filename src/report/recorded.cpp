/*
 * Links recorded runs to the report in two directions. One way rebuilds a register record from a
 * history entry and sends it through compute_registers again; the other reads the register file as
 * it is now and searches the history backwards for the run whose taps it still holds. The
 * remaining functions only reshape an entry for a page or a listing. Failures come back as a
 * sentence or as an empty optional, not as an exception raised here.
 */
#include "report/recorded.hpp"

#include <cmath>
#include <filesystem>

#include "brenik/brenik.hpp"
#include "brenik/dosdose.hpp"
#include "console/console.hpp"

namespace {

// The registers of `entry` as the run read them, in a record like the one
// get_dose filled.
dosdose registers_of(const history_run& entry) {
    dosdose met;
    for (const history_register& r : entry.registers) {
        // Registers count from 1. A number outside 1 to NUM_M_REGS is dropped, as it has no place
        // in met.m; if a number occurs twice, the later value stands.
        if (r.number >= 1 && r.number <= NUM_M_REGS) met.m[register_index(r.number)] = r.value;
    }
    met.mem2 = entry.unit.value_or("");
    return met;
}

// Needs exactly NUM_TAPS recorded taps, each equal to its register without tolerance, so a single
// NaN register makes this false.
bool taps_held(const dosdose& met, const history_run& entry) {
    if (entry.new_taps.size() != static_cast<std::size_t>(NUM_TAPS)) return false;
    const register_layout layout = layout_of(entry.nsamps, entry.base);
    for (int j = 0; j < NUM_TAPS; ++j) {
        const double held = met.m[register_index(tap_register(layout, j))];
        if (held != static_cast<double>(entry.new_taps[static_cast<std::size_t>(j)])) return false;
    }
    return true;
}

}  // namespace

std::string compute_recorded(const history_run& entry, brenik_run* run, cat2_trace* trace) {
    if (entry.registers.empty()) {
        return format_text("run %lld read no registers (%s, exit code %d)",
                           static_cast<long long>(entry.id), entry.outcome.c_str(),
                           entry.exit_code);
    }
    // The tool's own limits, so that no recorded value reaches past the registers.
    if (entry.nsamps < 1 || entry.nsamps > MAX_SAMPLES || entry.base > HIGHEST_RUN_REGISTER ||
        !layout_fits(layout_of(entry.nsamps, entry.base))) {
        return format_text("run %lld has NSAMPS %d and BASE %d, which the tool refuses",
                           static_cast<long long>(entry.id), entry.nsamps, entry.base);
    }
    const dosdose met = registers_of(entry);
    *run = brenik_run{};
    // The limits were checked on the wider values first: cast to 16 bits beforehand, 65541 would
    // pass as 5.
    run->nsamps = static_cast<std::int16_t>(entry.nsamps);
    run->base = static_cast<std::int16_t>(entry.base);
    // Every computation starts from the filter specification a process starts with.
    reset_filt_spec();
    compute_registers(met, *run, trace);
    winio_closeall();
    return {};
}

std::optional<history_run> run_that_wrote_the_file(const char* ini_file, const char* nsamps,
                                                   const char* base, const std::string& history) {
    dosdose met;
    {
        // The report's own run shows whatever is wrong with the file.
        channel_capture quiet;
        const bool read = get_dose(ini_file, &met, 1) != 0;
        // Released before the result is looked at, so the failure path lets go too.
        release_dose_lock();
        if (!read) return std::nullopt;
    }
    std::error_code ignored;
    // The error_code form gives an empty path on failure instead of throwing. Symbolic links are
    // not resolved, and the match below compares text.
    const std::string file = std::filesystem::absolute(dosdose_file_path(), ignored).string();
    std::vector<history_run> runs;
    if (!read_runs(history, false, &runs).empty()) return std::nullopt;
    const int n = decimal_arg(nsamps);
    const int b = decimal_arg(base);
    // Goes from the back, which relies on the runs being listed oldest first. The first match
    // settles the answer either way.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->register_file != file || it->nsamps != n || it->base != b) continue;
        // Only the last run on the file counts: an earlier one's taps, even
        // if the same, are not what was last done.
        if (it->outcome != OUTCOME_DESIGNED || !taps_held(met, *it)) return std::nullopt;
        history_run entry;
        if (!read_run(history, it->id, &entry).empty()) return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

run_provenance recorded_provenance(const history_run& entry, const std::string& history,
                                   report_source source) {
    run_provenance provenance;
    provenance.source = source;
    provenance.unit = entry.unit.value_or("");
    provenance.time = entry.time;
    provenance.version = entry.version;
    provenance.register_file = entry.register_file;
    provenance.sha256 = entry.sha256_before;
    provenance.history = history;
    provenance.run_id = entry.id;
    return provenance;
}

std::string listing_line(const history_run& entry) {
    // The dash keeps the line at five columns when the figure is missing or not finite.
    const std::string merit = entry.figure_of_merit && std::isfinite(*entry.figure_of_merit)
                                  ? format_text("%.6f %%", *entry.figure_of_merit)
                                  : std::string("-");
    return format_text("%lld\t%s\t%s\t%s\t%s", static_cast<long long>(entry.id), entry.time.c_str(),
                       entry.unit.value_or("-").c_str(), merit.c_str(), entry.outcome.c_str());
}
