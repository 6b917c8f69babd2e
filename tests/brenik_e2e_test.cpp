// End-to-end tests of the brenik executable: each run happens in a scratch
// directory holding an initialisation file and a register file, with standard
// input not a terminal (so message boxes do not wait).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "support/process_run.hpp"
#include "support/register_lines.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Folder of one reference run. It holds args, the input files and, under expected, the exit code,
// both output streams and the file tree that load_reference reads.
std::string tool_case(const std::string& name) {
    return std::string(BRENIK_FIXTURES) + "/tool_cases/" + name;
}

process_result run_brenik(const fs::path& dir, const std::vector<std::string>& args,
                          const process_options& options = {}) {
    std::vector<std::string> words{BRENIK_EXE};
    words.insert(words.end(), args.begin(), args.end());
    return run_process(words, dir, options);
}

// Every entry of `dir` by name: a regular file with its contents, anything
// else by its kind (never opened, so a FIFO cannot block the test).
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // One level deep: a subdirectory is recorded as not a regular file, so a change inside it goes
    // unseen unless this is called on the subdirectory itself.
    for (const auto& entry : fs::directory_iterator(dir)) {
        // symlink_status looks at the entry itself and does not follow a link. A link to /dev/zero
        // is thus listed by its target and never read.
        const fs::file_status status = fs::symlink_status(entry.path());
        std::string& seen = files[entry.path().filename().string()];
        if (fs::is_regular_file(status)) {
            seen = read_file(entry.path().string());
        } else if (fs::is_symlink(status)) {
            seen = "(link to " + fs::read_symlink(entry.path()).string() + ")";
        } else {
            seen = "(not a regular file)";
        }
    }
    return files;
}

void copy_files(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
        write_file((to / entry.path().filename()).string(), read_file(entry.path().string()));
    }
}

// These close the error stream after the message that names the cause: the first goes with
// BRENIK_NOT_READ, the second with BRENIK_NOT_WRITTEN.
const std::string GET_DOSE_ERROR = "Jorvane3 Internal Error: get_dose failed!\n";
const std::string PUT_DOSE_ERROR = "Jorvane3 Internal Error: put_dose failed!\n";

std::string not_valid(const std::string& ini) {
    return "Error: \"" + ini + "\" is not a valid PROVANT initialization file.\n";
}

// ---- The reference runs ----

struct reference_run {
    std::vector<std::string> args;
    int code = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> input;
    std::map<std::string, std::string> tree;  // the files after the run
};

// The reference runs were made before a design refused for an off-grid
// frequency said so on the error stream; everything else stays theirs.
const std::map<std::string, std::string> REASON_LINES_SINCE = {
    {"freq50_not_on_grid", "Error, cat2_remez(): FREQ[0] = <50> NOT ON TYPICAL GRID\n"},
};

reference_run load_reference(const std::string& name) {
    const std::string dir = tool_case(name);
    reference_run run;
    const std::vector<std::string> arg_lines = lines_of(read_file(dir + "/args"));
    if (!arg_lines.empty()) run.args.assign(arg_lines.begin() + 1, arg_lines.end());
    // Catches a fixture whose argument lines were lost or split. On an empty args file at(0)
    // throws instead of reading past the end.
    EXPECT_EQ(run.args.size(), static_cast<std::size_t>(std::stoi(arg_lines.at(0)))) << name;
    run.code = std::stoi(read_file(dir + "/expected/exit_code"));
    run.out = read_file(dir + "/expected/stdout");
    run.err = read_file(dir + "/expected/stderr");
    // The extra reason goes after the recorded stream, so it is expected as the last line on
    // standard error.
    if (const auto added = REASON_LINES_SINCE.find(name); added != REASON_LINES_SINCE.end()) {
        run.err += added->second;
    }
    run.input = files_in(dir + "/input");
    run.tree = files_in(dir + "/expected/tree");
    return run;
}

// Runs `args` on the files `input` in a scratch directory and checks the
// exit code, what the run printed and every file afterwards.
void expect_run(const std::string& name, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& input, const reference_run& expected) {
    scratch_dir dir;
    for (const auto& [file, text] : input) write_file(dir / file, text);
    const process_result run = run_brenik(dir.path, args);
    // Non-fatal checks, so one run reports all its differences at once.
    EXPECT_EQ(run.code, expected.code) << name;
    EXPECT_EQ(run.out, expected.out) << name;
    EXPECT_EQ(run.err, expected.err) << name;
    // Comparing whole maps also catches a file that is missing or left over, such as a temporary
    // one.
    EXPECT_EQ(files_in(dir.path), expected.tree) << name;
}

class ReferenceRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceRun, ReproducesCodeOutputAndFiles) {
    const reference_run reference = load_reference(GetParam());
    expect_run(GetParam(), reference.args, reference.input, reference);
}

// A new fixture folder is run here only once its name is listed.
INSTANTIATE_TEST_SUITE_P(ToolCases, ReferenceRun,
                         ::testing::Values("std_2m5_d25_r2", "freq50_not_on_grid",
                                           "ini_no_procdir"));

// ---- More runs of the same kind, derived from the reference runs ----

using text_edit = std::function<std::string(const std::string&)>;

// The lines of `text` with their line breaks.
std::vector<std::string> lines_with_breaks(const std::string& text) {
    std::vector<std::string> lines;
    // The body moves `at` to the start of the next line. The text "a\r\nb" gives "a\r\n" and "b",
    // and empty text gives no lines, so joining the pieces restores the input exactly.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// Each line's text replaced, its line break kept.
text_edit lines_set(std::map<std::size_t, std::string> replaced) {
    // Captures by value, because the edit outlives this call: several are kept in constants and
    // case tables.
    return [replaced](const std::string& text) {
        std::vector<std::string> lines = lines_with_breaks(text);
        for (const auto& [line, value] : replaced) {
            std::string& at = lines.at(line);
            // CRLF is tested first because such a line also ends with a line feed. With length 2,
            // "5\r\n" set to "-100" becomes "-100\r\n"; a last line without a break has length 0
            // and gains none.
            const std::size_t length = at.ends_with("\r\n") ? 2 : at.ends_with('\n') ? 1 : 0;
            at = value + at.substr(at.size() - length);
        }
        return joined(lines);
    };
}

// Line i (from 0) ended with CRLF when `crlf(i)`.
text_edit endings(std::function<bool(std::size_t)> crlf) {
    return [crlf](const std::string& text) {
        std::vector<std::string> lines = lines_with_breaks(text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Lines that already end with CRLF and a last line without a break stay as they are.
            // The carriage return goes in just before the line feed, so "7\n" becomes "7\r\n".
            if (crlf(i) && lines[i].ends_with('\n') && !lines[i].ends_with("\r\n")) {
                lines[i].insert(lines[i].size() - 1, "\r");
            }
        }
        return joined(lines);
    };
}

text_edit appended(const std::string& tail) {
    return [tail](const std::string& text) { return text + tail; };
}

text_edit prefixed(const std::string& head) {
    return [head](const std::string& text) { return head + text; };
}

std::string without_final_break(const std::string& text) {
    // Removes one break at most, and tests CRLF first so that no carriage return stays behind.
    if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
    if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
    return text;
}

text_edit chain(std::vector<text_edit> edits) {
    return [edits](const std::string& text) {
        std::string out = text;
        for (const text_edit& edit : edits) out = edit(out);
        return out;
    };
}

// The reference instrument's registers.
constexpr register_layout INSTRUMENT = REFERENCE_LAYOUT;

// Tap j's line set to the text, for each entry.
text_edit tap_lines_set(const std::map<int, std::string>& taps) {
    std::map<std::size_t, std::string> lines;
    // Two steps lead from tap to file: tap_register gives the register's index k, line_of_m the
    // index of the line that holds M[k].
    for (const auto& [j, text] : taps) lines[line_of_m(tap_register(INSTRUMENT, j))] = text;
    return lines_set(lines);
}

// Every other tap line.
bool even_tap_line(std::size_t i) {
    return is_tap_line(INSTRUMENT, i) && i % 2 == 0;
}

const text_edit UNCHANGED = [](const std::string& text) { return text; };
const text_edit CRLF = endings([](std::size_t) { return true; });
const text_edit MIXED_ENDINGS = endings([](std::size_t i) { return i % 3 == 0; });
const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Mixes CRLF, LF, a blank line and a last line without a break, so that splitting and rejoining
// the text in a lossy way would show.
const std::string TAIL = "Cal 12: DOS filter\r\nPASS\n\n12.5";

// Registers the run does not use (it uses M[1] to M[42]), in spellings of
// every kind.
const text_edit ODD_SPELLINGS = lines_set({
    {0, "  0.1234567890123 V"},
    {line_of_m(200), "0.7705231398308006"},
    {line_of_m(201), " 2513202.814778 "},
    {line_of_m(210), "abc"},
    {line_of_m(211), "  42 volts"},
    {line_of_m(212), "0x1p4"},
    {line_of_m(213), "nan"},
    {line_of_m(214), "-inf"},
    {line_of_m(215), ""},
    {line_of_m(216), "+3."},
    {line_of_m(217), "1e999"},
    {line_of_m(255), "00042"},
});

// A run on a reference run's input with its register file edited; the run
// prints what the reference run printed, and the register file afterwards is
// the reference run's result with `expected` applied.
struct derived_case {
    const char* name;
    const char* reference;
    text_edit input;
    text_edit expected;
};

TEST(DerivedRun, KeepsEveryByteExceptTheNewTaps) {
    // Where both edits are the same, the tool must hand the edited bytes back. The case of single
    // tap lines with CRLF shows that a rewritten tap line keeps its own line ending, and UNCHANGED
    // that odd tap spellings such as 6.14e2 give way to the new taps. A failed design writes no
    // new taps, so there even the odd tap spellings must survive.
    const derived_case cases[] = {
        {"untouched registers in other spellings", "std_2m5_d25_r2", ODD_SPELLINGS, ODD_SPELLINGS},
        {"CRLF", "std_2m5_d25_r2", CRLF, CRLF},
        {"line endings mixed line by line", "std_2m5_d25_r2", MIXED_ENDINGS, MIXED_ENDINGS},
        {"no final line break", "std_2m5_d25_r2", without_final_break, without_final_break},
        {"lines after M[255]", "std_2m5_d25_r2", appended(TAIL), appended(TAIL)},
        {"byte-order mark", "std_2m5_d25_r2", prefixed(BYTE_ORDER_MARK), prefixed(BYTE_ORDER_MARK)},
        {"long MEM2", "std_2m5_d25_r2", lines_set({{2, std::string(5000, 'm') + "\t;"}}),
         lines_set({{2, std::string(5000, 'm') + "\t;"}})},
        {"all of these at once", "std_2m5_d25_r2",
         chain({ODD_SPELLINGS, MIXED_ENDINGS, prefixed(BYTE_ORDER_MARK), appended(TAIL)}),
         chain({ODD_SPELLINGS, MIXED_ENDINGS, prefixed(BYTE_ORDER_MARK), appended(TAIL)})},
        // The taps read as the same whole numbers; their lines get the new taps.
        {"tap registers in other spellings", "std_2m5_d25_r2",
         tap_lines_set({{0, "-325.0"}, {1, " -1 "}, {2, "6.14e2"}, {4, "-1187.9"}}), UNCHANGED},
        {"tap registers with CRLF in an LF file", "std_2m5_d25_r2", endings(even_tap_line),
         endings(even_tap_line)},
        // A failed design writes the file back byte for byte.
        {"failed design, other spellings", "freq50_not_on_grid", ODD_SPELLINGS, ODD_SPELLINGS},
        {"failed design, CRLF, mark and tail", "freq50_not_on_grid",
         chain({CRLF, prefixed(BYTE_ORDER_MARK), appended(TAIL)}),
         chain({CRLF, prefixed(BYTE_ORDER_MARK), appended(TAIL)})},
        {"failed design, no final line break", "freq50_not_on_grid", without_final_break,
         without_final_break},
        {"failed design, tap registers in other spellings", "freq50_not_on_grid",
         tap_lines_set({{0, "-325.0"}, {2, "614.9e0"}, {3, "nan"}, {4, "-1187.5"}}),
         tap_lines_set({{0, "-325.0"}, {2, "614.9e0"}, {3, "nan"}, {4, "-1187.5"}})},
    };
    for (const derived_case& c : cases) {
        const reference_run reference = load_reference(c.reference);
        std::map<std::string, std::string> input = reference.input;
        input["dosdose.dat"] = c.input(input["dosdose.dat"]);
        reference_run expected = reference;
        // Only the expected register file is edited. Exit code and both streams stay the reference
        // run's, so the edit must not show in what the tool prints.
        expected.tree["dosdose.dat"] = c.expected(expected.tree["dosdose.dat"]);
        expect_run(c.name, reference.args, input, expected);
    }
}

TEST(DerivedRun, LaysRegistersOutFromTheBase) {
    // The instrument's registers moved up by 9, so they start at base 10.
    const auto shift = [](const std::string& text) {
        std::vector<std::string> lines = lines_of(text);
        // The copy is needed because the move overlaps itself: M[10] takes the old M[1], and M[19]
        // must then take the old M[10], not the value just written there.
        const std::vector<std::string> unshifted = lines;
        for (int k = 1; k <= 9; ++k) lines[line_of_m(k)] = "0";
        // Stops at k = 246, which lands on M[255]; the old M[247] to M[255] fall off the end.
        for (int k = 1; k + 9 <= 255; ++k) lines[line_of_m(k + 9)] = unshifted[line_of_m(k)];
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    };
    // The echo shows each register's index, now 9 higher.
    const auto moved_indices = [](const std::string& text) {
        std::string out;
        for (std::string line : lines_of(text)) {
            // A line can show several registers. The search goes on from at + 2, past the bracket
            // just handled, so a match is not found twice.
            for (std::size_t at = line.find("m["); at != std::string::npos;
                 at = line.find("m[", at + 2)) {
                const std::size_t close = line.find(']', at);
                const int index = std::stoi(line.substr(at + 2, close - at - 2));
                // The new index may be longer, as when m[7] becomes m[16]; replace shifts the rest
                // of the line along.
                line.replace(at + 2, close - at - 2, std::to_string(index + 9));
            }
            out += line + "\n";
        }
        return out;
    };
    const reference_run reference = load_reference("std_2m5_d25_r2");
    std::map<std::string, std::string> input = reference.input;
    input["dosdose.dat"] = shift(input["dosdose.dat"]);
    reference_run expected = reference;
    expected.out = moved_indices(reference.out);
    expected.tree["dosdose.dat"] = shift(reference.tree.at("dosdose.dat"));
    // The arguments are the initialisation file, the sample count and the base: old base 1 plus 9
    // is 10.
    expect_run("base 10", {"provant.ini", "8", "10"}, input, expected);
}

// A scratch directory with the realistic instrument's files.
struct instrument_dir : scratch_dir {
    // The base class is constructed first, so `path` is ready when the files are copied in.
    instrument_dir() { copy_files(tool_case("std_2m5_d25_r2/input"), path); }
};

// ---- Meaningless inputs and plainly wrong results ----

// The error-stream lines that give a reason, without the engine's progress.
std::vector<std::string> reason_lines(const std::string& err) {
    std::vector<std::string> reasons;
    for (const std::string& line : lines_of(err)) {
        // Lines that begin with "Jorvane3 Internal Error" do not match and are not counted.
        if (line.starts_with("Error")) reasons.push_back(line);
    }
    return reasons;
}

TEST(FailedDesign, RefusesWhatMeansNothingAndWritesTheFileBackByteForByte) {
    struct garbage_case {
        const char* name;
        std::map<int, std::string> registers;  // M[k] set to the text
        // The reason after "Error, cat2_remez(): ", or its start where the
        // number in it comes out of the design's arithmetic.
        std::string reason;
        // False where `reason` is only the start of the line; the test then compares the prefix.
        bool whole = true;
    };
    // 23 taps of -100 make the -2300 that the first case expects.
    std::map<int, std::string> all_minus_100;
    for (int j = 0; j < NUM_TAPS; ++j) all_minus_100[tap_register(INSTRUMENT, j)] = "-100";
    // Pass-band edges scale with the decimation and inversely with the clock. Decimation 1000
    // gives 0.016 to 8, while 1e9 gives 0.524272 to 262.136, which is 32.767 times as much: so
    // large a decimation counts as 32767, the top of a signed 16-bit number. An empty reason with
    // `whole` false checks only that the line comes from cat2_remez().
    const garbage_case cases[] = {
        {"old taps all -100", all_minus_100, "OLD TAP SUM = <-2300> IS NOT POSITIVE"},
        // The centre tap is the one the mirror keeps: the symmetric taps sum to 0.
        {"old taps that sum to 0",
         {{tap_register(INSTRUMENT, NUM_TAPS / 2), "-22302"}},
         "OLD TAP SUM = <0> IS NOT POSITIVE"},
        {"a magnitude of 0", {{mag_register(INSTRUMENT, 0), "0"}}, "MAG[0] = <0> IS NOT POSITIVE"},
        {"a negative magnitude",
         {{mag_register(INSTRUMENT, 3), "-0.5"}},
         "MAG[3] = <-0.5> IS NOT POSITIVE"},
        {"a magnitude of -0",
         {{mag_register(INSTRUMENT, 7), "-0"}},
         "MAG[7] = <-0> IS NOT POSITIVE"},
        {"a magnitude of 1e308", {{mag_register(INSTRUMENT, 0), "1e308"}}, "", false},
        {"a magnitude of 1e300", {{mag_register(INSTRUMENT, 0), "1e300"}}, "", false},
        {"a magnitude of 1e-200", {{mag_register(INSTRUMENT, 0), "1e-200"}}, "", false},
        // The filter runs so fast that the pass band is a sliver at DC: the
        // largest tap holds the gain down to nothing.
        {"clock 2.5e9", {{INSTRUMENT.clock, "2.5e9"}}, "TAP SUM = <", false},
        {"clock 1e12", {{INSTRUMENT.clock, "1e12"}}, "TAP SUM = <", false},
        {"decimation 1", {{INSTRUMENT.decimation, "1"}}, "TAP SUM = <", false},
        {"decimation 2", {{INSTRUMENT.decimation, "2"}}, "TAP SUM = <", false},
        // The engine's own line is on the console; the reason names the pass band.
        {"clock 1", {{INSTRUMENT.clock, "1"}}, "ENGINE STOPPED ON PASSBAND <1000> TO <500000>"},
        {"clock 1e308",
         {{INSTRUMENT.clock, "1e308"}},
         "ENGINE STOPPED ON PASSBAND <1e-305> TO <5e-303>"},
        {"decimation 1000",
         {{INSTRUMENT.decimation, "1000"}},
         "ENGINE STOPPED ON PASSBAND <0.016> TO <8>"},
        {"decimation 1e9",
         {{INSTRUMENT.decimation, "1e9"}},
         "ENGINE STOPPED ON PASSBAND <0.524272> TO <262.136>"},
        // So small a clock that the frequencies do not normalise.
        {"clock 1e-320", {{INSTRUMENT.clock, "1e-320"}}, "GRID FREQ[0] IS NOT ZERO"},
        // At 12 THz the design cannot follow the curve: a figure of merit of 5e201 %.
        {"a figure of merit beyond 20 characters",
         {{INSTRUMENT.clock, "3e14"}, {mag_register(INSTRUMENT, 4), "1e200"}},
         "FIGURE OF MERIT = <",
         false},
        {"a first frequency of 40.001",
         {{freq_register(INSTRUMENT, 0), "40.001"}},
         "FREQ[0] = <40.001> NOT ON TYPICAL GRID"},
        {"a last frequency of 20001",
         {{freq_register(INSTRUMENT, 7), "20001"}},
         "FREQ[7] = <20001> NOT ON TYPICAL GRID"},
    };
    for (const garbage_case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument_dir dir;
        std::map<std::size_t, std::string> lines;
        for (const auto& [k, text] : c.registers) lines[line_of_m(k)] = text;
        write_file(dir / "dosdose.dat", lines_set(lines)(read_file(dir / "dosdose.dat")));
        // Taken after the edit, so the later comparison is with the edited file, not the fixture.
        const auto before = files_in(dir.path);
        const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
        // A refused design still ends with BRENIK_DONE; the failure shows in the err value of -999
        // and the reason line.
        EXPECT_EQ(run.code, BRENIK_DONE);
        EXPECT_NE(run.out.find("\nREMEZ err = -999.000000\n"), std::string::npos);
        EXPECT_EQ(files_in(dir.path), before);
        const std::vector<std::string> reasons = reason_lines(run.err);
        // Exactly one reason is expected, and the test must stop on none, since reasons[0] is read
        // below.
        ASSERT_EQ(reasons.size(), 1u) << run.err;
        const std::string prefix = "Error, cat2_remez(): " + c.reason;
        if (c.whole) {
            EXPECT_EQ(reasons[0], prefix);
        } else {
            EXPECT_TRUE(reasons[0].starts_with(prefix)) << reasons[0];
        }
    }
}

TEST(FailedDesign, StillWritesAFiniteFigureOfMeritAbove100PerCent) {
    // The same fast clock as above, with magnitudes the console's format still holds.
    for (const char* magnitude : {"3", "1e10"}) {
        SCOPED_TRACE(magnitude);
        instrument_dir dir;
        const std::string before = lines_set({{line_of_m(INSTRUMENT.clock), "3e14"},
                                              {line_of_m(mag_register(INSTRUMENT, 4)), magnitude}})(
            read_file(dir / "dosdose.dat"));
        write_file(dir / "dosdose.dat", before);
        const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(run.code, BRENIK_DONE);
        EXPECT_TRUE(reason_lines(run.err).empty()) << run.err;
        const std::size_t at = run.out.find("\nREMEZ err = ");
        ASSERT_NE(at, std::string::npos);
        // The 13 skips the searched text itself: one line break and the 12 characters of "REMEZ
        // err = ". strtod then reads the number and stops at its end.
        EXPECT_GT(std::strtod(run.out.c_str() + at + 13, nullptr), 100.0);
        // The taps and nothing else changed.
        const std::vector<std::string> was = lines_of(before);
        const std::vector<std::string> is = lines_of(read_file(dir / "dosdose.dat"));
        ASSERT_EQ(is.size(), was.size());
        int tap_sum = 0;
        for (std::size_t i = 0; i < is.size(); ++i) {
            if (is_tap_line(INSTRUMENT, i)) {
                tap_sum += std::stoi(is[i]);
            } else {
                EXPECT_EQ(is[i], was[i]) << i;
            }
        }
        // The leeway of 23 is one unit per tap.
        EXPECT_NEAR(tap_sum, 44879, 23);
    }
}

// ---- Command line ----

TEST(CommandLine, WrongArgumentCountsGiveCode1) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"provant.ini"}, {"provant.ini", "8"}, {"provant.ini", "8", "1", "extra"}};
    for (const std::vector<std::string>& args : cases) {
        // The directory holds everything a good run needs, so the argument count alone must stop
        // it, and nothing may be written.
        instrument_dir dir;
        const auto before = files_in(dir.path);
        const process_result run = run_brenik(dir.path, args);
        EXPECT_EQ(run.code, BRENIK_ARGUMENT_COUNT) << args.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Jorvane3 Internal Error: brenik command line s/b: ini nsamps base\n");
        EXPECT_EQ(files_in(dir.path), before);
    }
}

