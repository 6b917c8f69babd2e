// The whole report computation on arbitrary register values: the tool's
// run (without the write-back), the LP bound and the integer search, the
// design check, the page and the JSON. Input: up to 12 records of 9 bytes,
// a register (M[1] to M[42]: the 8 points, the taps, clock, decimation and
// range of a run at base 1) and a double's bits; each replaces that
// register of the example instrument. Whatever the tool accepts must give
// a page and figures, with bounds that are either consistent or null with
// a reason: an abort in the solver, a hang or a crash is a finding.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "report/bounds.hpp"
#include "report/curves.hpp"
#include "report/page.hpp"
#include "report/report_json.hpp"

namespace {

constexpr std::size_t RECORD = 9;
constexpr std::size_t MOST_RECORDS = 12;
constexpr int RUN_REGISTERS = 42;  // 8 points at base 1, the taps, clock, rate, range

std::filesystem::path scratch;
std::vector<std::string> lines;  // the example's register file, line by line

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

// The registers with the input's records in place (M[k] is line 3 + k).
std::string registers_from(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> changed = lines;
    for (std::size_t at = 0; at + RECORD <= size && at < MOST_RECORDS * RECORD; at += RECORD) {
        const int k = 1 + data[at] % RUN_REGISTERS;
        double value = 0.0;
        std::memcpy(&value, data + at + 1, sizeof value);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", value);
        changed[static_cast<std::size_t>(2 + k)] = text;
    }
    std::string text;
    for (const std::string& line : changed) text += line + "\n";
    return text;
}

// The bounds say what they are: consistent figures, or why not.
void check_bounds(const bounds_result& bounds) {
    if (!bounds.computed) {
        if (bounds.not_computed.empty()) std::abort();
        return;
    }
    const double slack = 1e-6;
    if (!(bounds.lp_bound <= bounds.integer_merit * (1.0 + slack))) std::abort();
    if (!(bounds.integer_merit <= bounds.delivered_merit * (1.0 + slack))) std::abort();
    if (bounds.integer_taps.size() != static_cast<std::size_t>(NUM_TAPS)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string example = read_text(BRENIK_EXAMPLES "/dosdose.dat");
    std::size_t start = 0;
    while (start < example.size()) {
        const std::size_t end = example.find('\n', start);
        lines.push_back(example.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.size() < 3 + RUN_REGISTERS) std::abort();
    const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "brenik-fuzz-report-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    scratch = name;
    std::atexit(remove_scratch);
    write_text(scratch / "provant.ini", read_text(BRENIK_EXAMPLES "/provant.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_text(scratch / "dosdose.dat", registers_from(data, size));
    reset_dosdose_path();
    reset_filt_spec();
    reset_passband();
    // Only the run itself sits in the scratch directory: libFuzzer keeps
    // its corpus relative to where it started.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    channel_capture capture;
    static char program[] = "brenik-report";
    static char ini[] = "provant.ini";
    static char nsamps[] = "8";
    static char base[] = "1";
    char* argv[] = {program, ini, nsamps, base, nullptr};
    brenik_run run;
    cat2_trace trace;
    const int code = run_brenik(4, argv, false, &run, &trace);
    release_dose_lock();
    std::filesystem::current_path(previous);
    if (code < 0 || code > 4) std::abort();
    if (code != 0) return 0;

    // A smaller budget than the command's: the search's cost, not its
    // reach, is what grows with the budget.
    bounds_options options;
    options.mip_nodes = 300;
    const bounds_result bounds = compute_bounds(trace, options);
    check_bounds(bounds);
    const std::optional<design_check> check = run_check(trace);
    report_context context;
    context.bounds = &bounds;
    context.check = check ? &*check : nullptr;
    const std::string page = report_page(run, trace, context);
    if (page.find("</html>") == std::string::npos) std::abort();
    const std::string figures = run_figures_text(run_figures(run, trace, &bounds, nullptr));
    if (!nlohmann::json::accept(figures)) std::abort();
    return 0;
}
