// eqfir --svg: the picture of a delivered design, read back as XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "eqfir/eqfir.hpp"
#include "support/chart_probe.hpp"
#include "support/eqfir_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// The upper edge 0.2 lies at 0.4 of the 0 to 0.5 frequency axis, the fraction that the position
// checks use.
const args lowpass{"--length", "23", "--type", "passtop", "--band", "0", "0.2",
                   "1",        "1",  "--band", "0.3",     "0.5",    "0", "10"};

// Designs `arguments` with --svg into a scratch file; the picture's text.
std::string picture_of(const args& arguments, run_result* run = nullptr) {
    // The picture is read into the returned string before `dir` goes out of scope, so callers hold
    // text and no path.
    scratch_dir dir;
    args with = arguments;
    with.insert(with.end(), {"--svg", dir / "design.svg"});
    const run_result result = run_eqfir(with);
    EXPECT_EQ(result.code, EQFIR_OK) << result.err;
    // Hands back the exit code and both streams for tests that look at more than the picture.
    if (run != nullptr) *run = result;
    return read_file(dir / "design.svg");
}

// The caller owns `doc`, so a test can run its own XPath queries on the same parsed picture
// afterwards. A parse error is reported with its byte offset but does not end the test by itself.
std::vector<probe_chart> charts_of(const std::string& svg, pugi::xml_document& doc) {
    const pugi::xml_parse_result parsed = doc.load_string(svg.c_str());
    EXPECT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
    return probe_all(doc);
}

// Checks each series against its own chart's plot area and names the chart and series that leave
// it.
void expect_all_inside(const std::vector<probe_chart>& charts) {
    for (const probe_chart& chart : charts) {
        for (const probe_series& s : chart.series) {
            EXPECT_EQ(points_outside(chart, s), 0) << chart.id << ": " << s.name;
        }
    }
}

// The error curve of a band's zoom keeps within its ± deviation / weight
// lines and reaches them: the design is equiripple against what is drawn.
// Between the engine's grid points the error may stray past the lines by a
// little: one pixel, or `slack` of the lines' distance when that is more.
void expect_equiripple(const probe_chart& zoom, double slack = 0.0) {
    // The legend names only the upper of the two limit lines, so the lower one is found by its
    // empty name.
    const probe_series* error = find_series(zoom, "error");
    const probe_series* upper = find_series(zoom, "± deviation / weight");
    ASSERT_NE(error, nullptr);
    ASSERT_NE(upper, nullptr);
    const probe_series* lower = nullptr;
    for (const probe_series& s : zoom.series) {
        if (s.name.empty()) lower = &s;
    }
    ASSERT_NE(lower, nullptr);
    // The three curves are compared index by index, which needs the same number of points in each.
    ASSERT_EQ(error->line.size(), upper->line.size());
    ASSERT_EQ(error->line.size(), lower->line.size());
    double closest_top = 1e9;
    double closest_bottom = 1e9;
    double widest = 0.0;
    for (std::size_t i = 0; i < error->line.size(); ++i) {
        // The lower line has the larger y, so this difference is the gap between the limits in
        // pixels.
        widest = std::max(widest, lower->line[i].y - upper->line[i].y);
    }
    // With a slack of 0.02 and limits 200 pixels apart, 4 pixels are allowed. With no slack it is
    // the single pixel.
    const double allowed = std::max(1.0, slack * widest);
    for (std::size_t i = 0; i < error->line.size(); ++i) {
        // y grows downwards.
        EXPECT_GE(error->line[i].y, upper->line[i].y - allowed) << zoom.id << " at " << i;
        EXPECT_LE(error->line[i].y, lower->line[i].y + allowed) << zoom.id << " at " << i;
        // Signed distances: a curve that strays past a limit gives a negative one, which the loop
        // has already held to `allowed`.
        closest_top = std::min(closest_top, error->line[i].y - upper->line[i].y);
        closest_bottom = std::min(closest_bottom, lower->line[i].y - error->line[i].y);
    }
    // The curve must come close to both limits. Staying well inside them would mean that the drawn
    // deviation is larger than the real one.
    EXPECT_LT(std::fabs(closest_top), allowed) << zoom.id;
    EXPECT_LT(std::fabs(closest_bottom), allowed) << zoom.id;
}

