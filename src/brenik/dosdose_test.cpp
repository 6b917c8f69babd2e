/*
 * Exercises the register file's reading and writing at two levels. The first tests hand made-up
 * contents straight to read_dose_text and dose_text, so they compare strings and registers without
 * a file on the disk. The later ones run get_dose and put_dose on a real file in a scratch
 * directory, found through an initialisation file the fixture writes. The path found and the lock
 * held outlast a single call, so the fixture, and the loops that build a new file each round, call
 * reset_dosdose_path before starting over. Error boxes are compared word for word through
 * channel_capture, which has to exist before the call that shows them.
 */
#include "brenik/dosdose.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "files/safe_file.hpp"
#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Lines for M[1] to M[count], M[k] = k/8.
std::string m_lines(int count, const std::string& eol = "\n") {
    std::string text;
    // std::to_string writes six decimals, and k/8 needs at most three, so the value read back is
    // exactly k / 8.0. The padding also matters to the writing tests: M[1] stands here as
    // "0.125000" while "%.12g" gives "0.125", so a line written anew without need shows up as a
    // difference.
    for (int k = 1; k <= count; ++k) text += std::to_string(k / 8.0) + eol;
    return text;
}

// The first `count` lines of a register file: MEM 1, MEM1 2, MEM2 "text",
// then M[k] = k/8.
std::string register_lines(int count, const std::string& eol = "\n") {
    const std::string head[] = {"1", "2", "text"};
    std::string text;
    for (int line = 0; line < count && line < 3; ++line) text += head[line] + eol;
    // For a count below 3 the argument is zero or negative and m_lines adds nothing:
    // register_lines(1) is just "1\n". A count of 258 gives the whole file, 23 the file up to
    // M[20].
    return text + m_lines(count - 3, eol);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so they are sorted before a test compares
    // them with a fixed list. Subdirectories are listed too.
    std::sort(names.begin(), names.end());
    return names;
}

// The record starts with values left from earlier use. A successful read has to clear text and
// flag, or a later write would add a stale verdict, while result keeps its 7.5. The two lines
// after M[255] must not end up in text either.
TEST(ReadDoseText, FillsEveryRegister) {
    dosdose met;
    met.text = "old";
    met.flag = 3;
    met.result = 7.5;
    channel_capture capture;
    ASSERT_EQ(read_dose_text(register_lines(258) + "extra\n99\n", "f", &met, 1), 1);
    EXPECT_EQ(met.mem, 1.0);
    EXPECT_EQ(met.mem1, 2.0);
    EXPECT_EQ(met.mem2, "text");
    for (int k = 1; k <= 255; ++k) EXPECT_EQ(met.m[static_cast<std::size_t>(k - 1)], k / 8.0);
    EXPECT_EQ(met.text, "");
    EXPECT_EQ(met.flag, -1);
    EXPECT_EQ(met.result, 7.5);
    EXPECT_EQ(capture.error, "");
}

TEST(ReadDoseText, NamesTheFirstMissingRegister) {
    struct short_case {
        int lines;
        int rflg;
        const char* message;
    };
    // Three lines come before M[1], so a file of n lines ends with M[n - 3] and the message names
    // M[n - 2]: 100 lines hold M[1] to M[97], and M[98] is the first one missing. With rflg 0 the
    // count stops at 20, so 22 lines lack only M[20].
    const short_case cases[] = {
        {0, 1, "Error: Cannot get MEM from \"/d/dosdose.dat\".\n"},
        {1, 1, "Error: Cannot get MEM1 from \"/d/dosdose.dat\".\n"},
        {2, 1, "Error: Cannot get MEM2 from \"/d/dosdose.dat\".\n"},
        {3, 1, "Error: Cannot get M[1] from \"/d/dosdose.dat\".\n"},
        {100, 1, "Error: Cannot get M[98] from \"/d/dosdose.dat\".\n"},
        {257, 1, "Error: Cannot get M[255] from \"/d/dosdose.dat\".\n"},
        {22, 0, "Error: Cannot get M[20] from \"/d/dosdose.dat\".\n"},
    };
    for (const short_case& c : cases) {
        dosdose met;
        channel_capture capture;
        EXPECT_EQ(read_dose_text(register_lines(c.lines), "/d/dosdose.dat", &met, c.rflg), 0)
            << c.lines;
        EXPECT_EQ(capture.error, c.message) << c.lines;
    }
}

