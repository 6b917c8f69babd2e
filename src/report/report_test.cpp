#include "report/report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "files/output.hpp"
#include "report/recorded.hpp"
#include "support/test_runs.hpp"
#include "support/test_scratch.hpp"
#include "svg/svg.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReportRun, PrintsWhatTheToolPrintsAndLeavesTheRegisterFileAlone) {
    for (const char* name : {"std_2m5_d25_r2", "freq50_not_on_grid"}) {
        SCOPED_TRACE(name);
        const std::string input = read_file(tool_case(std::string(name) + "/input/dosdose.dat"));
        const std::string ini = read_file(tool_case(std::string(name) + "/input/provant.ini"));
        scratch_dir tool_dir;
        scratch_dir report_dir;
        setup(tool_dir, input, ini);
        setup(report_dir, input, ini);
        const run_output tool = run_tool(tool_dir.path, {"provant.ini", "8", "1"});
        const run_output report = run_report(report_dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(report.code, 0);
        EXPECT_EQ(report.code, tool.code);
        EXPECT_EQ(report.console, tool.console);
        EXPECT_EQ(report.error, tool.error);
        EXPECT_EQ(report.console, read_file(tool_case(std::string(name) + "/expected/stdout")));
        // The tool wrote its copy back; the report only read.
        EXPECT_EQ(read_file(tool_dir / "dosdose.dat"),
                  read_file(tool_case(std::string(name) + "/expected/tree/dosdose.dat")));
        EXPECT_EQ(read_file(report_dir / "dosdose.dat"), input);
        EXPECT_TRUE(fs::exists(report_dir / "brenik-report.html"));
        EXPECT_FALSE(fs::exists(tool_dir / "brenik-report.html"));
    }
}

TEST(ReportRun, FailsLikeTheToolBeforeTheComputationAndWritesNoPage) {
    struct early_case {
        std::vector<std::string> args;
        int code;
    };
    const early_case cases[] = {
        {{"provant.ini", "8"}, BRENIK_ARGUMENT_COUNT},
        {{"provant.ini", "8", "1", "extra"}, BRENIK_ARGUMENT_COUNT},
        {{"provant.ini", "8", "1", "-o"}, BRENIK_ARGUMENT_COUNT},
        {{"provant.ini", "0", "1"}, BRENIK_SAMPLE_COUNT},
        {{"provant.ini", "8", "214"}, BRENIK_BASE},
        {{"missing.ini", "8", "1"}, BRENIK_NOT_READ},
    };
    for (const early_case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        scratch_dir tool_dir;
        scratch_dir report_dir;
        setup(tool_dir, standard_registers());
        setup(report_dir, standard_registers());
        const run_output tool = run_tool(tool_dir.path, c.args);
        const run_output report = run_report(report_dir.path, c.args);
        EXPECT_EQ(report.code, c.code);
        EXPECT_EQ(tool.code, c.code);
        EXPECT_EQ(report.console, tool.console);
        EXPECT_EQ(report.error, tool.error);
        EXPECT_FALSE(report.error.empty());
        EXPECT_FALSE(fs::exists(report_dir / "brenik-report.html"));
    }
}

TEST(ReportRun, TakesTheFirstDashOAnywhereAsThePage) {
    scratch_dir dir;
    setup(dir, standard_registers());
    const run_output a = run_report(dir.path, {"-o", "first.html", "provant.ini", "8", "1"});
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(fs::exists(dir / "first.html"));
    const run_output b = run_report(dir.path, {"provant.ini", "-o", "sub.html", "8", "1"});
    EXPECT_EQ(b.code, 0);
    EXPECT_TRUE(fs::exists(dir / "sub.html"));
    // A second -o is a fourth argument to the tool's checks.
    const run_output c =
        run_report(dir.path, {"provant.ini", "8", "1", "-o", "x.html", "-o", "y.html"});
    EXPECT_EQ(c.code, 1);
    EXPECT_FALSE(fs::exists(dir / "brenik-report.html"));
}

