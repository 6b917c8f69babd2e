/*
 * Exercises the run history from the ini file's entry to the stored record. The path lookup is
 * checked alone on small ini files; then two complete runs share one scratch directory, so both
 * records land in the same history and are read back from it. The first run rewrites the register
 * file, which is why its hash before is compared with the pristine example and its hash after with
 * the file on disk.
 */
#include "history/tool_history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "files/safe_file.hpp"
#include "history/sha256.hpp"
#include "support/test_scratch.hpp"

namespace {

std::string example(const std::string& name) {
    return read_file(std::string(BRENIK_EXAMPLES) + "/" + name);
}

int run_in(const scratch_dir& dir, std::vector<std::string> args) {
    // Path, filter spec and passband outlive a run within this process, so they are reset first;
    // otherwise the second run would start from what the first one left.
    reset_dosdose_path();
    reset_filt_spec();
    reset_passband();
    const current_dir here(dir.path);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which is taken by value and so outlives the
    // call.
    for (std::string& word : args) argv.push_back(word.data());
    channel_capture quiet;
    return run_and_record(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(HistoryPath, TakesARelativePathFromTheInitialisationFilesDirectory) {
    scratch_dir dir;
    write_file(dir / "a.ini", "[Startup]\nprocdir=C:\\P\n[brenik]\nhistory=cal.db\n");
    write_file(dir / "b.ini", "[BRENIK]\n history = /var/cal/history.db \n");
    write_file(dir / "c.ini", "[Startup]\nprocdir=C:\\P\nhistory=cal.db\n");
    EXPECT_EQ(history_path((dir / "a.ini").c_str()), dir / "cal.db");
    EXPECT_EQ(history_path((dir / "b.ini").c_str()), "/var/cal/history.db");
    // Only the tool's own section names one.
    EXPECT_EQ(history_path((dir / "c.ini").c_str()), "");
    EXPECT_EQ(history_path((dir / "none.ini").c_str()), "");
    EXPECT_EQ(history_path(""), "");
}

// What the history holds of a run is what the run read and left: the
// registers as read, the taps now in the file, the file's hashes.
TEST(RunAndRecord, RecordsWhatTheRunReadAndWroteAndLetsTheFileGo) {
    scratch_dir dir;
    write_file(dir / "provant.ini", example("provant.ini") + "[brenik]\nhistory=cal.db\n");
    write_file(dir / "dosdose.dat", example("dosdose.dat"));
    ASSERT_EQ(run_in(dir, {"brenik", "provant.ini", "8", "1"}), 0);
    // A refused run still has all four arguments, so it is recorded too.
    EXPECT_EQ(run_in(dir, {"brenik", "provant.ini", "30", "1"}), 2);

    std::vector<history_run> runs;
    ASSERT_EQ(read_runs(dir / "cal.db", true, &runs), "");
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(runs.size(), 2u);
    const history_run& run = runs[0];
    EXPECT_EQ(run.outcome, OUTCOME_DESIGNED);
    EXPECT_EQ(run.unit, "EQ-FIR calibration, unit 4711, range 1");
    EXPECT_EQ(run.mem1, "1.5e3");
    EXPECT_EQ(run.register_file, dir / "dosdose.dat");
    EXPECT_EQ(run.sha256_before, sha256_hex(example("dosdose.dat")));
    EXPECT_EQ(run.sha256_after, sha256_hex(read_file(dir / "dosdose.dat")));
    ASSERT_EQ(run.registers.size(), 255u);
    EXPECT_EQ(run.registers[16].text, "-325");  // M[17], the first old tap, as read
    ASSERT_EQ(run.new_taps.size(), 23u);
    const std::vector<std::string> lines = lines_of(read_file(dir / "dosdose.dat"));
    for (std::size_t j = 0; j < 23; ++j) {
        // Three lines (MEM, MEM1, MEM2) precede M[1], so M[17] is at index 3 + 16 = 19 and the 23
        // taps fill indices 19 to 41.
        EXPECT_EQ(lines[3 + 16 + j], std::to_string(run.new_taps[j])) << j;
    }
    ASSERT_TRUE(run.figure_of_merit.has_value());
    EXPECT_NEAR(*run.figure_of_merit, 0.049182, 5e-7);

    EXPECT_EQ(runs[1].outcome, OUTCOME_REFUSED);
    EXPECT_EQ(runs[1].exit_code, 2);
    EXPECT_EQ(runs[1].nsamps, 30);
    EXPECT_TRUE(runs[1].registers.empty());

    // Once the record is written the run holds the register file no more.
    file_lock other;
    // A zero wait succeeds only if the lock is already free.
    EXPECT_EQ(other.acquire(dir / "dosdose.dat", std::chrono::milliseconds(0)).outcome,
              lock_outcome::held);
}