TEST(ReadDoseText, TwentyRegistersLeaveTheRestAlone) {
    dosdose met;
    // m[20] is M[21], the first register past the twenty that are read. A file of 23 lines is
    // complete for rflg 0, and the -5 must survive.
    met.m[20] = -5.0;
    ASSERT_EQ(read_dose_text(register_lines(23), "f", &met, 0), 1);
    EXPECT_EQ(met.m[19], 20 / 8.0);
    EXPECT_EQ(met.m[20], -5.0);
}

TEST(ReadDoseText, ReadsTheLeadingNumberAsStrtod) {
    struct number_case {
        const char* line;
        double expected;
    };
    // The number ends at the first character that cannot belong to it, and a line without a number
    // counts as 0: "12-3" is 12 and a lone "-" is plain 0, not -0. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so it rounds to the even neighbour 9007199254740992.
    const number_case cases[] = {
        {"1.5e3", 1500.0},
        {"  \t42abc", 42.0},
        {"-7.8", -7.8},
        {"+3", 3.0},
        {"0x1p4", 16.0},
        {"abc", 0.0},
        {"", 0.0},
        {"-inf", -INFINITY},
        {"1e999", INFINITY},
        {"12 34", 12.0},
        // Whole numbers, up to and past the digits a double holds exactly.
        {"-325", -325.0},
        {"+007", 7.0},
        {"-0", -0.0},
        {"123456789012345", 123456789012345.0},
        {"9007199254740993", 9007199254740992.0},
        {"12-3", 12.0},
        {"-", 0.0},
    };
    for (const number_case& c : cases) {
        dosdose met;
        // The case under test is the MEM line; MEM1 is 0, MEM2 is empty, and the 255 registers are
        // there because a short file would be refused.
        const std::string text = std::string(c.line) + "\n0\n\n" + m_lines(255);
        ASSERT_EQ(read_dose_text(text, "f", &met, 1), 1) << c.line;
        EXPECT_EQ(met.mem, c.expected) << c.line;
        // -0.0 == 0.0 is true, so the comparison above cannot tell them apart; the sign bit can.
        EXPECT_EQ(std::signbit(met.mem), std::signbit(c.expected)) << c.line;
    }
    // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ and gets a check of
    // its own.
    dosdose met;
    ASSERT_EQ(read_dose_text("nan\n0\n\n" + m_lines(255), "f", &met, 1), 1);
    EXPECT_TRUE(std::isnan(met.mem));
}

// MEM2 keeps its leading and trailing blanks and its tab, but not the "\r", which belongs to the
// line break. Left on the string, it would be doubled when the line is written again with its own
// "\r\n".
TEST(ReadDoseText, KeepsMem2ExactlyAndReadsCrlfCleanly) {
    const std::string mem2 = "  Cal run 7;\tgain = 1.0  ";
    dosdose met;
    ASSERT_EQ(read_dose_text("1\r\n2\r\n" + mem2 + "\r\n" + m_lines(255, "\r\n"), "f", &met, 1), 1);
    EXPECT_EQ(met.mem2, mem2);
    EXPECT_EQ(met.m[254], 255 / 8.0);
}

TEST(ReadDoseText, ReadsAnOverlongMem2LineWhole) {
    const std::string mem2(10000, 'x');
    dosdose met;
    // M[1] is 5 here instead of 0.125, so a long line cut into pieces would be noticed: its
    // remainder would land in M[1] and push the other registers down.
    ASSERT_EQ(read_dose_text("1\n2\n" + mem2 + "\n5\n" + m_lines(254), "f", &met, 1), 1);
    EXPECT_EQ(met.mem2, mem2);
    EXPECT_EQ(met.m[0], 5.0);
}

TEST(ReadDoseText, CountsAnUnterminatedLastLine) {
    dosdose met;
    std::string text = register_lines(258);
    text.pop_back();
    ASSERT_EQ(read_dose_text(text, "f", &met, 1), 1);
    EXPECT_EQ(met.m[254], 255 / 8.0);
}

