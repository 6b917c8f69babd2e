// The eqfir command end to end: in-process through eqfir_main with its
// output captured, and a few runs of the real executable.
#include "eqfir/eqfir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/fspec.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "console/console.hpp"
#include "eqfir/formats.hpp"
#include "eqfir/limits.hpp"
#include "eqfir/passband_file.hpp"
#include "support/engine_run.hpp"
#include "support/eqfir_run.hpp"
#include "support/process_run.hpp"
#include "support/reference_designs.hpp"
#include "support/test_scratch.hpp"

namespace {

using json = nlohmann::json;

// Writes the words as a command line for SCOPED_TRACE, so that a failure inside a loop over cases
// names the run that caused it. Words are not quoted, so the text is for reading and not for
// running.
std::string joined(const args& arguments) {
    std::string text;
    for (const std::string& word : arguments) text += " " + word;
    return text;
}

// `text` with its line breaks as blanks, to find a sentence that help wraps.
std::string joined_lines(std::string text) {
    // Each run of blanks and line breaks becomes one blank: "at most\n    20 times" turns into "at
    // most 20 times". Wrapping and indentation of the help can then change without breaking a
    // search for a sentence.
    std::string out;
    bool blank = false;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (space && blank) continue;
        out += space ? ' ' : c;
        blank = space;
    }
    return out;
}