// Reads the whole picture of a plain low-pass: which charts there are, what the overview chart
// draws, and where its lines lie.
TEST(EqfirSvg, LowpassShowsItsResponseBandsAndTheRippleOfThePassBand) {
    pugi::xml_document doc;
    const std::vector<probe_chart> charts = charts_of(picture_of(lowpass), doc);
    ASSERT_EQ(ids_of(charts), (args{"magnitude", "band-0"}));
    expect_all_inside(charts);
    const probe_chart& magnitude = charts[0];
    EXPECT_EQ(magnitude.bands, (args{"band with a desired value", "stop band"}));
    ASSERT_NE(find_series(magnitude, "magnitude response"), nullptr);
    EXPECT_EQ(find_series(magnitude, "magnitude response")->line.size(), 1001u);
    // The stop band's desired value, 0, has no place in dB.
    ASSERT_NE(find_series(magnitude, "desired"), nullptr);
    // The response and one desired line, so nothing was drawn for the stop band.
    EXPECT_EQ(magnitude.series.size(), 2u);
    // The pass band's desired 0 dB lies on the response's level there.
    const probe_series& desired = *find_series(magnitude, "desired");
    const probe_series& response = *find_series(magnitude, "magnitude response");
    EXPECT_NEAR(desired.line.front().y, response.line.front().y, 2.0);
    // The desired line ends with the pass band, at 0.2 / 0.5 = 0.4 of the plot's width.
    EXPECT_NEAR(desired.line.back().x, magnitude.plot.x + magnitude.plot.width * 0.4, 0.01);
    EXPECT_EQ(find_series(charts[1], "error")->line.size(), 401u);
    expect_equiripple(charts[1]);
}

// The half response has to be unfolded with the right symmetry and sign before it is drawn. The
// designs cover odd and even lengths, symmetric and antisymmetric, and the two pictures must be
// equal as text.
TEST(EqfirSvg, HalfResponseDrawsTheSamePictureAsTheWholeOne) {
    const std::vector<args> designs = {
        lowpass,
        {"--length", "24", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.3",
         "0.5", "0", "10"},
        {"--length", "31", "--type", "hilbert", "--band", "0.05", "0.45", "1", "1"},
        {"--length", "24", "--type", "diff", "--band", "0", "0.45", "1", "1"},
        {"--length", "25", "--type", "diff", "--band", "0", "0.4", "1", "1"},
    };
    for (const args& design : designs) {
        std::string shown;
        for (const std::string& word : design) shown += word + " ";
        SCOPED_TRACE(shown);
        args half = design;
        half.push_back("--half");
        const std::string whole_picture = picture_of(design);
        // Two empty pictures would compare equal, so this one must have content first.
        EXPECT_FALSE(whole_picture.empty());
        EXPECT_EQ(picture_of(half), whole_picture);
    }
}

TEST(EqfirSvg, SampleRatePutsTheFrequenciesInHertz) {
    pugi::xml_document doc;
    const std::vector<probe_chart> charts =
        charts_of(picture_of({"--length", "23", "--type", "passtop", "--fs", "48000", "--band", "0",
                              "9600", "1", "1", "--band", "14400", "24000", "0", "10"}),
                  doc);
    ASSERT_EQ(ids_of(charts), (args{"magnitude", "band-0"}));
    expect_all_inside(charts);
    const probe_chart& magnitude = charts[0];
    EXPECT_STREQ(
        doc.select_node("//svg[@id='magnitude']//text[@class='x-label']").node().text().get(),
        "Frequency (Hz)");
    // 0 to 24000 Hz across the plot; the pass band ends at 9600 Hz.
    const probe_rect& pass = magnitude.band_rects.at(0);
    EXPECT_NEAR(pass.x + pass.width, magnitude.plot.x + magnitude.plot.width * 0.4, 0.01);
    const probe_series& response = *find_series(magnitude, "magnitude response");
    // The last point of the response lies on the right edge of the plot, half the sample rate.
    EXPECT_NEAR(response.line.back().x, magnitude.plot.x + magnitude.plot.width, 0.01);
    expect_equiripple(charts[1]);
}

TEST(EqfirSvg, DifferentiatorZoomShowsTheErrorAgainstTheSlope) {
    pugi::xml_document doc;
    const std::vector<probe_chart> charts = charts_of(
        picture_of({"--length", "32", "--type", "diff", "--band", "0", "0.45", "1", "1"}), doc);
    ASSERT_EQ(ids_of(charts), (args{"magnitude", "band-0"}));
    expect_all_inside(charts);
    const probe_chart& zoom = charts[1];
    EXPECT_NE(zoom.title.find("error against the desired slope (desired = 1 x normalised "
                              "frequency)"),
              std::string::npos)
        << zoom.title;
    // The weight is 1/f, so the allowed error starts at 0 and grows with f.
    const probe_series& upper = *find_series(zoom, "± deviation / weight");
    const probe_series* lower = nullptr;
    for (const probe_series& s : zoom.series) {
        if (s.name.empty()) lower = &s;
    }
    ASSERT_NE(lower, nullptr);
    // Both limits meet at frequency 0, where the allowed error is 0.
    EXPECT_NEAR(upper.line.front().y, lower->line.front().y, 0.01);
    // By the upper band edge the limits are more than half the plot's height apart.
    EXPECT_GT(lower->line.back().y - upper.line.back().y, zoom.plot.height / 2);
    expect_equiripple(zoom);
}