TEST(ReadDoseText, SkipsAByteOrderMark) {
    dosdose met;
    // The literal is split after the mark because a hexadecimal escape takes in every hex digit
    // that follows: "\xBF7" would be read as one escape. Before "kept" no split is needed, as k is
    // not a hex digit.
    ASSERT_EQ(read_dose_text("\xEF\xBB\xBF"
                             "7.5\n2\n\xEF\xBB\xBFkept\n" +
                                 m_lines(255),
                             "f", &met, 1),
              1);
    EXPECT_EQ(met.mem, 7.5);
    // Only the one at the start of the file is a mark.
    EXPECT_EQ(met.mem2, "\xEF\xBB\xBFkept");
}

// ---- Writing back ----

// A register file read and written back with nothing changed.
std::string written_back(const std::string& text, int rflg = 1) {
    dosdose met;
    // The marker differs from the contents used here, so a refused read fails the caller's
    // comparison with a readable text instead of passing as an empty file.
    if (read_dose_text(text, "f", &met, rflg) != 1) return "(not read)";
    return dose_text(met, rflg);
}

TEST(DoseText, WritesBackEveryByteItDidNotChange) {
    std::string no_final_break = register_lines(258);
    no_final_break.pop_back();
    std::string mixed;
    for (int line = 0; line < 258; ++line)
        mixed += std::to_string(line) + (line % 3 ? "\n" : "\r\n");
    const std::string odd_head = "1.5e3\n  0.1234567890123 V\n  Cal 7 ;\tgain = 1.0  [x]  \n";
    // Eleven lines, for M[1] to M[11], whose spelling "%.12g" would not reproduce: the first has
    // sixteen decimals, and "00042" would become "42". "nan" is the awkward one, since a value
    // compared with itself by != looks changed, yet its line must stay.
    const std::string odd_numbers =
        "0.7705231398308006\n-0\n0x1p4\nnan\n-inf\n\n abc\n+3.\n1e999\n12 34\n00042\n";
    // Each text has at least the 258 lines a full read needs. In the case with carriage returns,
    // M[255] is the closing "\r\r": without a "\n" after it this is the content of a last line
    // with no line break, and it has to come back as it was.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"plain", register_lines(258)},
        {"CRLF", register_lines(258, "\r\n")},
        {"mixed line endings", mixed},
        {"no final line break", no_final_break},
        {"lines after M[255]", register_lines(258) + "Cal 12\nPASS\n12.5\nno break at the end"},
        {"byte-order mark", "\xEF\xBB\xBF" + register_lines(258, "\r\n")},
        {"odd spellings", odd_head + odd_numbers + m_lines(255 - 11)},
        {"long MEM2", "1\n2\n" + std::string(9000, 'm') + "\n" + m_lines(255)},
        {"carriage returns inside lines", "1\r\r\n2\r\nmem2\r\r\n" + m_lines(254) + "\r\r"},
        {"blank lines after the registers", register_lines(258) + "\n\n\r\n"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(written_back(text), text) << name;
    // Twenty registers: everything after M[20] is the file's tail.
    EXPECT_EQ(written_back(register_lines(258, "\r\n"), 0), register_lines(258, "\r\n"));
}

// A line is written anew for either of two reasons: the register was stored, or its value differs
// from the one read. M[3] has neither, so its thirteen digits stay, where "%.12g" would cut them
// to 0.123456789012. M[1] keeps its "\r\n" although its number changes.
TEST(DoseText, RewritesOnlyTheRegistersGivenNewValues) {
    // M[1] is CRLF in an LF file; M[2] holds its value in another spelling.
    const std::string head = "1.5e3\n2\nnote\n";
    const std::string tail = m_lines(252) + "after\n";
    dosdose met;
    ASSERT_EQ(read_dose_text(head + "0.25\r\n614.0\n0.1234567890123\n" + tail, "f", &met, 1), 1);
    store_register(&met, 0, 501.0);
    store_register(&met, 1, 614.0);  // stored: written anew although the value is the same
    met.m[2] = 0.1234567890123;      // the value read: its line stays
    EXPECT_EQ(dose_text(met, 1), head + "501\r\n614\n0.1234567890123\n" + tail);

    met.mem = 1500.0;  // the same value: the line stays
    met.mem1 = 2.5;
    met.mem2 = "new note";
    met.m[3] = 1.0 / 3.0;
    // m[3] is M[4], the first line of m_lines(252). substr(9) drops that line, "0.125000" and its
    // break, to make room for the new number. The changes made before the first dose_text call
    // still show, because writing leaves the record as it is.
    const std::string expected = "1.5e3\n2.5\nnew note\n501\r\n614\n0.1234567890123\n" +
                                 std::string("0.333333333333\n") + m_lines(252).substr(9) +
                                 "after\n";
    EXPECT_EQ(dose_text(met, 1), expected);
}

// "%.12g" keeps twelve significant digits and turns to an exponent once the number needs more
// places than that or is below 0.0001. So 999999999999 is still written out, 1e12 becomes "1e+12",
// -0.00001 becomes "-1e-05", and 2513202.814778 loses its last digit by rounding to 2513202.81478.
// Register m[k] is at lines[k + 3].
TEST(DoseText, ARecordNotReadIsWrittenWholeWithTwelveDigits) {
    dosdose met;
    met.mem = 1500.0;
    met.mem1 = 0.1234567890123;
    met.mem2 = " kept  as is ";
    met.m[0] = 2513202.814778;
    met.m[1] = 40.0;
    met.m[2] = -0.00001;
    met.m[3] = 1e12;
    met.m[4] = -325.0;
    met.m[5] = -0.0;
    met.m[6] = 999999999999.0;
    met.m[7] = -999999999999.0;
    met.m[8] = 0.5;
    const std::string text = dose_text(met, 1);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 258U);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[1], "0.123456789012");
    EXPECT_EQ(lines[2], " kept  as is ");
    EXPECT_EQ(lines[3], "2513202.81478");
    EXPECT_EQ(lines[4], "40");
    EXPECT_EQ(lines[5], "-1e-05");
    EXPECT_EQ(lines[6], "1e+12");
    EXPECT_EQ(lines[7], "-325");
    EXPECT_EQ(lines[8], "-0");
    EXPECT_EQ(lines[9], "999999999999");
    EXPECT_EQ(lines[10], "-999999999999");
    EXPECT_EQ(lines[11], "0.5");
    EXPECT_EQ(lines[257], "0");
}

