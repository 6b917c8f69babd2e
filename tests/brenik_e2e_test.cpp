// End-to-end tests of the brenik executable: each run happens in a scratch
// directory holding an initialisation file and a register file, with standard
// input not a terminal (so message boxes do not wait).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    return std::string(BRENIK_FIXTURES) + "/" + name;
}
std::string tool_case(const std::string& name) {
    return fixture("tool_cases/" + name);
}

struct run_result {
    int code = -1;  // the exit code; -1 when the tool did not exit by itself
    std::string out;
    std::string err;
};

struct run_options {
    rlim_t file_size_limit = RLIM_INFINITY;
    bool read_only = false;  // the scratch directory mounted read-only for the run
};

// The child's exit code when it cannot mount: the test then skips.
constexpr int CANNOT_MOUNT = 77;

// In the child: a private mount namespace in which `dir` is read-only.
bool mount_read_only(const fs::path& dir) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Reads both pipes to their ends; pipes, not files, so that a file-size
// limit of the run cannot cut what it prints.
void drain(int out_fd, int err_fd, run_result& result) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    std::array<char, 4096> chunk{};
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

run_result run_brenik(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options = {}) {
    std::vector<std::string> words{BRENIK_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    run_result result;
    if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (options.read_only && !mount_read_only(dir)) _exit(CANNOT_MOUNT);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (options.file_size_limit != RLIM_INFINITY) {
            // Ignored, so a write past the limit fails instead of killing the tool.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = options.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    return result;
}

// Every file of `dir` by name, with its contents.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

void copy_files(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
        write_file((to / entry.path().filename()).string(), read_file(entry.path().string()));
    }
}

std::string text_of(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

// The 0-based line of register M[k].
std::size_t line_of_m(int k) {
    return static_cast<std::size_t>(k + 2);
}

const std::string ARGS_ERROR =
    "Jorvane3 Internal Error: brenik command line s/b: ini nsamps base\n";
const std::string NSAMPS_ERROR =
    "Jorvane3 Internal Error: brenik expected 1 to 23 samples (probably 8)\n";
const std::string BASE_ERROR = "Jorvane3 Internal Error: brenik mem[] base too high\n";
const std::string GET_DOSE_ERROR = "Jorvane3 Internal Error: get_dose failed!\n";
const std::string PUT_DOSE_ERROR = "Jorvane3 Internal Error: put_dose failed!\n";

std::string not_valid(const std::string& ini) {
    return "Error: \"" + ini + "\" is not a valid PROVANT initialization file.\n";
}

// ---- The reference runs ----

class ReferenceRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceRun, ReproducesCodeOutputAndFiles) {
    const std::string dir_of_case = tool_case(GetParam());
    const std::vector<std::string> arg_lines = lines_of(read_file(dir_of_case + "/args"));
    ASSERT_FALSE(arg_lines.empty());
    const std::vector<std::string> args(arg_lines.begin() + 1, arg_lines.end());
    ASSERT_EQ(args.size(), static_cast<std::size_t>(std::stoi(arg_lines[0])));

    scratch_dir dir;
    copy_files(dir_of_case + "/input", dir.path);
    const run_result run = run_brenik(dir.path, args);
    EXPECT_EQ(run.code, std::stoi(read_file(dir_of_case + "/expected/exit_code")));
    EXPECT_EQ(run.out, read_file(dir_of_case + "/expected/stdout"));
    EXPECT_EQ(run.err, read_file(dir_of_case + "/expected/stderr"));
    EXPECT_EQ(files_in(dir.path), files_in(dir_of_case + "/expected/tree"));
}

INSTANTIATE_TEST_SUITE_P(ToolCases, ReferenceRun,
                         ::testing::Values("std_2m5_d25_r2", "freq50_not_on_grid",
                                           "ini_no_procdir"));

// ---- Command line ----

// A scratch directory with the realistic instrument's files.
struct instrument_dir : scratch_dir {
    instrument_dir() { copy_files(tool_case("std_2m5_d25_r2/input"), path); }
};

TEST(CommandLine, WrongArgumentCountsGiveCode1) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"provant.ini"}, {"provant.ini", "8"}, {"provant.ini", "8", "1", "extra"}};
    for (const std::vector<std::string>& args : cases) {
        instrument_dir dir;
        const auto before = files_in(dir.path);
        const run_result run = run_brenik(dir.path, args);
        EXPECT_EQ(run.code, 1) << args.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, ARGS_ERROR);
        EXPECT_EQ(files_in(dir.path), before);
    }
}

