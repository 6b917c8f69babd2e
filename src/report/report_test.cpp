#include "report/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "support/test_scratch.hpp"
#include "console/console.hpp"
#include "support/chart_probe.hpp"
#include "svg/output.hpp"
#include "svg/svg.hpp"

namespace {

namespace fs = std::filesystem;

std::string tool_case(const std::string& name) {
    return std::string(BRENIK_FIXTURES) + "/tool_cases/" + name;
}

// The realistic instrument's register file (8 points at base 1: samples in
// M[1] to M[16], taps M[17] to M[39], clock M[40], rate M[41], range M[42]).
std::string standard_registers() {
    return read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat"));
}
std::string standard_ini() {
    return read_file(tool_case("std_2m5_d25_r2/input/provant.ini"));
}

// `registers` with register M[k] replaced by `value`.
std::string with_register(std::string registers, int k, const std::string& value) {
    std::size_t start = 0;
    for (int line = 1; line < 3 + k; ++line) start = registers.find('\n', start) + 1;
    const std::size_t end = registers.find('\n', start);
    return registers.replace(start, end - start, value);
}

struct run_output {
    int code = -1;
    std::string console;
    std::string error;  // error stream and message boxes, in order
};

// Runs `main` in-process in `dir` with its channels captured, from a clean
// start of the state a process would begin with.
template <class Main>
run_output run_in(const fs::path& dir, std::vector<std::string> args, Main main) {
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

run_output run_report(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "brenik-report");
    return run_in(dir, std::move(args), report_main);
}
run_output run_tool(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "brenik");
    return run_in(dir, std::move(args), winio_main);
}

void setup(const scratch_dir& dir, const std::string& registers,
           const std::string& ini = standard_ini()) {
    write_file(dir / "provant.ini", ini);
    write_file(dir / "dosdose.dat", registers);
}

pugi::xml_document parse_page(const std::string& page) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(page.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
    return doc;
}

// Every point of every series of every chart is finite and in its plot area.
void expect_all_inside(const std::vector<probe_chart>& charts) {
    for (const probe_chart& chart : charts) {
        EXPECT_GT(chart.plot.width, 0.0) << chart.id;
        for (const probe_series& s : chart.series) {
            EXPECT_EQ(points_outside(chart, s), 0) << chart.id << ": " << s.name;
        }
        for (const probe_rect& band : chart.band_rects) {
            EXPECT_TRUE(inside(chart.plot, {band.x, band.y}) &&
                        inside(chart.plot, {band.x + band.width, band.y + band.height}))
                << chart.id;
        }
    }
}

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

