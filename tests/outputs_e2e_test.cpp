// End-to-end tests of the output options, brenik-report -o and eqfir --svg:
// they never overwrite an input of the run, write into FIFOs and devices as
// streams, follow links and take "-" as standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fifo_reader.hpp"
#include "support/process_run.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Inputs and expected results come from one case directory, so a run on its provant.ini and
// dosdose.dat with the arguments 8 and 1 can be held against its expected/stdout and
// expected/stderr.
std::string reference(const std::string& file) {
    return read_file(std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2/" + file);
}

// A snapshot of one directory, not of those below it: file name to contents. Two snapshots are
// equal only if no entry was added, removed or changed, which is how the tests show that a refused
// run left no trace.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // symlink_status looks at the entry itself and not at what it points to. A link thus
        // counts as "(not a file)", and one replaced by a regular file shows up as a difference.
        const fs::file_status status = fs::symlink_status(entry.path());
        files[entry.path().filename().string()] =
            fs::is_regular_file(status) ? read_file(entry.path().string()) : "(not a file)";
    }
    return files;
}

// A fresh directory with the two files a run reads. The base class is constructed first, so the
// directory is there when the constructor body writes into it.
struct instrument_dir : scratch_dir {
    instrument_dir() {
        write_file(*this / "provant.ini", reference("input/provant.ini"));
        write_file(*this / "dosdose.dat", reference("input/dosdose.dat"));
    }
};

// Without the integer search: its limit is wall-clock time, so on a busy
// machine two runs could find different taps, and these tests compare the
// pages of two runs.
process_result run_report(const fs::path& dir, const std::vector<std::string>& more) {
    // The run's directory is `dir`, so relative names in `more` are looked up there.
    std::vector<std::string> words{
        BRENIK_REPORT_EXE, "provant.ini", "8", "1", "--mip-seconds", "0"};
    words.insert(words.end(), more.begin(), more.end());
    return run_process(words, dir);
}

// A page without its header's table of where the run came from, which
// names the run's own directory and time.
std::string without_provenance(const std::string& page) {
    // A missing opening tag makes start npos; the search from there then finds nothing either, and
    // the page comes back whole.
    const std::size_t start = page.find("<table class=\"provenance\">");
    const std::size_t end = page.find("</table>\n", start);
    if (start == std::string::npos || end == std::string::npos) return page;
    // 9 is the length of "</table>" (8) and its line break (1), so the cut takes the whole last
    // line of the table with it.
    return page.substr(0, start) + page.substr(end + 9);
}

// The page a plain run writes.
std::string plain_page() {
    // The directory goes when the function returns, so the page is read into the returned string
    // first. Without -o the page is named brenik-report.html.
    instrument_dir dir;
    const process_result run = run_report(dir.path, {});
    EXPECT_EQ(run.code, 0) << run.err;
    return read_file(dir / "brenik-report.html");
}

