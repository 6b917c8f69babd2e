// End-to-end tests of what brenik guarantees for the register file beyond a
// single plain run: runs started together, runs killed before, files with
// several names, directories that take no new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string reference(const std::string& file) {
    return read_file(std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2/" + file);
}

// The 0-based line of register M[k].
std::size_t line_of_m(int k) {
    return static_cast<std::size_t>(k + 2);
}

std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

struct instrument_dir : scratch_dir {
    instrument_dir() {
        write_file(*this / "provant.ini", reference("input/provant.ini"));
        write_file(*this / "dosdose.dat", reference("input/dosdose.dat"));
    }
};

process_result run_brenik(const fs::path& dir, const std::string& base = "1",
                          const process_options& options = {}) {
    return run_process({BRENIK_EXE, "provant.ini", "8", base}, dir, options);
}

// Starts brenik in `dir`, its output thrown away; it waits until the pipe
// `gate` is closed at its writing end, so that several runs start together.
pid_t start_at_gate(const fs::path& dir, const std::string& base, const std::array<int, 2>& gate) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    close(gate[1]);
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
    char byte = 0;
    while (read(gate[0], &byte, 1) > 0) {
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(BRENIK_EXE, BRENIK_EXE, "provant.ini", "8", base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ConcurrentRuns, TwoInstrumentsInOneFileBothKeepTheirNewTaps) {
    // The instrument at base 1 (M[1] to M[42]) and a copy of it at base 50.
    std::vector<std::string> input = lines_of(reference("input/dosdose.dat"));
    for (int k = 1; k <= 42; ++k) input[line_of_m(k + 49)] = input[line_of_m(k)];
    const std::vector<std::string> designed = lines_of(reference("expected/tree/dosdose.dat"));
    std::vector<std::string> expected = input;
    for (int k = 17; k <= 39; ++k) {
        expected[line_of_m(k)] = designed[line_of_m(k)];
        expected[line_of_m(k + 49)] = designed[line_of_m(k)];
    }
    ASSERT_NE(text_of(expected), text_of(input));

    constexpr int PAIRS = 30;
    for (int pair = 0; pair < PAIRS; ++pair) {
        scratch_dir dir;
        write_file(dir / "provant.ini", reference("input/provant.ini"));
        write_file(dir / "dosdose.dat", text_of(input));
        std::array<int, 2> gate{};
        ASSERT_EQ(pipe(gate.data()), 0);
        const pid_t first = start_at_gate(dir.path, "1", gate);
        const pid_t second = start_at_gate(dir.path, "50", gate);
        close(gate[0]);
        close(gate[1]);
        EXPECT_EQ(exit_code(first), 0) << "pair " << pair;
        EXPECT_EQ(exit_code(second), 0) << "pair " << pair;
        const std::map<std::string, std::string> after = files_in(dir.path);
        ASSERT_EQ(after.size(), 2U) << "pair " << pair;
        ASSERT_EQ(after.at("dosdose.dat"), text_of(expected)) << "pair " << pair;
    }
}

TEST(KilledRun, ItsTemporaryFileIsRemovedByTheNextRun) {
    instrument_dir dir;
    // What a run killed during its write leaves; and files of the user's.
    write_file(dir / "dosdose.dat.brenik-Q7fR2k", reference("input/dosdose.dat").substr(0, 900));
    write_file(dir / "dosdose.dat.backup", "mine");
    write_file(dir / "dosdose.dat.brenik-notes", "mine too");
    const process_result run = run_brenik(dir.path);
    EXPECT_EQ(run.code, 0) << run.err;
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
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, reference("expected/stdout"));
    EXPECT_EQ(read_file(dir / "dosdose.dat"), reference("expected/tree/dosdose.dat"));
    EXPECT_EQ(read_file(dir / "archive/instrument-7.dat"), reference("expected/tree/dosdose.dat"));
    EXPECT_TRUE(fs::equivalent(dir / "dosdose.dat", dir / "archive/instrument-7.dat"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);
    EXPECT_EQ(files_in(dir / "archive").size(), 1U);
}

TEST(SeveralNames, AWritableFileInADirectoryThatTakesNoNewFileIsRewrittenInPlace) {
    instrument_dir dir;
    process_options options;
    options.unprivileged = true;  // a privileged run could make files there anyway
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    const process_result run = run_brenik(dir.path, "1", options);
    chmod(dir.path.c_str(), 0755);
    if (run.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot reach the build";
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, reference("expected/stderr"));
    EXPECT_EQ(files_in(dir.path), (std::map<std::string, std::string>{
                                      {"dosdose.dat", reference("expected/tree/dosdose.dat")},
                                      {"provant.ini", reference("input/provant.ini")},
                                  }));
}

TEST(SeveralNames, AFileThatMayNotBeWrittenGivesCode5) {
    instrument_dir dir;
    ASSERT_EQ(chmod((dir / "dosdose.dat").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    process_options options;
    options.unprivileged = true;
    const process_result run = run_brenik(dir.path, "1", options);
    chmod(dir.path.c_str(), 0755);
    if (run.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot reach the build";
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.err, reference("expected/stderr") +
                           "Error: Cannot open \"dosdose.dat\" for writing.\n"
                           "reason: Permission denied\n"
                           "Jorvane3 Internal Error: put_dose failed!\n");
    EXPECT_EQ(read_file(dir / "dosdose.dat"), reference("input/dosdose.dat"));
}

}  // namespace