TEST(CommandLine, ChecksCountAndBaseBeforeTheFile) {
    struct arg_case {
        const char* nsamps;
        const char* base;
        int code;  // BRENIK_NOT_READ: the arguments passed and the (missing) file was looked up
    };
    // For n samples the highest base accepted is 229 - 2n: 227 for 1, 213 for 8, 183 for 23. 65544
    // is 65536 + 8, 65537 is 65536 + 1 and 4294967297 is 2^32 + 1; cut to 16 or 32 bits they would
    // look like good values, yet they must be refused. Text after the digits, as in 8x, and a
    // leading blank or plus sign are accepted, while text with no number is refused.
    const arg_case cases[] = {
        {"8", "1", BRENIK_NOT_READ},
        {"23", "1", BRENIK_NOT_READ},
        {"1", "1", BRENIK_NOT_READ},
        {"8x", "1", BRENIK_NOT_READ},
        {" +8", "1", BRENIK_NOT_READ},
        {"0", "1", BRENIK_SAMPLE_COUNT},
        {"24", "1", BRENIK_SAMPLE_COUNT},
        {"-3", "1", BRENIK_SAMPLE_COUNT},
        {"abc", "1", BRENIK_SAMPLE_COUNT},
        {"", "1", BRENIK_SAMPLE_COUNT},
        {"65544", "1", BRENIK_SAMPLE_COUNT},
        {"99999999999", "1", BRENIK_SAMPLE_COUNT},
        {"8", "213", BRENIK_NOT_READ},
        {"8", "214", BRENIK_BASE},
        {"8", "0", BRENIK_BASE},
        {"8", "-5", BRENIK_BASE},
        {"23", "183", BRENIK_NOT_READ},
        {"23", "184", BRENIK_BASE},
        {"1", "227", BRENIK_NOT_READ},
        {"1", "228", BRENIK_BASE},
        {"8", "65537", BRENIK_BASE},
        {"8", "x", BRENIK_BASE},
        {"8", "4294967297", BRENIK_BASE},
    };
    // One directory serves all cases because no run may create a file, which the check after the
    // loop confirms. none.ini does not exist, so arguments that pass end in BRENIK_NOT_READ.
    scratch_dir dir;
    for (const arg_case& c : cases) {
        const process_result run = run_brenik(dir.path, {"none.ini", c.nsamps, c.base});
        // The base message reads "too high" for bases that are too low as well, such as 0 and -5.
        const std::string expected =
            c.code == BRENIK_SAMPLE_COUNT
                ? "Jorvane3 Internal Error: brenik expected 1 to 23 samples (probably 8)\n"
            : c.code == BRENIK_BASE ? "Jorvane3 Internal Error: brenik mem[] base too high\n"
                                    : not_valid("none.ini") + GET_DOSE_ERROR;
        EXPECT_EQ(run.code, c.code) << '"' << c.nsamps << "\" \"" << c.base << '"';
        EXPECT_EQ(run.err, expected) << '"' << c.nsamps << "\" \"" << c.base << '"';
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(files_in(dir.path).empty());
}

// ---- Reading the register file ----

TEST(RegisterFile, ReadFailuresGiveCode4AfterTheirOwnMessage) {
    struct read_case {
        const char* name;
        std::string ini;                            // contents of provant.ini
        std::function<void(const fs::path&)> make;  // makes dosdose.dat in the directory
        std::string message;                        // the lines before "get_dose failed!"
    };
    // With these settings the tool looks for dosdose.dat by its bare name in the working
    // directory, as the messages below show.
    const std::string ini = "[Startup]\nprocdir=C:\\PROVANT\\\nuser_cwd=\nuser_data_dir=\n";
    const std::string full = read_file(tool_case("std_2m5_d25_r2/input/dosdose.dat"));
    // Makes the step that writes the first `count` lines. The returned function holds the text by
    // value because `text` ends with this call; `count` must not exceed the number of lines in
    // `full`.
    const auto first = [&full](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += lines_of(full)[i] + "\n";
        return [text](const fs::path& dir) { write_file((dir / "dosdose.dat").string(), text); };
    };
    const auto cannot_open = [](const std::string& reason) {
        return "Error: Cannot open \"dosdose.dat\" for reading.\nreason: " + reason + "\n";
    };
    const read_case cases[] = {
        {"no register file", ini, [](const fs::path&) {}, cannot_open("No such file or directory")},
        {"empty procdir", "[Startup]\nprocdir=\n", first(258), not_valid("provant.ini")},
        {"two lines", ini, first(2), "Error: Cannot get MEM2 from \"dosdose.dat\".\n"},
        {"100 lines", ini, first(100), "Error: Cannot get M[98] from \"dosdose.dat\".\n"},
        {"257 lines", ini, first(257), "Error: Cannot get M[255] from \"dosdose.dat\".\n"},
        // Refused at once: a FIFO would block the run forever, /dev/zero fill its memory.
        {"a FIFO", ini, [](const fs::path& dir) { mkfifo((dir / "dosdose.dat").c_str(), 0644); },
         cannot_open("Not a regular file (a FIFO)")},
        {"a link to /dev/zero", ini,
         [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "dosdose.dat"); },
         cannot_open("Not a regular file (a character device)")},
        {"a directory", ini, [](const fs::path& dir) { fs::create_directory(dir / "dosdose.dat"); },
         cannot_open("Is a directory")},
        {"larger than 16 MiB", ini,
         [&full](const fs::path& dir) {
             // A complete register file stands at the front and resize_file pads it with zero
             // bytes to 16777217, one byte over 16 MiB. Size alone is then the reason to refuse
             // it.
             write_file((dir / "dosdose.dat").string(), full);
             fs::resize_file(dir / "dosdose.dat", (std::uintmax_t{16} << 20) + 1);
         },
         cannot_open("File too large")},
    };
    for (const read_case& c : cases) {
        scratch_dir dir;
        write_file(dir / "provant.ini", c.ini);
        c.make(dir.path);
        const auto before = files_in(dir.path);
        const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
        EXPECT_EQ(run.code, BRENIK_NOT_READ) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.message + GET_DOSE_ERROR) << c.name;
        EXPECT_EQ(files_in(dir.path), before) << c.name;
    }
}