TEST(DoseText, FlagSelectsTheTrailingLines) {
    struct flag_case {
        std::int16_t flag;
        const char* tail;  // after the registers
    };
    const flag_case cases[] = {
        {-1, ""},
        {1, "verdict\nPASS\n"},
        {2, "verdict\nFAIL\n"},
        {3, "verdict\n0.333333333333\n"},
        {4, "verdict\n"},
        {0, "verdict\n"},
    };
    for (const flag_case& c : cases) {
        dosdose met;
        met.text = "verdict";
        met.result = 1.0 / 3.0;
        met.flag = c.flag;
        // A default record has flag -1, so this is the 23 register lines and nothing else. What
        // dose_text adds for met is then exactly the tail of the flag; 0 and 4 both fall under
        // "any other value" and add the text alone.
        const std::string registers = dose_text(dosdose{}, 0);
        EXPECT_EQ(dose_text(met, 0), registers + c.tail) << c.flag;
    }
}

TEST(DoseText, AVerdictTakesThePlaceOfTheLinesAfterTheRegisters) {
    std::string text = register_lines(23, "\r\n");
    dosdose met;
    // The old verdict is two lines of the file's tail. The new one replaces them rather than
    // following them, and takes over the "\r\n" of the file.
    ASSERT_EQ(read_dose_text(text + "old verdict\r\nFAIL\r\n", "f", &met, 0), 1);
    met.text = "Cal 12";
    met.flag = 1;
    EXPECT_EQ(dose_text(met, 0), text + "Cal 12\r\nPASS\r\n");

    // The last register without a line break gets one first.
    text.resize(text.size() - 2);
    ASSERT_EQ(read_dose_text(text, "f", &met, 0), 1);
    // Flag and text are set after the read because a successful read puts them back to -1 and
    // empty; set earlier, they would be lost and no verdict written.
    met.flag = 4;
    met.text = "note";
    EXPECT_EQ(dose_text(met, 0), text + "\r\nnote\r\n");
}

