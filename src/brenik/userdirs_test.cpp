/*
 * Writes small initialisation files into a scratch directory, runs the directory lookups on them
 * and compares the returned text and the captured error output. A file counts as valid here once
 * its Startup section has a procdir line, even procdir=x; the test of an invalid file leaves that
 * line out. Results point into buffers that a later lookup of the same key overwrites, so they are
 * compared before that key is looked up again.
 */
#include "brenik/userdirs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "support/test_scratch.hpp"

namespace {

// Gives null a text of its own, so that an invalid file's result and an empty value compare as
// different.
std::string text_of(const char* result) {
    return result == nullptr ? "<null>" : result;
}

TEST(UserDirs, EachLookupReadsItsOwnKey) {
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    write_file(ini,
               "[Startup]\nprocdir=C:\\PROVANT\\\nuser_cwd=/cwd/\nuser_data_dir=/data/\n"
               "user_prog_dir=/prog/\ncorrectdir=/cor/\n");
    channel_capture capture;
    EXPECT_EQ(text_of(get_user_cwd(ini.c_str())), "/cwd");
    EXPECT_EQ(text_of(get_user_data_dir(ini.c_str())), "/data");
    EXPECT_EQ(text_of(get_user_prog_dir(ini.c_str())), "/prog");
    EXPECT_EQ(text_of(get_cor_dir(ini.c_str())), "/cor");
    const user_dirs both = get_user_cwd_and_data_dir(ini.c_str());
    EXPECT_EQ(text_of(both.cwd), "/cwd");
    EXPECT_EQ(text_of(both.data_dir), "/data");
    EXPECT_EQ(capture.error, "");
}

TEST(UserDirs, RemovesOneTrailingSeparator) {
    struct dir_case {
        const char* line;  // the user_data_dir line; none when empty
        const char* expected;
    };
    // Two trailing separators lose just one, a lone "/" becomes empty, and a missing key gives
    // empty text rather than null.
    const dir_case cases[] = {
        {"user_data_dir=C:\\DATA\\", "C:\\DATA"},
        {"user_data_dir=C:/DATA/", "C:/DATA"},
        {"user_data_dir=C:\\DATA\\\\", "C:\\DATA\\"},
        {"user_data_dir=/data", "/data"},
        {"user_data_dir=/", ""},
        {"user_data_dir=", ""},
        {"", ""},
    };
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    for (const dir_case& c : cases) {
        // The same path is rewritten for each case, which works because a lookup keeps nothing
        // from an earlier reading.
        write_file(ini, std::string("[Startup]\nprocdir=x\n") + c.line + "\n");
        EXPECT_EQ(text_of(get_user_data_dir(ini.c_str())), c.expected) << c.line;
    }
}

TEST(UserDirs, ResultStaysValidWhileOtherKeysAreLookedUp) {
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    write_file(ini, "[Startup]\nprocdir=x\nuser_cwd=/cwd\nuser_data_dir=/data\n");
    const char* cwd = get_user_cwd(ini.c_str());
    const char* data = get_user_data_dir(ini.c_str());
    // Called for its side effects alone: a third lookup, of a key the file lacks, must leave both
    // earlier buffers untouched.
    get_user_prog_dir(ini.c_str());
    EXPECT_EQ(text_of(cwd), "/cwd");
    EXPECT_EQ(text_of(data), "/data");
}

TEST(UserDirs, InvalidFileGivesNoResultAndItsMessageEachTime) {
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    write_file(ini, "[Startup]\nuser_cwd=/cwd\ncorrectdir=/cor\n");
    const std::string message =
        "Error: \"" + ini + "\" is not a valid PROVANT initialization file.\n";
    channel_capture capture;
    EXPECT_EQ(get_user_cwd(ini.c_str()), nullptr);
    EXPECT_EQ(get_user_data_dir(ini.c_str()), nullptr);
    EXPECT_EQ(get_user_prog_dir(ini.c_str()), nullptr);
    EXPECT_EQ(get_cor_dir(ini.c_str()), nullptr);
    const user_dirs both = get_user_cwd_and_data_dir(ini.c_str());
    EXPECT_EQ(both.cwd, nullptr);
    EXPECT_EQ(both.data_dir, nullptr);
    // Five calls give five messages: the combined lookup fills two results but reports once.
    EXPECT_EQ(capture.error, message + message + message + message + message);
}

TEST(UserDirs, MissingCorrectdirGivesNoResultWithoutMessage) {
    scratch_dir dir;
    const std::string ini = dir / "provant.ini";
    channel_capture capture;
    write_file(ini, "[Startup]\nprocdir=x\n");
    EXPECT_EQ(get_cor_dir(ini.c_str()), nullptr);
    // An empty value gives null here, where the other three lookups would give empty text.
    write_file(ini, "[Startup]\nprocdir=x\ncorrectdir=\n");
    EXPECT_EQ(get_cor_dir(ini.c_str()), nullptr);
    EXPECT_EQ(capture.error, "");
}

}  // namespace