// The standard run's page, parsed.
struct standard_page {
    scratch_dir dir;
    std::string text;
    pugi::xml_document doc;
    std::vector<probe_chart> charts;
    standard_page() {
        setup(dir, standard_registers());
        const run_output out = run_report(dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(out.code, 0);
        text = read_file(dir / "brenik-report.html");
        doc = parse_page(text);
        charts = probe_all(doc);
    }
};

TEST(ReportPage, IsOneOfflineXhtmlPageWithoutScript) {
    const standard_page page;
    EXPECT_EQ(page.text.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_TRUE(page.doc.select_nodes("//script").empty());
    EXPECT_TRUE(page.doc.select_nodes("//link").empty());
    EXPECT_TRUE(page.doc.select_nodes("//img").empty());
    // Nothing refers outside the page (the SVG namespace is a name, not a fetch).
    std::string rest = page.text;
    const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    for (std::size_t at; (at = rest.find(ns)) != std::string::npos;) rest.erase(at, ns.size());
    EXPECT_EQ(rest.find("http"), std::string::npos);
    EXPECT_EQ(rest.find("url("), std::string::npos);
    EXPECT_NE(page.text.find("New taps designed."), std::string::npos);
}

TEST(ReportPage, EachChartHasItsSeriesWithTheirPointsInsideThePlot) {
    const standard_page page;
    ASSERT_EQ(ids_of(page.charts), (std::vector<std::string>{"measured", "design", "predicted-old",
                                                             "predicted-new", "taps"}));
    expect_all_inside(page.charts);
    struct series_case {
        std::size_t chart;
        const char* name;
        std::size_t line;     // polyline vertices
        std::size_t markers;  // marker centres
        std::size_t stems;    // stem ends
    };
    const series_case cases[] = {
        {0, "measured, as read", 0, 8, 0},
        {0, "old filter and CIC divided out", 0, 8, 0},
        {0, "fitted 26-point curve", 25, 25, 0},  // 0 Hz has no place on the log axis
        {0, "typical curve, range 2", 25, 0, 0},
        {1, "curve to equalise", 26, 26, 0},
        {1, "design target", 26, 26, 0},
        {1, "new filter, as designed", 801, 0, 0},
        {1, "new filter, quantised (taps / gain factor)", 801, 0, 0},
        {1, "extremal frequencies", 0, 13, 0},
        {2, "dense grid (50 Hz)", 411, 0, 0},
        {2, "the 26 fine points", 0, 26, 0},
        {3, "dense grid (50 Hz)", 411, 0, 0},
        {3, "the 26 fine points", 0, 26, 0},
        {4, "old taps (symmetric)", 0, 23, 46},
        {4, "new taps", 0, 23, 46},
    };
    for (const series_case& c : cases) {
        const probe_chart& chart = page.charts[c.chart];
        const probe_series* s = find_series(chart, c.name);
        ASSERT_NE(s, nullptr) << chart.id << ": " << c.name;
        EXPECT_EQ(s->line.size(), c.line) << chart.id << ": " << c.name;
        EXPECT_EQ(s->markers.size(), c.markers) << chart.id << ": " << c.name;
        EXPECT_EQ(s->stems.size(), c.stems) << chart.id << ": " << c.name;
    }
    for (const probe_chart& chart : page.charts) {
        EXPECT_EQ(chart.series.size(),
                  static_cast<std::size_t>(std::count_if(
                      std::begin(cases), std::end(cases),
                      [&](const series_case& c) { return page.charts[c.chart].id == chart.id; })))
            << chart.id;
    }
    // The pass band and the two stop bands; the DC band is too narrow to see.
    EXPECT_EQ(page.charts[1].bands, (std::vector<std::string>{"pass band", "stop band", ""}));
    EXPECT_EQ(page.charts[2].bands.size(), 1u);
    EXPECT_EQ(page.charts[3].bands.size(), 1u);
}

TEST(ReportPage, PassBandSpansFortyHertzToTwentyKilohertz) {
    const standard_page page;
    const probe_chart& design = page.charts[1];
    // 0 to 50 kHz across the plot.
    const probe_rect& pass = design.band_rects.at(0);
    EXPECT_NEAR(pass.x, design.plot.x + design.plot.width * 0.04 / 50.0, 0.01);
    EXPECT_NEAR(pass.x + pass.width, design.plot.x + design.plot.width * 20.0 / 50.0, 0.01);
}

TEST(ReportPage, TablesShowTheTapsTheToolPrints) {
    const standard_page page;
    // "old newTaps [j] = old new" lines of the run against the table's rows.
    const std::string stdout_text = read_file(tool_case("std_2m5_d25_r2/expected/stdout"));
    const pugi::xpath_node_set rows =
        page.doc.select_nodes("//h2[.='Taps']/following-sibling::table[1]/tr[td]");
    ASSERT_EQ(rows.size(), 25u);  // 23 taps, the sums, the largest
    for (int j = 0; j < 23; ++j) {
        const pugi::xml_node tr = rows[static_cast<std::size_t>(j)].node();
        std::vector<std::string> cells;
        for (const pugi::xml_node& td : tr.children("td")) cells.push_back(td.text().get());
        ASSERT_EQ(cells.size(), 6u);
        const std::string line =
            "old newTaps [" + std::to_string(j) + "] = " + cells[3] + " " + cells[4] + "\n";
        EXPECT_NE(stdout_text.find(line), std::string::npos) << line;
    }
}

struct failure_case {
    const char* name;
    int reg;  // register changed, 0 for none
    const char* value;
    const char* sentence;            // part of the failure sentence
    std::vector<std::string> drawn;  // chart ids
    std::size_t not_drawn;           // "Not drawn" paragraphs
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class FailedComputation : public testing::TestWithParam<failure_case> {};

TEST_P(FailedComputation, SaysWhyInOneSentenceAndDrawsWhatItCan) {
    const failure_case& c = GetParam();
    scratch_dir dir;
    std::string registers = standard_registers();
    if (c.reg > 0) registers = with_register(registers, c.reg, c.value);
    if (std::string(c.name) == "zero_old_taps") {
        for (int k = 17; k <= 39; ++k) registers = with_register(registers, k, "0");
    }
    setup(dir, registers);
    const run_output out = run_report(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.console.find("REMEZ err = -999.000000"), std::string::npos);
    const std::string text = read_file(dir / "brenik-report.html");
    const pugi::xml_document doc = parse_page(text);
    const pugi::xpath_query all_text("string(//div[@class='verdict failed'])");
    const std::string sentence = all_text.evaluate_string(doc);
    EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
    const std::vector<probe_chart> charts = probe_all(doc);
    EXPECT_EQ(ids_of(charts), c.drawn);
    expect_all_inside(charts);
    EXPECT_EQ(doc.select_nodes("//p[@class='not-drawn']").size(), c.not_drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedComputation,
    testing::Values(
        failure_case{"first_frequency_off_grid",
                     1,
                     "50",
                     "The first measured frequency, 50 Hz (register M[1]), is not a frequency "
                     "of the typical grid",
                     {"measured", "taps"},
                     3},
        failure_case{"first_frequency_below_the_axis",
                     1,
                     "5",
                     "The first measured frequency, 5 Hz (register M[1]), is not a frequency",
                     {"measured", "taps"},
                     3},
        failure_case{"last_frequency_off_grid",
                     15,
                     "20001",
                     "The last measured frequency, 20001 Hz (register M[15]), is not a frequency",
                     {"measured", "taps"},
                     3},
        failure_case{"clock_zero",
                     40,
                     "0",
                     "The clock, register M[40], holds 0, which is not a positive number of hertz",
                     {"measured", "taps"},
                     3},
        failure_case{"decimation_zero",
                     41,
                     "0",
                     "The CIC decimation rate, register M[41], is 0; it must be at least 1",
                     {"measured", "taps"},
                     3},
        failure_case{"magnitude_nan",
                     4,
                     "nan",
                     "Measured magnitude 1, register M[4], is nan, not a finite number",
                     {"measured", "taps"},
                     3},
        failure_case{"frequencies_repeat",
                     5,
                     "100",
                     "point 2, 100 Hz (register M[5]), does not rise above point 1, 100 Hz",
                     {"measured", "taps"},
                     3},
        failure_case{"zero_old_taps",
                     0,
                     "",
                     "The old taps sum to 0, so the old filter cannot be divided out",
                     {"measured", "taps"},
                     3}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

}  // namespace