// M[21] to M[255] have no line in the text read with twenty registers, so they are added with the
// values of the record, here 0. M[20] has lost its "\r\n" and must get it back first, or the first
// added "0" would join its digits.
TEST(DoseText, RegistersBeyondTheFileAreAddedInItsLineEnding) {
    // Read with twenty registers from a file of 23 lines, written with 255.
    std::string text = register_lines(23, "\r\n");
    text.resize(text.size() - 2);
    dosdose met;
    ASSERT_EQ(read_dose_text(text, "f", &met, 0), 1);
    const std::string out = dose_text(met, 1);
    EXPECT_EQ(out.substr(0, text.size() + 2), text + "\r\n");
    std::string rest;
    for (int k = 21; k <= 255; ++k) rest += "0\r\n";
    EXPECT_EQ(out.substr(text.size() + 2), rest);
}

// ---- The file itself ----

class DoseFile : public ::testing::Test {
  protected:
    // Declared first because the three paths below are built from it, and members are initialised
    // in the order they are declared.
    scratch_dir dir;
    std::string ini = dir / "provant.ini";
    std::string data = dir / "data";
    std::string path = dir / "data/dosdose.dat";

    void SetUp() override {
        reset_dosdose_path();
        // The journals of in-place rewrites go here, not to the user's home.
        const char* state = std::getenv("XDG_STATE_HOME");
        // The value is copied because the setenv below may make the pointer from getenv invalid.
        if (state != nullptr) saved_state = state;
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        fs::create_directory(data);
        // user_cwd names a directory other than the one with the file, so a lookup that preferred
        // it to user_data_dir would not reach the test's file.
        write_file(ini,
                   "[Startup]\nprocdir=C:\\P\\\nuser_cwd=/nowhere/\nuser_data_dir=" + data + "/\n");
    }
    // Empty when the variable was not set at all, so that TearDown can remove it again instead of
    // leaving it set to an empty string.
    std::optional<std::string> saved_state;

