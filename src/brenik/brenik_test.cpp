/*
 * Table checks cover the two number conversions, then whole runs of winio_main go through a
 * fixture that gives each test its own scratch directory. A run is judged by what it leaves
 * outside: the exit code, the captured console and error text, and dosdose.dat afterwards. A
 * successful run is compared with the stored output of a reference run, a failing one with the
 * bytes the file held before the call.
 */
#include "brenik/brenik.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "console/console.hpp"
#include "files/safe_file.hpp"
#include "support/test_scratch.hpp"

namespace {

// The value 65544 must come back whole: narrowed to 16 bits it would be 8, a valid sample count,
// so run_brenik could no longer refuse it.
TEST(DecimalArg, ReadsLikeAtoiButSaturates) {
    struct arg_case {
        const char* text;
        std::int32_t expected;
    };
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const arg_case cases[] = {
        {"8", 8},
        {" \t\n8", 8},
        {"+7", 7},
        {"-3", -3},
        {"0008", 8},
        {"8x", 8},
        {"8 9", 8},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 3", 0},
        {"+-3", 0},
        {"65544", 65544},
        {"2147483647", max},
        {"2147483648", max},
        {"99999999999999999999999", max},
        {"-2147483648", min},
        {"-2147483649", min},
        {"-99999999999999999999999", min},
    };
    for (const arg_case& c : cases)
        EXPECT_EQ(decimal_arg(c.text), c.expected) << '"' << c.text << '"';
}

// Truncation comes before the range test, so -32768.9 becomes -32768 and 32767.9 becomes 32767
// without being out of range.
TEST(RegisterInt16, TruncatesTowardZeroThenSaturates) {
    struct value_case {
        double value;
        std::int16_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const value_case cases[] = {
        {1234.9, 1234},   {-7.8, -7},     {0.99, 0},         {-0.99, 0},         {32767.9, 32767},
        {32768.0, 32767}, {1e300, 32767}, {inf, 32767},      {-32768.9, -32768}, {-32769.0, -32768},
        {-1e300, -32768}, {-inf, -32768}, {std::nan(""), 0},
    };
    for (const value_case& c : cases) EXPECT_EQ(register_int16(c.value), c.expected) << c.value;
}

// Runs winio_main in-process in a scratch copy of a reference run's input.
class WinioMain : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::string reference = std::string(BRENIK_FIXTURES) + "/tool_cases/std_2m5_d25_r2";

    // design_filter writes its pass band into the global filt_spec, which outlives a run, so each
    // test starts from the initial specification.
    void SetUp() override {
        reset_dosdose_path();
        reset_filt_spec();
        for (const char* name : {"provant.ini", "dosdose.dat"}) {
            write_file(dir / name, read_file(reference + "/input/" + name));
        }
    }
    void TearDown() override { reset_dosdose_path(); }

    // Takes the arguments without the program name, which is put in first so that three arguments
    // give argc 4. The pointers in argv refer to the strings in args, so args must not change once
    // they are collected. The closing null is not counted in argc.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "brenik");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Relative names such as provant.ini are looked up in the scratch directory during the
        // call.
        const current_dir inside(dir.path);
        return winio_main(static_cast<int>(args.size()), argv.data());
    }
};

TEST_F(WinioMain, TruncatesOldTapRegistersTowardZero) {
    // The instrument's taps with fractions added away from zero: they read as
    // the same integers, so the run is the reference run.
    std::string text = read_file(dir / "dosdose.dat");
    // The newlines around the pattern make it match a whole line, so 614 cannot match inside a
    // longer number; at + 1 keeps the leading newline. Only the first match is replaced, and a
    // missing line fails the test.
    const auto replace_line = [&text](const std::string& from, const std::string& to) {
        const std::size_t at = text.find("\n" + from + "\n");
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at + 1, from.size(), to);
    };
    // Rounding down would give -326 here, and rounding to nearest would give 615 for the next
    // value; only truncation gives back -325 and 614.
    replace_line("-325", "-325.99");
    replace_line("614", "614.9");
    replace_line("22564", "22564.5");
    write_file(dir / "dosdose.dat", text);

    channel_capture capture;
    EXPECT_EQ(run({"provant.ini", "8", "1"}), BRENIK_DONE);
    EXPECT_EQ(capture.console, read_file(reference + "/expected/stdout"));
    EXPECT_EQ(capture.error, read_file(reference + "/expected/stderr"));
    // The fractions are gone from the file because a successful run stores new taps over all the
    // tap registers.
    EXPECT_EQ(read_file(dir / "dosdose.dat"), read_file(reference + "/expected/tree/dosdose.dat"));
}

TEST_F(WinioMain, FailsInOrderBeforeTouchingTheFile) {
    struct failure_case {
        std::vector<std::string> args;
        int code;
        const char* error;
    };
    // The cases follow the order of run_brenik's checks, and each passes the checks before its
    // own. Base 214 is the lowest that fails with 8 samples: the taps start at 214 + 16 = 230, and
    // the range register is 230 + 23 + 2 = 255, one past the limit of 254.
    const failure_case cases[] = {
        {{"provant.ini", "8"},
         BRENIK_ARGUMENT_COUNT,
         "Jorvane3 Internal Error: brenik command line s/b: ini nsamps base\n"},
        {{"provant.ini", "24", "1"},
         BRENIK_SAMPLE_COUNT,
         "Jorvane3 Internal Error: brenik expected 1 to 23 samples (probably 8)\n"},
        {{"provant.ini", "8", "214"},
         BRENIK_BASE,
         "Jorvane3 Internal Error: brenik mem[] base too high\n"},
        {{"none.ini", "8", "1"},
         BRENIK_NOT_READ,
         "Error: \"none.ini\" is not a valid PROVANT initialization file.\n"
         "Jorvane3 Internal Error: get_dose failed!\n"},
    };
    const std::string before = read_file(dir / "dosdose.dat");
    for (const failure_case& c : cases) {
        channel_capture capture;
        EXPECT_EQ(run(c.args), c.code);
        // Nothing is echoed because the first console line is printed only after get_dose has
        // succeeded.
        EXPECT_EQ(capture.console, "");
        EXPECT_EQ(capture.error, c.error);
    }
    EXPECT_EQ(read_file(dir / "dosdose.dat"), before);
}

TEST_F(WinioMain, AnotherRunHoldingTheFileTooLongGivesCode4) {
    // Declared at test scope so that the lock is still held while winio_main runs.
    file_lock other;
    ASSERT_EQ(other.acquire(dir / "dosdose.dat", std::chrono::milliseconds(0)).outcome,
              lock_outcome::held);
    const std::string before = read_file(dir / "dosdose.dat");
    set_dose_lock_wait(std::chrono::milliseconds(10));
    channel_capture capture;
    // run_brenik does not test the lock itself; the failure surfaces when get_dose returns 0,
    // hence the code for an unread file.
    EXPECT_EQ(run({"provant.ini", "8", "1"}), BRENIK_NOT_READ);
    // The wait is a setting that outlasts the run, so it is lengthened again before later tests
    // need the lock.
    set_dose_lock_wait(std::chrono::seconds(30));
    EXPECT_EQ(capture.console, "");
    EXPECT_EQ(capture.error,
              "Error: Cannot lock \"dosdose.dat\".\nJorvane3 Internal Error: get_dose failed!\n");
    EXPECT_EQ(read_file(dir / "dosdose.dat"), before);
}

}  // namespace
