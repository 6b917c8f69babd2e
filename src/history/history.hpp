// The opt-in calibration history: one SQLite database in which every run of
// the tool records itself (what it read, what it wrote and how it ended), so
// that a calibration can be traced, repeated and reported long after the
// register file has moved on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a recorded run ended, as the history's `outcome` column spells it.
inline constexpr const char* OUTCOME_DESIGNED = "designed";            // new taps written, code 0
inline constexpr const char* OUTCOME_DESIGN_FAILED = "design failed";  // no taps written, code 0
inline constexpr const char* OUTCOME_NOT_WRITTEN = "not written";      // code 5
inline constexpr const char* OUTCOME_NOT_READ = "not read";            // code 4
inline constexpr const char* OUTCOME_REFUSED = "refused";              // codes 2 and 3

// One register line as the run read it.
struct history_register {
    int number = 0;      // M[number], 1 to 255
    std::string text;    // the line, without its line break
    double value = 0.0;  // the value the run took from it (not-a-number kept)
};

// One run of the tool.
struct history_run {
    std::int64_t id = 0;        // given by the history
    std::string time;           // UTC, "2026-12-26T01:48:18Z"
    std::string version;        // the tool's
    std::string register_file;  // the path the run used; empty when it got no path
    std::string sha256_before;  // the register file as read; empty when it was not read
    std::string sha256_after;   // the register file after the run; empty when there is none
    int nsamps = 0;             // NSAMPS and BASE as parsed
    int base = 0;
    std::optional<std::string> mem;  // MEM, MEM1 and MEM2 (the unit's text) as read
    std::optional<std::string> mem1;
    std::optional<std::string> unit;
    std::vector<history_register> registers;  // M[1] to M[255] as read; empty when not read
    std::vector<int> new_taps;                // the taps written; empty when none were
    std::optional<double> figure_of_merit;    // per cent; none when the computation failed
    std::string outcome;                      // one of the OUTCOME_ texts
    int exit_code = 0;
};

// Appends `run` (its id is ignored) to the history at `path`, creating the
// file and its tables when there are none. Returns the empty text, or why the
// run could not be recorded: a path that is not a regular file, a directory
// that does not exist, a file that may not be written or is no history.
// Waits up to 10 s for another run writing the same history.
std::string record_run(const std::string& path, const history_run& run);

// Every run in the history at `path`, oldest first, into `runs`; with
// `registers` false their register lists stay empty. Returns the empty text,
// or why the history could not be read (nothing is created).
std::string read_runs(const std::string& path, bool registers, std::vector<history_run>* runs);

// The run `id`, or the last one when `id` is empty, with its registers.
// Returns the empty text, or why it could not be read ("there is no run 7",
// "the history holds no run").
std::string read_run(const std::string& path, std::optional<std::int64_t> id, history_run* run);

// The present moment as history_run::time writes it.
std::string history_time_now();