TEST(EqfirSvg, PassbandDesignZoomsOnTheUserBandAtItsPoints) {
    scratch_dir dir;
    std::string points;
    for (int k = 0; k < 26; ++k) {
        // Points run from 0 in steps of 0.0082 to 0.205, just past the band edge. The magnitude
        // falls from 1 at frequency 0 to 0.7 at 0.2.
        const double f = 0.205 * k / 25.0;
        points +=
            std::to_string(f) + " " + std::to_string(1.0 - 0.3 * (f / 0.2) * (f / 0.2)) + "\n";
    }
    write_file(dir / "droop.txt", points);
    // Band 0 is the sliver at DC and band 1, from 0.0004 to 0.2, takes its target from the file.
    const args equaliser{"--length", "23",          "--type", "fuser",      "--grid",
                         "35",       "--band",      "0",      "1e-14",      "1",
                         "100",      "--band",      "0.0004", "0.2",        "1",
                         "20",       "--band",      "0.3",    "0.35",       "0",
                         "0.1",      "--band",      "0.4",    "0.5",        "0",
                         "0.5",      "--user-band", "1",      "--passband", dir / "droop.txt"};
    pugi::xml_document doc;
    const std::vector<probe_chart> charts = charts_of(picture_of(equaliser), doc);
    // The DC band pins one frequency and has no ripple to zoom on.
    ASSERT_EQ(ids_of(charts), (args{"magnitude", "band-1"}));
    expect_all_inside(charts);
    const probe_chart& zoom = charts[1];
    EXPECT_NE(zoom.title.find("error against the passband target"), std::string::npos);
    // The points 0.0082 to 0.1968 lie in the band; 0 and 0.205 do not.
    ASSERT_NE(find_series(zoom, "at the passband points"), nullptr);
    // Of the points k = 0 to 25, those from k = 1 to 24 get a marker.
    EXPECT_EQ(find_series(zoom, "at the passband points")->markers.size(), 24u);
    // Between the engine's grid points this design's weighted error reaches
    // about 2.5 % past its deviation.
    expect_equiripple(zoom, 0.02);
}

TEST(EqfirSvg, UnwritableFileExitsSeventyThreeAndAStoppedDesignWritesNone) {
    scratch_dir dir;
    args unwritable = lowpass;
    // The parent directory does not exist, so the file cannot be created.
    const std::string path = dir / "missing/design.svg";
    unwritable.insert(unwritable.end(), {"--svg", path});
    const run_result run = run_eqfir(unwritable);
    EXPECT_EQ(run.code, EQFIR_CANTCREAT);
    EXPECT_NE(run.err.find("eqfir: cannot write the SVG file \"" + path + "\"\n"),
              std::string::npos)
        << run.err;

    // The engine refuses a negative length, so there is no design to draw.
    const run_result stopped = run_eqfir({"--length", "-5", "--type", "passtop", "--band", "0",
                                          "0.2", "1", "1", "--svg", dir / "stopped.svg"});
    EXPECT_EQ(stopped.code, EQFIR_STOPPED);
    EXPECT_FALSE(fs::exists(dir / "stopped.svg"));
    // The directory must be empty after both runs, so neither left a partial or temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
}

TEST(EqfirSvg, JsonStaysTheOnlyOutput) {
    run_result run;
    args with_json = lowpass;
    with_json.push_back("--json");
    const std::string svg = picture_of(with_json, &run);
    // The parser rejects text after the document, so this also shows that standard output holds
    // nothing else.
    EXPECT_EQ(nlohmann::json::parse(run.out).at("status").get<int>(), 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
    // rfind from position 0 is a starts-with test: the file opens with the XML declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
}

// Ties the help to the option and to exit code 73, the one for an output file that cannot be
// written.
TEST(EqfirSvg, HelpNamesTheOptionAndItsExitCode) {
    const run_result run = run_eqfir({"--help"});
    EXPECT_EQ(run.code, EQFIR_OK);
    EXPECT_NE(run.out.find("--svg FILE"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("73 the -o or --svg"), std::string::npos) << run.out;
}

}  // namespace