TEST(ReportRun, PageThatCannotBeWrittenGivesCode6AndLeavesNothingBehind) {
    scratch_dir dir;
    setup(dir, standard_registers());
    fs::create_directory(dir / "taken.html");
    write_file(dir / "taken.html/keep", "kept");
    const std::string missing_dir = dir / "no-such-dir/page.html";
    const std::pair<std::string, std::string> cases[] = {
        {dir / "taken.html", "Is a directory"},
        {missing_dir, "No such file or directory"},
        {std::string(), "No such file or directory"},
    };
    for (const auto& [page, reason] : cases) {
        SCOPED_TRACE(page);
        const run_output report = run_report(dir.path, {"provant.ini", "8", "1", "-o", page});
        EXPECT_EQ(report.code, 6);
        // The run's own lines come first, then the one box and why.
        const std::string box = "Error: Cannot write \"" + page + "\".\nreason: " + reason + "\n";
        ASSERT_GE(report.error.size(), box.size());
        EXPECT_EQ(report.error.substr(report.error.size() - box.size()), box);
        EXPECT_NE(report.console.find("REMEZ err = "), std::string::npos);
    }
    EXPECT_EQ(read_file(dir / "taken.html/keep"), "kept");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dosdose.dat", "provant.ini", "taken.html"}));
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// The keys of an object, in order.
std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(ReportJson, WritesTheRunsFiguresAndNoPageWhenOnlyItIsAsked) {
    scratch_dir dir;
    setup(dir, standard_registers());
    const run_output out = run_report(
        dir.path, {"--json", "figures.json", "provant.ini", "8", "1", "--mip-seconds", "0"});
    EXPECT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.console, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_FALSE(fs::exists(dir / "brenik-report.html"));
    EXPECT_EQ(read_file(dir / "dosdose.dat"), standard_registers());
    const nlohmann::ordered_json f = nlohmann::ordered_json::parse(read_file(dir / "figures.json"));
    for (const char* key :
         {"figure_of_merit", "old_figure_of_merit", "new_taps", "old_taps", "deviation", "passes",
          "converged", "check", "lp_bound", "integer_figure_of_merit", "integer_taps",
          "integer_proven", "failure"}) {
        const std::vector<std::string> keys = keys_of(f);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
    // The figure the console prints, the taps the tool would write.
    EXPECT_NE(out.console.find(format_text("REMEZ err = %f\n", f["figure_of_merit"].get<double>())),
              std::string::npos);
    for (std::size_t j = 0; j < 23; ++j) {
        // The console shows the old taps in their symmetric form.
        const int old_tap = f["old_taps"][std::min(j, 22 - j)].get<int>();
        const std::string line = "old newTaps [" + std::to_string(j) +
                                 "] = " + std::to_string(old_tap) + " " +
                                 std::to_string(f["new_taps"][j].get<int>()) + "\n";
        EXPECT_NE(out.console.find(line), std::string::npos) << line;
    }
    // No time for the integer search: the delivered taps stay the best known.
    EXPECT_EQ(f["integer_taps"], f["new_taps"]);
    EXPECT_EQ(f["integer_figure_of_merit"], f["figure_of_merit"]);
    EXPECT_EQ(f["integer_proven"], false);
    EXPECT_GT(f["lp_bound"].get<double>(), 0.0);
    EXPECT_LT(f["lp_bound"].get<double>(), f["figure_of_merit"].get<double>());
    EXPECT_TRUE(f["failure"].is_null());
    // The design check of the 23-tap design, as eqfir --json gives it.
    const nlohmann::ordered_json& check = f["check"];
    std::vector<std::string> check_keys = keys_of(check);
    std::sort(check_keys.begin(), check_keys.end());
    EXPECT_EQ(check_keys,
              (std::vector<std::string>{"alternations", "bands", "failure", "gaps", "needed",
                                        "passed", "peak_error", "points", "ratio", "reason"}));
    EXPECT_EQ(check["passed"], true);
    EXPECT_TRUE(check["reason"].is_null());
    EXPECT_EQ(check["bands"].size(), 4u);
    EXPECT_GE(check["peak_error"].get<double>(), f["deviation"].get<double>() * 0.999);
}

TEST(ReportJson, FailedComputationHasNullBoundsAndSaysWhy) {
    scratch_dir dir;
    setup(dir, read_file(tool_case("freq50_not_on_grid/input/dosdose.dat")),
          read_file(tool_case("freq50_not_on_grid/input/provant.ini")));
    const run_output out =
        run_report(dir.path, {"provant.ini", "8", "1", "--json", "figures.json"});
    EXPECT_EQ(out.code, 0) << out.error;
    const nlohmann::json f = nlohmann::json::parse(read_file(dir / "figures.json"));
    for (const char* key : {"figure_of_merit", "new_taps", "lp_bound", "integer_figure_of_merit",
                            "integer_taps", "integer_proven"}) {
        EXPECT_TRUE(f[key].is_null()) << key;
    }
    EXPECT_NE(f["failure"].get<std::string>().find("The first measured frequency, 50 Hz"),
              std::string::npos)
        << f["failure"];
}

TEST(ReportJson, RefusesTheRunsInputsAndThePageItJustWrote) {
    struct refusal {
        std::vector<std::string> outputs;
        std::string box;
        std::vector<std::string> written;  // files the run adds
    };
    const refusal cases[] = {
        {{"--json", "dosdose.dat"},
         "Error: Refusing to write \"dosdose.dat\": it is the register file of the run.\n",
         {}},
        {{"--json", "./provant.ini"},
         "Error: Refusing to write \"./provant.ini\": it is the initialisation file of the run.\n",
         {}},
        {{"-o", "both.html", "--json", "both.html"},
         "Error: Refusing to write \"both.html\": it is the page of the run.\n",
         {"both.html"}},
        // The JSON is written even when the page is refused.
        {{"-o", "dosdose.dat", "--json", "figures.json"},
         "Error: Refusing to write \"dosdose.dat\": it is the register file of the run.\n",
         {"figures.json"}},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.outputs.back());
        scratch_dir dir;
        setup(dir, standard_registers());
        const std::map<std::string, std::string> before = files_in(dir.path);
        std::vector<std::string> args{"provant.ini", "8", "1", "--mip-seconds", "0"};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        const run_output out = run_report(dir.path, args);
        EXPECT_EQ(out.code, 6);
        ASSERT_GE(out.error.size(), c.box.size());
        EXPECT_EQ(out.error.substr(out.error.size() - c.box.size()), c.box);
        std::map<std::string, std::string> after = files_in(dir.path);
        for (const std::string& name : c.written) {
            EXPECT_EQ(after.count(name), 1u) << name;
            after.erase(name);
        }
        EXPECT_EQ(after, before);
    }
}

// Standard output, the file descriptor, into a file while it lives.
struct standard_output_to {
    int saved = -1;
    explicit standard_output_to(const std::string& path) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~standard_output_to() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    standard_output_to(const standard_output_to&) = delete;
    standard_output_to& operator=(const standard_output_to&) = delete;
};

TEST(ReportJson, DashIsStandardOutputAndThePageStillGoesToItsFile) {
    scratch_dir dir;
    setup(dir, standard_registers());
    scratch_dir elsewhere;
    run_output out;
    {
        const standard_output_to redirected(elsewhere / "stdout");
        out = run_report(dir.path, {"provant.ini", "8", "1", "--mip-seconds", "0", "-o",
                                    "page.html", "--json", "-"});
    }
    EXPECT_EQ(out.code, 0) << out.error;
    const std::string text = read_file(elsewhere / "stdout");
    ASSERT_FALSE(text.empty());
    const nlohmann::json f = nlohmann::json::parse(text);  // the object alone
    EXPECT_EQ(f["new_taps"].size(), 23u);
    EXPECT_NE(read_file(dir / "page.html").find("How good could it be."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "brenik-report.html"));
}

// Magnitudes the tool accepts however far from 1 they are: each report
// ends with code 0, a page and a JSON, and bounds that are either worked
// out or null with their reason in both (never an abort inside the solver).
TEST(ReportRun, ExtremeMagnitudesGiveAReportWithBoundsOrTheirReason) {
    const char* values[] = {"1e-200", "7.6e-269", "1e308", "1e250", "1e-300", "4.9e-324"};
    for (const int k : {2, 4, 8, 16}) {
        for (const char* value : values) {
            SCOPED_TRACE(testing::Message() << "M[" << k << "] = " << value);
            scratch_dir dir;
            setup(dir, with_register(standard_registers(), k, value));
            const run_output out = run_report(
                dir.path, {"provant.ini", "8", "1", "-o", "page.html", "--json", "figures.json"});
            ASSERT_EQ(out.code, 0) << out.error;
            const nlohmann::json f = nlohmann::json::parse(read_file(dir / "figures.json"));
            const std::string page = read_file(dir / "page.html");
            if (f["lp_bound"].is_null()) {
                ASSERT_TRUE(f["bounds_failure"].is_string());
                const std::string why = f["bounds_failure"];
                EXPECT_FALSE(why.empty());
                EXPECT_NE(page.find("Not worked out: " + xml_escape(why) + "."), std::string::npos)
                    << why;
            } else {
                EXPECT_TRUE(f["bounds_failure"].is_null());
                EXPECT_LE(f["lp_bound"].get<double>(), f["integer_figure_of_merit"].get<double>());
                EXPECT_LE(f["integer_figure_of_merit"].get<double>(),
                          f["figure_of_merit"].get<double>());
            }
        }
    }
}

TEST(ReportRun, RefusesABadOptionBeforeAnythingRuns) {
    const std::string not_seconds =
        "\"--mip-seconds\" takes plain decimal seconds from 0 to 3600, not ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--mip-seconds", "0x10"}, not_seconds + "\"0x10\"."},
        {{"--mip-seconds", "1e308"}, not_seconds + "\"1e308\"."},
        {{"--mip-seconds", "3600.5"}, not_seconds + "\"3600.5\"."},
        {{"--mip-seconds", "+1"}, not_seconds + "\"+1\"."},
        {{"--mip-seconds", " 1"}, not_seconds + "\" 1\"."},
        {{"--mip-seconds", "1.2.3"}, not_seconds + "\"1.2.3\"."},
        {{"--mip-seconds", "."}, not_seconds + "\".\"."},
        {{"--mip-seconds", "abc"}, not_seconds + "\"abc\"."},
        {{"--mip-seconds", "-1"}, not_seconds + "\"-1\"."},
        {{"--mip-seconds", "2s"}, not_seconds + "\"2s\"."},
        {{"--mip-seconds", ""}, not_seconds + "\"\"."},
        {{"--mip-seconds", "nan"}, not_seconds + "\"nan\"."},
        {{"--mip-seconds", "inf"}, not_seconds + "\"inf\"."},
        {{"--mip-seconds", "1e999"}, not_seconds + "\"1e999\"."},
        {{"--mip-seconds", "1", "--mip-seconds", "2"}, "\"--mip-seconds\" may be given only once."},
        {{"--json", "a.json", "--json", "b.json"}, "\"--json\" may be given only once."},
        {{"-o", "-", "--json", "-"}, "\"-o -\" and \"--json -\" cannot both be standard output."},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        scratch_dir dir;
        setup(dir, standard_registers());
        const std::map<std::string, std::string> before = files_in(dir.path);
        std::vector<std::string> args{"provant.ini", "8", "1"};
        args.insert(args.end(), options.begin(), options.end());
        const run_output out = run_report(dir.path, args);
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.console, "");
        EXPECT_EQ(out.error, "Error: " + message + "\n");
        EXPECT_EQ(files_in(dir.path), before);
    }
}

