// Report tests: the tool's run in-process on the reference instrument's
// registers (REFERENCE_LAYOUT of register_lines.hpp), with single registers
// changed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "report/report.hpp"
#include "support/register_lines.hpp"
#include "support/test_scratch.hpp"

inline std::string tool_case(const std::string& name) {
    return std::string(BRENIK_FIXTURES) + "/tool_cases/" + name;
}

inline std::string standard_registers() {
    return read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat"));
}
inline std::string standard_ini() {
    return read_file(tool_case("std_2m5_d25_r2/input/provant.ini"));
}

// `registers` with register M[k] replaced by `value`.
inline std::string with_register(std::string registers, int k, const std::string& value) {
    std::size_t start = 0;
    for (int line = 1; line < 3 + k; ++line) start = registers.find('\n', start) + 1;
    const std::size_t end = registers.find('\n', start);
    return registers.replace(start, end - start, value);
}

// `registers` with each (k, value) of `changes` in place.
inline std::string with_registers(std::string registers,
                                  const std::vector<std::pair<int, std::string>>& changes) {
    for (const auto& [k, value] : changes) registers = with_register(registers, k, value);
    return registers;
}

struct run_output {
    int code = -1;
    std::string console;
    std::string error;  // error stream and message boxes, in order
};

// Runs `main` in-process in `dir` with its channels captured, from a clean
// start of the state a process would begin with.
template <class Main>
run_output run_in(const std::filesystem::path& dir, std::vector<std::string> args, Main main) {
    reset_dosdose_path();
    reset_filt_spec();
    reset_passband();
    const current_dir here(dir);
    std::vector<char*> argv;
    for (std::string& word : args) argv.push_back(word.data());
    run_output out;
    channel_capture capture;
    out.code = main(static_cast<int>(argv.size()), argv.data());
    out.console = capture.console;
    out.error = capture.error;
    return out;
}

inline run_output run_report(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "brenik-report");
    return run_in(dir, std::move(args), report_main);
}
inline run_output run_tool(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "brenik");
    return run_in(dir, std::move(args), winio_main);
}

inline void setup(const scratch_dir& dir, const std::string& registers,
                  const std::string& ini = standard_ini()) {
    write_file(dir / "provant.ini", ini);
    write_file(dir / "dosdose.dat", registers);
}

// What the tool read and the computation found on `registers`, run with
// NSAMPS and BASE as given.
struct traced_run {
    brenik_run run;
    cat2_trace trace;
    int code = -1;
};

inline traced_run trace_registers(const std::string& registers, const std::string& nsamps = "8",
                                  const std::string& base = "1") {
    scratch_dir dir;
    setup(dir, registers);
    traced_run out;
    run_in(dir.path, {"brenik", "provant.ini", nsamps, base}, [&](int argc, char** argv) {
        return out.code = run_brenik(argc, argv, false, &out.run, &out.trace);
    });
    return out;
}

// The tool's run on the provant.ini and dosdose.dat in directory `inputs`.
inline traced_run trace_inputs(const std::string& inputs) {
    scratch_dir dir;
    setup(dir, read_file(inputs + "/dosdose.dat"), read_file(inputs + "/provant.ini"));
    traced_run out;
    run_in(dir.path, {"brenik", "provant.ini", "8", "1"}, [&](int argc, char** argv) {
        return out.code = run_brenik(argc, argv, false, &out.run, &out.trace);
    });
    return out;
}
