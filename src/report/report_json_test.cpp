/*
 * Checks the JSON figures against runs of the tool's own test cases. Each test traces a case,
 * builds the object with run_figures and compares its fields with the run and trace they came
 * from. The bounds are made up or left uncomputed, so no test here waits for a search. Between
 * them the tests cover a delivered design, a failed computation, absent bounds, and the inputs and
 * provenance appended afterwards.
 */
#include "report/report_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/curves.hpp"
#include "report/diagnosis.hpp"
#include "support/test_runs.hpp"

namespace {

using json = nlohmann::ordered_json;

// Bounds with figures easy to tell apart; the writer only carries them.
bounds_result made_up_bounds() {
    // `computed` and `integer_searched` must both be true, or run_figures would write null for the
    // figures set here. The two merits differ in the last digit, so that swapped fields show up.
    bounds_result bounds;
    bounds.computed = true;
    bounds.lp_bound = 0.0615;
    bounds.integer_merit = 0.0617;
    bounds.integer_taps = std::vector<std::int16_t>(23, 7);
    bounds.integer_proven = true;
    bounds.integer_searched = true;
    bounds.integer_nodes = 321;
    bounds.box_lsb = 8;
    return bounds;
}

// Widens the taps to int, the element type the tests read out of the JSON arrays.
std::vector<int> ints_of(const std::vector<std::int16_t>& taps) {
    return {taps.begin(), taps.end()};
}

TEST(RunFigures, CarriesTheRunsFiguresInOrder) {
    const traced_run r = trace_inputs(tool_case("std_2m5_d25_r2/input"));
    // Without a finished design most fields below would be null, so the test stops here instead of
    // failing on each one.
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(r.trace.quantised);
    const bounds_result bounds = made_up_bounds();
    const json figures = run_figures(r.run, r.trace, &bounds);

    std::vector<std::string> keys;
    for (const auto& item : figures.items()) keys.push_back(item.key());
    // ordered_json keeps insertion order, so this compares order as well as names. A key added to
    // run_figures or moved there must be changed in this list too.
    EXPECT_EQ(keys, (std::vector<std::string>{"figure_of_merit", "old_figure_of_merit", "new_taps",
                                              "old_taps", "deviation", "passes", "converged",
                                              "check", "lp_bound", "integer_figure_of_merit",
                                              "integer_taps", "integer_proven", "integer_box_lsb",
                                              "integer_nodes", "bounds_failure", "failure"}));
    // The trace and the run each hold the figure, and the JSON has to agree with both.
    EXPECT_EQ(figures["figure_of_merit"], r.trace.toterr);
    EXPECT_EQ(figures["figure_of_merit"], r.run.err);
    // Works the value out again through the functions the writer uses, so this proves that it is
    // carried over, not that the prediction is right.
    EXPECT_EQ(figures["old_figure_of_merit"],
              predicted_at_grid(r.trace, tap_fractions(r.trace.old_taps)).merit);
    EXPECT_EQ(figures["new_taps"].get<std::vector<int>>(), ints_of(r.trace.new_taps));
    // Only the first 23 values read are taps for the JSON; the expected vector is cut the same
    // way.
    const std::vector<int> read(r.run.oldTapsRead.begin(), r.run.oldTapsRead.begin() + 23);
    EXPECT_EQ(figures["old_taps"].get<std::vector<int>>(), read);
    EXPECT_EQ(figures["deviation"], r.trace.deviation);
    EXPECT_EQ(figures["passes"], r.trace.outcome.passes);
    EXPECT_EQ(figures["converged"], r.trace.outcome.converged);
    // No check was passed, so the default argument's null has to come through under its key.
    EXPECT_TRUE(figures["check"].is_null());
    EXPECT_EQ(figures["lp_bound"], 0.0615);
    EXPECT_EQ(figures["integer_figure_of_merit"], 0.0617);
    EXPECT_EQ(figures["integer_taps"].get<std::vector<int>>(), std::vector<int>(23, 7));
    EXPECT_EQ(figures["integer_proven"], true);
    EXPECT_EQ(figures["integer_box_lsb"], 8);
    EXPECT_EQ(figures["integer_nodes"], 321);
    EXPECT_TRUE(figures["bounds_failure"].is_null());
    EXPECT_TRUE(figures["failure"].is_null());

    // The text reads back as the same object, doubles included.
    const std::string text = run_figures_text(figures);
    EXPECT_EQ(text.back(), '\n');
    // Exact equality holds because the library prints doubles with enough digits to read the same
    // value back.
    EXPECT_EQ(json::parse(text), figures);
}

TEST(RunFigures, TakesTheDesignCheckWhenGiven) {
    const traced_run r = trace_inputs(tool_case("std_2m5_d25_r2/input"));
    // run_figures does not look inside the check, so a one-field object is enough.
    const json check = {{"passed", true}};
    const json figures = run_figures(r.run, r.trace, nullptr, check);
    EXPECT_EQ(figures["check"], check);
}

TEST(RunFigures, BoundsAreNullWithoutThem) {
    const traced_run r = trace_inputs(tool_case("std_2m5_d25_r2/input"));
    // Relies on `computed` starting out false; only the reason is filled in.
    bounds_result not_computed;
    not_computed.not_computed = "the linear program found no optimum";
    // The casts give both entries one type. A bare nullptr beside a pointer would leave the braced
    // list without a deducible element type.
    for (const bounds_result* bounds : {static_cast<const bounds_result*>(nullptr),
                                        static_cast<const bounds_result*>(&not_computed)}) {
        const json figures = run_figures(r.run, r.trace, bounds);
        for (const char* key : {"lp_bound", "integer_figure_of_merit", "integer_taps",
                                "integer_proven", "integer_box_lsb", "integer_nodes"}) {
            EXPECT_TRUE(figures[key].is_null()) << key;
        }
        // Missing bounds must not take the run's own figures with them.
        EXPECT_FALSE(figures["figure_of_merit"].is_null());
        // Bounds that were tried and failed say why; none tried, nothing.
        if (bounds == nullptr) {
            EXPECT_TRUE(figures["bounds_failure"].is_null());
        } else {
            EXPECT_EQ(figures["bounds_failure"], "the linear program found no optimum");
        }
    }
}

TEST(RunFigures, FailedComputationSaysWhyAndHasNoBounds) {
    const traced_run r = trace_inputs(tool_case("freq50_not_on_grid/input"));
    // The run itself ends with code 0 although no taps come out: a failed computation is a result
    // to report, not an error of the tool.
    ASSERT_EQ(r.code, 0);
    ASSERT_FALSE(r.trace.quantised);
    // Even bounds handed in by mistake stay out.
    const bounds_result bounds = made_up_bounds();
    const json figures = run_figures(r.run, r.trace, &bounds);
    EXPECT_EQ(figures["failure"], failure_sentence(r.run, r.trace));
    EXPECT_FALSE(figures["failure"].get<std::string>().empty());
    // old_figure_of_merit is left out of this list because it depends on the fit, not on delivered
    // taps.
    for (const char* key :
         {"figure_of_merit", "new_taps", "deviation", "passes", "converged", "lp_bound",
          "integer_figure_of_merit", "integer_taps", "integer_proven", "integer_box_lsb"}) {
        EXPECT_TRUE(figures[key].is_null()) << key;
    }
    // The old taps come from the registers, so they are there even when nothing was designed.
    EXPECT_EQ(figures["old_taps"].size(), 23u);
}

}  // namespace

