/*
 * Pins the report's sentences about a run by comparing whole strings, so a change of wording,
 * digits or punctuation shows up here. Some tests alter registers and run the real computation;
 * others copy the standard run's trace and overwrite fields, which puts it in a chosen state
 * directly. The standard run is shared between tests, so each one that changes a trace works on
 * its own copy. Where an expected sentence depends on the standard run's figures, assertions on
 * those figures come first and end the test if they do not hold.
 */
#include "report/diagnosis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report/curves.hpp"
#include "support/test_runs.hpp"

namespace {

// The local static is filled on the first call and returned by reference afterwards, so the tests
// that use it share one computation. The const reference makes a test copy the trace before it can
// change a field.
const traced_run& standard_run() {
    static const traced_run run = trace_registers(standard_registers());
    return run;
}

TEST(RunCautions, NameWhatDeservesASecondLookInARealRun) {
    struct item {
        const char* what;
        std::vector<std::pair<int, std::string>> registers;
        // The complete list expected, in order: an empty one means the run must give no caution at
        // all.
        std::vector<std::string> cautions;
    };
    const item cases[] = {
        {"the reference instrument", {}, {}},
        {"a range code without a curve",
         {{42, "7"}},
         {"The range code, register M[42], is 7, which has no typical curve; the curve of range 3 "
          "was used."}},
        {"a measured frequency off the grid",
         {{5, "150"}},
         {"Measured frequency 2, 150 Hz, is not a frequency of the typical grid; the fit is exact "
          "only at grid frequencies, so the curve near it is less certain."}},
    };
    for (const item& c : cases) {
        const traced_run r = trace_registers(with_registers(standard_registers(), c.registers));
        // The cautions under test are those of a run that did deliver taps. A failed assertion
        // leaves the whole test, so the later cases are not tried.
        ASSERT_TRUE(r.trace.quantised) << c.what;
        EXPECT_EQ(run_cautions(r.run, r.trace), c.cautions) << c.what;
    }
}

TEST(RunCautions, SayWhenTheLargestTapLimitedTheGain) {
    // A droop at 20 kHz that asks for just enough gain there that the centre
    // tap reaches 32767 a few counts before the taps sum to 44879 (a steeper
    // one holds the sum farther down, and the computation refuses it).
    const traced_run r = trace_registers(
        with_register(standard_registers(), mag_register(REFERENCE_LAYOUT, 7), "0.6508"));
    ASSERT_TRUE(r.trace.quantised);
    const int sum = tap_sum(r.trace.new_taps);
    // The sum has to be 44866 or less, so it falls short by more than 12 counts. It cannot fall
    // far, because a sum more than 23 from 44879 is refused and the assertion on quantised above
    // would fail.
    EXPECT_LT(sum, 44879 - 12);
    // The held tap is 32767 before the floor, which may take off one count.
    EXPECT_GE(largest_tap(r.trace.new_taps), 32766);
    EXPECT_EQ(run_cautions(r.run, r.trace),
              std::vector<std::string>{
                  "The largest tap was held to 32767, so the new taps sum to " +
                  std::to_string(sum) + " rather than about 44879: the filter's gain is lower."});
}

TEST(RunCautions, SayHowTheExchangeEndedAndWhetherTheNewTapsAreFlatter) {
    // The old taps' own figure serves as the threshold in the last case. It is taken from the
    // unchanged run, before any copy is altered.
    const double old_merit = old_taps_prediction(standard_run().run, standard_run().trace).merit;
    ASSERT_GT(old_merit, 1.0);
    // Each case changes only the fields that trigger its own caution, starting from a trace set to
    // look converged and free of warnings.
    struct item {
        const char* what;
        std::function<void(cat2_trace&)> change;
        std::string caution;
    };
    const item cases[] = {
        {"out of passes",
         [](cat2_trace& t) {
             t.outcome.converged = false;
             t.outcome.passes = 25;
         },
         "The exchange ran out of passes (25 passes) without converging; the last extremal set "
         "was kept."},
        {"the convergence warning",
         [](cat2_trace& t) {
             // One pass also checks that the sentence uses the singular, "1 pass".
             t.outcome.warned = true;
             t.outcome.passes = 1;
         },
         "The exchange ended with its convergence warning (the deviation fell between passes) "
         "after 1 pass."},
        {"no flatter", [&](cat2_trace& t) { t.toterr = old_merit; },
         format_text("The new taps are no flatter than the old ones: figure of merit %.4f %% "
                     "against %.4f %% for the old taps.",
                     old_merit, old_merit)},
    };
    for (const item& c : cases) {
        cat2_trace trace = standard_run().trace;
        // The exchange's flags are set to the quiet state before the case's change, so the result
        // does not depend on how the standard run itself ended. The expected list has one entry,
        // hence any second caution fails the case.
        trace.outcome.converged = true;
        trace.outcome.warned = false;
        c.change(trace);
        EXPECT_EQ(run_cautions(standard_run().run, trace), std::vector<std::string>{c.caution})
            << c.what;
    }
}

TEST(WorseThanUncorrected, SaysSoOnlyForAFiniteFigureAbove100PerCentThatIsWorse) {
    const double uncorrected = uncorrected_prediction(standard_run().trace).merit;
    // With the uncorrected figure between 1 and 100 %, merits of 100.0001 and 150 are certain to
    // be worse than it. The empty results at 100 and 50 then follow from the 100 % limit alone.
    ASSERT_GT(uncorrected, 1.0);
    ASSERT_LT(uncorrected, 100.0);
    const std::string worse = format_text(
        "This calibration makes the response worse than leaving it uncorrected: without any "
        "equaliser the figure of merit would be %.4f %%.",
        uncorrected);
    struct item {
        double merit;
        bool quantised;
        std::string sentence;
    };
    const item cases[] = {
        {150.0, true, worse}, {100.0001, true, worse}, {100.0, true, ""},  // not above 100 %
        {50.0, true, ""},     {INFINITY, true, ""},    {NAN, true, ""},
        {150.0, false, ""},  // no new taps
    };
    for (const item& c : cases) {
        cat2_trace trace = standard_run().trace;
        trace.toterr = c.merit;
        trace.quantised = c.quantised;
        EXPECT_EQ(worse_than_uncorrected(trace), c.sentence) << c.merit;
    }
    // Not worse than no equaliser at all, as the figures are shown.
    cat2_trace level = standard_run().trace;
    // A curve of 1.0 everywhere except one point makes the uncorrected figure easy to work out, as
    // half the peak-to-peak spread: (2.6 - 1.0) / 2 is 0.8, or 80 %. A merit of 150 % is worse
    // than that.
    level.to_equalise.fill(1.0);
    level.to_equalise[3] = 2.6;  // an uncorrected figure of 80 %
    level.toterr = 150.0;
    EXPECT_NE(worse_than_uncorrected(level), "");
    // Here the spread is 3.0000000001, half of which is 150.000000005 %. Both figures print as
    // 150.0000 %, and a sentence calling one worse than the other would contradict the numbers
    // shown.
    level.to_equalise[3] = 4.0000000001;  // 150.0000 % as shown
    EXPECT_EQ(worse_than_uncorrected(level), "");
}

TEST(FailureSentence, NamesTheCheckThatStoppedTheComputation) {
    const double nan = std::nan("");
    struct item {
        const char* what;
        // Sets the failure kind together with the details its sentence quotes. What failed_value
        // holds depends on the kind: a tap count, a sum, a scaled tap, a magnitude or a
        // percentage. Likewise failed_tap is a tap number in one case and the number of a measured
        // magnitude in another.
        std::function<void(cat2_trace&)> change;
        std::string sentence;
    };
    const item cases[] = {
        {"no failure", [](cat2_trace&) {}, ""},
        {"an even tap count",
         [](cat2_trace& t) {
             t.failure = cat2_failure::even_taps;
             t.failed_value = 22;
         },
         "The tap count, 22, is not odd; the design needs an odd number of taps."},
        {"all taps zero", [](cat2_trace& t) { t.failure = cat2_failure::max_zero; },
         "Every designed tap is 0, so there is nothing to scale to the 16-bit taps; no taps were "
         "written."},
        {"a negative tap sum",
         [](cat2_trace& t) {
             t.failure = cat2_failure::dc_gain_not_positive;
             t.failed_value = -0.5;
         },
         "The designed taps sum to -0.5; scaling them to sum to 44879 needs a sum above 0 (a "
         "negative one would turn the filter over), so no taps were written."},
        {"a tap beyond 16 bits",
         [](cat2_trace& t) {
             t.failure = cat2_failure::tap_out_of_range;
             t.failed_tap = 11;
             t.failed_value = 40000;
         },
         "Scaled to the 16-bit taps, tap 11 would be 40000, outside -32768 to 32767, so no taps "
         "were written."},
        {"a negative magnitude",
         [](cat2_trace& t) {
             t.failure = cat2_failure::magnitude_not_positive;
             t.failed_tap = 3;
             t.failed_value = -0.5;
         },
         "Measured magnitude 3, register M[8], is -0.5; no physical magnitude is 0 or negative, so "
         "nothing was designed."},
        {"old taps that sum below 0",
         [](cat2_trace& t) {
             t.failure = cat2_failure::old_taps_not_positive;
             t.failed_value = -2300;
         },
         "The old taps sum to -2300, so the old filter cannot be divided out of the measured "
         "magnitudes (its response is normalised to its DC gain, which must be above 0); nothing "
         "was designed."},
        {"a tap sum held far down",
         [](cat2_trace& t) {
             t.failure = cat2_failure::tap_sum_off;
             t.failed_value = -11;
         },
         "Scaled and floored, the new taps would sum to -11, not within 23 of the wanted 44879: "
         "holding the largest tap to 32767 left the filter without its gain, so no taps were "
         "written."},
        {"a figure of merit that is no calibration",
         [](cat2_trace& t) {
             t.failure = cat2_failure::merit_not_printable;
             t.failed_value = 5e201;
         },
         "The figure of merit would be 5e+201 %, which is no calibration; no taps were written."},
        {"a curve that is 0 at DC",
         [](cat2_trace& t) {
             // The refusal alone does not decide the sentence. A curve that is 0 in its first
             // element gets this explanation, with the magnitude read from the run's registers;
             // the next case leaves the curve alone and gets the general one.
             t.failure = cat2_failure::design_refused;
             t.to_equalise[0] = 0.0;
         },
         "The fitted curve is 0 at DC (the first measured magnitude, register M[2], is 0.998432), "
         "and the design refuses a curve that is 0 at DC; no taps were designed."},
        {"an engine that stopped", [](cat2_trace& t) { t.failure = cat2_failure::design_refused; },
         "The design engine stopped without delivering a filter; its own lines on the console and "
         "the error stream say which check failed. No taps were designed."},
        {"an old filter that is 0 at a measured frequency, before the scaling",
         [&](cat2_trace& t) {
             // The failure kind is the same as in the all-taps-zero case, but a corrected
             // magnitude that is not a number has to win: it is the earlier cause, and the
             // sentence about zero taps would mislead.
             t.failure = cat2_failure::max_zero;
             t.corrected_mag[3] = nan;
         },
         "The old filter is 0 at a measured frequency, so dividing it out of the measured "
         "magnitudes gives no finite value; the curve to equalise is not a number and no taps "
         "were written."},
    };
    for (const item& c : cases) {
        cat2_trace trace = standard_run().trace;
        c.change(trace);
        EXPECT_EQ(failure_sentence(standard_run().run, trace), c.sentence) << c.what;
    }
}

TEST(NumberWords, WriteNumbersAsAnEngineerWould) {
    // Seven digits are more than the six used for fractions, yet a whole number must not turn into
    // 2.5e+06. At 1e20 the exponent form is accepted.
    EXPECT_EQ(plain(2500000.0), "2500000");
    EXPECT_EQ(plain(-0.5), "-0.5");
    EXPECT_EQ(plain(0.998432410398), "0.998432");
    EXPECT_EQ(plain(1e20), "1e+20");
    EXPECT_EQ(plain(-std::nan("")), "nan");
    EXPECT_EQ(hz(40.0), "40 Hz");
    // Six digits would round this to 40, so a seventh is needed; the next value needs nine.
    EXPECT_EQ(hz(39.99999), "39.99999 Hz");
    EXPECT_EQ(hz(40.0000001), "40.0000001 Hz");
    EXPECT_EQ(fixed(1.5, 2), "1.50");
    EXPECT_EQ(fixed(1.5, 1, true), "+1.5");
    // The sign bit of a not-a-number must not show, while an infinity keeps its sign.
    EXPECT_EQ(fixed(-std::nan(""), 3), "nan");
    EXPECT_EQ(fixed(-INFINITY, 3), "-inf");
    EXPECT_EQ(passes(1), "1 pass");
    EXPECT_EQ(passes(7), "7 passes");
}

}  // namespace
