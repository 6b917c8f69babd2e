/*
 * Records runs in real databases in a scratch directory and reads them back, to check that values
 * survive storage and that failures come back as the expected texts. One sample run fills the
 * fields, a second leaves many at their defaults, and the rest of the cases are paths or ids that
 * cannot be served.
 */
#include "history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/test_scratch.hpp"

namespace {

history_run sample_run(const std::string& unit, double merit) {
    history_run run;
    run.time = "2026-12-26T01:48:18Z";
    run.version = "1.0.0";
    run.register_file = "/data/dosdose.dat";
    run.sha256_before = std::string(64, 'b');
    run.sha256_after = std::string(64, 'a');
    run.nsamps = 8;
    run.base = 1;
    run.mem = "3";
    run.mem1 = "1.5e3";
    run.unit = unit;
    // An ordinary number, a not-a-number, a text that is no number, and a fraction that needs all
    // its digits.
    run.registers = {{1, "40", 40.0},
                     {2, "nan", std::numeric_limits<double>::quiet_NaN()},
                     {3, "abc", 0.0},
                     {4, "0.7705231398308006", 0.7705231398308006}};
    run.new_taps = {286, -571, 26860};
    run.figure_of_merit = merit;
    run.outcome = OUTCOME_DESIGNED;
    run.exit_code = 0;
    return run;
}

}  // namespace

TEST(History, KeepsEveryFieldOfARunAsRecorded) {
    scratch_dir dir;
    const std::string path = dir / "cal.db";
    ASSERT_EQ(record_run(path, sample_run("unit 4711", 0.049182)), "");
    // Leaves digests, optionals and lists unset, to test the way through NULL and back.
    history_run failed;
    failed.time = "2026-12-26T02:00:00Z";
    failed.version = "1.0.0";
    failed.nsamps = 24;
    failed.base = 1;
    failed.outcome = OUTCOME_REFUSED;
    failed.exit_code = 2;
    ASSERT_EQ(record_run(path, failed), "");

    history_run first;
    ASSERT_EQ(read_run(path, 1, &first), "");
    const history_run expected = sample_run("unit 4711", 0.049182);
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.time, expected.time);
    EXPECT_EQ(first.register_file, expected.register_file);
    EXPECT_EQ(first.sha256_before, expected.sha256_before);
    EXPECT_EQ(first.sha256_after, expected.sha256_after);
    EXPECT_EQ(first.mem1, expected.mem1);
    EXPECT_EQ(first.unit, expected.unit);
    EXPECT_EQ(first.new_taps, expected.new_taps);
    EXPECT_EQ(first.figure_of_merit, expected.figure_of_merit);
    ASSERT_EQ(first.registers.size(), expected.registers.size());
    // Only numbers and texts are compared here, because a not-a-number never equals itself; values
    // are checked separately below.
    for (std::size_t i = 0; i < first.registers.size(); ++i) {
        EXPECT_EQ(first.registers[i].number, expected.registers[i].number);
        EXPECT_EQ(first.registers[i].text, expected.registers[i].text);
    }
    // Values come back bit for bit; not-a-number stays one.
    EXPECT_TRUE(std::isnan(first.registers[1].value));
    // Exact comparison is right: a REAL column holds the same 64-bit floating-point number that
    // was bound.
    EXPECT_EQ(first.registers[3].value, 0.7705231398308006);

    history_run last;
    // Without an id the highest one is read, here the second run.
    ASSERT_EQ(read_run(path, std::nullopt, &last), "");
    EXPECT_EQ(last.id, 2);
    EXPECT_EQ(last.outcome, OUTCOME_REFUSED);
    EXPECT_FALSE(last.unit.has_value());
    EXPECT_FALSE(last.figure_of_merit.has_value());
    EXPECT_TRUE(last.registers.empty());
    EXPECT_TRUE(last.sha256_before.empty());

    std::vector<history_run> runs;
    ASSERT_EQ(read_runs(path, false, &runs), "");
    ASSERT_EQ(runs.size(), 2u);
    // Leaving out the registers must not leave out the taps.
    EXPECT_TRUE(runs[0].registers.empty());
    EXPECT_EQ(runs[0].new_taps, expected.new_taps);
}

TEST(History, SaysWhyAHistoryCannotBeWrittenOrRead) {
    scratch_dir dir;
    // SQLite opens this file without complaint and rejects it only when the first statement reads
    // it.
    write_file(dir / "corrupt.db", std::string(4096, 'x'));
    ASSERT_EQ(mkfifo((dir / "fifo.db").c_str(), 0644), 0);
    struct bad_case {
        std::string path;
        std::string reason;
    };
    // The first path passes the check of the file's kind, because a missing file is allowed when
    // writing, and fails in SQLite's open. The FIFO and the directory are stopped before SQLite
    // sees them.
    const bad_case cases[] = {
        {dir / "missing/cal.db", "unable to open database file"},
        {dir / "corrupt.db", "file is not a database"},
        {dir / "fifo.db", "not a regular file"},
        {dir.path.string(), "not a regular file"},
    };
    for (const bad_case& c : cases) {
        EXPECT_EQ(record_run(c.path, sample_run("u", 0.1)), c.reason) << c.path;
        std::vector<history_run> runs;
        // Only the failure is checked, as the wording can differ: reading reports the missing
        // directory from stat, as "No such file or directory".
        EXPECT_NE(read_runs(c.path, false, &runs), "") << c.path;
    }
    // Reading creates nothing.
    std::vector<history_run> runs;
    EXPECT_EQ(read_runs(dir / "none.db", false, &runs), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));
}

TEST(History, NamesTheRunItDoesNotHold) {
    scratch_dir dir;
    const std::string path = dir / "cal.db";
    ASSERT_EQ(record_run(path, sample_run("u", 0.1)), "");
    history_run run;
    EXPECT_EQ(read_run(path, 9, &run), "there is no run 9");
    // SQLite takes a file of no bytes for a valid database without tables, so it opens and the
    // query then fails on the missing table.
    write_file(dir / "empty.db", "");
    EXPECT_EQ(read_run(dir / "empty.db", std::nullopt, &run), "no such table: runs");
}
