/*
 * Checks the profile reader at three levels: parsing text in memory, reading a key from a file on
 * disk, and deciding whether a file is a PROVANT initialization file. The parsing rules are
 * covered by one table run through profile_string, so the file tests need only a few contents
 * each. Those tests write their inputs into a scratch directory, and the validity tests also hold
 * a channel_capture while calling, to compare the exact error text as well as the return value.
 */
#include "brenik/ini_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_scratch.hpp"
#include "console/console.hpp"

namespace {

using namespace std::string_literals;

struct profile_case {
    const char* name;
    // A std::string with its own length, because one row carries a NUL in the middle of the
    // profile.
    std::string text;
    std::string expected;  // the value of "procdir" in "Startup"
};

TEST(ProfileString, ReadsPlainKeyValueLinesLikeTheHostReader) {
    // Longer than PROFILE_VALUE_MAX, so both long rows lose their last 41 characters. In the
    // quoted row, cutting before unquoting would leave the opening quote and 258 letters instead
    // of 259 letters.
    const std::string long_value(300, 'v');
    const profile_case cases[] = {
        {"plain", "[Startup]\nprocdir=C:\\PROVANT\\\n", "C:\\PROVANT\\"},
        {"last line unterminated", "[Startup]\nprocdir=x", "x"},
        {"names ignore case", "[sTARTUP]\nPROCDIR=x\n", "x"},
        {"blanks and CR dropped", " \t[ Startup ]\t\r\n \tprocdir \t= \tx  y \t\r\n", "x  y"},
        {"double quotes removed", "[Startup]\nprocdir=\"  x  \"\n", "  x  "},
        {"single quotes removed", "[Startup]\nprocdir='x'\n", "x"},
        {"only one pair removed", "[Startup]\nprocdir=\"\"x\"\"\n", "\"x\""},
        {"unmatched quotes kept", "[Startup]\nprocdir=\"x'\n", "\"x'"},
        {"lone quote kept", "[Startup]\nprocdir=\"\n", "\""},
        {"quoted empty value", "[Startup]\nprocdir=\"\"\n", ""},
        {"equals in value", "[Startup]\nprocdir=a=b\n", "a=b"},
        {"empty value", "[Startup]\nprocdir=\nprocdir=late\n", ""},
        {"first key wins", "[Startup]\nprocdir=first\nprocdir=second\n", "first"},
        {"comments skipped", "[Startup]\n;procdir=a\n  ; procdir=b\nprocdir=c\n", "c"},
        {"lines without equals skipped", "[Startup]\nprocdir\nprocdir=y\n", "y"},
        {"keys before any section ignored", "procdir=x\n[Startup]\nuser_cwd=\n", ""},
        {"other section skipped", "[Other]\nprocdir=x\n[Startup]\nprocdir=y\n", "y"},
        {"section ends at the next header", "[Startup]\nuser_cwd=\n[Other]\nprocdir=x\n", ""},
        {"only the first Startup counts", "[Startup]\nuser_cwd=\n[Startup]\nprocdir=x\n", ""},
        {"key must match whole", "[Startup]\nprocdir2=x\nproc=y\n", ""},
        {"section must match whole", "[Startup2]\nprocdir=x\n", ""},
        {"text after the header ignored", "[Startup] ; main\nprocdir=x\n", "x"},
        {"value cut to 259", "[Startup]\nprocdir=" + long_value + "\n", long_value.substr(0, 259)},
        {"quotes go before the cut", "[Startup]\nprocdir=\"" + long_value + "\"\n",
         long_value.substr(0, 259)},
        {"value ends at a NUL", "[Startup]\nprocdir=ab\0cd\n"s, "ab"},
        {"empty text", "", ""},
    };
    for (const profile_case& c : cases) {
        // The row's name is printed on a mismatch, since all rows share this one assertion.
        EXPECT_EQ(profile_string(c.text, "Startup", "procdir"), c.expected) << c.name;
    }
}

TEST(ProfileString, FileReaderGivesEmptyForUnreadablePaths) {
    scratch_dir dir;
    write_file(dir / "provant.ini", "[Startup]\r\nprocdir=C:\\P\r\n");
    EXPECT_EQ(get_private_profile_string("Startup", "procdir", (dir / "provant.ini").c_str()),
              "C:\\P");
    EXPECT_EQ(get_private_profile_string("Startup", "procdir", (dir / "missing.ini").c_str()), "");
    // The scratch directory itself exists but is not a regular file, so it reads as empty just
    // like the missing path.
    EXPECT_EQ(get_private_profile_string("Startup", "procdir", dir.path.c_str()), "");
}

// The text expected in the capture's error channel: the box title, a colon, the message and a
// newline.
std::string invalid_message(const std::string& path) {
    return "Error: \"" + path + "\" is not a valid PROVANT initialization file.\n";
}

TEST(IsProvantIniFile, AcceptsAFileWithProcdir) {
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    write_file(ini, "[Startup]\nprocdir=C:\\PROVANT\\\nuser_cwd=\n");
    channel_capture capture;
    EXPECT_EQ(is_provant_ini_file(ini.c_str()), 1);
    // Acceptance must be silent, so both channels are compared with the empty text.
    EXPECT_EQ(capture.error, "");
    EXPECT_EQ(capture.console, "");
}

TEST(IsProvantIniFile, RejectsWithOneMessageNamingThePath) {
    scratch_dir dir;
    write_file(dir / "no_procdir.ini", "[Startup]\nuser_cwd=\n[Other]\nprocdir=C:\\P\n");
    write_file(dir / "empty_procdir.ini", "[Startup]\nprocdir=\n");
    // Blanks around a value are trimmed, which makes this one as empty as the file above.
    write_file(dir / "blank_procdir.ini", "[Startup]\nprocdir=  \t\r\n");
    const std::string paths[] = {
        dir / "missing.ini",       dir / "no_procdir.ini", dir / "empty_procdir.ini",
        dir / "blank_procdir.ini", dir.path.string(),      "",
    };
    for (const std::string& path : paths) {
        // A new capture for each path keeps the messages apart; comparing the whole text also
        // fails if a path is reported twice.
        channel_capture capture;
        EXPECT_EQ(is_provant_ini_file(path.c_str()), 0) << path;
        EXPECT_EQ(capture.error, invalid_message(path));
    }
    channel_capture capture;
    EXPECT_EQ(is_provant_ini_file(nullptr), 0);
    EXPECT_EQ(capture.error, invalid_message(""));
}

// The path has 421 characters; error_box measures the message before writing it, so a fixed-size
// buffer that truncated it would fail here.
TEST(IsProvantIniFile, ShowsALongPathWhole) {
    const std::string path = "/no/such/" + std::string(400, 'd') + "/provant.ini";
    channel_capture capture;
    EXPECT_EQ(is_provant_ini_file(path.c_str()), 0);
    EXPECT_EQ(capture.error, invalid_message(path));
}

}  // namespace