    void TearDown() override {
        if (saved_state) {
            setenv("XDG_STATE_HOME", saved_state->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        // Also lets go of a lock the test still holds, before the scratch directory goes away. The
        // wait is put back because it is kept for the whole process and a test may have shortened
        // it.
        reset_dosdose_path();
        set_dose_lock_wait(std::chrono::seconds(30));
    }

    // get_dose, then put_dose with M[17] set to 501; the error lines.
    std::string read_and_write(int* put_result = nullptr) {
        channel_capture capture;
        dosdose met;
        // On this way out *put_result is left alone, so a caller gives it a starting value that
        // means failure. An empty string returned means that neither call showed an error.
        if (get_dose(ini.c_str(), &met, 1) != 1) return capture.error;
        store_register(&met, 16, 501.0);
        const int written = put_dose(ini.c_str(), &met, 1);
        if (put_result != nullptr) *put_result = written;
        return capture.error;
    }
    std::string with_501(const std::string& text) {
        std::vector<std::string> lines = lines_of(text);
        // Index 19 is M[17]: three lines for MEM, MEM1 and MEM2, then sixteen registers. The text
        // is put together again with "\n" after each line, so this fits only contents in that
        // form.
        lines[19] = "501";
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }
};

TEST_F(DoseFile, ReadsAndRewritesThroughTheDataDirectory) {
    const std::string before = "1.5e3\n2\nhello\n" + m_lines(255) + "tail\n";
    write_file(path, before);
    int written = 0;
    EXPECT_EQ(read_and_write(&written), "");
    EXPECT_EQ(written, 1);
    EXPECT_EQ(read_file(path), with_501(before));
    // Nothing beside the register file is left behind.
    EXPECT_EQ(names_in(data), std::vector<std::string>{"dosdose.dat"});
}

TEST_F(DoseFile, FallsBackToTheWorkingDirectoryThenTheCurrentOne) {
    write_file(path, register_lines(258));
    // The data directory is empty, so user_cwd is next; its closing backslash must count as a
    // separator and give data + "/dosdose.dat", not a doubled or mixed one.
    write_file(ini, "[Startup]\nprocdir=x\nuser_cwd=" + data + "\\\nuser_data_dir=\n");
    dosdose met;
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(dosdose_file_path(), data + "/dosdose.dat");

    reset_dosdose_path();
    write_file(ini, "[Startup]\nprocdir=x\n");
    // With neither directory given, the path is the bare file name and depends on the current
    // directory, so this object has to live through both get_dose and put_dose.
    const current_dir inside(data);
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(dosdose_file_path(), "dosdose.dat");
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(read_file(path), register_lines(258));
}

// bad.ini has the section but no procdir, which is enough to make it invalid. The failure is not
// remembered, so the next call searches again with the good file. The capture collects both boxes
// if there are two, so the unchanged text at the end shows that put_dose did not look at bad.ini.
TEST_F(DoseFile, FindsThePathOnceAndForgetsAFailedSearch) {
    write_file(path, register_lines(258));
    const std::string bad_ini = dir / "bad.ini";
    write_file(bad_ini, "[Startup]\n");
    dosdose met;
    channel_capture capture;
    EXPECT_EQ(get_dose(bad_ini.c_str(), &met, 1), 0);
    EXPECT_EQ(capture.error,
              "Error: \"" + bad_ini + "\" is not a valid PROVANT initialization file.\n");
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    // The found path holds for the rest of the run, whatever is passed later.
    EXPECT_EQ(put_dose(bad_ini.c_str(), &met, 1), 1);
    EXPECT_EQ(capture.error,
              "Error: \"" + bad_ini + "\" is not a valid PROVANT initialization file.\n");
}

TEST_F(DoseFile, ReadsOnlyARegularFileOfAtMost16MiB) {
    struct refusal {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    };
    // The kind of file has to be settled before any reading: opening a FIFO with no writer can
    // block, and /dev/zero never ends. A link is judged by what it leads to.
    const refusal cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
        {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); },
         "Not a regular file (a FIFO)"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "Not a regular file (a character device)"},
        {"socket",
         [](const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a short fixed array. The copy leaves its last byte at zero, so a long
             // scratch path is cut off but still terminated, and the socket then does not appear
             // at the path wanted; the loop below skips the case when that happens. Closing the
             // descriptor leaves the socket's name in the directory.
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
             close(fd);
         },
         "Not a regular file (a socket)"},
        {"over 16 MiB",
         [](const std::string& p) {
             write_file(p, register_lines(258));
             // Growing the file this way adds zero bytes after valid registers, so its size is the
             // only ground for refusing it. One byte over the limit is enough.
             fs::resize_file(p, MAX_INPUT_FILE_SIZE + 1);
         },
         "File too large"},
    };
    for (const refusal& c : cases) {
        reset_dosdose_path();
        std::error_code ignored;
        fs::remove(path, ignored);
        c.make(path);
        if (std::string(c.name) == "socket" && !fs::is_socket(path)) continue;
        dosdose met;
        channel_capture capture;
        EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 0) << c.name;
        EXPECT_EQ(capture.error,
                  "Error: Cannot open \"" + path + "\" for reading.\nreason: " + c.reason + "\n")
            << c.name;
    }
}

TEST_F(DoseFile, AFileOfExactly16MiBIsStillRead) {
    std::string text = register_lines(258);
    // The blanks follow the last line break and become the file's tail, so the registers stay
    // readable. The limit itself is allowed; the case one byte larger is refused above.
    text.resize(MAX_INPUT_FILE_SIZE, ' ');
    write_file(path, text);
    dosdose met;
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
}

TEST_F(DoseFile, ANewFileIsWrittenWholeInLf) {
    // There is no get_dose here: put_dose finds the path and takes the lock itself, and the record
    // has no source text whose line endings it could follow.
    dosdose met;
    met.m[0] = 2.5;
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(read_file(path), dose_text(met, 1));
    EXPECT_EQ(lines_of(read_file(path)).size(), 258U);
}

TEST_F(DoseFile, KeepsPermissionsAttributesAndOwner) {
    const std::string before = register_lines(258);
    write_file(path, before);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Not every file system takes user attributes, so the check below runs only if this one did.
    // Likewise only root may give a file to another owner.
    const bool has_attribute = setxattr(path.c_str(), "user.brenik", "kept", 4, 0) == 0;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(read_and_write(), "");

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    if (has_attribute) {
        std::string value(16, '\0');
        const ssize_t length = getxattr(path.c_str(), "user.brenik", value.data(), value.size());
        // getxattr returns the length without a terminator, or -1 on failure. A failure gives an
        // empty string here, which does not match "kept".
        EXPECT_EQ(value.substr(0, length > 0 ? static_cast<std::size_t>(length) : 0), "kept");
    }
    if (root) {
        EXPECT_EQ(st.st_uid, 65534U);
        EXPECT_EQ(st.st_gid, 65534U);
    }
    EXPECT_EQ(read_file(path), with_501(before));
}