TEST(RegisterFile, MissingInitialisationFileGivesCode4) {
    // The register file is in place, so the failure can only come from the initialisation file's
    // name.
    instrument_dir dir;
    const process_result run = run_brenik(dir.path, {"missing.ini", "8", "1"});
    EXPECT_EQ(run.code, BRENIK_NOT_READ);
    EXPECT_EQ(run.err, not_valid("missing.ini") + GET_DOSE_ERROR);
}

TEST(RegisterFile, InitialisationFileWithAByteOrderMarkIsRead) {
    instrument_dir dir;
    // A reader that did not skip the mark would see it as part of the file's first line.
    write_file(dir / "provant.ini", BYTE_ORDER_MARK + read_file(dir / "provant.ini"));
    const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, BRENIK_DONE) << run.err;
    EXPECT_EQ(read_file(dir / "dosdose.dat"),
              read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat")));
}

TEST(RegisterFile, FoundInTheDataDirectoryWithItsWholePath) {
    scratch_dir dir;
    const std::string data = dir / "data";
    fs::create_directory(data);
    // The data directory is given with a trailing backslash, yet the message below shows the path
    // joined with a single forward slash.
    write_file(dir / "provant.ini", "[Startup]\nprocdir=C:\\P\nuser_cwd=" + dir.path.string() +
                                        "\nuser_data_dir=" + data + "\\\n");
    // Without a file there the message names the path the tool looked at.
    process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, BRENIK_NOT_READ);
    EXPECT_EQ(run.err, "Error: Cannot open \"" + data +
                           "/dosdose.dat\" for reading.\nreason: No such file or directory\n" +
                           GET_DOSE_ERROR);

    // Now the second run finds the register file. It must also write its result back to the data
    // directory, not the working directory.
    copy_files(tool_case("std_2m5_d25_r2/input"), data);
    run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, BRENIK_DONE);
    EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
    EXPECT_EQ(read_file(data + "/dosdose.dat"),
              read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat")));
}