TEST(CommandLine, ChecksCountAndBaseBeforeTheFile) {
    struct arg_case {
        const char* nsamps;
        const char* base;
        int code;  // 4: the arguments passed and the (missing) file was looked up
    };
    const arg_case cases[] = {
        {"8", "1", 4},     {"23", "1", 4},   {"1", "1", 4},          {"8x", "1", 4},
        {" +8", "1", 4},   {"0", "1", 2},    {"24", "1", 2},         {"-3", "1", 2},
        {"abc", "1", 2},   {"", "1", 2},     {"65544", "1", 2},      {"99999999999", "1", 2},
        {"8", "213", 4},   {"8", "214", 3},  {"8", "0", 3},          {"8", "-5", 3},
        {"23", "183", 4},  {"23", "184", 3}, {"1", "227", 4},        {"1", "228", 3},
        {"8", "65537", 3}, {"8", "x", 3},    {"8", "4294967297", 3},
    };
    scratch_dir dir;
    for (const arg_case& c : cases) {
        const run_result run = run_brenik(dir.path, {"none.ini", c.nsamps, c.base});
        const std::string expected = c.code == 2   ? NSAMPS_ERROR
                                     : c.code == 3 ? BASE_ERROR
                                                   : not_valid("none.ini") + GET_DOSE_ERROR;
        EXPECT_EQ(run.code, c.code) << '"' << c.nsamps << "\" \"" << c.base << '"';
        EXPECT_EQ(run.err, expected) << '"' << c.nsamps << "\" \"" << c.base << '"';
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(files_in(dir.path).empty());
}

// ---- Reading the register file ----

TEST(RegisterFile, ReadFailuresGiveCode4AfterTheirOwnMessage) {
    struct read_case {
        const char* name;
        std::string ini;      // contents of provant.ini
        std::string dosdose;  // contents of dosdose.dat; none when empty
        std::string message;  // the message before "get_dose failed!"
    };
    const std::string ini = "[Startup]\nprocdir=C:\\PROVANT\\\nuser_cwd=\nuser_data_dir=\n";
    const std::string full = read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat"));
    const std::vector<std::string> lines = lines_of(full);
    const auto first = [&](std::size_t count) {
        return text_of(std::vector<std::string>(
            lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count)));
    };
    const read_case cases[] = {
        {"no register file", ini, "", "Error: Cannot open \"dosdose.dat\" for reading.\n"},
        {"empty procdir", "[Startup]\nprocdir=\n", full, not_valid("provant.ini")},
        {"two lines", ini, first(2), "Error: Cannot get MEM2 from \"dosdose.dat\".\n"},
        {"100 lines", ini, first(100), "Error: Cannot get M[98] from \"dosdose.dat\".\n"},
        {"257 lines", ini, first(257), "Error: Cannot get M[255] from \"dosdose.dat\".\n"},
    };
    for (const read_case& c : cases) {
        scratch_dir dir;
        write_file(dir / "provant.ini", c.ini);
        if (!c.dosdose.empty()) write_file(dir / "dosdose.dat", c.dosdose);
        const auto before = files_in(dir.path);
        const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(run.code, 4) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.message + GET_DOSE_ERROR) << c.name;
        EXPECT_EQ(files_in(dir.path), before) << c.name;
    }
}