// Text that reads back to the same double.
std::string number(double value) {
    // Seventeen significant digits identify any double. The longest such text, sign, point and a
    // three-digit exponent included, has 24 characters, so 32 hold it with its terminating zero.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A path of the temporary directory that no other test uses: CTest runs the
// tests in parallel processes.
std::filesystem::path temp_path(const std::string& name) {
    // The suite and test names go into the file name, so this works only inside a running test.
    // Two tests may use the same `name`; within one test the same `name` means the same file.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(testing::TempDir()) /
           (std::string("eqfir_") + test->test_suite_name() + "_" + test->name() + "_" + name);
}

// Writes a scratch input and returns its path. Writing the same name again in one test replaces
// the earlier text.
std::filesystem::path write_temp(const std::string& name, const std::string& text) {
    const std::filesystem::path path = temp_path(name);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is used. Binary mode writes line ends just as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Turns a reference record into the command line that asks for the same design. Lengths and grids
// are written as integers, edges and weights through number(), so that the tool parses exactly the
// doubles the record holds.
args design_args(const json& design) {
    args arguments{"--length", std::to_string(design.at("length").get<int>()),
                   "--type",   design.at("type").get<std::string>(),
                   "--grid",   std::to_string(design.at("grid").get<int>())};
    for (const json& band : design.at("bands")) {
        arguments.push_back("--band");
        // A band is stored as a plain array, and its values follow --band in the array's own
        // order.
        for (const json& value : band) arguments.push_back(number(value.get<double>()));
    }
    return arguments;
}

// The same with --json.
args design_json_args(const json& design) {
    // The flag goes last. Tests that want text output afterwards take it off again with pop_back,
    // so anything added later must keep that order in mind.
    args arguments = design_args(design);
    arguments.push_back("--json");
    return arguments;
}

// --- designs ---

TEST(EqfirDesign, AgreesWithEveryReferenceDesign) {
    // Runs each stored design through the command and compares it with taps computed elsewhere.
    // Agreement is numerical here; the test after this one asks for equality with the engine
    // itself.
    for (const json& design : reference_designs()) {
        const args arguments = design_json_args(design);
        SCOPED_TRACE(joined(arguments));
        const run_result run = run_eqfir(arguments);
        ASSERT_EQ(run.code, EQFIR_OK) << run.err;
        const json out = json::parse(run.out);
        EXPECT_EQ(out.at("status"), 0);
        EXPECT_TRUE(out.at("converged").get<bool>());
        const std::vector<double> expected = design.at("taps").get<std::vector<double>>();
        const std::vector<double> taps = out.at("taps").get<std::vector<double>>();
        // Sizes are asserted before the loop, which indexes both vectors.
        ASSERT_EQ(taps.size(), expected.size());
        for (std::size_t i = 0; i < taps.size(); ++i) {
            // The reference taps need not share the engine's rounding, so they are compared within
            // 1e-6 and not bit for bit.
            EXPECT_NEAR(taps[i], expected[i], 1e-6) << "tap " << i;
        }
        // The reference takes the largest weighted error between the grid points
        // as well, so the deviation on the grid lies a little below it.
        const double deviation = out.at("deviation").get<double>();
        const double largest = design.at("weighted_error_max").get<double>();
        EXPECT_LE(deviation, largest);
        // Bounds the gap between the two measures: for a reference error of 0.0100 the deviation
        // must lie from 0.0095 to 0.0100.
        EXPECT_GE(deviation, 0.95 * largest);
    }
}

// Runs the same specification twice, once by calling the engine directly and once through the
// command, and requires identical results. Any change of a value on its way through parsing,
// designing or printing shows up here.
TEST(EqfirDesign, JsonHoldsExactlyWhatTheEngineDelivered) {
    for (const json& design : reference_designs()) {
        const args arguments = design_json_args(design);
        SCOPED_TRACE(joined(arguments));
        // The direct run supplies the expected taps, deviation, extremals and both message
        // channels.
        const engine_run direct = run_engine(reference_spec(design));
        ASSERT_EQ(direct.status, 0);
        const run_result run = run_eqfir(arguments);
        ASSERT_EQ(run.code, EQFIR_OK) << run.err;
        const json out = json::parse(run.out);
        // Taps, deviation and extremals read back to the very same doubles.
        EXPECT_EQ(out.at("taps").get<std::vector<double>>(), direct.taps);
        EXPECT_EQ(out.at("deviation").get<double>(), direct.dev);
        const std::vector<double> extremals = out.at("extremals").get<std::vector<double>>();
        // The engine's array may be longer than the number of extremals reported, so only its
        // leading part is compared. This assertion keeps the range built next within the array.
        ASSERT_LE(extremals.size(), direct.ext.size());
        EXPECT_EQ(extremals, std::vector<double>(direct.ext.begin(),
                                                 direct.ext.begin() + static_cast<std::ptrdiff_t>(
                                                                          extremals.size())));
        // With --json the text of both engine channels moves into the document, as "console" and
        // "log", which is why the error stream is expected to be empty below.
        EXPECT_EQ(out.at("console").get<std::string>(), direct.console);
        EXPECT_EQ(out.at("log").get<std::string>(), direct.error);
        EXPECT_GE(out.at("passes").get<int>(), 1);
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// Pins the names and the order of the JSON fields at three levels: the document, its check, and
// one band of the check. A field added, dropped or moved fails here, so readers of the output get
// notice of it.
TEST(EqfirDesign, JsonFieldsComeInOrderAndNothingElse) {
    const run_result run = run_eqfir({"--length", "23", "--type", "passtop", "--band", "0", "0.2",
                                      "1", "1", "--band", "0.3", "0.5", "0", "10", "--json"});
    ASSERT_EQ(run.code, EQFIR_OK) << run.err;
    const json out = json::parse(run.out);
    // The default json type sorts its keys, so the order in the text can be seen only through
    // ordered_json. The plain `out` is kept for looking up values.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> order;
    for (const auto& item : ordered.items()) order.push_back(item.key());
    EXPECT_EQ(order,
              (std::vector<std::string>{"status", "taps", "deviation", "extremals", "converged",
                                        "passes", "console", "log", "length", "check"}));
    std::vector<std::string> check_order;
    for (const auto& item : ordered.at("check").items()) check_order.push_back(item.key());
    EXPECT_EQ(check_order,
              (std::vector<std::string>{"points", "peak_error", "ratio", "alternations", "needed",
                                        "passed", "reason", "failure", "bands", "gaps"}));
    std::vector<std::string> band_order;
    // Band 1 is the stop band, whose figure is an attenuation. The pass band, band 0, carries
    // "ripple_db" instead, as checked further down.
    for (const auto& item : ordered.at("check").at("bands").at(1).items()) {
        band_order.push_back(item.key());
    }
    EXPECT_EQ(band_order, (std::vector<std::string>{"low", "high", "desired", "weight", "max_error",
                                                    "attenuation_db"}));
    EXPECT_TRUE(out.at("check").at("bands").at(0).contains("ripple_db"));
    EXPECT_EQ(out.at("length"), 23);
    // r + 1 = 13 extremal frequencies for 23 taps of a symmetric design.
    EXPECT_EQ(out.at("extremals").size(), 13u);
    EXPECT_EQ(out.at("taps").size(), 23u);
}

// --listing passes the engine's own text through untouched, the console channel to standard output
// and the log to the error stream. Both are compared whole with a direct run.
TEST(EqfirDesign, ListingPrintsWhatTheEngineWritesAndNothingMore) {
    const json design = reference_designs().at(0);
    const engine_run direct = run_engine(reference_spec(design));
    args arguments = design_args(design);
    arguments.push_back("--listing");
    const run_result run = run_eqfir(arguments);
    ASSERT_EQ(run.code, EQFIR_OK) << run.err;
    EXPECT_EQ(run.out, direct.console);
    EXPECT_EQ(run.err, direct.error);
}

// Without --json or --listing: the taps, one per line, that read back to the
// very doubles delivered, and one summary line.
TEST(EqfirDesign, TextModePrintsExactlyTheTapsAndOneSummaryLine) {
    for (const json& design : reference_designs()) {
        SCOPED_TRACE(joined(design_args(design)));
        const engine_run direct = run_engine(reference_spec(design));
        const run_result run = run_eqfir(design_args(design));
        ASSERT_EQ(run.code, EQFIR_OK) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        // One line for each tap; a heading or a trailing blank line would make the counts differ.
        ASSERT_EQ(lines.size(), direct.taps.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(std::strtod(lines[i].c_str(), nullptr), direct.taps[i]) << "tap " << i;
            // Beyond reading back to the same double, the text must be the 17-digit form that
            // number() gives.
            EXPECT_EQ(lines[i], number(direct.taps[i]));
        }
        const std::vector<std::string> err = lines_of(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        // The summary shows the deviation in the short %g form, so the same formatting is applied
        // to the direct run's value before the search.
        EXPECT_NE(err[0].find("deviation " + format_text("%g", direct.dev)), std::string::npos)
            << err[0];
        EXPECT_NE(err[0].find(" passes, converged; check passed: peak weighted error "),
                  std::string::npos)
            << err[0];
    }
}

// Gives one design in both units. 9600 / 48000, 14400 / 48000 and 24000 / 48000 are 0.2, 0.3 and
// 0.5, so the engine sees the same record both times.
TEST(EqfirDesign, SampleRateTurnsHertzIntoTheNormalisedDesign) {
    const run_result normalised =
        run_eqfir({"--length", "23", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band",
                   "0.3", "0.5", "0", "10", "--json"});
    const run_result hertz =
        run_eqfir({"--length", "23", "--type", "passtop", "--fs", "48000", "--band", "0", "9600",
                   "1", "1", "--band", "14400", "24000", "0", "10", "--json"});
    ASSERT_EQ(normalised.code, EQFIR_OK) << normalised.err;
    ASSERT_EQ(hertz.code, EQFIR_OK) << hertz.err;
    const json a = json::parse(normalised.out);
    const json b = json::parse(hertz.out);
    // Equality is exact: a correctly rounded division yields the same double as the literal, so
    // the two designs follow the same path.
    EXPECT_EQ(a.at("taps"), b.at("taps"));
    EXPECT_EQ(a.at("deviation"), b.at("deviation"));
    const std::vector<double> fa = a.at("extremals").get<std::vector<double>>();
    const std::vector<double> fb = b.at("extremals").get<std::vector<double>>();
    ASSERT_EQ(fa.size(), fb.size());
    // Extremal frequencies are reported in the unit the user gave, so they are multiplied back by
    // the rate. The product may round, hence the comparison within a few units in the last place.
    for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_DOUBLE_EQ(fb[i], fa[i] * 48000.0) << i;
    // The highest extremal lies on the upper edge of the stop band, half the sample rate.
    EXPECT_DOUBLE_EQ(fb.back(), 24000.0);
}

// A design the exchange warns about or runs out of passes on is still
// delivered in full, reported as not converged, and fails its check.
TEST(EqfirDesign, UnconvergedDesignsAreDeliveredAndFailTheirCheck) {
    // The first case is a single band whose deviation sinks to rounding level, so the engine
    // prints its warning. The exit code comes from the check while "status" stays 0, since the
    // engine did deliver taps.
    const run_result warned = run_eqfir({"--length", "30", "--type", "passtop", "--grid", "15",
                                         "--band", "0.0064062223886153001", "0.22621432548167003",
                                         "1", "2.8467719118860035", "--json"});
    ASSERT_EQ(warned.code, EQFIR_FAILED_CHECK) << warned.err;
    const json w = json::parse(warned.out);
    EXPECT_EQ(w.at("status"), 0);
    EXPECT_FALSE(w.at("converged").get<bool>());
    EXPECT_EQ(w.at("taps").size(), 30u);
    // The warning must open the console text: rfind with position 0 matches only at the start.
    EXPECT_EQ(w.at("console").get<std::string>().rfind("ERROR = 1   Failure to converge.", 0), 0u);
    EXPECT_FALSE(w.at("check").at("passed").get<bool>());
    EXPECT_NE(w.at("check").at("reason").get<std::string>().find("below double-precision rounding"),
              std::string::npos);

    // The second case ends by using up its passes, which the engine does without any message of
    // its own. Only "converged", the pass count and the reason given by the check tell the user.
    const run_result out_of_passes = run_eqfir(
        {"--length", "61", "--type", "passtop", "--grid", "9", "--band", "0.0030495004755913286",
         "0.12684748163084417", "1", "16.887677767201794", "--band", "0.16243298582986562",
         "0.20561250236946349", "0", "9.2255058106706826", "--json"});
    ASSERT_EQ(out_of_passes.code, EQFIR_FAILED_CHECK) << out_of_passes.err;
    const json o = json::parse(out_of_passes.out);
    EXPECT_EQ(o.at("status"), 0);
    EXPECT_FALSE(o.at("converged").get<bool>());
    // The count is compared with the engine's constant, while the sentence below spells it out as
    // 25; a change of MAX_PASSES has to change both.
    EXPECT_EQ(o.at("passes"), MAX_PASSES);
    EXPECT_EQ(o.at("taps").size(), 61u);
    EXPECT_EQ(o.at("console").get<std::string>().find("ERROR"), std::string::npos);
    EXPECT_NE(o.at("check").at("reason").get<std::string>().find("ran out of passes (25)"),
              std::string::npos);
}

// The half response is the first half of the full one, with the sign of the
// antisymmetric cases applied.
TEST(EqfirDesign, HalfDeliversTheFirstHalfWithTheCaseSign) {
    // `sign` is what turns a tap of the full response into the matching one of the half response:
    // 1 for symmetric designs, -1 for antisymmetric ones.
    struct half_case {
        args arguments;
        double sign;
    };
    // Odd and even lengths for both symmetries. The Hilbert transformer and the differentiator are
    // the antisymmetric ones.
    const std::vector<half_case> cases = {
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.3",
          "0.5", "0", "10"},
         1.0},
        {{"--length", "24", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.3",
          "0.5", "0", "10"},
         1.0},
        {{"--length", "31", "--type", "hilbert", "--band", "0.05", "0.45", "1", "1"}, -1.0},
        {{"--length", "24", "--type", "diff", "--band", "0", "0.45", "1", "1"}, -1.0},
    };
    for (const half_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        args full_args = c.arguments;
        full_args.push_back("--json");
        args half_args = full_args;
        half_args.push_back("--half");
        const run_result full = run_eqfir(full_args);
        const run_result half = run_eqfir(half_args);
        ASSERT_EQ(full.code, EQFIR_OK) << full.err;
        ASSERT_EQ(half.code, EQFIR_OK) << half.err;
        const std::vector<double> f = json::parse(full.out).at("taps").get<std::vector<double>>();
        const std::vector<double> h = json::parse(half.out).at("taps").get<std::vector<double>>();
        // The centre tap of an odd length belongs to the half: 23 taps give 12 and 31 give 16,
        // while 24 give 12.
        ASSERT_EQ(h.size(), (f.size() + 1) / 2);
        // The comparison is exact, because a change of sign does not round.
        for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i], c.sign * f[i]) << "tap " << i;
    }
}

// --- the engine's own refusals ---

TEST(EqfirEngineStop, ShowsTheEnginesMessagesAndExitsTwo) {
    // The fragments must appear in the engine's text in the order listed, with other text allowed
    // between them.
    struct stop_case {
        args arguments;
        std::vector<std::string> console;  // fragments, in order
    };
    // Requests that the command line lets through because the record can hold them, so that the
    // engine itself says no. Among them are a length of 1, overlapping bands, a band of no width,
    // no band at all, an unknown type number, and a workspace too large under --legacy.
    const std::vector<stop_case> cases = {
        {{"--length", "1", "--type", "passtop", "--band", "0", "0.2", "1", "1"},
         {"ERROR = 2   Filter length must be greater than 1.\n"}},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.25", "1", "1", "--band", "0.2",
          "0.5", "0", "10"},
         {"band = 1 low = 0.200000 last = 0.250000\n",
          "ERROR = 2   Filter bands overlap each other.\n"}},
        {{"--length", "23", "--type", "passtop", "--band", "0.2", "0.2", "1", "1"},
         {"band = 0 low = 0.200000 high = 0.200000\n",
          "ERROR = 2   Filter band not in the range of 0 <= band <= 0.5,\nor lower edge is not "
          "less "
          "than upper edge.\n"}},
        {{"--length", "23", "--type", "passtop"},
         {"ERROR = 2   Number of filter bands out of range.\n"}},
        {{"--length", "23", "--type", "4", "--band", "0", "0.2", "1", "1"},
         {"ERROR = 2   Unknown filter type specification.\n"}},
        // r = 513: G = 8,209 grid points, more than a legacy block holds.
        {{"--legacy", "--length", "1025", "--type", "passtop", "--band", "0", "0.2", "1", "1"},
         {"Size too large for DOS malloc 65672\n",
          "ERROR = 2   Insufficient memory for temporary workspace.\n"}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        args json_args = c.arguments;
        json_args.push_back("--json");
        const run_result run = run_eqfir(json_args);
        EXPECT_EQ(run.code, EQFIR_STOPPED);
        const json out = json::parse(run.out);
        EXPECT_EQ(out.at("status"), 2);
        // The results are null and not empty arrays or zeros, so a reader cannot take a stopped
        // run for a design.
        EXPECT_TRUE(out.at("taps").is_null());
        EXPECT_TRUE(out.at("deviation").is_null());
        EXPECT_TRUE(out.at("extremals").is_null());
        EXPECT_FALSE(out.at("converged").get<bool>());
        EXPECT_EQ(out.at("passes"), 0);
        const std::string console = out.at("console").get<std::string>();
        // `from` moves past each fragment that is found, so the next one has to come after it.
        std::size_t from = 0;
        for (const std::string& fragment : c.console) {
            const std::size_t at = console.find(fragment, from);
            EXPECT_NE(at, std::string::npos) << "missing " << fragment << " in\n" << console;
            // When a fragment is missing the position stays where it was, and the remaining
            // fragments are still looked for and reported.
            if (at != std::string::npos) from = at + fragment.size();
        }
        // The log channel begins with this line even when the first parameter is refused.
        EXPECT_EQ(out.at("log").get<std::string>().rfind("Checking Parameters\n", 0), 0u);
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        // The impulse response heading would mean that the engine went on to print taps after
        // refusing.
        EXPECT_EQ(console.find("Impulse Response"), std::string::npos);
    }
}