// ---- Writing the register file ----

TEST(WriteBack, WriteFailuresGiveCode5WithTheReasonAndKeepTheFile) {
    struct failure_case {
        const char* name;
        process_options options;
        bool long_mem2;       // makes the file twice the size limit below
        std::string message;  // the box and its reason
    };
    process_options read_only;
    read_only.read_only = true;
    process_options size_limit;  // as `ulimit -f 4` sets it
    size_limit.file_size_limit = 4096;
    const failure_case cases[] = {
        {"a read-only mount", read_only, false,
         "Error: Cannot open \"dosdose.dat\" for writing.\nreason: Read-only file system\n"},
        {"a file-size limit", size_limit, true,
         "Error: Cannot write \"dosdose.dat\".\nreason: File too large\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument_dir dir;
        if (c.long_mem2) {
            std::vector<std::string> lines = lines_of(read_file(dir / "dosdose.dat"));
            lines[2] = std::string(8000, 'm');
            std::string text;
            for (const std::string& line : lines) text += line + "\n";
            write_file(dir / "dosdose.dat", text);
        }
        const auto before = files_in(dir.path);
        const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"}, c.options);
        // Mounting needs rights that a test machine may not grant. The case is then passed over
        // with a note, not counted as a failure.
        if (run.code == CANNOT_MOUNT) {
            std::printf("skipped %s: cannot mount a read-only directory here\n", c.name);
            continue;
        }
        // Going over a file-size limit raises SIGXFSZ, which kills a process by default. No signal
        // means the tool lived to report the error itself.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.code, BRENIK_NOT_WRITTEN);
        // The design ran to its end before the write failed, so its normal output is all there and
        // the write error follows on standard error.
        EXPECT_EQ(run.out, read_file(tool_case("std_2m5_d25_r2/expected/stdout")));
        EXPECT_EQ(run.err, read_file(tool_case("std_2m5_d25_r2/expected/stderr")) + c.message +
                               PUT_DOSE_ERROR);
        // Nothing left behind: no temporary file, the register file as it was.
        EXPECT_EQ(files_in(dir.path), before);
    }
}

TEST(WriteBack, ReplacesALinkedRegisterFileAtItsTarget) {
    instrument_dir dir;
    fs::create_directory(dir / "store");
    fs::rename(dir / "dosdose.dat", dir / "store/regs.dat");
    // A relative target is resolved from the link's own directory, not from the working directory.
    fs::create_symlink("store/regs.dat", dir / "dosdose.dat");
    const process_result run = run_brenik(dir.path, {"provant.ini", "8", "1"});
    EXPECT_EQ(run.code, BRENIK_DONE);
    // Renaming a new file onto the link's name would turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "dosdose.dat"));
    // The whole listing is compared, so a temporary file left beside the target would fail too.
    EXPECT_EQ(files_in(dir / "store"),
              (std::map<std::string, std::string>{
                  {"regs.dat", read_file(tool_case("std_2m5_d25_r2/expected/tree/dosdose.dat"))}}));
}

}  // namespace