namespace {

TEST(RunFigures, CarriesTheRunsInputsAndProvenance) {
    const traced_run r = trace_inputs(tool_case("std_2m5_d25_r2/input"));
    ASSERT_EQ(r.code, 0);
    json figures = run_figures(r.run, r.trace, nullptr);
    run_provenance provenance;
    // This source lets the run id through; with file_now the same id is written as null, as the
    // end of the test shows.
    provenance.source = report_source::recorded_run;
    provenance.unit = "unit 4711";
    provenance.version = "1.0.0";
    provenance.time = "2026-12-26T01:48:18Z";
    provenance.register_file = "/data/dosdose.dat";
    // As long as a SHA-256 in hex: 32 bytes, two digits each.
    provenance.sha256 = std::string(64, 'c');
    provenance.history = "cal.db";
    provenance.run_id = 3;
    add_run_inputs(figures, r.run, provenance);
    EXPECT_EQ(figures["clock"], r.run.clockSpeed);
    EXPECT_EQ(figures["decimation"], 25);
    EXPECT_EQ(figures["range"], 2);
    // An ASSERT, because the next lines index element 7, the last of the eight points.
    ASSERT_EQ(figures["measured"].size(), 8u);
    EXPECT_EQ(figures["measured"][7]["frequency"], r.run.freq[7]);
    EXPECT_EQ(figures["measured"][7]["magnitude"], r.run.mag[7]);
    EXPECT_EQ(figures["unit"], "unit 4711");
    EXPECT_EQ(figures["register_file_sha256"], std::string(64, 'c'));
    EXPECT_EQ(figures["recorded_run"], 3);
    // run_id stays 3, so the null below comes from the source alone. The second call overwrites
    // the keys already in the object and adds no duplicates.
    provenance.source = report_source::file_now;
    // The history has to be cleared separately, since its field follows the text and not the
    // source.
    provenance.history.clear();
    add_run_inputs(figures, r.run, provenance);
    EXPECT_TRUE(figures["recorded_run"].is_null());
    EXPECT_TRUE(figures["history"].is_null());
}

}  // namespace
