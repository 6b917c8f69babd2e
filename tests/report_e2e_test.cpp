// End-to-end tests of the brenik-report executable on the example
// instrument: the same console output as the tool, the register file left as
// it was, a page that parses, and a page that a browser draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef BRENIK_HAVE_ZLIB
#include <zlib.h>
#endif

#include "support/chart_probe.hpp"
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

// --- rendering in a browser ---

constexpr const char* CHROMIUM = "/usr/bin/chromium";
constexpr std::uint32_t SHOT_WIDTH = 1280;
constexpr std::uint32_t SHOT_HEIGHT = 2400;

std::uint32_t big_endian(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        value = (value << 8) | static_cast<unsigned char>(data[at + k]);
    }
    return value;
}

struct png_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;        // 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> rgba;  // width x height pixels of `channels` bytes
    std::string error;
};

#ifdef BRENIK_HAVE_ZLIB
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Decodes the 8-bit RGB or RGBA, non-interlaced PNG that a screenshot is.
png_image decode_png(const std::string& file) {
    png_image image;
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        image.error = "not a PNG";
        return image;
    }
    std::string idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = big_endian(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size()) break;
        const std::string data = file.substr(at + 8, length);
        if (type == "IHDR") {
            image.width = big_endian(data, 0);
            image.height = big_endian(data, 4);
            const int depth = static_cast<unsigned char>(data[8]);
            const int colour = static_cast<unsigned char>(data[9]);
            const int interlace = static_cast<unsigned char>(data[12]);
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
                image.error = "unexpected PNG format";
                return image;
            }
            image.channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    const std::size_t stride = image.width * image.channels;
    std::vector<std::uint8_t> raw(image.height * (stride + 1));
    uLongf size = raw.size();
    if (image.channels == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
            Z_OK ||
        size != raw.size()) {
        image.error = "cannot inflate the image data";
        return image;
    }
    image.rgba.resize(image.height * stride);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &image.rgba[y * stride];
        const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= image.channels ? row[x - image.channels] : 0;
            const int b = up != nullptr ? up[x] : 0;
            const int c = up != nullptr && x >= image.channels ? up[x - image.channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    break;
            }
            row[x] = static_cast<std::uint8_t>(in[x] + predicted);
        }
    }
    return image;
}
#endif

// How many pixels have exactly the colour `rgb` (0xRRGGBB).
std::size_t pixels_of(const png_image& image, std::uint32_t rgb) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + image.channels <= image.rgba.size(); at += image.channels) {
        const std::uint32_t pixel = (std::uint32_t{image.rgba[at]} << 16) |
                                    (std::uint32_t{image.rgba[at + 1]} << 8) | image.rgba[at + 2];
        if (pixel == rgb) ++count;
    }
    return count;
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

    std::vector<std::string> args{"--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + (dir / "profile"),
                                  "--screenshot=" + (dir / "page.png"),
                                  "--window-size=1280,2400"};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + (dir / "page.html"));
    const process_result shot = run_command(CHROMIUM, args, dir.path);
    ASSERT_EQ(shot.code, 0) << shot.err;

    const png_image image = decode_png(read_file(dir / "page.png"));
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