TEST(EqfirEngineStop, TextModeShowsTheEngineLinesOnTheirChannels) {
    // The same refused request is run in text mode and with --listing, which differ in where the
    // engine's lines go.
    const args stop{"--length", "1", "--type", "passtop", "--band", "0", "0.2", "1", "1"};
    // No taps: the engine's reason joins eqfir's on the error stream.
    const run_result plain = run_eqfir(stop);
    EXPECT_EQ(plain.code, EQFIR_STOPPED);
    EXPECT_EQ(plain.out, "");
    // Compared whole: the engine's reason, then the command's own line with the status. The log
    // line "Checking Parameters" is left out here and appears only with --listing.
    EXPECT_EQ(plain.err,
              "ERROR = 2   Filter length must be greater than 1.\neqfir: the engine stopped the "
              "design (status 2)\n");
    args listing = stop;
    listing.push_back("--listing");
    const run_result listed = run_eqfir(listing);
    EXPECT_EQ(listed.code, EQFIR_STOPPED);
    // With --listing the reason stays on standard output, the channel the engine wrote it to, and
    // the error stream starts with the log.
    EXPECT_EQ(listed.out, "ERROR = 2   Filter length must be greater than 1.\n");
    EXPECT_EQ(listed.err, "Checking Parameters\neqfir: the engine stopped the design (status 2)\n");
}

// --- usage errors ---