TEST(ReportRun, RefusesHistoryOptionsThatDoNotGoTogether) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--run", "3"}, "\"--run\", \"--last\", \"--list\" and \"--fleet\" need --history PATH."},
        {{"--history", "cal.db", "--run", "2", "--last"},
         "Give one of \"--run\", \"--last\", \"--list\" and \"--fleet\"."},
        {{"--history", "cal.db", "provant.ini", "8", "1"},
         "--history reports a recorded run: give it no INI NSAMPS BASE."},
        {{"--history", "cal.db", "--fleet", "--json", "f.json"},
         "\"--json\" goes with a report of one run, not with --list or --fleet."},
        {{"--history", "cal.db", "--list", "-o", "list.html"},
         "\"-o\" goes with a page, not with --list."},
        {{"--history", "cal.db", "--run", "0"},
         "\"--run\" takes the id of a run, a whole number from 1, not \"0\"."},
        {{"--history", "cal.db", "--run", "2x"},
         "\"--run\" takes the id of a run, a whole number from 1, not \"2x\"."},
        {{"--history", "cal.db", "--list", "--list"}, "\"--list\" may be given only once."},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        scratch_dir dir;
        const run_output out = run_report(dir.path, args);
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.console, "");
        EXPECT_EQ(out.error, "Error: " + message + "\n");
        EXPECT_TRUE(files_in(dir.path).empty());
    }
}

}  // namespace

// A recorded run is computed again only within the tool's own limits on the
// sample count and the registers.
TEST(RecordedRun, RefusesWhatTheToolRefuses) {
    history_run entry;
    for (int k = 1; k <= NUM_M_REGS; ++k) entry.registers.push_back({k, "0", 0.0});
    struct limits_case {
        int nsamps;
        int base;
        bool refused;
    };
    for (const limits_case c : {limits_case{8, 213, false},
                                {8, 214, true},
                                {23, 183, false},
                                {23, 184, true},
                                {0, 1, true},
                                {24, 1, true},
                                {8, 0, true}}) {
        entry.nsamps = c.nsamps;
        entry.base = c.base;
        brenik_run run;
        cat2_trace trace;
        const channel_capture quiet;
        const std::string why = compute_recorded(entry, &run, &trace);
        EXPECT_EQ(why.empty(), !c.refused) << c.nsamps << " at " << c.base << ": " << why;
    }
}
