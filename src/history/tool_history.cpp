#include "history/tool_history.hpp"

#include <filesystem>
#include <span>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/ini_file.hpp"
#include "brenik_version.hpp"
#include "console/console.hpp"
#include "files/safe_file.hpp"
#include "history/sha256.hpp"

namespace {

const char* outcome_of(int code, const brenik_run& run) {
    switch (code) {
        case 0:
            return run.err == CAT2_FAILED ? OUTCOME_DESIGN_FAILED : OUTCOME_DESIGNED;
        case 4:
            return OUTCOME_NOT_READ;
        case 5:
            return OUTCOME_NOT_WRITTEN;
        default:
            break;
    }
    return OUTCOME_REFUSED;
}

// Line `line` (from 0) of the file as read, without its line break.
std::string line_text(const dose_source& source, std::size_t line) {
    const dose_line& at = source.lines[line];
    return source.text.substr(at.begin, at.length);
}

// The lines of MEM, MEM1, MEM2 and the registers, as get_dose indexed them.
constexpr std::size_t FIRST_REGISTER_LINE = 3;

void add_registers_read(const dosdose& met, history_run& entry) {
    const dose_source& source = met.source;
    if (source.lines.size() < FIRST_REGISTER_LINE) return;
    entry.mem = line_text(source, 0);
    entry.mem1 = line_text(source, 1);
    entry.unit = met.mem2;
    entry.sha256_before = sha256_hex(source.text);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(source.nregs),
                                                    source.lines.size() - FIRST_REGISTER_LINE);
    for (std::size_t i = 0; i < count; ++i) {
        const dose_line& line = source.lines[FIRST_REGISTER_LINE + i];
        entry.registers.push_back(
            {static_cast<int>(i + 1), source.text.substr(line.begin, line.length), line.value});
    }
}

}  // namespace

std::string history_path(const char* ini_file) {
    if (ini_file == nullptr || ini_file[0] == '\0') return {};
    const std::string value = get_private_profile_string("brenik", "history", ini_file);
    if (value.empty() || value.front() == '/') return value;
    return directory_of(ini_file) + "/" + value;
}

history_run tool_run_record(int argc, char** argv, int code, const brenik_run& run,
                            const dosdose& met) {
    history_run entry;
    entry.time = history_time_now();
    entry.version = BRENIK_VERSION;
    // Whole, so that a report from another directory finds the same file.
    std::error_code ignored;
    if (!dosdose_file_path().empty()) {
        entry.register_file = std::filesystem::absolute(dosdose_file_path(), ignored).string();
    }
    entry.nsamps = argc > 2 ? decimal_arg(argv[2]) : 0;
    entry.base = argc > 3 ? decimal_arg(argv[3]) : 0;
    entry.outcome = outcome_of(code, run);
    entry.exit_code = code;
    if (run.computed) {
        add_registers_read(met, entry);
        if (run.err != CAT2_FAILED) {
            entry.figure_of_merit = run.err;
            for (const std::int16_t tap : std::span(run.newTaps).first(NUM_TAPS)) {
                entry.new_taps.push_back(tap);
            }
        }
    }
    // What the file holds now, read back rather than assumed.
    std::string after;
    if (!entry.register_file.empty() &&
        read_regular_file(entry.register_file, MAX_INPUT_FILE_SIZE, &after).ok()) {
        entry.sha256_after = sha256_hex(after);
    }
    return entry;
}

int run_and_record(int argc, char** argv) {
    // The register file's lock, which the run takes, lasts until the record
    // is written: no other run replaces the file between the two.
    const dose_lock_scope locked;
    brenik_run run;
    dosdose met;
    const int code = run_brenik(argc, argv, true, &run, nullptr, &met);
    // Without an initialisation file there is no history to name.
    if (argc != 4) return code;
    const std::string path = history_path(argv[1]);
    if (!path.empty()) {
        const std::string error = record_run(path, tool_run_record(argc, argv, code, run, met));
        if (!error.empty()) {
            error_printf("Cannot record this run in the history \"%s\": %s.\n", path.c_str(),
                         error.c_str());
        }
    }
    return code;
}
