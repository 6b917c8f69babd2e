// End-to-end tests of the brenik-report executable on the example
// instrument: the same console output as the tool, the register file left as
// it was, a page that parses, and a page that a browser draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/chart_probe.hpp"
#include "support/page_shot.hpp"
#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Runs `exe` with `args` in `dir` through the shared runner.
process_result run_command(const std::string& exe, const std::vector<std::string>& args,
                           const fs::path& dir) {
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    return run_process(words, dir);
}

void copy_example(const fs::path& to) {
    for (const char* name : {"provant.ini", "dosdose.dat"}) {
        write_file((to / name).string(), read_file(std::string(BRENIK_EXAMPLES) + "/" + name));
    }
}

TEST(ReportExecutable, ExamplePrintsWhatTheToolPrintsAndWritesAPage) {
    scratch_dir tool_dir;
    scratch_dir report_dir;
    copy_example(tool_dir.path);
    copy_example(report_dir.path);
    const process_result tool = run_command(BRENIK_EXE, {"provant.ini", "8", "1"}, tool_dir.path);
    const process_result report =
        run_command(BRENIK_REPORT_EXE, {"provant.ini", "8", "1"}, report_dir.path);
    EXPECT_EQ(tool.code, 0);
    EXPECT_EQ(report.code, 0);
    EXPECT_EQ(report.out, tool.out);
    EXPECT_EQ(report.err, tool.err);
    EXPECT_EQ(read_file(report_dir / "dosdose.dat"),
              read_file(std::string(BRENIK_EXAMPLES) + "/dosdose.dat"));

    pugi::xml_document doc;
    const std::string page = read_file(report_dir / "brenik-report.html");
    ASSERT_TRUE(doc.load_string(page.c_str()));
    const std::vector<probe_chart> charts = probe_all(doc);
    ASSERT_EQ(charts.size(), 5u);
    for (const probe_chart& chart : charts) {
        EXPECT_FALSE(chart.series.empty()) << chart.id;
        for (const probe_series& s : chart.series) {
            EXPECT_EQ(points_outside(chart, s), 0) << chart.id << ": " << s.name;
        }
    }
}

TEST(ReportExecutable, PageThatCannotBeWrittenGivesCode6) {
    scratch_dir dir;
    copy_example(dir.path);
    const process_result report = run_command(
        BRENIK_REPORT_EXE, {"provant.ini", "8", "1", "-o", "missing/page.html"}, dir.path);
    EXPECT_EQ(report.code, 6);
    const std::string box =
        "Error: Cannot write \"missing/page.html\".\nreason: No such file or directory\n";
    ASSERT_GE(report.err.size(), box.size());
    EXPECT_EQ(report.err.substr(report.err.size() - box.size()), box);
}

TEST(ReportInBrowser, ExamplePageRendersToAPictureThatIsNotBlank) {
#ifndef BRENIK_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib: cannot read the screenshot";
#else
    if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << CHROMIUM << " is not installed";
    scratch_dir dir;
    copy_example(dir.path);
    const process_result report =
        run_command(BRENIK_REPORT_EXE, {"provant.ini", "8", "1", "-o", "page.html"}, dir.path);
    ASSERT_EQ(report.code, 0);

    const png_image image = screenshot(dir.path, dir / "page.html");
    ASSERT_TRUE(image.error.empty()) << image.error;
    EXPECT_EQ(image.width, SHOT_WIDTH);
    EXPECT_EQ(image.height, SHOT_HEIGHT);
    const std::size_t pixels = std::size_t{image.width} * image.height;
    // The page's background covers much but far from all of it; the
    // verdict's green box and the white chart areas are there.
    const std::size_t background = pixels_of(image, 0xf4f4f2);
    EXPECT_GT(background, pixels / 10);
    EXPECT_LT(background, pixels * 9 / 10);
    EXPECT_GT(pixels_of(image, 0xe3f3e8), 20000u);
    EXPECT_GT(pixels_of(image, 0xffffff), pixels / 5);
    // The curves are drawn: the designed filter's and new taps' blue.
    EXPECT_GT(pixels_of(image, 0x1f4e9c), 500u);
#endif
}

}  // namespace