TEST_F(DoseFile, ReplacesALinkedFileAtItsTarget) {
    const std::string target = dir / "real.dat";
    write_file(target, register_lines(258));
    // A relative link is resolved from the directory that holds it, here data, so "../real.dat" is
    // the file beside it. Renaming a temporary file onto the link's own name would replace the
    // link and leave real.dat with the old text.
    fs::create_symlink("../real.dat", path);
    EXPECT_EQ(read_and_write(), "");
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read_file(target), with_501(register_lines(258)));
    // The temporary file would have been beside the target, and it is gone. There is no "state"
    // directory either, so this way of writing made no journal there.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"data", "provant.ini", "real.dat"}));
}

TEST_F(DoseFile, AHardLinkedFileIsRewrittenInPlaceSoEveryNameSeesIt) {
    write_file(path, register_lines(258));
    const std::string other = dir / "other.dat";
    fs::create_hard_link(path, other);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(read_and_write(), "");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode with two names shows the file was rewritten and not replaced. A rename would
    // give path a new inode and leave other.dat with the old contents.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
    EXPECT_EQ(read_file(other), with_501(register_lines(258)));
    EXPECT_EQ(names_in(data), std::vector<std::string>{"dosdose.dat"});
}

TEST_F(DoseFile, CannotOpenForWritingWhereNoFileCanBe) {
    dosdose met;
    fs::create_directory(path);
    {
        channel_capture capture;
        EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
        EXPECT_EQ(capture.error,
                  "Error: Cannot open \"" + path + "\" for writing.\nreason: Is a directory\n");
    }
    fs::remove(path);
    // remove takes only an empty directory and throws otherwise, so this also fails the test if
    // the refused write left something in data. The next put_dose must not create the directory
    // again.
    fs::remove(data);
    channel_capture capture;
    EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
    EXPECT_EQ(capture.error, "Error: Cannot open \"" + path +
                                 "\" for writing.\nreason: No such file or directory\n");
    EXPECT_FALSE(fs::exists(data));
}

// Lowers the file-size limit for this process while it lives. SIGXFSZ is left
// as it is: the writer must keep it from killing the process itself.
struct file_size_limit {
    rlimit previous{};
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &previous); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
};

TEST_F(DoseFile, AFileSizeLimitFailsTheWriteAndLeavesTheFile) {
    // Replaced through a temporary file, and rewritten in place (a hard link).
    for (const bool linked : {false, true}) {
        reset_dosdose_path();
        const std::string before = register_lines(258);
        write_file(path, before);
        const std::string other = dir / "other.dat";
        if (linked) fs::create_hard_link(path, other);
        dosdose met;
        ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
        // The file as read has 2480 bytes and fits under the limit of 4096. With 4000 characters
        // in place of "text" the new contents come to 6476 bytes, so the write breaks off partway
        // and must leave the old file and no temporary one.
        met.mem2 = std::string(4000, 'x');
        channel_capture capture;
        {
            const file_size_limit limit(4096);
            EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0) << linked;
        }
        // In place, it is the journal that does not fit.
        const std::string reason = linked ? "No journal can be made beside the file or in " +
                                                dir / "state/brenik" + " (File too large)"
                                          : "File too large";
        EXPECT_EQ(capture.error, "Error: Cannot write \"" + path + "\".\nreason: " + reason + "\n")
            << linked;
        EXPECT_EQ(read_file(path), before) << linked;
        std::error_code ignored;
        fs::remove(other, ignored);
        EXPECT_EQ(names_in(data), std::vector<std::string>{"dosdose.dat"}) << linked;
    }
}