TEST(RegisterFile, MissingInitialisationFileGivesCode4) {
    instrument_dir dir;
    const run_result run = run_brenik(dir.path, {"missing.ini", "8", "1"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.err, not_valid("missing.ini") + GET_DOSE_ERROR);
}

TEST(RegisterFile, FoundInTheDataDirectoryWithItsWholePath) {
    scratch_dir dir;
    const std::string data = dir / "data";
    fs::create_directory(data);
    write_file(dir / "provant.ini", "[Startup]\nprocdir=C:\\P\nuser_cwd=" + dir.path.string() +
                                        "\nuser_data_dir=" + data + "\\\n");
    // Without a file there the message names the path the tool looked at.
    run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.err,
              "Error: Cannot open \"" + data + "/dosdose.dat\" for reading.\n" + GET_DOSE_ERROR);

    copy_files(tool_case("std_2m5_d25_r2/input"), data);
    run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_EQ(read_file(data + "/dosdose.dat"),
              read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat")));
}

// ---- A whole run ----

TEST(WholeRun, ChangesOnlyTheTapRegistersBesidesReformatting) {
    instrument_dir dir;
    const std::vector<std::string> before = lines_of(read_file(dir / "dosdose.dat"));
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> after = lines_of(read_file(dir / "dosdose.dat"));
    ASSERT_EQ(after.size(), 258U);
    int changed_taps = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool tap = i >= line_of_m(17) && i <= line_of_m(39);
        if (tap) {
            changed_taps += after[i] != before[i] ? 1 : 0;
            continue;
        }
        std::array<char, 64> formatted{};
        std::snprintf(formatted.data(), formatted.size(), "%.12g",
                      std::strtod(before[i].c_str(), nullptr));
        EXPECT_EQ(after[i], i == 2 ? before[i] : std::string(formatted.data())) << "line " << i;
    }
    EXPECT_GT(changed_taps, 0);
}

// One edit of the instrument's register file, with the edit it makes in the
// written file; the design and what the run prints stay the reference run's.
struct rewrite_case {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> input_lines;     // line, new text
    std::vector<std::pair<std::size_t, std::string>> expected_lines;  // line, text after the run
    std::vector<std::string> appended;                                // lines added to the input
};

