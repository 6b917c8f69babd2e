// End-to-end tests of the calibration history: the tool's runs recorded in
// the history its initialisation file names, brenik-report's --list, --last,
// --run and --fleet on them, the report after a run, histories that cannot
// be written, and the console and error stream read through one pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/chart_probe.hpp"
#include "support/page_shot.hpp"
#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Each call returns a fresh string, so the edits made for one test never reach the example files
// themselves.
std::string example(const std::string& name) {
    return read_file(std::string(BRENIK_EXAMPLES) + "/" + name);
}

// `text` with its line `line` (from 1) replaced.
std::string with_line(const std::string& text, int line, const std::string& value) {
    std::size_t start = 0;
    for (int at = 1; at < line; ++at) start = text.find('\n', start) + 1;
    return text.substr(0, start) + value + text.substr(text.find('\n', start));
}

// The example instrument in `dir`, as unit `unit`, its measured magnitude
// at 20 kHz (M[16], line 19) set to `mag20k`; with `history` a history key.
void instrument(const fs::path& dir, const std::string& unit, const std::string& mag20k,
                const std::string& history) {
    // An existing directory is no error, so a second call on the same directory puts both files
    // back to their starting content.
    fs::create_directories(dir);
    std::string ini = example("provant.ini");
    // An empty `history` adds no section at all, which is how the tests get a run that records
    // nothing. A relative key such as "../cal.db" lets two instrument directories share one
    // history.
    if (!history.empty()) ini += "[brenik]\nhistory=" + history + "\n";
    write_file((dir / "provant.ini").string(), ini);
    // Both edits replace one line by one line, so neither shifts the line number the other relies
    // on.
    write_file((dir / "dosdose.dat").string(),
               with_line(with_line(example("dosdose.dat"), 3, unit), 19, mag20k));
}

// The tool runs inside `dir`, where it finds its files by relative name. The arguments 8 and 1
// come back on its console as "Reading 8 Samples." and "Range = 1".
process_result tool(const fs::path& dir, const process_options& options = {}) {
    return run_process({BRENIK_EXE, "provant.ini", "8", "1"}, dir, options);
}

// `args` is taken by value because the program path is inserted in front of the caller's
// arguments.
process_result report(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), BRENIK_REPORT_EXE);
    return run_process(args, dir);
}

// Splits at tabs and keeps empty fields, so n tabs always give n + 1 fields: "1\t\tx" becomes "1",
// "" and "x", and an empty line gives one empty field.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Checks by pixel colour that a browser really paints the page. Without zlib, or without an
// executable browser, it checks nothing and the calling test goes on. A failed ASSERT here leaves
// only this helper, not the test.
void expect_drawn(const fs::path& dir, const std::string& page) {
#ifdef BRENIK_HAVE_ZLIB
    if (access(CHROMIUM, X_OK) != 0) return;
    const png_image image = screenshot(dir, page);
    ASSERT_TRUE(image.error.empty()) << page << ": " << image.error;
    // Widened before the multiplication, so a large screenshot cannot overflow the product.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    // Background, white chart areas and the blue of the curves, all there.
    EXPECT_GT(pixels_of(image, 0xf4f4f2), pixels / 10) << page;
    // The area limits scale with the image: of 1000 x 800 pixels more than 80000 must be
    // background and 40000 white. Curves are thin, so their limit is a fixed 200 pixels.
    EXPECT_GT(pixels_of(image, 0xffffff), pixels / 20) << page;
    EXPECT_GT(pixels_of(image, 0x1f4e9c), 200u) << page;
#else
    (void)dir;
    (void)page;
#endif
}

// Each title is written to the third line of a register file and is what the history lists as the
// unit, so these two must differ for the fleet page to draw two series.
constexpr const char* UNIT_A = "EQ-FIR calibration, unit 4711, range 1";
constexpr const char* UNIT_B = "EQ-FIR calibration, unit 4712, range 1";