TEST_F(DoseFile, HoldsTheFileFromTheReadPastTheWriteUntilReleased) {
    write_file(path, register_lines(258));
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    // A second file_lock in the same process plays the other run, so the lock must keep out
    // another holder within one process as well. A wait of 0 makes it give up at once.
    file_lock other;
    EXPECT_EQ(other.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::timed_out);
    // The rename puts a different file at the path, and a lock on the old one would no longer keep
    // others out. The lock has to pass to the new file with no gap between.
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    // The new file is held as the old one was.
    EXPECT_EQ(other.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::timed_out);
    EXPECT_TRUE(dose_file_lock().names(path));
    release_dose_lock();
    EXPECT_EQ(other.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
}

TEST_F(DoseFile, WritesNothingWhenThePathChangedDuringTheRun) {
    const std::string victim = dir / "victim.dat";
    write_file(victim, "the victim's own text\n");
    // Both rounds end with path leading to victim.dat, once because the link's target was swapped
    // and once because the link was changed. Looking only at the link would miss the first, so it
    // is the file read that has to be compared with the one the path names now.
    for (const bool relink : {false, true}) {
        reset_dosdose_path();
        std::error_code ignored;
        fs::remove(path, ignored);
        write_file(dir / "first.dat", register_lines(258));
        fs::create_symlink("../first.dat", path);
        dosdose met;
        ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
        store_register(&met, 16, 501.0);
        if (relink) {
            // The link re-pointed to the next instrument's file.
            fs::remove(path);
            fs::create_symlink("../victim.dat", path);
        } else {
            // The file itself swapped for a link.
            fs::rename(dir / "first.dat", dir / "moved.dat");
            fs::create_symlink("victim.dat", dir / "first.dat");
        }
        channel_capture capture;
        EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0) << relink;
        EXPECT_EQ(capture.error, "Error: Cannot open \"" + path +
                                     "\" for writing.\nreason: " + PATH_CHANGED_REASON + "\n")
            << relink;
        EXPECT_EQ(read_file(victim), "the victim's own text\n") << relink;
        EXPECT_EQ(read_file(relink ? dir / "first.dat" : dir / "moved.dat"), register_lines(258));
        // After the first round first.dat is itself a link to victim.dat. It is removed so that
        // writing first.dat in the next round makes a new file and does not follow the link into
        // the victim.
        fs::remove(dir / "first.dat", ignored);
        fs::remove(dir / "moved.dat", ignored);
    }
}

TEST_F(DoseFile, GivesUpWhenAnotherRunHoldsTheFileTooLong) {
    write_file(path, register_lines(258));
    file_lock other;
    ASSERT_EQ(other.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    // Shortened from 30 s, as both calls below wait it out in full. get_dose fails without a lock,
    // so put_dose tries to take one itself and shows a second box of the same text.
    set_dose_lock_wait(std::chrono::milliseconds(20));
    dosdose met;
    {
        channel_capture capture;
        EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 0);
        EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
        const std::string box = "Error: Cannot lock \"" + path + "\".\n";
        EXPECT_EQ(capture.error, box + box);
    }
    EXPECT_EQ(read_file(path), register_lines(258));
    other.release();
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
}

// A name goes only if it is the register file's own, then ".brenik-", then exactly six letters or
// digits, and only if it is a regular file. Five or seven characters, or another file's name in
// front, keep it. "dir000" has the right length, so that entry stays only because it is a
// directory.
TEST_F(DoseFile, RemovesOnlyTheTemporaryFilesOfKilledRuns) {
    write_file(path, register_lines(258));
    for (const char* name :
         {"dosdose.dat.brenik-Ab3xZ9", "dosdose.dat.brenik-000000", "dosdose.dat.brenik-Ab3xZ",
          "dosdose.dat.brenik-Ab3xZ9x", "dosdose.dat.backup", "dosdose.dat.Ab3xZ9",
          "other.dat.brenik-Ab3xZ9"}) {
        write_file(data + "/" + name, "left");
    }
    fs::create_directory(data + "/dosdose.dat.brenik-dir000");
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    // get_dose alone has done the clearing, before any write. The list is in byte order, where
    // capitals come before small letters, so "Ab3xZ9" stands ahead of "backup".
    EXPECT_EQ(names_in(data),
              (std::vector<std::string>{"dosdose.dat", "dosdose.dat.Ab3xZ9", "dosdose.dat.backup",
                                        "dosdose.dat.brenik-Ab3xZ", "dosdose.dat.brenik-Ab3xZ9x",
                                        "dosdose.dat.brenik-dir000", "other.dat.brenik-Ab3xZ9"}));
}

}  // namespace