TEST(WholeRun, RewritesUnusedRegistersAndKeepsMem2) {
    const rewrite_case cases[] = {
        {"twelve digits",
         {{1, "1.5e3"}, {line_of_m(200), "0.1234567890123"}, {line_of_m(201), "2513202.814778"}},
         {{1, "1500"}, {line_of_m(200), "0.123456789012"}, {line_of_m(201), "2513202.81478"}},
         {}},
        {"leading numbers as strtod reads them",
         {{line_of_m(210), "abc"},
          {line_of_m(211), "  42 volts"},
          {line_of_m(212), "0x1p4"},
          {line_of_m(213), "nan"},
          {line_of_m(214), "-inf"},
          {line_of_m(215), ""}},
         {{line_of_m(210), "0"},
          {line_of_m(211), "42"},
          {line_of_m(212), "16"},
          {line_of_m(213), "nan"},
          {line_of_m(214), "-inf"},
          {line_of_m(215), "0"}},
         {}},
        {"MEM2 kept exactly",
         {{2, "  Cal 7 ;\tgain = 1.0  [x]  "}},
         {{2, "  Cal 7 ;\tgain = 1.0  [x]  "}},
         {}},
        {"long MEM2 kept whole", {{2, std::string(5000, 'm')}}, {{2, std::string(5000, 'm')}}, {}},
        {"extra lines dropped", {}, {}, {"PASS", "12.5", "more"}},
    };
    const std::vector<std::string> input =
        lines_of(read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat")));
    const std::vector<std::string> expected =
        lines_of(read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat")));
    for (const rewrite_case& c : cases) {
        std::vector<std::string> in = input;
        std::vector<std::string> out = expected;
        for (const auto& [line, text] : c.input_lines) in[line] = text;
        for (const auto& [line, text] : c.expected_lines) out[line] = text;
        in.insert(in.end(), c.appended.begin(), c.appended.end());

        instrument_dir dir;
        write_file(dir / "dosdose.dat", text_of(in));
        const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(run.code, 0) << c.name;
        EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout"))) << c.name;
        EXPECT_EQ(read_file(dir / "dosdose.dat"), text_of(out)) << c.name;
    }
}

TEST(WholeRun, KeepsCrlfLineEndings) {
    instrument_dir dir;
    write_file(dir / "dosdose.dat",
               text_of(lines_of(read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat"))), "\r\n"));
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_EQ(read_file(dir / "dosdose.dat"),
              text_of(lines_of(read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat"))),
                      "\r\n"));
}

TEST(WholeRun, LaysRegistersOutFromTheBase) {
    // The instrument's registers moved up by 9, so they start at base 10.
    const std::vector<std::string> input =
        lines_of(read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat")));
    const auto shift = [](std::vector<std::string> lines) {
        const std::vector<std::string> unshifted = lines;
        for (int k = 1; k <= 9; ++k) lines[line_of_m(k)] = "0";
        for (int k = 1; k + 9 <= 255; ++k) lines[line_of_m(k + 9)] = unshifted[line_of_m(k)];
        return lines;
    };
    const std::vector<std::string> shifted = shift(input);
    instrument_dir dir;
    write_file(dir / "dosdose.dat", text_of(shifted));
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "10"});
    ASSERT_EQ(run.code, 0) << run.err;

    // The echo shows each register's index, now 9 higher.
    std::string expected_out;
    for (const std::string& line :
         lines_of(read_file(tool_case("std_2m5_d25_r2/expected/stdout")))) {
        std::string moved = line;
        for (std::size_t at = moved.find("m["); at != std::string::npos;
             at = moved.find("m[", at + 2)) {
            const std::size_t close = moved.find(']', at);
            const int index = std::stoi(moved.substr(at + 2, close - at - 2));
            moved.replace(at + 2, close - at - 2, std::to_string(index + 9));
        }
        expected_out += moved + "\n";
    }
    EXPECT_EQ(run.out, expected_out);

    // The new taps land 9 registers higher too, and nothing else moves.
    EXPECT_EQ(
        read_file(dir / "dosdose.dat"),
        text_of(shift(lines_of(read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat"))))));
}

TEST(WholeRun, FailedDesignKeepsEveryTapRegisterAsItWas) {
    scratch_dir dir;
    copy_files(tool_case("freq50_not_on_grid/input"), dir.path);
    std::vector<std::string> lines = lines_of(read_file(dir / "dosdose.dat"));
    // Tap values that are no 16-bit integers keep their exact text, as does
    // the 614.9 of M[19].
    lines[line_of_m(20)] = "nan";
    lines[line_of_m(21)] = "1e6";
    lines[line_of_m(22)] = "-1e6";
    lines[line_of_m(23)] = "-7.8";
    write_file(dir / "dosdose.dat", text_of(lines));
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("m[18]=Oldtap[ 2 ] = 614\n"
                           "m[19]=Oldtap[ 3 ] = 0\n"
                           "m[20]=Oldtap[ 4 ] = 32767\n"
                           "m[21]=Oldtap[ 5 ] = -32768\n"
                           "m[22]=Oldtap[ 6 ] = -7\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("REMEZ err = -999.000000\n"), std::string::npos);
    const std::vector<std::string> after = lines_of(read_file(dir / "dosdose.dat"));
    ASSERT_EQ(after.size(), 258U);
    EXPECT_EQ(after[line_of_m(19)], "614.9");
    EXPECT_EQ(after[line_of_m(20)], "nan");
    EXPECT_EQ(after[line_of_m(21)], "1000000");
    EXPECT_EQ(after[line_of_m(22)], "-1000000");
    EXPECT_EQ(after[line_of_m(23)], "-7.8");
}

// ---- Writing the register file ----

TEST(WriteBack, ReadOnlyDirectoryGivesCode5AndKeepsTheFile) {
    instrument_dir dir;
    const auto before = files_in(dir.path);
    run_options options;
    options.read_only = true;
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"}, options);
    if (run.code == CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a read-only directory here";
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_EQ(run.err, read_file(tool_case("std_2m5_d25_r2/expected/stderr")) +
                           "Error: Cannot open \"dosdose.dat\" for writing.\n" + PUT_DOSE_ERROR);
    EXPECT_EQ(files_in(dir.path), before);
}

TEST(WriteBack, WriteFailingPartWayGivesCode5AndKeepsTheFile) {
    instrument_dir dir;
    const auto before = files_in(dir.path);
    run_options options;
    // Less than the register file, which the run writes in one piece.
    options.file_size_limit = 1000;
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"}, options);
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_EQ(run.err, read_file(tool_case("std_2m5_d25_r2/expected/stderr")) +
                           "Error: Cannot write \"dosdose.dat\".\n" + PUT_DOSE_ERROR);
    EXPECT_EQ(files_in(dir.path), before);
}

TEST(WriteBack, ReplacesALinkedRegisterFileAtItsTarget) {
    instrument_dir dir;
    fs::create_directory(dir / "store");
    fs::rename(dir / "dosdose.dat", dir / "store/regs.dat");
    fs::create_symlink("store/regs.dat", dir / "dosdose.dat");
    const run_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dosdose.dat"));
    EXPECT_EQ(read_file(dir / "store/regs.dat"),
              read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat")));
}

}  // namespace
