#include "report/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "report/test_runs.hpp"
#include "support/test_scratch.hpp"
#include "svg/output.hpp"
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
        {{"provant.ini", "8"}, 1},
        {{"provant.ini", "8", "1", "extra"}, 1},
        {{"provant.ini", "8", "1", "-o"}, 1},
        {{"provant.ini", "0", "1"}, 2},
        {{"provant.ini", "8", "214"}, 3},
        {{"missing.ini", "8", "1"}, 4},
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

TEST(WriteDocument, ReplacesAnOldFileWholeWithTheUsualPermissions) {
    scratch_dir dir;
    const std::string path = dir / "page.html";
    write_file(path, "an old page that is longer than the new one");
    const mode_t old_mask = umask(022);
    EXPECT_TRUE(write_document(path, "new"));
    umask(old_mask);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

}  // namespace
