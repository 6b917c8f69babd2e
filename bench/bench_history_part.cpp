// The cost of the calibration history. BM_RecordRun: one run's record (255
// registers, 23 taps) appended to a history. BM_Process/<which>: a whole
// process started and waited for, /bin/true beside the tool on the example
// instrument without a history key and with one, so the start-up cost of
// the key's absence can be read off. Belongs in the engine benchmark
// program; it registers itself and has no main of its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "support/test_scratch.hpp"

extern char** environ;

namespace {

history_run full_run() {
    history_run run;
    run.time = history_time_now();
    run.version = "bench";
    run.register_file = "/data/dosdose.dat";
    run.sha256_before = std::string(64, 'b');
    run.sha256_after = std::string(64, 'a');
    run.nsamps = 8;
    run.base = 1;
    run.unit = "EQ-FIR calibration, unit 4711, range 1";
    for (int k = 1; k <= 255; ++k) run.registers.push_back({k, std::to_string(k), k * 1.0});
    run.new_taps.assign(23, 1234);
    run.figure_of_merit = 0.049182;
    run.outcome = OUTCOME_DESIGNED;
    return run;
}

void BM_RecordRun(benchmark::State& state) {
    scratch_dir dir;
    const std::string path = dir / "cal.db";
    const history_run run = full_run();
    for (auto _ : state) {
        if (!record_run(path, run).empty()) state.SkipWithError("record_run failed");
    }
}

// Runs `words` in `dir` with its output thrown away; the time of a whole
// process.
void run_process_once(const std::vector<std::string>& words, const std::string& dir) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(here);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// 0: /bin/true; 1: the tool without a history key; 2: with one.
void BM_Process(benchmark::State& state) {
    scratch_dir dir;
    std::string ini = read_file(std::string(BRENIK_EXAMPLES) + "/provant.ini");
    if (state.range(0) == 2) ini += "[brenik]\nhistory=cal.db\n";
    write_file(dir / "provant.ini", ini);
    write_file(dir / "dosdose.dat", read_file(std::string(BRENIK_EXAMPLES) + "/dosdose.dat"));
    const std::vector<std::string> words =
        state.range(0) == 0 ? std::vector<std::string>{"/bin/true", "provant.ini", "8", "1"}
                            : std::vector<std::string>{BRENIK_EXE, "provant.ini", "8", "1"};
    for (auto _ : state) run_process_once(words, dir.path.string());
}

}  // namespace

BENCHMARK(BM_RecordRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Process)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
