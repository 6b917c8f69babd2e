/*
 * Tests the calibration report page, both as the finished XHTML and as the sentences and fact rows
 * shown on it. Page tests run the report in a scratch directory or call report_page on a traced
 * run, then parse the result, probe its charts back into coordinates and compare them with the
 * JSON figures, recorded tool output or the trace. Several of them share one standard run that is
 * built on first use and then only read. The remaining tests call run_facts, bounds_sentence and
 * provenance_sentence directly, partly on hand-filled structures, to reach outcomes a normal run
 * does not give.
 */
#include "report/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/charts.hpp"
#include "report/curves.hpp"
#include "report/diagnosis.hpp"
#include "support/chart_probe.hpp"
#include "support/test_runs.hpp"
#include "support/test_scratch.hpp"

namespace {

// Parsing as XML makes an unclosed or crossed tag a test failure with its byte offset. The check
// is non-fatal, so after a failure the caller still gets whatever was parsed. pugixml's default
// options drop the DOCTYPE and whitespace-only text, so the DOCTYPE has to be tested on the raw
// string, while previous_sibling and first_child reach elements without stepping over line breaks.
pugi::xml_document parse_page(const std::string& page) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(page.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
    return doc;
}

// Every point of every series of every chart is finite and in its plot area.
void expect_all_inside(const std::vector<probe_chart>& charts) {
    for (const probe_chart& chart : charts) {
        // A chart whose plot area came back empty would make the inside tests below meaningless,
        // so the width is checked first.
        EXPECT_GT(chart.plot.width, 0.0) << chart.id;
        for (const probe_series& s : chart.series) {
            EXPECT_EQ(points_outside(chart, s), 0) << chart.id << ": " << s.name;
        }
        // The bands are upright rectangles, so two opposite corners inside the plot put the whole
        // band inside.
        for (const probe_rect& band : chart.band_rects) {
            EXPECT_TRUE(inside(chart.plot, {band.x, band.y}) &&
                        inside(chart.plot, {band.x + band.width, band.y + band.height}))
                << chart.id;
        }
    }
}

// The standard run's page, parsed, and its figures as --json wrote them.
struct standard_page {
    scratch_dir dir;
    std::string text;
    pugi::xml_document doc;
    // In page order. Tests address the charts by position (1 is the design chart, 3 the prediction
    // for the new taps), so adding or moving a chart on the page means renumbering those uses and
    // the table of series cases.
    std::vector<probe_chart> charts;
    // Written by the same run as the page, so a figure in the text can be compared with the
    // unrounded value behind it, even where the integer search ends differently from one machine
    // to another.
    nlohmann::json figures;
    // The steps depend on each other: the registers must be in place before the run, and the run
    // must finish before its two output files are read. The exit code uses EXPECT because
    // GoogleTest's ASSERT macros return from the function and do not compile in a constructor.
    standard_page() {
        setup(dir, standard_registers());
        const run_output out = run_report(
            dir.path, {"provant.ini", "8", "1", "-o", "page.html", "--json", "figures.json"});
        EXPECT_EQ(out.code, 0);
        text = read_file(dir / "page.html");
        doc = parse_page(text);
        charts = probe_all(doc);
        figures = nlohmann::json::parse(read_file(dir / "figures.json"));
    }
};

// Made once: the integer search makes each run take a second or two.
const standard_page& the_standard_page() {
    // Built by whichever test asks first and then shared, so the tests do not depend on their
    // order, and the const reference keeps one from changing what the next one sees. If the
    // constructor throws, for instance on JSON that does not parse, the static stays uninitialised
    // and the next caller tries again.
    static const standard_page page;
    return page;
}

TEST(ReportPage, IsOneOfflineXhtmlPageWithoutScript) {
    const standard_page& page = the_standard_page();
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not scan the rest of the page.
    EXPECT_EQ(page.text.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_TRUE(page.doc.select_nodes("//script").empty());
    EXPECT_TRUE(page.doc.select_nodes("//link").empty());
    EXPECT_TRUE(page.doc.select_nodes("//img").empty());
    // Nothing refers outside the page (the SVG namespace is a name, not a fetch).
    std::string rest = page.text;
    const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    // Removes each copy of the namespace attribute, searching from the start again after each
    // erase, until none is left. What remains must not hold "http" anywhere, which covers https as
    // well and also plain text that merely mentions an address.
    for (std::size_t at; (at = rest.find(ns)) != std::string::npos;) rest.erase(at, ns.size());
    EXPECT_EQ(rest.find("http"), std::string::npos);
    EXPECT_EQ(rest.find("url("), std::string::npos);
    EXPECT_NE(page.text.find("New taps designed."), std::string::npos);
}

TEST(ReportPage, EachChartHasItsSeriesWithTheirPointsInsideThePlot) {
    const standard_page& page = the_standard_page();
    // Fatal, because the code below indexes page.charts by the numbers in the case table; a
    // missing chart would otherwise be read past the end of the vector.
    ASSERT_EQ(ids_of(page.charts), (std::vector<std::string>{"measured", "design", "predicted-old",
                                                             "predicted-new", "taps"}));
    expect_all_inside(page.charts);
    // One expected series: the position of its chart, its exact legend name, and how many points
    // of each kind the probe must find. A count of 0 is checked too, so a series meant to have
    // markers only must not gain a line.
    struct series_case {
        std::size_t chart;
        const char* name;
        std::size_t line;     // polyline vertices
        std::size_t markers;  // marker centres
        std::size_t stems;    // stem ends
    };
    // The counts follow from the data. A 50 Hz grid up to 20.5 kHz has 20500 / 50 + 1 = 411
    // points. A symmetric 23-tap filter has 12 free coefficients, and its exchange settles on 12 +
    // 1 = 13 extremal frequencies. Each of the 23 taps is drawn as a stem with two ends, hence 46.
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
        {3, "best 16-bit taps, dense grid (50 Hz)", 411, 0, 0},
        {3, "best 16-bit taps, the 26 fine points", 0, 26, 0},
        {4, "old taps (symmetric)", 0, 23, 46},
        {4, "new taps", 0, 23, 46},
    };
    for (const series_case& c : cases) {
        const probe_chart& chart = page.charts[c.chart];
        const probe_series* s = find_series(chart, c.name);
        // Fatal because s is dereferenced right after; the message names the chart and the series
        // that was not found.
        ASSERT_NE(s, nullptr) << chart.id << ": " << c.name;
        EXPECT_EQ(s->line.size(), c.line) << chart.id << ": " << c.name;
        EXPECT_EQ(s->markers.size(), c.markers) << chart.id << ": " << c.name;
        EXPECT_EQ(s->stems.size(), c.stems) << chart.id << ": " << c.name;
    }
    for (const probe_chart& chart : page.charts) {
        // The loop above proves that the listed series exist; this one proves that there are no
        // others, by comparing each chart's series count with its number of rows in the table. The
        // chart "predicted-new" has four rows, so a fifth series there fails even if the four are
        // right.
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
    const standard_page& page = the_standard_page();
    // The design chart has a linear axis, so a frequency's position is its share of 50 kHz: 40 Hz
    // is 0.04 / 50 = 0.0008 of the width and 20 kHz is 0.4 of it. On a plot 1000 units wide the
    // left edge would sit 0.8 in, which the tolerance of 0.01 still tells apart from a band
    // starting at 0 Hz.
    const probe_chart& design = page.charts[1];
    // 0 to 50 kHz across the plot.
    const probe_rect& pass = design.band_rects.at(0);
    EXPECT_NEAR(pass.x, design.plot.x + design.plot.width * 0.04 / 50.0, 0.01);
    EXPECT_NEAR(pass.x + pass.width, design.plot.x + design.plot.width * 20.0 / 50.0, 0.01);
}

TEST(ReportPage, TablesShowTheTapsTheToolPrints) {
    const standard_page& page = the_standard_page();
    // "old newTaps [j] = old new" lines of the run against the table's rows.
    const std::string stdout_text = read_file(tool_case("std_2m5_d25_r2/expected/stdout"));
    // Takes the first table after the "Taps" heading and only its rows with td cells, which leaves
    // out the heading row. The rows are in tap order, so row j is tap j, and the two rows after
    // the 23 taps are summaries that the loop does not visit.
    const pugi::xpath_node_set rows =
        page.doc.select_nodes("//h2[.='Taps']/following-sibling::table[1]/tr[td]");
    ASSERT_EQ(rows.size(), 25u);  // 23 taps, the sums, the largest
    for (int j = 0; j < 23; ++j) {
        const pugi::xml_node tr = rows[static_cast<std::size_t>(j)].node();
        std::vector<std::string> cells;
        for (const pugi::xml_node& td : tr.children("td")) cells.push_back(td.text().get());
        ASSERT_EQ(cells.size(), 7u);
        // Rebuilds the tool's own line from the old and new taps in the table. The closing newline
        // matters: without it a table value of 12 would also be found in a printed 123.
        const std::string line =
            "old newTaps [" + std::to_string(j) + "] = " + cells[3] + " " + cells[4] + "\n";
        EXPECT_NE(stdout_text.find(line), std::string::npos) << line;
        // The last column holds the best 16-bit taps the bounds found.
        EXPECT_EQ(
            cells[6],
            std::to_string(page.figures["integer_taps"][static_cast<std::size_t>(j)].get<int>()))
            << j;
    }
    const pugi::xml_node last_heading =
        page.doc.select_node("//h2[.='Taps']/following-sibling::table[1]/tr[1]/th[last()]").node();
    EXPECT_STREQ(last_heading.text().get(), "best 16-bit (not written)");
}

TEST(ReportPage, SaysHowGoodTheTapsCouldBeWithTheFiguresOfTheJson) {
    const standard_page& page = the_standard_page();
    const pugi::xpath_node_set lines = page.doc.select_nodes("//p[@class='bounds']");
    ASSERT_EQ(lines.size(), 1u);
    // Right under the verdict.
    EXPECT_STREQ(lines[0].node().previous_sibling().attribute("class").value(), "verdict ok");
    // string(.) joins the text of the paragraph and of its nested elements, so a phrase is found
    // even where markup such as bold type splits it.
    const std::string line = pugi::xpath_query("string(.)").evaluate_string(lines[0]);
    const nlohmann::json& f = page.figures;
    // Formats the JSON's full-precision values with the four decimals of the page, so the
    // comparison is exact text and needs no tolerance.
    const std::string figures =
        format_text("Delivered %.4f %%, bound %.4f %%, best 16-bit taps %.4f %%.",
                    f["figure_of_merit"].get<double>(), f["lp_bound"].get<double>(),
                    f["integer_figure_of_merit"].get<double>());
    EXPECT_NE(line.find("How good could it be. " + figures), std::string::npos) << line;
    // Whether the search finished in time depends on the machine; the line
    // says what the JSON says.
    EXPECT_EQ(line.find("(proven best within ±12 LSB") != std::string::npos,
              f["integer_proven"].get<bool>())
        << line;
    // The gap in the figures' own unit, per cent, not as a ratio of them.
    const double above = f["figure_of_merit"].get<double>() - f["lp_bound"].get<double>();
    EXPECT_NE(line.find(format_text("The delivered taps are %.4f %% above the bound", above)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("Advisory only: the tool wrote the delivered taps"), std::string::npos)
        << line;
}

// The largest minus the smallest height, in pixels, of the first `count`
// markers of the series `name`.
double marker_span(const probe_chart& chart, const std::string& name, std::size_t count) {
    const probe_series* s = find_series(chart, name);
    // NaN stands for "cannot be measured": a comparison with NaN is false, so the EXPECT_NEAR that
    // uses the result fails and no separate check is needed. The count must be at least 1, since
    // the first marker is read as the starting value.
    if (s == nullptr || s->markers.size() < count) return std::nan("");
    double lo = s->markers[0].y;
    double hi = lo;
    for (std::size_t i = 0; i < count; ++i) {
        lo = std::min(lo, s->markers[i].y);
        hi = std::max(hi, s->markers[i].y);
    }
    return hi - lo;
}

TEST(ReportPage, DrawsTheBestIntegerTapsOnTheNewTapsAxes) {
    const standard_page& page = the_standard_page();
    // The position is confirmed by the id on the next line, as the ratio below means nothing on
    // another chart. Both spans are taken over the first 25 of the 26 points, because the last
    // one, at 20.5 kHz, does not count towards the figure of merit. Pixels per per cent cancel in
    // the division: merits of 0.0617 and 0.0783 would have to show as spans in the ratio 0.788.
    const probe_chart& chart = page.charts.at(3);
    ASSERT_EQ(chart.id, "predicted-new");
    // On one y axis the spreads over the points the figure counts are in the
    // ratio of the two figures of merit.
    const double ratio = marker_span(chart, "best 16-bit taps, the 26 fine points", 25) /
                         marker_span(chart, "the 26 fine points", 25);
    const double figures = page.figures["integer_figure_of_merit"].get<double>() /
                           page.figures["figure_of_merit"].get<double>();
    EXPECT_NEAR(ratio, figures, 2e-3);
}

// One input the computation refuses, with what the page must still show. A case changes a single
// register of the standard file. The name also becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores only.
struct failure_case {
    const char* name;
    int reg;  // register changed, 0 for none
    const char* value;
    const char* sentence;            // part of the failure sentence
    std::vector<std::string> drawn;  // chart ids
    std::size_t not_drawn;           // "Not drawn" paragraphs
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failing case would be shown as a dump of the structure's bytes.
void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class FailedComputation : public testing::TestWithParam<failure_case> {};

// Runs the report on a spoilt register file and reads the page it writes under its default name,
// as no -o is given. Each case has its own scratch directory, so none can pick up another's page.
TEST_P(FailedComputation, SaysWhyInOneSentenceAndDrawsWhatItCan) {
    const failure_case& c = GetParam();
    scratch_dir dir;
    std::string registers = standard_registers();
    if (c.reg > 0) registers = with_register(registers, c.reg, c.value);
    // This case is recognised by its name because one register and one value cannot express it:
    // all the old taps have to be 0 for their sum to be 0. Renaming the case in the list below
    // without changing this string would leave the registers as they were.
    if (std::string(c.name) == "zero_old_taps") {
        for (int j = 0; j < NUM_TAPS; ++j) {
            registers = with_register(registers, tap_register(REFERENCE_LAYOUT, j), "0");
        }
    }
    setup(dir, registers);
    const run_output out = run_report(dir.path, {"provant.ini", "8", "1"});
    // A computation that fails is still a report that succeeded: the exit code stays 0 and the
    // failure shows only as the error value -999 on the console and in the page.
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.console.find("REMEZ err = -999.000000"), std::string::npos);
    const std::string text = read_file(dir / "brenik-report.html");
    const pugi::xml_document doc = parse_page(text);
    // XPath's string() of an empty node set is an empty string, so if the page has no failed
    // verdict the search below fails and no null node is touched.
    const pugi::xpath_query all_text("string(//div[@class='verdict failed'])");
    const std::string sentence = all_text.evaluate_string(doc);
    EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
    const std::vector<probe_chart> charts = probe_all(doc);
    EXPECT_EQ(ids_of(charts), c.drawn);
    expect_all_inside(charts);
    // Drawn charts and "not drawn" paragraphs together make up the five charts of a full page:
    // here two drawn and three explained.
    EXPECT_EQ(doc.select_nodes("//p[@class='not-drawn']").size(), c.not_drawn);
    const pugi::xpath_query bounds("string(//p[@class='bounds'])");
    EXPECT_EQ(bounds.evaluate_string(doc),
              "How good could it be. Not worked out: the computation delivered no taps.");
    EXPECT_TRUE(doc.select_nodes("//th[starts-with(., 'best 16-bit')]").empty());
}

// Points are numbered from 0 and stored as frequency and magnitude in turn from M[1], so point 1
// has its frequency in M[3] and its magnitude in M[4], and the eighth and last frequency is in
// M[15]. The value 39.99999 checks that the sentence does not round it to 40, which would make the
// message contradict itself. At 5 Hz the measured chart must still be drawn with its points inside
// the plot.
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
        failure_case{"first_frequency_just_below_a_grid_frequency",
                     1,
                     "39.99999",
                     "The first measured frequency, 39.99999 Hz (register M[1]), is not a "
                     "frequency of the typical grid",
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

namespace {

// `registers` with every register moved up by `by`: the same run at base
// 1 + by. The registers that fall off the end are unused.
std::string shifted(const std::string& registers, int by) {
    // The first three lines come before M[1] and stay where they are. The zeros go in after them
    // and as many lines are cut from the end, so the file keeps its length: with by = 2, the value
    // of M[1] moves to M[3] and the last two registers are lost. by must not be negative, as it is
    // converted to an unsigned count.
    std::vector<std::string> lines = lines_of(registers);
    lines.insert(lines.begin() + 3, static_cast<std::size_t>(by), "0");
    lines.resize(lines.size() - static_cast<std::size_t>(by));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Keeps the order of the rows, so comparing the result with a list checks the order on the page as
// well as which rows are present.
std::vector<std::string> names_of(const std::vector<fact_row>& facts) {
    std::vector<std::string> names;
    for (const fact_row& fact : facts) names.push_back(fact.name);
    return names;
}

std::string value_of(const std::vector<fact_row>& facts, const std::string& name) {
    for (const fact_row& fact : facts) {
        if (fact.name == name) return fact.value;
    }
    // A missing row gives a text that no expected value equals, so the comparison fails with the
    // row's name in its message.
    return "(no row " + name + ")";
}

// Base 3 moves each address by 2 against the usual base 1, which shows up any register number
// written into the texts as a constant. Eight points take 16 registers, M[3] to M[18]; 23 taps
// follow in M[19] to M[41]; then come the clock, the decimation rate and the range code in M[42]
// to M[44]. The sample rate is 2500000 / 25 = 100000 Hz, and Nyquist half of that.
TEST(RunFacts, NameTheRegistersOfTheRunAtItsBase) {
    const traced_run at3 = trace_registers(shifted(standard_registers(), 2), "8", "3");
    ASSERT_EQ(at3.code, 0);
    ASSERT_TRUE(at3.trace.quantised);
    const std::vector<fact_row> facts = run_facts(at3.run, at3.trace);
    EXPECT_EQ(names_of(facts),
              (std::vector<std::string>{"Clock", "CIC decimation rate", "Range code",
                                        "Filter sample rate", "Measured points", "Taps",
                                        "Engine deviation", "Exchange", "Designed taps",
                                        "Gain factor", "Old taps", "New taps", "Figure of merit"}));
    EXPECT_EQ(value_of(facts, "Clock"), "2500000 Hz (register M[42])");
    EXPECT_EQ(value_of(facts, "CIC decimation rate"), "25 (register M[43])");
    EXPECT_EQ(value_of(facts, "Range code"), "2 (register M[44]); typical curve of range 2");
    EXPECT_EQ(value_of(facts, "Filter sample rate"), "100000 Hz, Nyquist frequency 50000 Hz");
    EXPECT_EQ(value_of(facts, "Measured points"), "8, registers M[3] to M[18]");
    EXPECT_EQ(value_of(facts, "Taps"), "registers M[19] to M[41]");
    EXPECT_EQ(value_of(facts, "New taps")
                  .find("sum " + std::to_string(tap_sum(at3.trace.new_taps)) +
                        " (wanted about 44879), largest magnitude "),
              0u);
}

TEST(RunFacts, ShowTheDesignCheckOfTheRunsFilter) {
    const traced_run r = trace_registers(standard_registers());
    ASSERT_TRUE(r.trace.designed);
    const std::optional<design_check> check = run_check(r.trace);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->passed) << check->reason;
    // The peak lies at or just above the engine's deviation, never below it.
    EXPECT_GE(check->ratio, 0.999);
    EXPECT_LE(check->ratio, PEAK_ALLOWANCE);
    EXPECT_GE(check->alternations, check->needed);
    // The design check is an optional argument: with it run_facts adds a "Design check" row
    // straight after "Exchange"; without it, as in the test before, the row is absent.
    const std::vector<fact_row> facts = run_facts(r.run, r.trace, &*check);
    const std::vector<std::string> names = names_of(facts);
    const auto exchange = std::find(names.begin(), names.end(), "Exchange");
    ASSERT_NE(exchange, names.end());
    EXPECT_EQ(*(exchange + 1), "Design check");
    const std::string text = value_of(facts, "Design check");
    EXPECT_EQ(text.find("passed; peak weighted error "), 0u) << text;
    EXPECT_NE(text.find(format_text("; %d of %d alternations", check->alternations, check->needed)),
              std::string::npos)
        << text;
    for (const char* band : {"passband ripple ", "stopband attenuation ", "(40 to 20000 Hz)",
                             "(30000 to 35000 Hz)", "(40000 to 50000 Hz)"}) {
        EXPECT_NE(text.find(band), std::string::npos) << band << " in " << text;
    }
    // The equaliser's point-wide DC band has no ripple to show.
    EXPECT_EQ(text.find("(0 to 1e-09 Hz)"), std::string::npos) << text;
    EXPECT_EQ(text.find("(0 to 0 Hz)"), std::string::npos) << text;
}

// A clock of 0 stops the computation before any design, so the rows that depend on one (sample
// rate, deviation, exchange, designed taps, gain factor, new taps) must be left out and not shown
// with made-up values. Rows read straight from the registers remain.
TEST(RunFacts, ShowTheFailureValueWhenNothingWasDesigned) {
    const traced_run failed =
        trace_registers(with_register(standard_registers(), REFERENCE_LAYOUT.clock, "0"));
    ASSERT_EQ(failed.code, 0);
    const std::vector<fact_row> facts = run_facts(failed.run, failed.trace);
    EXPECT_EQ(names_of(facts),
              (std::vector<std::string>{"Clock", "CIC decimation rate", "Range code",
                                        "Measured points", "Taps", "Old taps", "Figure of merit"}));
    EXPECT_EQ(value_of(facts, "Clock"), "0 Hz (register M[40])");
    EXPECT_EQ(value_of(facts, "Old taps"), "sum 44866, largest magnitude 22564");
    EXPECT_EQ(value_of(facts, "Figure of merit"), "-999.000000 (the failure value)");
}

// Bounds as the example instrument gives them, rounded.
bounds_result example_bounds() {
    // The fields agree with each other, so a case need change only what it is about. The three
    // taps that are not 0 add up to 2 × 6056 + 32767 = 44879, the sum the sentences quote.
    // integer_gap is relative to the bound, 0.0002 / 0.0615 or about 0.003, whereas the sentence
    // gives the gap as the plain difference of 0.0002 %.
    bounds_result b;
    b.computed = true;
    b.delivered_merit = 0.0783;
    b.lp_bound = 0.0615;
    b.integer_merit = 0.0617;
    b.integer_gap = (0.0617 - 0.0615) / 0.0615;
    b.integer_taps = std::vector<std::int16_t>(23, 0);
    b.integer_taps[10] = b.integer_taps[12] = 6056;
    b.integer_taps[11] = 32767;
    b.integer_from_search = true;
    b.integer_proven = true;
    b.integer_searched = true;
    b.integer_end = search_end::finished;
    b.mip_nodes = 20000;
    b.box_lsb = 12;
    return b;
}

// The distances are plain differences, 0.0783 - 0.0615 = 0.0168 and 0.0617 - 0.0615 = 0.0002, but
// "flatter" is relative to the delivered taps: 0.0168 / 0.0783 is 21 %. Dividing by the bound
// would give 27 %.
TEST(BoundsSentence, SaysWhatTheGapMeansAndThatItIsAdvisory) {
    EXPECT_EQ(bounds_sentence(example_bounds(), 2.0),
              "Delivered 0.0783 %, bound 0.0615 %, best 16-bit taps 0.0617 %. A 23-tap filter "
              "with a stopband peak no higher than the delivered taps' could at best reach "
              "0.0615 %; 16-bit taps with the same sum (44879) reach 0.0617 %, 0.0002 % above the "
              "bound (proven best within ±12 LSB of the bound's taps). The delivered taps are "
              "0.0168 % above the bound, so a filter of the same length could make the corrected "
              "response 21 % flatter on these points. Advisory only: the tool wrote the "
              "delivered taps; nothing here changes what it computes or writes.");
}

TEST(BoundsSentence, TellsEachOutcomeOfTheSearchAndTheBound) {
    // A case is a change to the example bounds, the time limit passed along with them, and a part
    // the sentence must contain. The changes are lambdas without captures, which convert to plain
    // function pointers.
    struct sentence_case {
        const char* name;
        void (*change)(bounds_result&);
        double mip_seconds;
        const char* part;
    };
    // When the search finds nothing better, integer_from_search is false and integer_merit equals
    // the delivered merit; integer_end then picks the wording: out of time, finished or failed. A
    // search that was never made is told by integer_searched instead. A delivered merit equal to
    // the bound, and a bound of 0, have closing sentences of their own in place of a percentage.
    const sentence_case cases[] = {
        {"budget spent",
         [](bounds_result& b) {
             b.integer_proven = false;
             b.integer_end = search_end::node_budget;
         },
         2.0,
         "reach 0.0617 %, 0.0002 % above the bound (the best found within the search's budget of "
         "20000 nodes, not proven best within ±12 LSB of the bound's taps)."},
        {"time ran out",
         [](bounds_result& b) {
             b.integer_proven = false;
             b.integer_end = search_end::time_limit;
         },
         2.0,
         "reach 0.0617 %, 0.0002 % above the bound (the best found in the 2 s allowed, not proven "
         "best within ±12 LSB of the bound's taps)."},
        {"delivered taps stay",
         [](bounds_result& b) {
             b.integer_from_search = false;
             b.integer_proven = false;
             b.integer_merit = b.delivered_merit;
             b.integer_end = search_end::time_limit;
         },
         0.5,
         "best 16-bit taps 0.0783 %. A 23-tap filter with a stopband peak no higher than the "
         "delivered taps' could at best reach 0.0615 %; the search for 16-bit taps with the same "
         "sum (44879) found none flatter than the delivered ones within ±12 LSB of the bound's "
         "taps in the 0.5 s allowed. The delivered"},
        {"finished, delivered taps stay",
         [](bounds_result& b) {
             b.integer_from_search = false;
             b.integer_proven = false;
             b.integer_merit = b.delivered_merit;
         },
         2.0,
         "found none flatter than the delivered ones within ±12 LSB of the bound's taps. The "
         "delivered"},
        {"solver failed",
         [](bounds_result& b) {
             b.integer_from_search = false;
             b.integer_proven = false;
             b.integer_merit = b.delivered_merit;
             b.integer_end = search_end::failed;
             b.integer_failure = "the solver failed (GLPK: Assertion failed: p != 0)";
         },
         2.0,
         "the search for 16-bit taps with the same sum (44879) could not be made (the solver "
         "failed (GLPK: Assertion failed: p != 0)), so the delivered taps stand."},
        {"search skipped",
         [](bounds_result& b) {
             b.integer_from_search = false;
             b.integer_proven = false;
             b.integer_searched = false;
             b.integer_merit = b.delivered_merit;
         },
         0.0,
         "reach 0.0615 %; the search for 16-bit taps with the same sum (44879) was skipped "
         "(--mip-seconds 0), so the delivered taps stand. The delivered"},
        {"at the bound", [](bounds_result& b) { b.lp_bound = b.integer_merit = b.delivered_merit; },
         2.0,
         "The delivered taps are at the bound: no filter of the same length does noticeably "
         "better on these points. Advisory only"},
        {"bound of zero", [](bounds_result& b) { b.lp_bound = 0.0; }, 2.0,
         "The bound is 0: a filter of the same length could make the corrected response "
         "perfectly flat on these points. Advisory only"},
    };
    for (const sentence_case& c : cases) {
        // A fresh copy for each case, so one case's changes do not carry over into the next.
        bounds_result b = example_bounds();
        c.change(b);
        const std::string sentence = bounds_sentence(b, c.mip_seconds);
        EXPECT_NE(sentence.find(c.part), std::string::npos) << c.name << ": " << sentence;
    }
    // Nothing but the reason is set. bounds_sentence puts "Not worked out: " before it and a full
    // stop after it, so a reason is written without its own full stop.
    bounds_result failed;
    failed.not_computed = "the linear program found no optimum";
    EXPECT_EQ(bounds_sentence(failed, 2.0), "Not worked out: the linear program found no optimum.");
}

TEST(ReportPage, DrawsNothingExtraWhenTheBoundsWereNotWorkedOut) {
    const traced_run r = trace_registers(standard_registers());
    ASSERT_TRUE(r.trace.quantised);
    bounds_result failed;
    failed.not_computed = "the linear program found no optimum";
    report_context context;
    // The context holds only a pointer, so the bounds must live until report_page has returned.
    context.bounds = &failed;
    const pugi::xml_document doc = parse_page(report_page(r.run, r.trace, context));
    const pugi::xpath_query line("string(//p[@class='bounds'])");
    EXPECT_EQ(line.evaluate_string(doc),
              "How good could it be. Not worked out: the linear program found no optimum.");
    const std::vector<probe_chart> charts = probe_all(doc);
    ASSERT_EQ(charts.size(), 5u);
    // Only the old and the new prediction style of series for the delivered taps remain: the dense
    // grid and the fine points. The standard page has four series here, two of them for the best
    // 16-bit taps.
    EXPECT_EQ(charts[3].series.size(), 2u);
    EXPECT_TRUE(doc.select_nodes("//th[starts-with(., 'best 16-bit')]").empty());
}

TEST(ReportPage, VerdictSaysPlainlyWhenTheCalibrationMakesTheResponseWorse) {
    traced_run r = trace_registers(standard_registers());
    ASSERT_TRUE(r.trace.quantised);
    // The class stays "verdict ok" in both halves of this test: it says that the computation
    // worked, not that its result is an improvement. The second strong element is where the
    // warning stands.
    const pugi::xpath_query verdict("string(//div[@class='verdict ok'])");
    const pugi::xpath_query strong("string(//div[@class='verdict ok']/strong[2])");
    const std::string usual = verdict.evaluate_string(parse_page(report_page(r.run, r.trace, {})));
    EXPECT_EQ(usual.find("worse"), std::string::npos) << usual;

    // The figure is held in both the run and its trace, so both are set; changing one alone would
    // give a page built from two different results. The taps stay those of the good run, as only
    // the verdict is under test.
    r.run.err = r.trace.toterr = 150.0;
    const pugi::xml_document doc = parse_page(report_page(r.run, r.trace, {}));
    EXPECT_EQ(strong.evaluate_string(doc), worse_than_uncorrected(r.trace));
    // Needed beside the comparison above, which would also hold if the page and the function both
    // gave an empty text.
    EXPECT_NE(strong.evaluate_string(doc), "");
    EXPECT_NE(verdict.evaluate_string(doc).find("Figure of merit 150.0000 %"), std::string::npos);
}

}  // namespace

namespace {

TEST(RunFacts, ExplainTheDeviationTheGainFactorAndTheWantedSum) {
    const traced_run r = trace_registers(standard_registers());
    ASSERT_TRUE(r.trace.quantised);
    const std::vector<fact_row> facts = run_facts(r.run, r.trace);
    const std::string deviation = value_of(facts, "Engine deviation");
    // The deviation is weighted: each band's share in its own terms.
    const double pass = 100.0 * r.trace.deviation / 20.0;
    // The engine's deviation is the error times the band's weight, so each band's own error is the
    // deviation over its weight. A deviation of 0.01 would mean 0.01 / 20 = 0.05 % in the pass
    // band but 0.01 / 0.1 = 0.1 of the DC gain in the stop band.
    EXPECT_NE(deviation.find(format_text("the pass band (40 to 20000 Hz, weight 20) follows its "
                                         "target within ±%.4f %%",
                                         pass)),
              std::string::npos)
        << deviation;
    EXPECT_NE(deviation.find("the stop band 30000 to 35000 Hz (weight 0.1) stays below " +
                             plain(r.trace.deviation / 0.1) + " of the DC gain"),
              std::string::npos)
        << deviation;
    // Here the factor comes from the wanted sum, 44879 over the sum of the designed taps; the next
    // test covers the other branch, where the largest tap limits it.
    EXPECT_EQ(value_of(facts, "Gain factor"),
              format_text("%.6g", r.trace.gain_factor) +
                  ": the designed taps times it, floored, are the integer taps; it is the wanted "
                  "tap sum 44879 over the designed taps' sum (" +
                  plain(r.trace.dc_gain) + ").");
    // 44879 / 32767 is 1.3696, and 20 times its base-10 logarithm is 2.73 dB.
    EXPECT_NE(value_of(facts, "New taps")
                  .find("The computation aims every design at the sum 44879, a fixed gain at DC "
                        "of 44879/32767 = 1.3696 (+2.73 dB)"),
              std::string::npos);
}

TEST(RunFacts, GainFactorHeldToTheLargestTapSaysSo) {
    // Filled by hand to reach the limited case. The wanted sum would ask for 44879 / 0.5 = 89758,
    // which would take the largest tap, 0.5, to 44879, beyond what 16 bits hold. The factor is
    // therefore 32767 / 0.5 = 65534, and the row must give that reason instead of the usual one.
    cat2_trace trace;
    trace.dc_gain = 0.5;
    trace.max_tap = 0.5;
    trace.gain_factor = LARGEST_TAP / trace.max_tap;
    brenik_run run;
    run.nsamps = 8;
    run.base = 1;
    const std::vector<fact_row> facts = run_facts(run, trace);
    EXPECT_EQ(value_of(facts, "Gain factor"),
              "65534: the designed taps times it, floored, are the integer taps; it is 32767 over "
              "the largest designed tap (0.5), as the wanted sum would have taken that tap beyond "
              "32767.");
}

TEST(ProvenanceSentence, SaysWhatThePageReportsAndHowToGetARun) {
    // One provenance is used throughout and only its source changes, so the differences between
    // the sentences come from the source alone, with the same run number and time at hand.
    run_provenance p;
    p.run_id = 7;
    p.time = "2026-12-26T01:48:18Z";
    p.source = report_source::file_now;
    EXPECT_NE(provenance_sentence(p).find("is not a report of that run. For a report of a run, "
                                          "name a history in the initialisation file "
                                          "(history=PATH in section [brenik]) and use "
                                          "brenik-report --history PATH --last, or make the "
                                          "report before the run."),
              std::string::npos);
    p.source = report_source::recorded_run;
    EXPECT_EQ(provenance_sentence(p),
              "This page reports run 7 of the history, recorded 2026-12-26T01:48:18Z, from the "
              "registers that run read, whatever the register file holds now.");
    p.source = report_source::rerun_of_recorded;
    EXPECT_EQ(provenance_sentence(p).find("The register file now holds the taps that run 7 of the "
                                          "history wrote (2026-12-26T01:48:18Z)"),
              0u);
    p.source = report_source::file_now_unrecorded;
    EXPECT_NE(provenance_sentence(p).find("no run in the history wrote the taps it holds"),
              std::string::npos);
}

TEST(ReportPage, HeaderNamesTheUnitTheFileAndItsHash) {
    const standard_page& page = the_standard_page();
    const pugi::xml_node table = page.doc.select_node("//table[@class='provenance']").node();
    ASSERT_TRUE(table);
    std::vector<std::string> names;
    for (const pugi::xml_node& tr : table.children("tr")) {
        // The first cell of a row is its label; comparing the whole list fixes the wording and the
        // order of the header.
        names.push_back(tr.first_child().text().get());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Unit (MEM2)", "Reported", "brenik version",
                                               "Register file", "SHA-256 as read"}));
    const std::string hash = table.select_node(".//span[@class='hash']").node().text().get();
    EXPECT_EQ(hash, page.figures["register_file_sha256"].get<std::string>());
    // SHA-256 gives 256 bits, which is 64 hexadecimal digits; this also rules out a shortened hash
    // that the page and the JSON might share.
    EXPECT_EQ(hash.size(), 64u);
    const std::string verdict =
        page.doc.select_node("//div[contains(@class,'verdict')]/p[@class='source']")
            .node()
            .text()
            .get();
    EXPECT_EQ(verdict.find("This page reports the computation on the register file as it is now."),
              0u);
}

// The uncounted 20.5 kHz point cannot set the scale of the new taps' chart.
TEST(ReportPage, PredictionIsScaledToTheCountedPoints) {
    const standard_page& page = the_standard_page();
    const auto chart = std::find_if(page.charts.begin(), page.charts.end(),
                                    [](const probe_chart& c) { return c.id == "predicted-new"; });
    ASSERT_NE(chart, page.charts.end());
    // Computes the same registers again in the test process, because the page gives only rounded
    // text and pixel positions while the checks below need the percentages themselves.
    const traced_run r = trace_registers(standard_registers());
    const predicted_response now = computed_prediction(r.trace);
    // Both ends start at 0, so the range takes in the zero line even if the counted points all lie
    // on one side of it.
    double lo = 0.0;
    double hi = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
        lo = std::min(lo, now.percent[i]);
        hi = std::max(hi, now.percent[i]);
    }
    // The counted points have the indices 0 to MERIT_POINTS - 1, so this is the first one after
    // them.
    const double uncounted = now.percent[MERIT_POINTS];
    const pugi::xml_node svg = page.doc.select_node("//*[@id='predicted-new']").node();
    std::string notes;
    // Collects the chart's notes into one text, so the check depends neither on how many there are
    // nor on their order.
    for (const pugi::xpath_node& note : svg.select_nodes(".//*[@class='note']")) {
        notes += std::string(note.node().text().get()) + "\n";
    }
    // On this instrument it lies far below the counted ones.
    ASSERT_LT(uncounted, lo - (hi - lo));
    {
        EXPECT_NE(notes.find("↓ new taps at 20.5 kHz (not counted): " +
                             format_text("%.4f %%", uncounted) + ", off the scale"),
                  std::string::npos)
            << notes;
    }
    // The counted spread fills most of the plot's height.
    const probe_series* points = find_series(*chart, "the 26 fine points");
    ASSERT_NE(points, nullptr);
    // Pixel heights grow downwards, so the top is the smallest y. The starting values lie far
    // outside a plot, so the first marker replaces both.
    double top = 1e9;
    double bottom = -1e9;
    for (std::size_t i = 0; i < static_cast<std::size_t>(MERIT_POINTS); ++i) {
        top = std::min(top, points->markers[i].y);
        bottom = std::max(bottom, points->markers[i].y);
    }
    // The limit separates the two possible scalings. The uncounted point lies more than one full
    // counted range below the lowest counted one, so an axis stretched to include it would leave
    // the counted points less than half of the height; over 0.6 is possible only if that point was
    // left out of the scale.
    EXPECT_GT(bottom - top, chart->plot.height * 0.6);
}

}  // namespace