// `text` with every run of blanks and line breaks as one blank, so that a
// help text can be searched whatever its wrapping.
std::string flat(const std::string& text) {
    // For example "may not\n   be" becomes "may not be": the line break gives one blank and the
    // indent after it adds none. Blanks at the very start are dropped, while one at the end stays.
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

// ---- brenik-report -o ----

TEST(ReportOutput, RefusesTheRunsOwnFilesUnderAnyName) {
    struct refusal {
        std::string page;
        const char* what;
    };
    instrument_dir dir;
    fs::create_symlink("dosdose.dat", dir / "registers.lnk");
    // A hard link has no path leading back to dosdose.dat, so comparing or resolving names cannot
    // find this one; the file's identity has to be compared.
    fs::create_hard_link(dir / "dosdose.dat", dir / "registers.hard");
    fs::create_symlink("provant.ini", dir / "settings.lnk");
    // Taken after the links are made, so that they belong to the expected state.
    const auto before = files_in(dir.path);
    const refusal cases[] = {
        {"dosdose.dat", "the register file"},        {"./dosdose.dat", "the register file"},
        {dir / "dosdose.dat", "the register file"},  {"registers.lnk", "the register file"},
        {"registers.hard", "the register file"},     {"provant.ini", "the initialisation file"},
        {"settings.lnk", "the initialisation file"},
    };
    for (const refusal& c : cases) {
        const process_result run = run_report(dir.path, {"-o", c.page});
        EXPECT_EQ(run.code, 6) << c.page;
        EXPECT_EQ(run.out, reference("expected/stdout")) << c.page;
        // The refusal follows the complete reference output, so the calculation ran as usual and
        // only the writing was refused. The message quotes the name as it was given,
        // "./dosdose.dat" for instance, and not the file it leads to.
        EXPECT_EQ(run.err, reference("expected/stderr") + "Error: Refusing to write \"" + c.page +
                               "\": it is " + c.what + " of the run.\n")
            << c.page;
        // Every case shares this directory, so each must leave it untouched for the next one.
        EXPECT_EQ(files_in(dir.path), before) << c.page;
    }
}

TEST(ReportOutput, AFileTheUserMayNotWriteIsNotReplacedEvenInHisOwnDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user than the files' owner";
    instrument_dir dir;
    // Root's read-only file in the user's directory, where a rename would
    // get past it: cp would refuse, so does the report.
    write_file(dir / "page.html", "root's page");
    write_file(dir / "figures.json", "root's figures");
    for (const char* name : {"page.html", "figures.json"}) {
        // Root is not held back by mode bits, so 0444 only has an effect because the run below is
        // made as another user.
        ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
    }
    process_options options;
    options.unprivileged = true;
    options.not_given = {dir.path / "page.html", dir.path / "figures.json"};
    const process_result run =
        run_process({BRENIK_REPORT_EXE, "provant.ini", "8", "1", "--mip-seconds", "0", "-o",
                     "page.html", "--json", "figures.json"},
                    dir.path, options);
    if (run.code == CANNOT_RUN_AS_NOBODY) GTEST_SKIP() << "user nobody cannot reach the build";
    EXPECT_EQ(run.code, 6);
    // Both errors are expected, the page's first: failing to write the page does not keep the run
    // from trying the figures.
    EXPECT_EQ(run.err, reference("expected/stderr") +
                           "Error: Cannot write \"page.html\".\nreason: Permission denied\n"
                           "Error: Cannot write \"figures.json\".\nreason: Permission denied\n");
    EXPECT_EQ(read_file(dir / "page.html"), "root's page");
    EXPECT_EQ(read_file(dir / "figures.json"), "root's figures");
    // The owner tells a kept file from a replaced one: a new file renamed into place would belong
    // to the user who ran the report.
    struct stat st {};
    ASSERT_EQ(stat((dir / "page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U);
}

TEST(ReportOutput, DeliversThePageIntoAFifoAndKeepsIt) {
    const std::string page = plain_page();
    instrument_dir dir;
    ASSERT_EQ(mkfifo((dir / "page.html").c_str(), 0644), 0);
    // The reader has to be there before the run starts, since opening a FIFO for writing normally
    // blocks until someone opens it for reading.
    fifo_reader reader(dir / "page.html");
    const process_result run = run_report(dir.path, {"-o", "page.html"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(without_provenance(reader.received()), without_provenance(page));
    // A page written to a temporary file and renamed over the name would have left a regular file
    // here.
    EXPECT_TRUE(fs::is_fifo(dir / "page.html"));
}

TEST(ReportOutput, WritesALinkedPageAtItsTarget) {
    const std::string page = plain_page();
    instrument_dir dir;
    fs::create_directory(dir / "pages");
    write_file(dir / "pages/cal-7.html", "an old page");
    // The target is relative to the link's own directory, so it means dir/pages/cal-7.html.
    fs::create_symlink("pages/cal-7.html", dir / "latest.html");
    const process_result run = run_report(dir.path, {"-o", "latest.html"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "latest.html"));
    EXPECT_EQ(fs::directory_entry(dir / "pages/cal-7.html").is_regular_file(), true);
    // Exactly one entry: no temporary file stays behind beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pages"), fs::directory_iterator()), 1);
    EXPECT_EQ(without_provenance(read_file(dir / "pages/cal-7.html")), without_provenance(page));
}

TEST(ReportOutput, DashIsStandardOutputAlone) {
    const std::string page = plain_page();
    instrument_dir dir;
    const auto before = files_in(dir.path);
    const process_result run = run_report(dir.path, {"-o", "-"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(without_provenance(run.out), without_provenance(page));
    // The console's lines went to standard error, each in its place.
    std::string console;
    // Lines known from the reference standard error are taken out of what the run wrote there; the
    // rest, in the order it came, must be the reference standard output.
    const std::vector<std::string> error_lines = lines_of(reference("expected/stderr"));
    for (const std::string& line : lines_of(run.err)) {
        if (std::find(error_lines.begin(), error_lines.end(), line) == error_lines.end()) {
            console += line + "\n";
        }
    }
    EXPECT_EQ(console, reference("expected/stdout"));
    // Neither a file named "-" nor the default page may appear.
    EXPECT_EQ(files_in(dir.path), before);
}

TEST(ReportOutput, DashOTwiceIsRefusedBeforeAnythingRuns) {
    instrument_dir dir;
    const auto before = files_in(dir.path);
    const process_result run = run_report(dir.path, {"-o", "a.html", "-o", "b.html"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // This is the whole of standard error: none of the reference lines come before it, unlike with
    // a refusal to write, which ends with 6 instead of 1.
    EXPECT_EQ(run.err, "Error: \"-o\" may be given only once.\n");
    EXPECT_EQ(files_in(dir.path), before);
}

TEST(ReportOutput, HelpSaysWhatIsRefused) {
    instrument_dir dir;
    const process_result run = run_process({BRENIK_REPORT_EXE, "--help"}, dir.path);
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(flat(run.out).find("FILE may not be the run's register file or initialisation file "
                                 "(also through a link or another name): that is refused."),
              std::string::npos)
        << run.out;
    // Searched in the text as printed, so this phrase must stay on one line of the help; the
    // sentence above may wrap anywhere.
    EXPECT_NE(run.out.find("'-' is standard output"), std::string::npos) << run.out;
}

TEST(ReportOutput, JsonOntoTheRegisterFileIsRefused) {
    instrument_dir dir;
    fs::create_symlink("dosdose.dat", dir / "registers.lnk");
    const auto before = files_in(dir.path);
    for (const char* json : {"dosdose.dat", "registers.lnk"}) {
        const process_result run = run_report(dir.path, {"--json", json});
        EXPECT_EQ(run.code, 6) << json;
        EXPECT_EQ(run.out, reference("expected/stdout")) << json;
        EXPECT_EQ(run.err, reference("expected/stderr") + "Error: Refusing to write \"" + json +
                               "\": it is the register file of the run.\n")
            << json;
        // No -o is given here, so an equal snapshot also means that the default page was not
        // written once the JSON file was refused.
        EXPECT_EQ(files_in(dir.path), before) << json;
    }
}

// ---- eqfir --svg ----

const std::vector<std::string> LOWPASS{EQFIR_EXE, "--length", "23",  "--type", "passtop",
                                       "--band",  "0",        "0.2", "1",      "1",
                                       "--band",  "0.3",      "0.5", "0",      "10"};

// `words` is taken by value, so the shared LOWPASS stays as it is from one test to the next.
std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

TEST(EqfirSvg, DeliversThePictureIntoAFifo) {
    scratch_dir dir;
    const process_result plain = run_process(with(LOWPASS, {"--svg", "plain.svg"}), dir.path);
    ASSERT_EQ(plain.code, 0) << plain.err;
    const std::string picture = read_file(dir / "plain.svg");
    // Makes sure the yardstick is a finished picture, as two empty texts would also compare equal
    // below.
    ASSERT_NE(picture.find("</svg>"), std::string::npos);

    ASSERT_EQ(mkfifo((dir / "picture.svg").c_str(), 0644), 0);
    fifo_reader reader(dir / "picture.svg");
    const process_result run = run_process(with(LOWPASS, {"--svg", "picture.svg"}), dir.path);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, plain.out);
    // Compared byte for byte, with nothing cut out as for the report's pages: the picture may not
    // depend on the name it is written to.
    EXPECT_EQ(reader.received(), picture);
    EXPECT_TRUE(fs::is_fifo(dir / "picture.svg"));
}

TEST(EqfirSvg, DashIsStandardOutputAlone) {
    scratch_dir dir;
    const process_result plain = run_process(with(LOWPASS, {"--svg", "plain.svg"}), dir.path);
    ASSERT_EQ(plain.code, 0) << plain.err;
    const process_result run = run_process(with(LOWPASS, {"--svg", "-"}), dir.path);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, read_file(dir / "plain.svg"));
    // The text that otherwise goes to standard output must be on standard error in one piece;
    // other lines may stand around it.
    EXPECT_NE(run.err.find(plain.out), std::string::npos) << run.err;
}

TEST(EqfirSvg, RefusesToOverwriteThePassbandFile) {
    scratch_dir dir;
    std::string points;
    // 26 points in steps of 0.0082 from 0 to 0.205, just past the band edge at 0.2. The value
    // falls from 1 at f = 0 to 0.7 at f = 0.2, since 0.3 * 0.04 / 0.04 = 0.3 is taken off.
    for (int k = 0; k < 26; ++k) {
        const double f = 0.205 * k / 25.0;
        points += std::to_string(f) + " " + std::to_string(1.0 - 0.3 * f * f / 0.04) + "\n";
    }
    write_file(dir / "droop.txt", points);
    fs::create_symlink("droop.txt", dir / "droop.lnk");
    const std::vector<std::string> equaliser{
        EQFIR_EXE, "--length", "23",  "--type",      "fuser",  "--grid",     "35",       "--band",
        "0",       "1e-14",    "1",   "100",         "--band", "0.0004",     "0.2",      "1",
        "20",      "--band",   "0.3", "0.35",        "0",      "0.1",        "--band",   "0.4",
        "0.5",     "0",        "0.5", "--user-band", "1",      "--passband", "droop.txt"};
    // The file's own name, a link to it and another spelling of its path; the message must repeat
    // whichever was given.
    for (const char* svg : {"droop.txt", "droop.lnk", "./droop.txt"}) {
        const process_result run = run_process(with(equaliser, {"--svg", svg}), dir.path);
        EXPECT_EQ(run.code, 73) << svg;
        EXPECT_NE(run.err.find(std::string("eqfir: refusing to write the SVG file \"") + svg +
                               "\": it is the passband file\n"),
                  std::string::npos)
            << run.err;
        // The next pass reads its passband from the same file, so it is checked after each one.
        EXPECT_EQ(read_file(dir / "droop.txt"), points) << svg;
    }
    const process_result help = run_process({EQFIR_EXE, "--help"}, dir.path);
    EXPECT_NE(flat(help.out).find("The --passband file is never overwritten: naming it (also "
                                  "through a link) is refused."),
              std::string::npos)
        << help.out;
}

}  // namespace