// The order of the tool's runs fixes the run numbers used all through this test: 1 is A, 2 is B, 3
// is A again and 4 is the failed B.
TEST(HistoryEndToEnd, RunsOfTwoUnitsAreListedReportedAndDrawn) {
    scratch_dir root;
    instrument(root.path / "a", UNIT_A, "0.830444652501", "../cal.db");
    instrument(root.path / "b", UNIT_B, "0.835", "../cal.db");
    // Unit A twice (the second run starts from the first one's taps), unit
    // B once, then a run of B whose design fails (50 Hz is off the grid).
    ASSERT_EQ(tool(root.path / "a").code, 0);
    ASSERT_EQ(tool(root.path / "b").code, 0);
    const process_result again = tool(root.path / "a");
    ASSERT_EQ(again.code, 0);
    EXPECT_FALSE(contains(again.err, "history")) << again.err;
    const std::string b_file = root / "b/dosdose.dat";
    write_file(b_file, with_line(read_file(b_file), 4, "50"));
    // A failed design still exits with 0 and is still recorded, as run 4.
    ASSERT_EQ(tool(root.path / "b").code, 0);

    const process_result list = report(root.path, {"--history", "cal.db", "--list"});
    ASSERT_EQ(list.code, 0) << list.err;
    const std::vector<std::string> lines = lines_of(list.out);
    ASSERT_EQ(lines.size(), 4u) << list.out;
    // Columns are run number, unit, figure of merit and outcome. An empty merit here means the
    // value is not checked, while "-" is the literal text listed for a failed design. The time,
    // field 1 of the output, is checked by its length only.
    const std::vector<std::vector<std::string>> expected{{"1", UNIT_A, "0.049182 %", "designed"},
                                                         {"2", UNIT_B, "", "designed"},
                                                         {"3", UNIT_A, "", "designed"},
                                                         {"4", UNIT_B, "-", "design failed"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = fields_of(lines[i]);
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        EXPECT_EQ(fields[0], expected[i][0]) << lines[i];
        EXPECT_EQ(fields[1].size(), 20u) << lines[i];  // 2026-12-26T01:48:18Z
        EXPECT_EQ(fields[2], expected[i][1]) << lines[i];
        if (!expected[i][2].empty()) {
            EXPECT_EQ(fields[3], expected[i][2]) << lines[i];
        }
        EXPECT_EQ(fields[4], expected[i][3]) << lines[i];
    }

    // The last run is the failed one, so this also shows that a failure can be reported: the exit
    // code is 0 and the JSON carries the reason.
    const process_result last =
        report(root.path, {"--history", "cal.db", "--last", "-o", "last.html", "--json", "l.json"});
    ASSERT_EQ(last.code, 0) << last.err;
    const std::string figures = read_file(root / "l.json");
    EXPECT_TRUE(contains(figures, "\"recorded_run\": 4")) << figures;
    EXPECT_TRUE(contains(figures, "\"failure\": \"The first measured frequency, 50 Hz"));

    // Run 2 is chosen because unit B's register file has changed since. The 0.835 set as M[16],
    // counted from 1, shows up as m[15] on the console, counted from 0.
    const process_result second =
        report(root.path, {"--history", "cal.db", "--run", "2", "-o", "two.html"});
    ASSERT_EQ(second.code, 0) << second.err;
    // The run's own console lines, whatever unit B's file holds now.
    EXPECT_TRUE(contains(second.out, "m[14]=Freq[ 7 ] = 20000.000000, m[15]=mag[ 7 ] = 0.835000"));
    const std::string two = read_file(root / "two.html");
    EXPECT_TRUE(contains(two, UNIT_B));
    EXPECT_TRUE(contains(two, "This page reports run 2 of the history"));

    const process_result fleet =
        report(root.path, {"--history", "cal.db", "--fleet", "-o", "fleet.html"});
    ASSERT_EQ(fleet.code, 0) << fleet.err;
    EXPECT_EQ(fleet.out, "");
    const std::string page = read_file(root / "fleet.html");
    pugi::xml_document doc;
    // The page is parsed as XML, so it has to be well formed before its charts can be examined.
    ASSERT_TRUE(doc.load_string(page.c_str())) << page;
    const std::vector<probe_chart> charts = probe_all(doc);
    EXPECT_EQ(ids_of(charts),
              (std::vector<std::string>{"fleet-merit", "fleet-bound", "fleet-runs"}));
    for (const probe_chart& chart : charts) {
        EXPECT_FALSE(chart.series.empty()) << chart.id;
        for (const probe_series& s : chart.series) {
            EXPECT_EQ(points_outside(chart, s), 0) << chart.id << ": " << s.name;
        }
    }
    const probe_chart& merit = charts[0];
    ASSERT_EQ(merit.series.size(), 2u);
    EXPECT_EQ(merit.series[0].name, UNIT_A);
    // Unit A has a marker for each of runs 1 and 3. Unit B has one, for run 2, because the failed
    // run 4 has no figure of merit to plot.
    EXPECT_EQ(merit.series[0].markers.size(), 2u);
    EXPECT_EQ(merit.series[1].markers.size(), 1u);
    EXPECT_TRUE(contains(page, "2 units, 4 runs, 1 failed."));
    EXPECT_TRUE(contains(page, "<td class=\"text\">design failed</td>"));

    // A page never replaces the history or the recorded run's register file.
    for (const char* kept : {"cal.db", "b/dosdose.dat"}) {
        const std::string before = read_file(root / kept);
        const process_result refused =
            report(root.path, {"--history", "cal.db", "--run", "2", "-o", kept});
        EXPECT_EQ(refused.code, 6) << kept;
        EXPECT_EQ(read_file(root / kept), before) << kept;
    }

    for (const char* name : {"fleet.html", "two.html", "last.html"}) {
        expect_drawn(root.path, root / name);
    }
}

// The report gets the same arguments as the run and no run number, so it has to find by itself
// that the register file holds the taps of run 1.
TEST(HistoryEndToEnd, ReportAfterTheRunReportsTheRecordedRun) {
    scratch_dir dir;
    instrument(dir.path, UNIT_A, "0.830444652501", "cal.db");
    const process_result run = tool(dir.path);
    ASSERT_EQ(run.code, 0);
    const process_result after = report(dir.path, {"provant.ini", "8", "1", "-o", "page.html"});
    ASSERT_EQ(after.code, 0) << after.err;
    // The recorded run's console, not the computation on the new taps.
    EXPECT_EQ(after.out, run.out);
    const std::string page = read_file(dir / "page.html");
    EXPECT_TRUE(contains(page, "The register file now holds the taps that run 1 of the history"));
    EXPECT_TRUE(contains(page, "0.049182 %"));
    // The same figure appears at two precisions: 0.049182 in full and 0.0492 rounded to four
    // decimals.
    EXPECT_TRUE(contains(page, "Figure of merit 0.0492 %"));
    EXPECT_TRUE(contains(page, UNIT_A));
}

// The counterpart of the previous test: with no history to consult, the report can only compute on
// the new taps, and the page has to say so.
TEST(HistoryEndToEnd, ReportAfterTheRunWithoutAHistorySaysItIsNotThatRun) {
    scratch_dir dir;
    instrument(dir.path, UNIT_A, "0.830444652501", "");
    ASSERT_EQ(tool(dir.path).code, 0);
    ASSERT_EQ(report(dir.path, {"provant.ini", "8", "1", "-o", "page.html"}).code, 0);
    const std::string page = read_file(dir / "page.html");
    EXPECT_TRUE(contains(page,
                         "This page reports the computation on the register file as it is now. "
                         "After brenik has run, the file holds the new taps, so a report made "
                         "then divides the measurements by the new filter and is not a report "
                         "of that run."))
        << page.substr(0, 4000);
    // The run's own figure of merit must not appear, since this page describes a different
    // computation.
    EXPECT_FALSE(contains(page, "0.049182 %"));
}

// A history that cannot be written changes nothing of the calibration: the
// exit code, the console and the register file are those of a run without
// one, and the error stream has one more line.
TEST(HistoryEndToEnd, HistoryThatCannotBeWrittenNeverFailsTheCalibration) {
    // One way for a history to be unwritable: `name` labels the failure messages, `key` goes into
    // the initialisation file, and `prepare` puts the obstacle in place. The lambdas capture
    // nothing, so they convert to the plain function pointer.
    struct bad_history {
        const char* name;
        const char* key;
        void (*prepare)(const fs::path& dir);
    };
    // The first case needs no preparation, because the directory its key names is never created.
    const bad_history cases[] = {
        {"missing directory", "missing/cal.db", [](const fs::path&) {}},
        {"corrupt", "cal.db",
         [](const fs::path& dir) {
             write_file((dir / "cal.db").string(), std::string(3000, 'x'));
         }},
        {"read-only", "cal.db",
         [](const fs::path& dir) {
             write_file((dir / "cal.db").string(), "");
             // The mode is changed after the file is written, as the write itself needs
             // permission.
             chmod((dir / "cal.db").c_str(), 0444);
         }},
    };
    process_options options;
    // Root writes a read-only file: the runs go as user nobody then.
    options.unprivileged = true;
    scratch_dir plain;
    instrument(plain.path, UNIT_A, "0.830444652501", "");
    // The scratch directory belongs to the user running the tests, so it is opened to let the
    // unprivileged tool create and replace files in it.
    chmod(plain.path.c_str(), 0777);
    const process_result reference = tool(plain.path, options);
    // This has to come before the check for exit code 0, so that a machine where the switch of
    // user is impossible skips the test instead of failing it.
    if (reference.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot run the tool";
    ASSERT_EQ(reference.code, 0);
    for (const bad_history& c : cases) {
        scratch_dir dir;
        instrument(dir.path, UNIT_A, "0.830444652501", c.key);
        chmod(dir.path.c_str(), 0777);
        // Runs after instrument(), which creates the directory the obstacle is placed in.
        c.prepare(dir.path);
        const std::string history_before = read_file(dir / "cal.db");
        const process_result run = tool(dir.path, options);
        EXPECT_EQ(run.code, reference.code) << c.name;
        EXPECT_EQ(run.out, reference.out) << c.name;
        // Both directories start from identical register files, so the taps written must agree
        // byte for byte.
        EXPECT_EQ(read_file(dir / "dosdose.dat"), read_file(plain / "dosdose.dat")) << c.name;
        // An ASSERT, because the next line cuts off the reference text by its length, and substr
        // throws if the run's error text is shorter than that.
        ASSERT_EQ(run.err.substr(0, reference.err.size()), reference.err) << c.name;
        const std::string extra = run.err.substr(reference.err.size());
        EXPECT_EQ(lines_of(extra).size(), 1u) << c.name << ": " << extra;
        EXPECT_TRUE(extra.starts_with("Cannot record this run in the history \"./" +
                                      std::string(c.key) + "\": "))
            << c.name << ": " << extra;
        EXPECT_EQ(read_file(dir / "cal.db"), history_before) << c.name;
    }
}

// A C library normally buffers standard output in blocks when it goes to a pipe, but not the error
// stream, so the two keep their order only if the tool keeps them in step.
TEST(HistoryEndToEnd, OnePipeReadsTheConsoleAndTheErrorStreamInTheirOrder) {
    scratch_dir dir;
    instrument(dir.path, UNIT_A, "0.830444652501", "");
    const std::string command = std::string(BRENIK_EXE) + " provant.ini 8 1 2>&1";
    const process_result whole = run_process({"/bin/sh", "-c", command}, dir.path);
    const std::vector<std::string> lines = lines_of(whole.out);
    // Gives the index of the first line equal to the text, or lines.size() if there is none.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_EQ(at("Reading 8 Samples."), 0);
    EXPECT_LT(at("Range = 1"), at("Checking Parameters"));
    EXPECT_LT(at("Computing optimal extremal frequencies"), at(" Impulse Response"));
    // Proves the line is there at all: if it were missing, its index would be lines.size() and the
    // check before this one would pass regardless.
    EXPECT_LT(at(" Impulse Response"), static_cast<long>(lines.size()));

    // The first run has rewritten the register file, so the second starts again from the example.
    instrument(dir.path, UNIT_A, "0.830444652501", "");
    // head closes the pipe after five lines, possibly while the tool is still writing. The shell
    // returns head's status, not the tool's, so only the text is compared.
    const process_result head = run_process({"/bin/sh", "-c", command + " | head -5"}, dir.path);
    EXPECT_EQ(lines_of(head.out),
              (std::vector<std::string>{"Reading 8 Samples.",
                                        "m[0]=Freq[ 0 ] = 40.000000, m[1]=mag[ 0 ] = 0.999995",
                                        "m[2]=Freq[ 1 ] = 100.000000, m[3]=mag[ 1 ] = 1.000226",
                                        "m[4]=Freq[ 2 ] = 1000.000000, m[5]=mag[ 2 ] = 1.001932",
                                        "m[6]=Freq[ 3 ] = 4000.000000, m[7]=mag[ 3 ] = 1.011014"}));
}

}  // namespace
