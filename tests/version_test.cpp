// The companions answer --version with their name and the project's version;
// brenik itself keeps its exact command line, so there it is a wrong count.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brenik_version.hpp"

namespace {

struct run_result {
    int code = -1;
    std::string out;
};

// Runs `command` through the shell, standard error discarded.
run_result run_shell(const std::string& command) {
    run_result result;
    std::FILE* pipe = popen((command + " 2>/dev/null </dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    return result;
}

std::string quoted(const char* path) {
    return std::string("'") + path + "'";
}

}  // namespace

TEST(Version, CompanionsPrintTheirNameAndVersion) {
    struct row {
        const char* exe;
        const char* name;
    };
    std::vector<row> rows;
#ifdef BRENIK_REPORT_EXE
    rows.push_back({BRENIK_REPORT_EXE, "brenik-report"});
#endif
#ifdef EQFIR_EXE
    rows.push_back({EQFIR_EXE, "eqfir"});
#endif
    for (const row& c : rows) {
        const run_result run = run_shell(quoted(c.exe) + " --version");
        EXPECT_EQ(run.code, 0) << c.name;
        EXPECT_EQ(run.out, std::string(c.name) + " " + BRENIK_VERSION + "\n") << c.name;
    }
}

TEST(Version, ToolTakesItAsAWrongArgumentCount) {
    const run_result run = run_shell(quoted(BRENIK_EXE) + " --version");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
}