TEST(EqfirUsage, RefusesWhatCannotBePutIntoTheRecord) {
    // Holds no --length, which the helper below puts in front, so that a case adds only the words
    // it is about.
    const args lowpass{"--type", "passtop", "--band", "0",   "0.2", "1",
                       "1",      "--band",  "0.3",    "0.5", "0",   "10"};
    // Builds a complete low-pass request and then the extra words. Whatever is refused in such a
    // case is due to those words alone.
    const auto with = [&](std::initializer_list<std::string> extra) {
        args a{"--length", "23"};
        a.insert(a.end(), lowpass.begin(), lowpass.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // One band more than the 20 allowed. Band j runs from 0.02 j to 0.02 j + 0.01, so the last is
    // 0.40 to 0.41: all are in range and none overlap, which leaves their number as the only
    // reason to refuse.
    args twenty_one{"--length", "23", "--type", "passtop"};
    for (int j = 0; j < 21; ++j) {
        const double low = 0.02 * j;
        twenty_one.insert(twenty_one.end(), {"--band", number(low), number(low + 0.01), "1", "1"});
    }
    // `fragment` is a piece of the one error line, enough to tell that the intended rule refused
    // the request and not another one.
    struct usage_case {
        args arguments;
        std::string fragment;
    };
    // Cases that name a passband file "x" expect a usage error and not a file error, so the
    // options are judged before the file is opened. The hertz cases count bands across --band and
    // --band-db together: the second band in the last of them is number 1.
    const std::vector<usage_case> cases = {
        {{"--type", "passtop", "--band", "0", "0.5", "1", "1"}, "--length"},
        {{"--length", "23", "--band", "0", "0.5", "1", "1"}, "--type"},
        {{"--length", "abc", "--type", "passtop"}, "--length: \"abc\" is not a whole number"},
        {{"--length", "23.5", "--type", "passtop"}, "not a whole number"},
        {{"--length", "32768", "--type", "passtop", "--robust"},
         "above 32767 taps a plain design only"},
        {{"--length", "-32769", "--type", "passtop"}, "outside the 16-bit range"},
        {{"--length", "99999999999999999999", "--type", "passtop"}, "outside the 16-bit range"},
        {with({"--grid", "40000"}), "--grid: 40000 is outside the 16-bit range"},
        {{"--length", "23", "--type", "lowpass"}, "--type: \"lowpass\""},
        {{"--length", "23", "--type", "70000"}, "outside the 16-bit range"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2", "1"},
         "--band takes 4 values"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2", "1", "1", "0.3"},
         "--band takes 4 values"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2", "nan", "1"},
         "--band: \"nan\" is not a finite number"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "inf", "1", "1"},
         "is not a finite number"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "1e999", "1", "1"},
         "is not a finite number"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2x", "1", "1"},
         "is not a finite number"},
        {twenty_one, "at most 20 bands"},
        {with({"--fs", "0"}), "--fs: the sample rate must be positive"},
        {with({"--fs", "-48000"}), "--fs: the sample rate must be positive"},
        {with({"--fs", "nan"}), "--fs: \"nan\" is not a finite number"},
        {with({"--fs", ""}), "--fs: \"\" is not a finite number"},
        {with({"--user-band", "0"}), "--user-band needs --passband"},
        {with({"--user-band", "2", "--passband", "x"}), "--user-band: 2 names no band"},
        {with({"--user-band", "-1", "--passband", "x"}), "--user-band: -1 names no band"},
        {with({"--user-band", "one", "--passband", "x"}), "not a whole number"},
        {with({"--half", "--passband", "x"}), "--half cannot be used with --passband"},
        {{"--length", "1001", "--type", "fuser", "--band", "0", "0.5", "1", "1", "--passband", "x"},
         "at most 1000 taps"},
        {with({"--bogus"}), "bogus"},
        // Options the run would ignore.
        {with({"--passband", "x"}), "--passband needs --type fuser"},
        {{"--length", "23", "--type", "fuser", "--band", "0", "0.5", "1", "1", "--passband", "x"},
         "--passband needs --user-band"},
        {with({"--listing", "--json"}), "--listing cannot be used with --json"},
        {with({"--listing", "--format", "c"}), "--listing cannot be used with --format"},
        {with({"--json", "--format", "csv"}), "--json cannot be used with a --format"},
        {with({"--listing", "-o", "taps.txt"}), "-o cannot be used with --listing"},
        {with({"-o", "-", "--svg", "-"}), "cannot both be standard output"},
        {with({"-o", ""}), "-o: the file name is empty"},
        {with({"--format", "xml"}), "--format: \"xml\" is not"},
        {with({"--format", "coe"}), "--format coe: a .coe file holds integer taps"},
        // --band-db.
        {{"--length", "23", "--type", "passtop", "--band-db", "0", "0.2", "1"},
         "--band-db takes 4 values, LOW HIGH MAG DB"},
        {{"--length", "23", "--type", "passtop", "--band-db", "0", "0.2", "-1", "1"},
         "--band-db 0: MAG must be 0 (a stop band) or positive"},
        {{"--length", "23", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band-db", "0.3",
          "0.5", "0", "0"},
         "--band-db 1: the figure in dB must be positive, not 0"},
        {{"--length", "23", "--type", "passtop", "--band-db", "0", "0.2", "1", "-3"},
         "must be positive, not -3"},
        {{"--length", "23", "--type", "passtop", "--band-db", "0", "0.2", "0", "1e5"},
         "allows no error a double can hold"},
        {{"--length", "24", "--type", "diff", "--band-db", "0", "0.5", "1", "0.1"},
         "--band-db cannot be used with --type diff"},
        {{"--length", "23", "--type", "fuser", "--band-db", "0", "0.2", "1", "0.1", "--user-band",
          "0", "--passband", "x"},
         "--user-band: 0 is a --band-db band"},
        {{"--type", "passtop", "--band", "0", "0.2", "1", "1", "--find-length"},
         "--find-length needs D"},
        // With --fs every frequency of a refusal is in hertz.
        {{"--length", "23", "--type", "passtop", "--fs", "48000", "--band", "10000", "30000", "1",
          "1"},
         "--band 0: the band 10000 to 30000 Hz lies outside 0 to 24000 Hz"},
        {{"--length", "23", "--type", "passtop", "--fs", "48000", "--band", "9000", "8000", "1",
          "1"},
         "--band 0: the lower edge 9000 Hz is not below the upper edge 8000 Hz"},
        {{"--length", "23", "--type", "passtop", "--fs", "48000", "--band", "0", "9000", "1", "1",
          "--band-db", "8000", "24000", "0", "60"},
         "--band-db 1: the band starts at 8000 Hz, below the end of the band before it, 9000 Hz"},
        {{"stray", "--length", "23", "--type", "passtop"}, "stray"},
        // A workspace beyond any machine: refused with its size, nothing allocated.
        {{"--length", "1000001", "--grid", "30000", "--type", "passtop", "--band", "0", "0.2", "1",
          "1", "--band", "0.3", "0.5", "0", "1"},
         "--length 1000001 at --grid 30000: a workspace of 15000030001 grid points needs"},
    };
    // Each refusal has the same form: the usage exit code, nothing on standard output, and exactly
    // one line that starts with the program's name.
    for (const usage_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const run_result run = run_eqfir(c.arguments);
        EXPECT_EQ(run.code, EQFIR_USAGE);
        EXPECT_TRUE(run.out.empty()) << run.out;
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("eqfir: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
    }
}

TEST(EqfirUsage, LeavesValuesTheRecordCanHoldToTheEngine) {
    // A negative length and an upper edge above 0.5 fit the record: the
    // engine, not the command line, refuses them.
    const run_result length =
        run_eqfir({"--length", "-5", "--type", "passtop", "--band", "0", "0.2", "1", "1"});
    // The exit code tells who refused: 2 when the engine stopped, 64 when the command line did.
    EXPECT_EQ(length.code, EQFIR_STOPPED);
    EXPECT_NE(length.err.find("Filter length must be greater than 1."), std::string::npos);
    const run_result edge =
        run_eqfir({"--length", "23", "--type", "passtop", "--band", "0", "0.7", "1", "1"});
    EXPECT_EQ(edge.code, EQFIR_STOPPED);
    // The engine echoes the offending band with six decimals before its error, which shows that
    // 0.7 reached it unchanged.
    EXPECT_NE(edge.err.find("band = 0 low = 0.000000 high = 0.700000\n"), std::string::npos);
}

TEST(EqfirUsage, HelpExplainsEveryOptionAndExitsZero) {
    const run_result run = run_eqfir({"--help"});
    EXPECT_EQ(run.code, EQFIR_OK);
    EXPECT_TRUE(run.err.empty()) << run.err;
    // Only the presence of each option's name is checked here; what the help says about limits and
    // exit codes follows below.
    for (const char* option :
         {"--length", "--type", "--grid", "--band", "--user-band", "--passband", "--fs", "--half",
          "--json", "--listing", "--robust", "--find-length", "--svg", "--help"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(run.out.find("Exit codes"), std::string::npos);
    // Every code with its meaning, and the limits as the checks use them.
    const std::string help = joined_lines(run.out);
    // The codes come from the command's own table, so a new entry must be explained in the help
    // before this passes.
    for (const exit_code_meaning& entry : EQFIR_EXIT_CODES) {
        EXPECT_NE(help.find(std::to_string(entry.code) + " " + entry.meaning), std::string::npos)
            << entry.code;
    }
    // The facts are built from the same constants that the checks use. Changing a limit without
    // its sentence in the help, or the sentence without the limit, makes the search fail.
    for (const std::string& fact :
         {"Default " + std::to_string(DEFAULT_GRID),
          "(default " + std::to_string(DEFAULT_SEARCH_BOUND),
          "at most " + std::to_string(MAX_BANDS) + " times",
          std::to_string(MIN_PASSBAND_POINTS) + " to " + std::to_string(MAX_PASSBAND_POINTS) +
              " points",
          std::to_string(MAX_PASSBAND_FILE_SIZE) + " bytes",
          "grid " + std::to_string(CHECK_DENSITY) + " times denser",
          format_text("at most %g times the deviation", PEAK_ALLOWANCE)}) {
        EXPECT_NE(help.find(fact), std::string::npos) << fact;
    }
}

// The README's exit-code table of eqfir lists every code eqfir returns.
TEST(EqfirUsage, ReadmeListsEveryExitCode) {
    // The path starts from the fixtures directory that the build passes in and goes two levels up.
    std::ifstream in(std::string(BRENIK_FIXTURES) + "/../../README.md");
    // Reads the whole file through stream iterators. If the file cannot be opened the string is
    // empty, and the assertion on the section heading fails instead of a later step.
    const std::string readme{std::istreambuf_iterator<char>(in), {}};
    const std::size_t section = readme.find("## eqfir: the design engine on the command line");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section of this command, so a table of the same shape earlier in
    // the document is not picked up.
    const std::size_t table = readme.find("| Code | Meaning |", section);
    ASSERT_NE(table, std::string::npos);
    std::vector<int> listed;
    std::istringstream rows(readme.substr(table));
    std::string row;
    // Two rows are dropped before the loop: the column titles and the line of dashes under them.
    std::getline(rows, row);
    std::getline(rows, row);
    // The table ends at the first line that does not begin with a bar and a blank.
    while (std::getline(rows, row) && row.rfind("| ", 0) == 0) {
        // After the leading bar and blank, stoi reads the digits and stops at the next blank: a
        // row that starts "| 64 |" gives 64.
        listed.push_back(std::stoi(row.substr(2)));
    }
    std::vector<int> codes;
    for (const exit_code_meaning& entry : EQFIR_EXIT_CODES) codes.push_back(entry.code);
    // The order counts as well as the set, so the table's rows must follow EQFIR_EXIT_CODES.
    EXPECT_EQ(listed, codes);
}

// --- the check ---

// The designs the exchange cannot get right, delivered in full with exit 3
// and the diagnosis in words.
TEST(EqfirCheck, FailingDesignsExitThreeWithTheirDiagnosis) {
    // Each entry of `reason` is looked for on its own, in no particular order, within the
    // diagnosis of the check.
    struct failing_case {
        args arguments;
        std::vector<std::string> reason;  // fragments
    };
    // Besides one design too long for double precision, the cases ask for 1 at a frequency where
    // the symmetry forces 0. With an even symmetric length, taps n and N - 1 - n meet opposite
    // signs at 0.5 and cancel. With an odd antisymmetric length they have opposite values under
    // equal signs, and the centre tap is 0.
    const std::vector<failing_case> cases = {
        {{"--length", "255", "--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.25",
          "0.5", "0", "10"},
         {"lies below double-precision rounding for 255 taps",
          "The longest shorter length of the same parity whose design passes its check is "}},
        {{"--length", "200", "--type", "passtop", "--band", "0", "0.2", "0", "1", "--band", "0.3",
          "0.5", "1", "1"},
         {"The band 1 (0.3 to 0.5) asks for 1 at 0.5", "even-length symmetric",
          "use an odd length, such as 199 or 201"}},
        {{"--length", "255", "--type", "hilbert", "--band", "0.05", "0.5", "1", "1"},
         {"The band 0 (0.05 to 0.5) asks for 1 at 0.5", "use an even length, such as 254 or 256"}},
        {{"--length", "20", "--type", "passtop", "--fs", "48000", "--band", "0", "9600", "0", "1",
          "--band", "14400", "24000", "1", "1"},
         {"The band 1 (14400 to 24000 Hz) asks for 1 at 24000 Hz"}},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        args json_args = c.arguments;
        json_args.push_back("--json");
        const run_result run = run_eqfir(json_args);
        ASSERT_EQ(run.code, EQFIR_FAILED_CHECK) << run.err;
        const json out = json::parse(run.out);
        EXPECT_EQ(out.at("status"), 0);
        // The design is delivered in full although it failed, so the array has as many taps as
        // "length" says.
        EXPECT_EQ(out.at("taps").size(), out.at("length").get<std::size_t>());
        const json& check = out.at("check");
        EXPECT_FALSE(check.at("passed").get<bool>());
        const std::string reason = check.at("reason").get<std::string>();
        for (const std::string& fragment : c.reason) {
            EXPECT_NE(reason.find(fragment), std::string::npos) << reason;
        }
        // The same request in text mode, to compare its wording with the JSON.
        const run_result plain = run_eqfir(c.arguments);
        EXPECT_EQ(plain.code, EQFIR_FAILED_CHECK);
        EXPECT_EQ(lines_of(plain.out).size(), out.at("taps").size());
        const std::vector<std::string> err = lines_of(plain.err);
        // First the summary, which says that the check failed, and then the reason on a line of
        // its own.
        ASSERT_EQ(err.size(), 2u) << plain.err;
        EXPECT_NE(err[0].find("check failed"), std::string::npos) << err[0];
        // The sentence must be the one in the JSON, word for word, so both outputs explain a
        // failure alike.
        EXPECT_EQ(err[1], "eqfir: " + reason);
    }
}

// Values no design can honour are refused before anything is designed.
TEST(EqfirCheck, MeaninglessValuesAreUsageErrors) {
    // Takes the first band's weight as text, so that words such as "inf" and "nan" reach the
    // parser unchanged.
    const auto lowpass = [](std::string weight, std::initializer_list<std::string> extra) {
        args a{"--length", "23",   "--type", "passtop", "--band", "0", "0.2",
               "1",        weight, "--band", "0.3",     "0.5",    "0", "10"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct usage_case {
        args arguments;
        std::string fragment;
    };
    // "inf" and "nan" are refused as numbers, while 0 and -2 parse well and are refused as
    // weights, hence the different sentences.
    const std::vector<usage_case> cases = {
        {lowpass("0", {}), "--band 0: the weight must be a positive finite number, not 0"},
        {lowpass("-2", {}), "not -2"},
        {lowpass("inf", {}), "\"inf\" is not a finite number"},
        {lowpass("nan", {}), "\"nan\" is not a finite number"},
        {lowpass("1", {"--grid", "0"}), "--grid: the grid density must be at least 1, not 0"},
        {lowpass("1", {"--grid", "-4"}), "at least 1, not -4"},
        {lowpass("1", {"--svg", ""}), "--svg: the file name is empty"},
        {lowpass("1", {"--find-length", "0"}), "--find-length: the peak weighted error"},
        {lowpass("1", {"--find-length", "-1e-3"}), "must be positive"},
        {lowpass("1", {"--find-length", "nan"}), "\"nan\" is not a finite number"},
        {{"--type", "passtop", "--band", "0", "0.5", "1", "1"}, "--length is required"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        // A refusal looks the same with --json: one line on the error stream and no document on
        // standard output.
        for (const bool json_mode : {false, true}) {
            args arguments = c.arguments;
            if (json_mode) arguments.push_back("--json");
            const run_result run = run_eqfir(arguments);
            EXPECT_EQ(run.code, EQFIR_USAGE);
            EXPECT_TRUE(run.out.empty()) << run.out;
            ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
        }
    }
}

// The goal of --robust: the delivered design passes and is no worse than
// the best design of the same type and parity that passes at any length up
// to the one asked for.
TEST(EqfirRobust, RepairsTheLaxLowpassByTheBestShorterDesign) {
    // The 255-tap low-pass that fails its check without --robust in the test above, asked for
    // again with the repair turned on.
    const args lax{"--length", "255",    "--type", "passtop", "--band", "0",  "0.2",      "1",
                   "1",        "--band", "0.25",   "0.5",     "0",      "10", "--robust", "--json"};
    const run_result run = run_eqfir(lax);
    ASSERT_EQ(run.code, EQFIR_OK) << run.err;
    const json out = json::parse(run.out);
    const json& check = out.at("check");
    EXPECT_TRUE(check.at("passed").get<bool>());
    // "designed_length" is the length that was really designed, while the taps still number 255.
    const int designed = out.at("designed_length").get<int>();
    EXPECT_LT(designed, 255);
    // The parity is kept, because an odd and an even length behave differently at 0.5 and their
    // centres could not be lined up by whole zeros.
    EXPECT_EQ(designed % 2, 1);
    EXPECT_NE(out.at("remedy").get<std::string>().find("padded with"), std::string::npos);
    // Zeros at both ends keep the shorter design's centre and symmetry.
    const std::vector<double> taps = out.at("taps").get<std::vector<double>>();
    ASSERT_EQ(taps.size(), 255u);
    // Both lengths are odd, so their difference is even and splits equally: a design of 201 taps
    // would get 27 zeros at each end.
    const std::size_t pad = static_cast<std::size_t>((255 - designed) / 2);
    for (std::size_t i = 0; i < pad; ++i) {
        EXPECT_EQ(taps[i], 0.0) << i;
        EXPECT_EQ(taps[254 - i], 0.0) << i;
    }
    // The first tap after the zeros is not 0, so the padding is exactly as long as computed and
    // "designed_length" is true.
    EXPECT_NE(taps[pad], 0.0);
    for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(taps[i], taps[254 - i]) << i;
    // Its deviation is honest.
    const double deviation = out.at("deviation").get<double>();
    // The error measured on the finer grid of the check may exceed the reported deviation only by
    // the allowed factor.
    EXPECT_LE(check.at("peak_error").get<double>(), PEAK_ALLOWANCE * deviation);
    // An odd symmetric length L has r = (L + 1) / 2 free values and needs r + 1 alternations,
    // which in integer division is L / 2 + 2: 23 taps give 11 + 2 = 13. The count follows the
    // shorter design and not the padded 255.
    EXPECT_EQ(check.at("needed").get<int>(), designed / 2 + 2);

    // No odd length up to 255 that passes does better than the allowance times it.
    double best = std::numeric_limits<double>::infinity();
    // Tries 127 odd lengths by brute force, each as a plain design without repair. This is
    // independent of how --robust searches, so it can confirm the result.
    for (int length = 3; length <= 255; length += 2) {
        const run_result plain =
            run_eqfir({"--length", std::to_string(length), "--type", "passtop", "--band", "0",
                       "0.2", "1", "1", "--band", "0.25", "0.5", "0", "10", "--json"});
        // Lengths that fail their check are no rivals, so they do not lower `best`.
        if (plain.code != EQFIR_OK) continue;
        best = std::min(best, json::parse(plain.out).at("check").at("peak_error").get<double>());
    }
    // The allowance leaves room for a design that is slightly worse than the best one but lies
    // within the tolerance of the check itself.
    EXPECT_LE(check.at("peak_error").get<double>(), PEAK_ALLOWANCE * best);
}

// Both requests must fail plainly and pass with --robust, and the repair must be named in the JSON
// and in the text output.
TEST(EqfirRobust, RepairsWhatTheExchangeCouldNotFinish) {
    struct robust_case {
        args arguments;
        std::string remedy;
    };
    const std::vector<robust_case> cases = {
        // Out of passes, and a don't-care region the exchange blows up in:
        // a band there stops it.
        {{"--length", "61", "--type", "passtop", "--grid", "9", "--band", "0.0030495004755913286",
          "0.12684748163084417", "1", "16.887677767201794", "--band", "0.16243298582986562",
          "0.20561250236946349", "0", "9.2255058106706826"},
         "added a band from 0.241 to 0.5"},
        // The deviation fell below rounding on the first pass.
        {{"--length", "30", "--type", "passtop", "--grid", "15", "--band", "0.0064062223886153001",
          "0.22621432548167003", "1", "2.8467719118860035"},
         ""},
    };
    for (const robust_case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        // Confirms that the plain design fails. Otherwise a pass below would say nothing about the
        // repair.
        ASSERT_EQ(run_eqfir(c.arguments).code, EQFIR_FAILED_CHECK);
        args arguments = c.arguments;
        // --json goes last on purpose, since the text run further down removes it with pop_back.
        arguments.insert(arguments.end(), {"--robust", "--json"});
        const run_result run = run_eqfir(arguments);
        ASSERT_EQ(run.code, EQFIR_OK) << run.err;
        const json out = json::parse(run.out);
        EXPECT_TRUE(out.at("check").at("passed").get<bool>());
        EXPECT_NE(out.at("remedy").get<std::string>().find(c.remedy), std::string::npos);
        // Text mode names the repair on the error stream.
        arguments.pop_back();
        const run_result plain = run_eqfir(arguments);
        EXPECT_EQ(plain.code, EQFIR_OK);
        // The sentence after "repaired:" must be the same remedy that the JSON reported.
        EXPECT_NE(plain.err.find("eqfir: repaired: " + out.at("remedy").get<std::string>()),
                  std::string::npos)
            << plain.err;
    }
}

TEST(EqfirRobust, LeavesPassingAndImpossibleDesignsAlone) {
    const args lowpass{"--length", "23",     "--type", "passtop", "--band", "0",  "0.2",   "1",
                       "1",        "--band", "0.3",    "0.5",     "0",      "10", "--json"};
    args robust = lowpass;
    robust.push_back("--robust");
    const run_result plain = run_eqfir(lowpass);
    const run_result repaired = run_eqfir(robust);
    ASSERT_EQ(repaired.code, EQFIR_OK) << repaired.err;
    const json out = json::parse(repaired.out);
    // The option changes nothing when the plain design already passes: the taps are identical
    // doubles, no remedy is reported, and the designed length is the one asked for.
    EXPECT_EQ(out.at("taps"), json::parse(plain.out).at("taps"));
    EXPECT_TRUE(out.at("remedy").is_null());
    EXPECT_EQ(out.at("designed_length"), 23);

    // An even symmetric length is 0 at 0.5, where this high-pass wants 1. The repair keeps the
    // parity, so no shorter length could help.
    const run_result impossible =
        run_eqfir({"--length", "200", "--type", "passtop", "--band", "0", "0.2", "0", "1", "--band",
                   "0.3", "0.5", "1", "1", "--robust", "--json"});
    EXPECT_EQ(impossible.code, EQFIR_FAILED_CHECK);
    const json i = json::parse(impossible.out);
    EXPECT_NE(i.at("check").at("reason").get<std::string>().find("use an odd length"),
              std::string::npos);
    // The remedy is still a string, one that starts with "none:", and not null as for a design
    // that needed no repair.
    EXPECT_EQ(i.at("remedy").get<std::string>().rfind("none:", 0), 0u);
}

// --find-length: designs until it knows the true shortest length.
json find(const args& arguments, int* code) {
    // Works on a copy with --json added. The exit code goes out through `code`, which must not be
    // null, because a search that fails still prints a document worth reading.
    args with = arguments;
    with.push_back("--json");
    const run_result run = run_eqfir(with);
    *code = run.code;
    return json::parse(run.out);
}

// Whether `length` designed plainly passes its check within `target`.
bool reaches(args arguments, int length, double target) {
    // `arguments` comes by value, so the length added here does not pile up over the calls of a
    // loop. It should bring no --length of its own.
    arguments.insert(arguments.end(), {"--length", std::to_string(length), "--json"});
    const run_result run = run_eqfir(arguments);
    // A design that fails its check does not count, however small its error may be.
    if (run.code != EQFIR_OK) return false;
    return json::parse(run.out).at("check").at("peak_error").get<double>() <= target;
}

// Checks each search result from both sides: the length found does reach the target, and a plain
// design at each shorter length does not.
TEST(EqfirFindLength, FindsTheTrueShortestOfEitherParity) {
    struct search_case {
        args bands;
        double target;
    };
    // Symmetric and antisymmetric types with targets from 1e-2 to 1e-4, so that the answers fall
    // on different lengths and parities.
    const std::vector<search_case> cases = {
        {{"--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.25", "0.5", "0", "10"},
         1e-3},
        {{"--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.3", "0.5", "0", "10"},
         1e-4},
        {{"--type", "hilbert", "--band", "0.05", "0.45", "1", "1"}, 1e-3},
        // Odd differentiators are 0 at 0.5: only even lengths can.
        {{"--type", "diff", "--band", "0", "0.5", "1", "1"}, 1e-2},
    };
    for (const search_case& c : cases) {
        args arguments = c.bands;
        arguments.insert(arguments.end(), {"--find-length", number(c.target)});
        SCOPED_TRACE(joined(arguments));
        // -1 is no exit code of the command, so a value that was never set cannot pass for
        // success.
        int code = -1;
        const json out = find(arguments, &code);
        ASSERT_EQ(code, EQFIR_OK);
        const int length = out.at("length").get<int>();
        EXPECT_EQ(out.at("taps").size(), static_cast<std::size_t>(length));
        EXPECT_TRUE(out.at("check").at("passed").get<bool>());
        EXPECT_LE(out.at("check").at("peak_error").get<double>(), c.target);
        // A full-band differentiator has no transition to estimate from.
        if (c.bands[1] == "diff") {
            // Word 1 of `bands` is the value of --type. The estimate is null rather than a made-up
            // number when no formula applies.
            EXPECT_TRUE(out.at("estimate").is_null()) << out.at("estimate");
        } else {
            EXPECT_GT(out.at("estimate").get<double>(), 0.0);
        }
        const std::vector<int> tried = out.at("tried").get<std::vector<int>>();
        // The answer must be among the lengths the search says it designed, so it was verified and
        // not just estimated.
        EXPECT_NE(std::find(tried.begin(), tried.end(), length), tried.end());
        // No shorter length of either parity reaches the target.
        for (int shorter = 2; shorter < length; ++shorter) {
            // Starts at 2, the shortest length the engine accepts, and takes odd and even lengths
            // alike. The cost is one design per length, which is bearable for these moderate
            // targets.
            EXPECT_FALSE(reaches(c.bands, shorter, c.target)) << shorter;
        }
    }
}

TEST(EqfirFindLength, FindsLengthsBeyondTheLegacyBlocks) {
    // The estimate is about 1,086 taps, beyond the 1,022 the legacy engine
    // holds at grid 16; --legacy stops every design there.
    const args bands = {"--type", "passtop", "--band", "0",   "0.2", "1",
                        "1",      "--band",  "0.203",  "0.5", "0",   "1"};
    args arguments = bands;
    // Together with --find-length, --length is the upper bound of the search and not the length to
    // design. It is set to 3000 so that the bound does not end the search early.
    arguments.insert(arguments.end(), {"--find-length", "1e-3", "--length", "3000"});
    int code = -1;
    const json out = find(arguments, &code);
    ASSERT_EQ(code, EQFIR_OK);
    const int length = out.at("length").get<int>();
    // Shows that the answer lies past the legacy limit, so the larger workspace was really needed.
    EXPECT_GT(length, 1022);
    EXPECT_TRUE(out.at("check").at("passed").get<bool>());
    EXPECT_LE(out.at("check").at("peak_error").get<double>(), 1e-3);
    // Only the four lengths just below are tried, two of each parity. Going through all of them
    // would take over a thousand designs of growing size.
    for (int shorter = length - 4; shorter < length; ++shorter) {
        EXPECT_FALSE(reaches(bands, shorter, 1e-3)) << shorter;
    }
    args legacy = arguments;
    legacy.push_back("--legacy");
    // Only the exit code matters here, but the output must still be a valid document, or the parse
    // in find() would throw.
    find(legacy, &code);
    EXPECT_EQ(code, EQFIR_FAILED_CHECK);
}

TEST(EqfirFindLength, ExitsThreeWhenNoLengthUpToTheBoundReaches) {
    int code = -1;
    // A target of 1e-6 is far below what 41 taps can do over this narrow transition, so the search
    // ends at its bound.
    const json out = find({"--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.25",
                           "0.5", "0", "10", "--find-length", "1e-6", "--length", "41"},
                          &code);
    EXPECT_EQ(code, EQFIR_FAILED_CHECK);
    // The engine stopped nothing: a design is still delivered, and only the exit code says that it
    // misses the target.
    EXPECT_EQ(out.at("status"), 0);
    EXPECT_LE(out.at("length").get<int>(), 41);
    // The bound holds for each length tried and not only for the one delivered.
    for (const int length : out.at("tried").get<std::vector<int>>()) EXPECT_LE(length, 41);
    const run_result plain =
        run_eqfir({"--type", "passtop", "--band", "0", "0.2", "1", "1", "--band", "0.25", "0.5",
                   "0", "10", "--find-length", "1e-6", "--length", "41"});
    // The message repeats the bound and the target, so the user can see which of the two to relax.
    EXPECT_NE(plain.err.find("eqfir: no length up to 41 passes its check with a peak weighted "
                             "error of at most 1e-06"),
              std::string::npos)
        << plain.err;
}

TEST(EqfirFindLength, SaysSoWhenNoClosedFormEstimateApplies) {
    // The differentiator reaches up to 0.5 and has a single band, so there is no transition width
    // to put into a formula.
    const run_result run =
        run_eqfir({"--type", "diff", "--band", "0", "0.5", "1", "1", "--find-length", "1e-2"});
    ASSERT_EQ(run.code, EQFIR_OK) << run.err;
    EXPECT_NE(run.err.find("(no closed-form estimate for these bands)"), std::string::npos)
        << run.err;
    // A placeholder figure must not be printed beside the sentence that says there is no estimate.
    EXPECT_EQ(run.err.find("estimate 2.0"), std::string::npos) << run.err;
}

// --- specifications in dB ---

// Whether every --band-db band of a design at `length` meets its figure.
bool meets_figures(args arguments, int length) {
    // Looks at each band's "met" and ignores the exit code. A band without that field makes at()
    // throw, so the helper suits only designs whose bands are all given with --band-db.
    arguments.insert(arguments.end(), {"--length", std::to_string(length), "--json"});
    const json out = json::parse(run_eqfir(arguments).out);
    bool met = true;
    // Once one band misses, `met` stays false for the rest of the loop.
    for (const json& band : out.at("check").at("bands")) met = met && band.at("met").get<bool>();
    return met;
}

TEST(EqfirBandDb, FindsTheTrueShortestLengthMeetingEveryFigure) {
    // The README's 48 kHz low-pass: 0.1 dB ripple to 8 kHz, 60 dB from 10 kHz.
    const args figures{"--type", "passtop", "--fs",      "48000", "--band-db", "0", "8000",
                       "1",      "0.1",     "--band-db", "10000", "24000",     "0", "60"};
    // --find-length stands last and without a number: the goal comes from the figures in dB.
    args search = figures;
    search.push_back("--find-length");
    int code = -1;
    const json out = find(search, &code);
    ASSERT_EQ(code, EQFIR_OK);
    const int length = out.at("length").get<int>();
    // A fixed answer, confirmed below from both sides: the figures hold at 69 and fail at each
    // length from 2 to 68.
    EXPECT_EQ(length, 69);
    const json& bands = out.at("check").at("bands");
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].at("figure_db"), 0.1);
    // Ripple is an upper limit and attenuation a lower one, so the two comparisons point in
    // opposite directions.
    EXPECT_LE(bands[0].at("ripple_db").get<double>(), 0.1);
    EXPECT_EQ(bands[1].at("figure_db"), 60.0);
    EXPECT_GE(bands[1].at("attenuation_db").get<double>(), 60.0);
    for (const json& band : bands) EXPECT_TRUE(band.at("met").get<bool>()) << band;
    for (int shorter = 2; shorter < length; ++shorter) {
        EXPECT_FALSE(meets_figures(figures, shorter)) << shorter;
    }

    // At a length too short, the check says which band misses, in hertz, and exits 3.
    args short_one = figures;
    // 66 taps fall short by less than 1 dB in the stop band, which shows that the check compares
    // the figures and does not round them in the user's favour.
    short_one.insert(short_one.end(), {"--length", "66"});
    const run_result missed = run_eqfir(short_one);
    EXPECT_EQ(missed.code, EQFIR_FAILED_CHECK);
    EXPECT_NE(missed.err.find("eqfir: band 1 (10000 Hz to 24000 Hz) misses its figure: "
                              "attenuation 59.2 dB where 60 dB is asked"),
              std::string::npos)
        << missed.err;
}

// A figure in dB is the weight the README's recipe computes by hand, in
// either order and mixed with --band.
TEST(EqfirBandDb, DerivesTheWeightsOfTheHandRecipe) {
    // With r = 10^(0.1 / 20) = 1.01158, a ripple of 0.1 dB is a deviation of (r - 1) / (r + 1) =
    // 0.0057564. An attenuation of 60 dB is 0.001, so the stop band's weight relative to the pass
    // band is 0.0057564 / 0.001 = 5.7564.
    const args by_hand{"--type", "passtop", "--band",        "0",        "0.2",
                       "1",      "1",       "--band",        "0.25",     "0.5",
                       "0",      "5.7564",  "--find-length", "0.0057564"};
    // The first request gives both bands in dB. The second has a plain pass band and takes the
    // deviation from --find-length, the third a plain stop band and takes it from the figure of
    // the pass band. All three must lead to the same pair of weights.
    const std::vector<args> in_db = {
        {"--type", "passtop", "--band-db", "0", "0.2", "1", "0.1", "--band-db", "0.25", "0.5", "0",
         "60", "--find-length"},
        {"--type", "passtop", "--band", "0", "0.2", "1", "1", "--band-db", "0.25", "0.5", "0", "60",
         "--find-length", "0.0057564"},
        {"--type", "passtop", "--band-db", "0", "0.2", "1", "0.1", "--band", "0.25", "0.5", "0",
         "5.7564", "--find-length"},
    };
    int code = -1;
    const json expected = find(by_hand, &code);
    ASSERT_EQ(code, EQFIR_OK);
    EXPECT_EQ(expected.at("length"), 58);  // as the README says
    for (const args& arguments : in_db) {
        SCOPED_TRACE(joined(arguments));
        const json out = find(arguments, &code);
        EXPECT_EQ(code, EQFIR_OK);
        EXPECT_EQ(out.at("length"), expected.at("length"));
        const std::vector<double> a = out.at("taps").get<std::vector<double>>();
        const std::vector<double> b = expected.at("taps").get<std::vector<double>>();
        ASSERT_EQ(a.size(), b.size());
        // The hand figures are rounded to five digits, so the taps agree closely but need not be
        // the same doubles.
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << i;
        // Only the bands given in dB carry a figure.
        for (const json& band : out.at("check").at("bands")) {
            // The two fields come together or not at all, which holds for mixed requests as well
            // as for those wholly in dB.
            EXPECT_EQ(band.contains("met"), band.contains("figure_db")) << band;
        }
    }
}

// --- the passband file ---

std::string points_text(const std::vector<std::pair<double, double>>& points) {
    // Writes one "frequency magnitude" line per point with number(), so the parser gets back the
    // very doubles the points hold.
    std::string text;
    for (const auto& [f, m] : points) text += number(f) + " " + number(m) + "\n";
    return text;
}

// A smooth droop to equalise, sampled at 26 points up to just past the band edge.
std::vector<std::pair<double, double>> droop_points(double scale) {
    // `scale` multiplies the frequencies only: 1 gives normalised ones and 100000 gives hertz at
    // that sample rate. The magnitudes stay the same, so both describe one target.
    std::vector<std::pair<double, double>> points;
    for (int k = 0; k < 26; ++k) {
        const double f = 0.205 * k / 25.0;
        // Falls as the square of the frequency, from 1 at 0 to 0.7 at the band edge 0.2 and a
        // little lower at the last point, 0.205.
        points.push_back({f * scale, 1.0 - 0.3 * (f / 0.2) * (f / 0.2)});
    }
    return points;
}

TEST(EqfirPassband, ParsesPointsAndScalesFrequencies) {
    passband_data data;
    std::string reason;
    // The text mixes a comment, a Windows line end, an empty line, leading blanks and a tab, all
    // of which must be accepted. The sample rate is 10000, so 1000 becomes 0.1.
    ASSERT_TRUE(parse_passband("# f mag\n0 2\r\n\n  1000\t1.5\n2000 1\n3000 0.5\n", 10000.0, &data,
                               &reason))
        << reason;
    EXPECT_EQ(data.freq, (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
    EXPECT_EQ(data.mag, (std::vector<double>{2.0, 1.5, 1.0, 0.5}));
    // A rate of 0 means that the frequencies are already normalised. The last line has no line
    // break and still counts, and the four points replace those of the first call instead of
    // following them.
    ASSERT_TRUE(parse_passband("0 1\n0.1 1\n0.2 1\n0.3 1", 0.0, &data, &reason)) << reason;
    EXPECT_EQ(data.freq, (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
    // A refusal speaks of hertz when the frequencies are in hertz.
    EXPECT_FALSE(parse_passband("0 1\n1000 1\n2000 1\n6000 1\n", 10000.0, &data, &reason));
    EXPECT_NE(reason.find("line 4: the frequency lies above half the sample rate (5000 Hz)"),
              std::string::npos)
        << reason;
}

TEST(EqfirPassband, AcceptsFourToFiveHundredEightPoints) {
    // Both ends of the allowed range, taken from the constants.
    for (int count : {MIN_PASSBAND_POINTS, MAX_PASSBAND_POINTS}) {
        std::vector<std::pair<double, double>> points;
        // The points are evenly spaced from 0 and stay below 0.5: with four of them the last is
        // 0.375. Only the count is at its limit.
        for (int k = 0; k < count; ++k) points.push_back({0.5 * k / count, 1.0});
        passband_data data;
        std::string reason;
        EXPECT_TRUE(parse_passband(points_text(points), 0.0, &data, &reason)) << count << reason;
        EXPECT_EQ(data.freq.size(), static_cast<std::size_t>(count));
    }
}

TEST(EqfirPassband, RefusesWhatRemezSubWouldRefuse) {
    std::string many;
    // The loop includes its upper bound, so it writes one point too many. The last frequencies
    // also pass 0.5 (0.001 x 508 = 0.508), and the expected message is still the one about the
    // count.
    for (int k = 0; k <= MAX_PASSBAND_POINTS; ++k) many += number(0.001 * k) + " 1\n";
    struct refusal_case {
        std::string text;
        std::string fragment;
    };
    const std::vector<refusal_case> cases = {
        {"0 1\n0.1 1\n0.2 1\n", "3 points; at least 4"},
        {"", "0 points; at least 4"},
        {many, "509 points; at most 508"},
        {"0.001 1\n0.1 1\n0.2 1\n0.3 1\n", "line 1: the first frequency must be 0"},
        {"0 0\n0.1 1\n0.2 1\n0.3 1\n", "line 1: the magnitude at frequency 0 must not be 0"},
        {"0 1\n0.2 1\n0.1 1\n0.3 1\n", "line 3: the frequency does not ascend above line 2's"},
        {"0 1\n0.1 1\n0.1 1\n0.3 1\n", "line 3: the frequency does not ascend"},
        {"0 1\n0.1 1\nnan 1\n0.3 1\n", "line 3: \"nan\" is not a finite number"},
        {"0 1\n0.1 1\n0.2 inf\n0.3 1\n", "line 3: \"inf\" is not a finite number"},
        {"0 1\n0.1 1\n0.2 one\n0.3 1\n", "line 3: \"one\" is not a finite number"},
        {"0 1\n0.1 1 7\n0.2 1\n0.3 1\n", "line 2: expected two numbers"},
        {"0 1\n0.1 1\n0.2 1\n0.6 1\n", "line 4: the frequency lies above half the sample rate"},
        {"0 1\n0.1\n0.2 1\n0.3 1\n", "line 2: expected two numbers"},
        {"0 1\n\n# note\n0.1 1\n0.1 1\n0.3 1\n", "line 5: the frequency does not ascend"},
    };
    for (const refusal_case& c : cases) {
        // The trace is cut to 60 characters, since the text with too many points has hundreds of
        // lines.
        SCOPED_TRACE(c.text.substr(0, 60));
        passband_data data;
        std::string reason;
        EXPECT_FALSE(parse_passband(c.text, 0.0, &data, &reason));
        EXPECT_NE(reason.find(c.fragment), std::string::npos) << reason;
        // The reason is printed as part of one error line, so it must not contain a line break.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

// Leaves out --passband, which each test adds with its own file. Band 0 is a sliver at DC, band 1
// takes its target from the file, and bands 2 and 3 are stop bands with different weights.
const args equaliser_args{"--length", "23",    "--type", "fuser", "--grid", "35",          "--band",
                          "0",        "1e-14", "1",      "100",   "--band", "0.0004",      "0.2",
                          "1",        "20",    "--band", "0.3",   "0.35",   "0",           "0.1",
                          "--band",   "0.4",   "0.5",    "0",     "0.5",    "--user-band", "1"};

// The equaliser_args above, as the record the tool designs.
fspec equaliser_spec() {
    // This record and equaliser_args describe one design in two forms. If the two drift apart, the
    // exact comparison below fails.
    return initial_filt_spec();
}

// The expected values come from a direct call of remez_sub on the same points, and the command
// must then deliver the same doubles through its file parser.
TEST(EqfirPassband, DesignsThroughRemezSubWithTheUserBand) {
    const std::vector<std::pair<double, double>> points = droop_points(1.0);
    std::vector<double> freq;
    std::vector<double> mag;
    for (const auto& [f, m] : points) {
        freq.push_back(f);
        mag.push_back(m);
    }
    fspec spec = equaliser_spec();
    std::vector<double> expected;
    std::vector<double> expected_ext;
    double expected_dev = 0.0;
    std::string expected_console;
    {
        // Collects the engine's console text while it lives, so it is confined to the block and
        // ends before the command is run.
        channel_capture capture;
        const double* taps = remez_sub(freq.data(), mag.data(), 26, &spec);
        ASSERT_NE(taps, nullptr);
        // Taps, extremals and deviation are copied out at once, before the second design runs.
        // There are 23 taps and, with r = 12, r + 1 = 13 extremals.
        expected.assign(taps, taps + 23);
        expected_ext.assign(remez_sub_ext(), remez_sub_ext() + 13);
        expected_dev = remez_sub_dev();
        expected_console = capture.console;
        // The target state refers to `freq` and `mag`; leave none behind.
        reset_passband();
    }

    args arguments = equaliser_args;
    arguments.insert(
        arguments.end(),
        {"--passband", write_temp("droop.txt", points_text(points)).string(), "--json"});
    const run_result run = run_eqfir(arguments);
    ASSERT_EQ(run.code, EQFIR_OK) << run.err;
    const json out = json::parse(run.out);
    // Exact equality is possible because points_text writes 17 digits and the file is in
    // normalised frequency, so nothing is rescaled.
    EXPECT_EQ(out.at("taps").get<std::vector<double>>(), expected);
    EXPECT_EQ(out.at("extremals").get<std::vector<double>>(), expected_ext);
    EXPECT_EQ(out.at("deviation").get<double>(), expected_dev);
    EXPECT_EQ(out.at("console").get<std::string>(), expected_console);
}

TEST(EqfirPassband, SampleRateAppliesToTheFileToo) {
    // One target twice: in normalised units, and in hertz at a sample rate of 100000, where both
    // the band edges and the file's frequencies are scaled.
    args normalised = equaliser_args;
    normalised.insert(
        normalised.end(),
        {"--passband", write_temp("norm.txt", points_text(droop_points(1.0))).string(), "--json"});
    // Each edge is the normalised one times 100000: 1e-14 becomes 1e-9, 0.0004 becomes 40 and 0.2
    // becomes 20000.
    args hertz{"--length",    "23",
               "--type",      "fuser",
               "--grid",      "35",
               "--fs",        "100000",
               "--band",      "0",
               "1e-9",        "1",
               "100",         "--band",
               "40",          "20000",
               "1",           "20",
               "--band",      "30000",
               "35000",       "0",
               "0.1",         "--band",
               "40000",       "50000",
               "0",           "0.5",
               "--user-band", "1",
               "--passband",  write_temp("hz.txt", points_text(droop_points(100000.0))).string(),
               "--json"};
    const run_result a = run_eqfir(normalised);
    const run_result b = run_eqfir(hertz);
    ASSERT_EQ(a.code, EQFIR_OK) << a.err;
    ASSERT_EQ(b.code, EQFIR_OK) << b.err;
    const std::vector<double> ta = json::parse(a.out).at("taps").get<std::vector<double>>();
    const std::vector<double> tb = json::parse(b.out).at("taps").get<std::vector<double>>();
    ASSERT_EQ(ta.size(), tb.size());
    // Multiplying by the rate and dividing again can change the last bit of a frequency, so the
    // taps are compared within 1e-12 and not for equality.
    for (std::size_t i = 0; i < ta.size(); ++i) EXPECT_NEAR(ta[i], tb[i], 1e-12) << i;
    const std::vector<double> eb = json::parse(b.out).at("extremals").get<std::vector<double>>();
    // The last extremal lies on the upper edge 0.5, reported as 50000 Hz.
    EXPECT_DOUBLE_EQ(eb.back(), 50000.0);
}

TEST(EqfirPassband, FileProblemsGiveOneLineAndNothingOnStdout) {
    const std::filesystem::path fifo = temp_path("passband.fifo");
    // mkfifo fails when the name exists, so a FIFO left by an earlier run is removed first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Points that would parse, after comments past the limit.
    const std::string points = points_text(droop_points(1.0));
    // The comment, its line break and the points together come to MAX_PASSBAND_FILE_SIZE + 2
    // bytes, just over the limit.
    const std::filesystem::path large = write_temp(
        "large.txt", std::string(MAX_PASSBAND_FILE_SIZE - points.size() + 1, '#') + "\n" + points);
    // Two characters fewer: (limit - points - 1) + 1 + points is exactly the limit, which must
    // still be accepted.
    const std::filesystem::path at_limit = write_temp(
        "limit.txt", std::string(MAX_PASSBAND_FILE_SIZE - points.size() - 1, '#') + "\n" + points);
    args fits = equaliser_args;
    fits.insert(fits.end(), {"--passband", at_limit.string(), "--json"});
    // Shows that the size alone separates the two files, since both hold the same good points
    // behind a comment.
    EXPECT_EQ(run_eqfir(fits).code, EQFIR_OK);
    // `code` separates the two kinds of problem: EQFIR_DATAERR for a file that was read but holds
    // bad points, EQFIR_NOINPUT for one that could not be read at all.
    struct file_case {
        std::string path;
        int code;
        std::string fragment;  // of the one line on stderr
    };
    // The device files would never end, and opening a FIFO for reading normally waits for a
    // writer. They have to be refused by their kind, or the test would hang instead of failing.
    const file_case cases[] = {
        {write_temp("refused.txt", "0 1\n0.1 1\n0.2 1\n").string(), EQFIR_DATAERR, "refused.txt"},
        {write_temp("refused.txt", "0 1\n0.1 x\n").string(), EQFIR_DATAERR, "refused.txt"},
        {temp_path("no-such-passband.txt").string(), EQFIR_NOINPUT, "cannot read passband file"},
        {testing::TempDir(), EQFIR_NOINPUT, "cannot read passband file"},
        {std::string(), EQFIR_NOINPUT, "cannot read passband file"},
        // Only regular files up to the limit, each refused at once by its rule.
        {"/dev/zero", EQFIR_NOINPUT, "Not a regular file (a character device)"},
        {"/dev/urandom", EQFIR_NOINPUT, "Not a regular file (a character device)"},
        {fifo.string(), EQFIR_NOINPUT, "Not a regular file (a FIFO)"},
        {large.string(), EQFIR_NOINPUT,
         "it holds more than " + std::to_string(MAX_PASSBAND_FILE_SIZE) + " bytes"},
    };
    for (const file_case& c : cases) {
        args arguments = equaliser_args;
        arguments.insert(arguments.end(), {"--passband", c.path, "--json"});
        const run_result run = run_eqfir(arguments);
        EXPECT_EQ(run.code, c.code) << c.path;
        // --json is set in these runs too, and still no document is printed when the input is
        // refused.
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
    }
}

TEST(EqfirPassband, StoppedEngineExitsTwo) {
    // The passband file is good and the user band exists, so everything before the engine
    // succeeds. The bands overlap, 0 to 0.25 with 0.2 to 0.5, and that is left for the engine to
    // find.
    args arguments{
        "--length", "23",         "--type",
        "fuser",    "--band",     "0",
        "0.25",     "1",          "1",
        "--band",   "0.2",        "0.5",
        "0",        "1",          "--user-band",
        "0",        "--passband", write_temp("ok.txt", points_text(droop_points(1.0))).string()};
    const run_result run = run_eqfir(arguments);
    EXPECT_EQ(run.code, EQFIR_STOPPED);
    EXPECT_NE(run.err.find("ERROR = 2   Filter bands overlap each other.\n"), std::string::npos)
        << run.err;
}

// --- output formats ---

TEST(EqfirFormat, EveryFormatHoldsTheDeliveredTaps) {
    // Takes the taps once from the JSON and then looks for the same doubles in each of the other
    // formats.
    const json design = reference_designs().at(0);
    args arguments = design_args(design);
    arguments.push_back("--json");
    const std::vector<double> taps =
        json::parse(run_eqfir(arguments).out).at("taps").get<std::vector<double>>();
    // Removes --json, which cannot be combined with the other formats.
    arguments.pop_back();
    // Describes how a tap line looks in a format: what stands before the number and what after it.
    // The "#" in a prefix stands for the running index.
    struct format_case {
        std::string format;
        std::string first_line;
        std::string tap_prefix;  // before each tap on its line
        std::string tap_suffix;
    };
    const std::vector<format_case> cases = {
        {"text", "", "", ""},
        {"csv", "index,tap", "#,", ""},
        {"c", "/* eqfir: 23 taps, deviation ", "    ", ","},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.format);
        args with = arguments;
        with.insert(with.end(), {"--format", c.format});
        const run_result run = run_eqfir(with);
        ASSERT_EQ(run.code, EQFIR_OK) << run.err;
        std::vector<std::string> lines = lines_of(run.out);
        if (!c.first_line.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
        }
        std::vector<double> read;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string prefix = c.tap_prefix;
            // The index is the number of taps read so far. A row with a wrong or repeated index no
            // longer matches, and the comparison at the end comes up short.
            if (prefix == "#,") prefix = std::to_string(read.size()) + ",";
            const std::string& line = lines[i];
            // A line counts as a tap if it has the prefix, something between prefix and suffix,
            // the suffix, and only the characters of a number between them. "    0.5," passes for
            // C, while the declaration and the closing brace do not. Other lines are skipped.
            if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() + c.tap_suffix.size() ||
                line.substr(line.size() - c.tap_suffix.size()) != c.tap_suffix ||
                line.find_first_not_of("0123456789.eE+-", prefix.size()) <
                    line.size() - c.tap_suffix.size()) {
                continue;
            }
            read.push_back(std::strtod(line.c_str() + prefix.size(), nullptr));
        }
        // Compares count, order and value at once, to the last bit.
        EXPECT_EQ(read, taps) << run.out;
        // The same summary line on the error stream as for text.
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
    args c_array = arguments;
    c_array.insert(c_array.end(), {"--format", "c"});
    const std::string c_text = run_eqfir(c_array).out;
    // Without --bits the array holds doubles, and its size is written out in the declaration.
    EXPECT_NE(c_text.find("static const double eqfir_taps[23] = {"), std::string::npos) << c_text;
    EXPECT_NE(c_text.find("check passed"), std::string::npos) << c_text;
    // The comment above the array states the scale for plain taps too, so a reader need not guess
    // whether the values have to be divided.
    EXPECT_NE(c_text.find("Scale 1"), std::string::npos) << c_text;
}

// Runs each format once to standard output and once to a file, and requires the same bytes in both
// places.
TEST(EqfirFormat, OutputFileGetsTheDocumentThroughTheSafeWriter) {
    const args lowpass{"--length", "23", "--type", "passtop", "--band", "0", "0.2",
                       "1",        "1",  "--band", "0.3",     "0.5",    "0", "10"};
    for (const std::string format : {"text", "json", "csv", "c"}) {
        SCOPED_TRACE(format);
        args arguments = lowpass;
        arguments.insert(arguments.end(), {"--format", format});
        const run_result to_stdout = run_eqfir(arguments);
        const std::filesystem::path path = temp_path("taps." + format);
        arguments.insert(arguments.end(), {"-o", path.string()});
        const run_result to_file = run_eqfir(arguments);
        EXPECT_EQ(to_file.code, EQFIR_OK) << to_file.err;
        EXPECT_EQ(to_file.out, "");
        // The summary on the error stream does not depend on where the document goes.
        EXPECT_EQ(to_file.err, to_stdout.err);
        // Binary mode, so that line ends are compared as they were written.
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), to_stdout.out);
    }
    // Never over the passband file, never into a directory.
    const std::string passband = write_temp("kept.txt", points_text(droop_points(1.0))).string();
    args over_input = equaliser_args;
    over_input.insert(over_input.end(), {"--passband", passband, "-o", passband});
    const run_result refused = run_eqfir(over_input);
    EXPECT_EQ(refused.code, EQFIR_CANTCREAT);
    EXPECT_NE(refused.err.find("refusing to write the output file"), std::string::npos)
        << refused.err;
    args into_directory = lowpass;
    // The target exists but is a directory, so it cannot be replaced by a file.
    into_directory.insert(into_directory.end(), {"-o", testing::TempDir()});
    const run_result failed = run_eqfir(into_directory);
    EXPECT_EQ(failed.code, EQFIR_CANTCREAT);
    EXPECT_NE(failed.err.find("cannot write the output file"), std::string::npos) << failed.err;
}

TEST(EqfirFormat, CoeFileHoldsIntegerTaps) {
    // Negative, zero and both 16-bit extremes, with the document compared whole: two header lines,
    // a comma after each value, and a semicolon after the last.
    const std::vector<long long> taps{-3, 0, 32767, -32768};
    EXPECT_EQ(coe_document(taps), "radix=10;\ncoefdata=\n-3,\n0,\n32767,\n-32768;\n");
}

// --- the real executable ---

// Runs the real eqfir with the blank-separated words of `arguments`.
process_result run_executable(const std::string& arguments) {
    // The program comes first, followed by the words split at blanks. There is no quoting, so an
    // argument with a blank in it cannot be passed this way.
    std::vector<std::string> words{EQFIR_EXE};
    std::istringstream in(arguments);
    for (std::string word; in >> word;) words.push_back(word);
    // Runs in the temporary directory, away from the source tree.
    return run_process(words, testing::TempDir());
}

TEST(EqfirExecutable, DesignsTheQuickStartLowpass) {
    // The same low-pass that the in-process tests use, so a difference here points to the
    // executable's own start-up and streams.
    const std::string lowpass = "--length 23 --type passtop --band 0 0.2 1 1 --band 0.3 0.5 0 10";
    const process_result run = run_executable(lowpass);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), 23u) << run.out;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    const process_result listed = run_executable(lowpass + " --listing");
    EXPECT_EQ(listed.code, 0) << listed.err;
    const std::vector<std::string> lines = lines_of(listed.out);
    // A blank line, the heading, then flen + 1 values (the centre tap twice).
    ASSERT_EQ(lines.size(), 2u + 24u) << listed.out;
    // The heading keeps its leading blank, as the engine prints it.
    EXPECT_EQ(lines[1], " Impulse Response");
    EXPECT_EQ(listed.err.rfind("Checking Parameters\n", 0), 0u) << listed.err;
}

TEST(EqfirExecutable, JsonIsTheOnlyOutput) {
    const process_result run =
        run_executable("--length 23 --type passtop --band 0 0.2 1 1 --band 0.3 0.5 0 10 --json");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // Parsing the whole of standard output shows that nothing was printed before or after the
    // document.
    const json out = json::parse(run.out);
    EXPECT_EQ(out.at("taps").size(), 23u);
}

TEST(EqfirExecutable, UsageErrorAndHelp) {
    // --band gets three values where it takes four, which the command line refuses.
    const process_result usage = run_executable("--length 23 --type passtop --band 0 0.2 1");
    // The exit code is written as a number, since this is the value a shell script would see.
    EXPECT_EQ(usage.code, 64);
    EXPECT_TRUE(usage.out.empty()) << usage.out;
    EXPECT_EQ(lines_of(usage.err).size(), 1u) << usage.err;
    const process_result help = run_executable("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--passband"), std::string::npos);
}

}  // namespace
