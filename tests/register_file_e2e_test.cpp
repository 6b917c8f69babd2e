// End-to-end tests of what brenik guarantees for the register file beyond a
// single plain run: runs started together, also through other names of the
// file, a path changed under the runs, runs killed before, files with
// several names, directories that take no new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "support/process_run.hpp"
#include "support/register_lines.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Reads one file of the reference case, whose tree has "input" for what a run starts from and
// "expected" for what it must print and leave behind. Paths are given relative to the case, such
// as "expected/tree/dosdose.dat".
std::string reference(const std::string& file) {
    return read_file(std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2/" + file);
}

// Puts a newline after the last line too, so a file compared with this text has to end with one.
std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Takes a snapshot of one directory, keyed by bare file name. Comparing the whole map, or its
// size, also catches a stray temporary or journal file. Subdirectories are not descended into but
// handed to read_file like files, so use it on flat directories.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// A fresh directory with the reference inputs, ready for one run at base 1. Tests that need
// another layout move or change the files afterwards.
struct instrument_dir : scratch_dir {
    instrument_dir() {
        write_file(*this / "provant.ini", reference("input/provant.ini"));
        write_file(*this / "dosdose.dat", reference("input/dosdose.dat"));
    }
};

// The file name is relative, so `dir` must be the working directory of the run; this is what lets
// each test choose the directory through which the files are reached.
process_result run_brenik(const fs::path& dir, const std::string& base = "1",
                          const process_options& options = {}) {
    return run_process({BRENIK_EXE, "provant.ini", "8", base}, dir, options);
}

// Starts brenik in `dir`, its output thrown away; it waits until the pipe
// `gate` is closed at its writing end, so that several runs start together.
pid_t start_at_gate(const fs::path& dir, const std::string& base, const std::array<int, 2>& gate) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child must give up its own copy of the writing end: as long as it held that open, its
    // read below would never see end of file.
    close(gate[1]);
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
    char byte = 0;
    // Nothing is ever written to the pipe, so read blocks until the last writing end is closed,
    // then returns 0 and lets the child go on.
    while (read(gate[0], &byte, 1) > 0) {
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    // The call returns only when the program could not be started. _exit then ends the child
    // without running the test program's exit handlers or flushing its copied output buffers; 127
    // reaches the parent as a failed run.
    execl(BRENIK_EXE, BRENIK_EXE, "provant.ini", "8", base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Waits for the child, so it can be called once for each pid. A run ended by a signal gives -1,
// which cannot be mistaken for an exit status, since those are 0 to 255.
int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The register file with the reference instrument at base 1 (M[1] to M[42])
// and a copy of it at SECOND_BASE, and what both runs together make of it.
constexpr int SECOND_BASE = 50;

// Both members are whole file texts, so a test can compare every byte, including the registers
// that neither run should touch.
struct two_instruments {
    std::string input;
    std::string expected;
};

two_instruments two_instrument_file() {
    std::vector<std::string> input = lines_of(reference("input/dosdose.dat"));
    // With the first instrument starting at M[1] the shift is 50 - 1 = 49: M[1] is copied to M[50]
    // and M[42] to M[91]. The two ranges do not overlap, so the loop never reads a line it has
    // already overwritten.
    const int shift = SECOND_BASE - REFERENCE_LAYOUT.first_freq;
    for (int k = REFERENCE_LAYOUT.first_freq; k <= REFERENCE_LAYOUT.range; ++k) {
        input[line_of_m(k + shift)] = input[line_of_m(k)];
    }
    const std::vector<std::string> designed = lines_of(reference("expected/tree/dosdose.dat"));
    std::vector<std::string> expected = input;
    // Only the tap registers change. The second instrument is a copy of the first, so its taps
    // must come out the same and the reference result serves for both. A run that wrote back a
    // stale copy of the file would undo the other's taps and miss this text.
    for (int j = 0; j < NUM_TAPS; ++j) {
        const int k = tap_register(REFERENCE_LAYOUT, j);
        expected[line_of_m(k)] = designed[line_of_m(k)];
        expected[line_of_m(k + shift)] = designed[line_of_m(k)];
    }
    return {text_of(input), text_of(expected)};
}

// How the second run's directory reaches the first one's register file.
enum class second_name { same, hard_link, symbolic_link, other_spelling };

// `what` only labels failure messages; `name` selects the layout.
struct name_case {
    const char* what;
    second_name name;
};

// Directories "a" and "b" in `root`, each with an initialisation file; the
// register file in "a", and reached from "b" as `name` says.
void lay_out_two_names(const fs::path& root, second_name name, const std::string& registers) {
    for (const char* sub : {"a", "b"}) {
        fs::create_directory(root / sub);
        write_file((root / sub / "provant.ini").string(), reference("input/provant.ini"));
    }
    write_file((root / "a/dosdose.dat").string(), registers);
    switch (name) {
        case second_name::same:
            // The directory made in the loop has to go first, as a link cannot be created over it.
            // The target "a" is relative to the link's own place, `root`, so both runs then work
            // in one directory.
            fs::remove_all(root / "b");
            fs::create_directory_symlink("a", root / "b");
            break;
        case second_name::hard_link:
            fs::create_hard_link(root / "a/dosdose.dat", root / "b/dosdose.dat");
            break;
        case second_name::symbolic_link:
            // The target is resolved from the directory holding the link, hence the step up out of
            // "b".
            fs::create_symlink("../a/dosdose.dat", root / "b/dosdose.dat");
            break;
        case second_name::other_spelling:
            // Here "b" gets no register file at all. Its initialisation file is replaced by one
            // whose user_data_dir leads to "a" by a detour, "b/../a/./", so the two runs arrive at
            // one file with differently spelled paths.
            write_file((root / "b/provant.ini").string(),
                       "[Startup]\nprocdir=C:\\PROVANT\\\nuser_data_dir=" +
                           (root / "b/../a/.").string() + "/\n");
            break;
    }
}

TEST(ConcurrentRuns, TwoInstrumentsInOneFileBothKeepTheirNewTapsThroughAnyName) {
    const two_instruments file = two_instrument_file();
    // If the design changed nothing, the comparison after the runs would hold even with both
    // writes lost.
    ASSERT_NE(file.expected, file.input);
    const name_case cases[] = {
        {"one directory", second_name::same},
        {"hard links in two directories", second_name::hard_link},
        {"a symbolic link from another directory", second_name::symbolic_link},
        {"another spelling of the path", second_name::other_spelling},
    };
    constexpr int PAIRS = 30;
    for (const name_case& c : cases) {
        for (int pair = 0; pair < PAIRS; ++pair) {
            // Each pair needs untouched registers, because a run designs from what it finds in the
            // file.
            scratch_dir root;
            lay_out_two_names(root.path, c.name, file.input);
            std::array<int, 2> gate{};
            ASSERT_EQ(pipe(gate.data()), 0);
            const pid_t first = start_at_gate(root.path / "a", "1", gate);
            const pid_t second = start_at_gate(root.path / "b", std::to_string(SECOND_BASE), gate);
            close(gate[0]);
            // This opens the gate: the children have closed their copies, so the parent's is the
            // last writing end. It must come after both forks, so that the runs start together,
            // and before the waits, which would otherwise never end.
            close(gate[1]);
            EXPECT_EQ(exit_code(first), BRENIK_DONE) << c.what << ", pair " << pair;
            EXPECT_EQ(exit_code(second), BRENIK_DONE) << c.what << ", pair " << pair;
            const std::map<std::string, std::string> after = files_in(root.path / "a");
            // Just the initialisation file and the register file may remain; anything more was
            // left behind by a run.
            ASSERT_EQ(after.size(), 2U) << c.what << ", pair " << pair;
            ASSERT_EQ(after.at("dosdose.dat"), file.expected) << c.what << ", pair " << pair;
            if (c.name == second_name::hard_link) {
                // Right contents in "a" are not enough: replacing the file with a new one would
                // leave "b" holding the old one.
                ASSERT_TRUE(fs::equivalent(root / "a/dosdose.dat", root / "b/dosdose.dat"));
            }
            if (c.name == second_name::symbolic_link) {
                // The write must go through the link and not put a regular file in its place.
                ASSERT_TRUE(fs::is_symlink(root / "b/dosdose.dat"));
            }
        }
    }
}

// Swaps the register file in `dir` for a link to `victim` and back, again and
// again, until killed; the file waits as "held.dat" while the link stands.
pid_t start_swapper(const fs::path& dir, const std::string& victim) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    // The link is made under a spare name and renamed into place, and the last rename replaces it
    // with the held file in one step. Between the first two renames the path names nothing, so a
    // run may also find no file. The differing exit codes tell which call failed.
    for (unsigned round = 0;; ++round) {
        if (symlink(victim.c_str(), "link.new") != 0) _exit(1);
        if (rename("dosdose.dat", "held.dat") != 0) _exit(2);
        if (rename("link.new", "dosdose.dat") != 0) _exit(3);
        // The link stands for 100 to 400 microseconds and the file for 400 to 1600. As 7 and 5
        // have no common factor, the pair of pauses repeats only after 35 rounds, which varies
        // where the swaps fall within a run.
        usleep(100 + round % 7 * 50);
        if (rename("held.dat", "dosdose.dat") != 0) _exit(4);
        usleep(400 + round % 5 * 300);
    }
}

TEST(ChangedPath, ASwapperRacingTheRunsGetsNothingWritten) {
    // Each run that writes makes one design step from what it read: the file
    // at the end must be the input after exactly as many steps as runs
    // ended with 0, and the file the link led to must be untouched.
    constexpr int RUNS = 200;
    // steps[n] is the file after n undisturbed runs, with the input as steps[0]. The loop brings
    // it to RUNS + 1 entries, so any count of successful runs is a valid index.
    std::vector<std::string> steps{reference("input/dosdose.dat")};
    {
        instrument_dir dir;
        for (int i = 0; i < RUNS; ++i) {
            ASSERT_EQ(run_brenik(dir.path).code, BRENIK_DONE);
            steps.push_back(read_file(dir / "dosdose.dat"));
        }
    }
    instrument_dir dir;
    scratch_dir elsewhere;
    const std::string victim = elsewhere / "victim.dat";
    const std::string victim_text = "the victim's own text\n";
    write_file(victim, victim_text);
    struct stat victim_before {};
    ASSERT_EQ(stat(victim.c_str(), &victim_before), 0);

    const pid_t swapper = start_swapper(dir.path, victim);
    std::map<int, int> codes;
    for (int i = 0; i < RUNS; ++i) {
        const process_result run = run_brenik(dir.path);
        ++codes[run.code];
        if (run.code == BRENIK_NOT_WRITTEN) {
            EXPECT_NE(run.err.find("reason: The path no longer names the file that was read"),
                      std::string::npos)
                << run.err;
        }
    }
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    // The swapper loops until killed, so a normal exit means one of its calls failed and the later
    // runs were not raced.
    EXPECT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    // The file back in its place, wherever the swapper was stopped.
    if (fs::exists(dir / "held.dat")) fs::rename(dir / "held.dat", dir / "dosdose.dat");
    std::error_code ignored;
    // Left over when the kill fell between making the link and renaming it; it would spoil the
    // count of files below.
    fs::remove(dir / "link.new", ignored);

    for (const auto& [code, count] : codes) {
        EXPECT_TRUE(code == BRENIK_DONE || code == BRENIK_NOT_READ || code == BRENIK_NOT_WRITTEN)
            << count << " runs ended with " << code;
    }
    // Without a single successful write, the comparison with `steps` would only show an unchanged
    // file.
    EXPECT_GT(codes[0], 0);
    RecordProperty("runs_that_wrote", codes[0]);
    RecordProperty("runs_that_read_the_link", codes[4]);
    RecordProperty("runs_that_found_the_path_changed", codes[5]);
    // If 150 of the 200 runs ended with 0, the file must equal steps[150]. A run that reported
    // success without its write lasting, or wrote and reported failure, puts the count out of step
    // with the file.
    EXPECT_EQ(read_file(dir / "dosdose.dat"), steps[static_cast<std::size_t>(codes[0])])
        << codes[0] << " runs wrote, " << codes[4] << " could not read, " << codes[5]
        << " found the path changed";
    EXPECT_EQ(read_file(victim), victim_text);
    struct stat victim_after {};
    ASSERT_EQ(stat(victim.c_str(), &victim_after), 0);
    // The text alone would not show a victim replaced or rewritten with equal contents; the inode
    // and the modification time are there for that.
    EXPECT_EQ(victim_after.st_ino, victim_before.st_ino);
    EXPECT_EQ(victim_after.st_mtim.tv_nsec, victim_before.st_mtim.tv_nsec);
    EXPECT_EQ(files_in(elsewhere.path).size(), 1U);
    EXPECT_EQ(files_in(dir.path).size(), 2U);
}

TEST(KilledRun, ItsTemporaryFileIsRemovedByTheNextRun) {
    instrument_dir dir;
    // What a run killed during its write leaves; and files of the user's.
    write_file(dir / "dosdose.dat.brenik-Q7fR2k", reference("input/dosdose.dat").substr(0, 900));
    write_file(dir / "dosdose.dat.backup", "mine");
    // This name shares even the "brenik-" part with the leftover, but ends in five characters
    // where "Q7fR2k" has six. A clean-up that went by the prefix alone would delete it.
    write_file(dir / "dosdose.dat.brenik-notes", "mine too");
    const process_result run = run_brenik(dir.path);
    EXPECT_EQ(run.code, BRENIK_DONE) << run.err;
    EXPECT_EQ(files_in(dir.path), (std::map<std::string, std::string>{
                                      {"dosdose.dat", reference("expected/tree/dosdose.dat")},
                                      {"dosdose.dat.backup", "mine"},
                                      {"dosdose.dat.brenik-notes", "mine too"},
                                      {"provant.ini", reference("input/provant.ini")},
                                  }));
}

TEST(SeveralNames, AHardLinkSeesTheNewTaps) {
    instrument_dir dir;
    fs::create_directory(dir / "archive");
    fs::create_hard_link(dir / "dosdose.dat", dir / "archive/instrument-7.dat");
    const process_result run = run_brenik(dir.path);
    EXPECT_EQ(run.code, BRENIK_DONE) << run.err;
    EXPECT_EQ(run.out, reference("expected/stdout"));
    EXPECT_EQ(read_file(dir / "dosdose.dat"), reference("expected/tree/dosdose.dat"));
    EXPECT_EQ(read_file(dir / "archive/instrument-7.dat"), reference("expected/tree/dosdose.dat"));
    EXPECT_TRUE(fs::equivalent(dir / "dosdose.dat", dir / "archive/instrument-7.dat"));
    // The entries are the two files and "archive". They are counted without files_in, which would
    // try to read the subdirectory as a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);
    EXPECT_EQ(files_in(dir / "archive").size(), 1U);
}

TEST(SeveralNames, AWritableFileInADirectoryThatTakesNoNewFileIsRewrittenInPlace) {
    // The journal in the user's state directory; without one, no rewrite.
    struct state_case {
        const char* what;
        bool state_dir;
    };
    for (const state_case c : {state_case{"with a state directory", true},
                               state_case{"without a state directory", false}}) {
        instrument_dir dir;
        fs::create_directory(dir / "sub");
        // The files move down a level so that "sub" can be closed while "state" beside it stays
        // writable.
        fs::rename(dir / "dosdose.dat", dir / "sub/dosdose.dat");
        fs::rename(dir / "provant.ini", dir / "sub/provant.ini");
        fs::create_directory(dir / "state");
        process_options options;
        options.unprivileged = true;  // a privileged run could make files there anyway
        // In the second case HOME is the closed directory itself, so the fallback place for the
        // journal, ".local/state/brenik" below it, cannot be made either. The expected message
        // names that path.
        options.environment = {{"XDG_STATE_HOME", c.state_dir ? dir / "state" : ""},
                               {"HOME", c.state_dir ? "" : dir / "sub"}};
        const fs::path sub = dir.path / "sub";
        // Given to nobody with the rest, then closed to new files.
        process_detail::give_to_nobody(dir.path);
        ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
        const process_result run = run_brenik(sub, "1", options);
        // Reopened before any check can leave the test, so that the scratch directory can be
        // removed on every way out.
        chmod(sub.c_str(), 0755);
        if (run.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot reach the build";
        const std::string designed = reference("expected/tree/dosdose.dat");
        if (c.state_dir) {
            EXPECT_EQ(run.code, BRENIK_DONE) << run.err;
            EXPECT_EQ(run.err, reference("expected/stderr"));
        } else {
            EXPECT_EQ(run.code, BRENIK_NOT_WRITTEN) << run.err;
            EXPECT_EQ(run.err, reference("expected/stderr") +
                                   "Error: Cannot write \"dosdose.dat\".\n"
                                   "reason: No journal can be made beside the file or in " +
                                   (sub / ".local/state/brenik").string() +
                                   " (Permission denied)\n"
                                   "Jorvane3 Internal Error: put_dose failed!\n");
        }
        EXPECT_EQ(files_in(sub),
                  (std::map<std::string, std::string>{
                      {"dosdose.dat", c.state_dir ? designed : reference("input/dosdose.dat")},
                      {"provant.ini", reference("input/provant.ini")},
                  }))
            << c.what;
        // The journal went once the file was rewritten.
        EXPECT_TRUE(!fs::exists(dir / "state/brenik") || fs::is_empty(dir / "state/brenik"))
            << c.what;
    }
}

TEST(SeveralNames, AFileThatMayNotBeWrittenGivesCode5) {
    instrument_dir dir;
    // With the file read-only and its directory closed, neither writing in place nor putting a new
    // file there is possible. Permission bits do not stop root, hence the unprivileged run.
    ASSERT_EQ(chmod((dir / "dosdose.dat").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    process_options options;
    options.unprivileged = true;
    const process_result run = run_brenik(dir.path, "1", options);
    chmod(dir.path.c_str(), 0755);
    if (run.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot reach the build";
    EXPECT_EQ(run.code, BRENIK_NOT_WRITTEN);
    // The usual messages come first and the error after them: the failure is met only at the
    // write, once the design has been reported.
    EXPECT_EQ(run.err, reference("expected/stderr") +
                           "Error: Cannot open \"dosdose.dat\" for writing.\n"
                           "reason: Permission denied\n"
                           "Jorvane3 Internal Error: put_dose failed!\n");
    EXPECT_EQ(read_file(dir / "dosdose.dat"), reference("input/dosdose.dat"));
}

}  // namespace
