#include "brenik/dosdose.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_scratch.hpp"
#include "console/console.hpp"

namespace {

// Lines for M[1] to M[count], M[k] = k/8.
std::string m_lines(int count, const std::string& eol = "\n") {
    std::string text;
    for (int k = 1; k <= count; ++k) text += std::to_string(k / 8.0) + eol;
    return text;
}

// The first `count` lines of a register file: MEM 1, MEM1 2, MEM2 "text",
// then M[k] = k/8.
std::string register_lines(int count, const std::string& eol = "\n") {
    const std::string head[] = {"1", "2", "text"};
    std::string text;
    for (int line = 0; line < count && line < 3; ++line) text += head[line] + eol;
    return text + m_lines(count - 3, eol);
}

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
    const number_case cases[] = {
        {"1.5e3", 1500.0},   {"  \t42abc", 42.0}, {"-7.8", -7.8}, {"+3", 3.0},
        {"0x1p4", 16.0},     {"abc", 0.0},        {"", 0.0},      {"-inf", -INFINITY},
        {"1e999", INFINITY}, {"12 34", 12.0},
    };
    for (const number_case& c : cases) {
        dosdose met;
        const std::string text = std::string(c.line) + "\n0\n\n" + m_lines(255);
        ASSERT_EQ(read_dose_text(text, "f", &met, 1), 1) << c.line;
        EXPECT_EQ(met.mem, c.expected) << c.line;
    }
    dosdose met;
    ASSERT_EQ(read_dose_text("nan\n0\n\n" + m_lines(255), "f", &met, 1), 1);
    EXPECT_TRUE(std::isnan(met.mem));
}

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

TEST(DoseText, WritesRegistersWithTwelveDigits) {
    dosdose met;
    met.mem = 1500.0;
    met.mem1 = 0.1234567890123;
    met.mem2 = " kept  as is ";
    met.m[0] = 2513202.814778;
    met.m[1] = 40.0;
    met.m[2] = -0.00001;
    met.m[3] = 1e12;
    met.m[4] = -325.0;
    const std::vector<std::string> lines = lines_of(dose_text(met, 1, "\n"));
    ASSERT_EQ(lines.size(), 258U);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[1], "0.123456789012");
    EXPECT_EQ(lines[2], " kept  as is ");
    EXPECT_EQ(lines[3], "2513202.81478");
    EXPECT_EQ(lines[4], "40");
    EXPECT_EQ(lines[5], "-1e-05");
    EXPECT_EQ(lines[6], "1e+12");
    EXPECT_EQ(lines[7], "-325");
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
        const std::string registers = dose_text(dosdose{}, 0, "\n");
        EXPECT_EQ(dose_text(met, 0, "\n"), registers + c.tail) << c.flag;
    }
}

TEST(DoseText, EndsEveryLineWithTheGivenEnding) {
    dosdose met;
    met.flag = 1;
    std::string expected = "0\r\n0\r\n\r\n";
    for (int i = 0; i < 20; ++i) expected += "0\r\n";
    expected += "\r\nPASS\r\n";
    EXPECT_EQ(dose_text(met, 0, "\r\n"), expected);
}

// ---- The file itself ----

class DoseFile : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::string ini = dir / "provant.ini";
    std::string data = dir / "data";
    std::string path = dir / "data/dosdose.dat";

    void SetUp() override {
        reset_dosdose_path();
        std::filesystem::create_directory(data);
        write_file(ini,
                   "[Startup]\nprocdir=C:\\P\\\nuser_cwd=/nowhere/\nuser_data_dir=" + data + "/\n");
    }
    void TearDown() override { reset_dosdose_path(); }
};

TEST_F(DoseFile, ReadsAndRewritesThroughTheDataDirectory) {
    write_file(path, "1.5e3\n2\nhello\n" + m_lines(255) + "tail\n");
    dosdose met;
    channel_capture capture;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    met.m[16] = 501.0;
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(capture.error, "");
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 258U);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[2], "hello");
    EXPECT_EQ(lines[19], "501");
    // Nothing beside the register file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"dosdose.dat"});
}

TEST_F(DoseFile, FallsBackToTheWorkingDirectoryThenTheCurrentOne) {
    write_file(path, register_lines(258));
    write_file(ini, "[Startup]\nprocdir=x\nuser_cwd=" + data + "\\\nuser_data_dir=\n");
    dosdose met;
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);

    reset_dosdose_path();
    write_file(ini, "[Startup]\nprocdir=x\n");
    const current_dir inside(data);
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(lines_of(read_file(path)).size(), 258U);
}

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

TEST_F(DoseFile, CannotReadAMissingFileOrADirectory) {
    dosdose met;
    {
        channel_capture capture;
        EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 0);
        EXPECT_EQ(capture.error, "Error: Cannot open \"" + path + "\" for reading.\n");
    }
    std::filesystem::create_directory(path);
    channel_capture capture;
    EXPECT_EQ(get_dose(ini.c_str(), &met, 1), 0);
    EXPECT_EQ(capture.error, "Error: Cannot open \"" + path + "\" for reading.\n");
}

TEST_F(DoseFile, KeepsTheLineEndingOfTheFirstLine) {
    write_file(path, register_lines(258, "\r\n"));
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(read_file(path), dose_text(met, 1, "\r\n"));

    write_file(path, "");
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(read_file(path), dose_text(met, 1, "\n"));

    std::filesystem::remove(path);
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_EQ(read_file(path), dose_text(met, 1, "\n"));
}

TEST_F(DoseFile, KeepsPermissionBits) {
    write_file(path, register_lines(258));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST_F(DoseFile, ReplacesALinkedFileAtItsTarget) {
    const std::string target = dir / "real.dat";
    write_file(target, register_lines(258));
    std::filesystem::create_symlink("../real.dat", path);
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    met.mem = 9.0;
    ASSERT_EQ(put_dose(ini.c_str(), &met, 1), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_file(target), dose_text(met, 1, "\n"));
}

TEST_F(DoseFile, CannotOpenForWritingWhereNoFileCanBe) {
    dosdose met;
    std::filesystem::create_directory(path);
    {
        channel_capture capture;
        EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
        EXPECT_EQ(capture.error, "Error: Cannot open \"" + path + "\" for writing.\n");
    }
    std::filesystem::remove(path);
    std::filesystem::remove(data);
    channel_capture capture;
    EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
    EXPECT_EQ(capture.error, "Error: Cannot open \"" + path + "\" for writing.\n");
    EXPECT_FALSE(std::filesystem::exists(data));
}

// Lowers the file-size limit for this process while it lives; writes past
// it fail instead of raising SIGXFSZ.
struct file_size_limit {
    rlimit previous{};
    void (*previous_handler)(int) = nullptr;
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous);
        previous_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previous_handler);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
};

TEST_F(DoseFile, AWriteFailingPartWayLeavesTheOldFile) {
    const std::string before = register_lines(258);
    write_file(path, before);
    dosdose met;
    ASSERT_EQ(get_dose(ini.c_str(), &met, 1), 1);
    met.mem2 = std::string(4000, 'x');
    channel_capture capture;
    {
        const file_size_limit limit(1024);
        EXPECT_EQ(put_dose(ini.c_str(), &met, 1), 0);
    }
    EXPECT_EQ(capture.error, "Error: Cannot write \"" + path + "\".\n");
    EXPECT_EQ(read_file(path), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"dosdose.dat"});
}

}  // namespace
