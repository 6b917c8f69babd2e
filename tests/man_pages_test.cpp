// The man pages and the bash completion: each page renders, the generated
// pages hold every option of their command's --help, and each completion
// file registers its command and offers every option of the help.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/process_run.hpp"

namespace {

struct command_pages {
    std::string command;  // its executable
    std::string page;     // its man page
    std::string completion;
};

const std::vector<command_pages>& commands() {
    static const std::vector<command_pages> all = {
        {EQFIR_EXE, BRENIK_MAN_DIR "/eqfir.1", BRENIK_SOURCE_MAN "/eqfir.bash"},
        {BRENIK_REPORT_EXE, BRENIK_MAN_DIR "/brenik-report.1",
         BRENIK_SOURCE_MAN "/brenik-report.bash"},
    };
    return all;
}

// Runs `words` through env, which finds the program on PATH; 127: not there.
process_result run_tool(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/env");
    return run_process(words, testing::TempDir());
}

// The options a --help text offers: every "-x" or "--word" it starts an entry with.
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> options;
    const std::regex entry(R"(^  (-[-a-zA-Z,]+))");
    std::smatch match;
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        const std::string line = help.substr(start, end - start);
        if (std::regex_search(line, match, entry)) {
            const std::string names = match[1];
            std::size_t from = 0;
            while (from < names.size()) {
                const std::size_t comma = names.find(',', from);
                options.insert(names.substr(from, comma - from));
                from = comma == std::string::npos ? names.size() : comma + 1;
            }
        }
        start = end == std::string::npos ? help.size() : end + 1;
    }
    return options;
}

std::set<std::string> options_of(const std::string& command) {
    const process_result help = run_process({command, "--help"}, testing::TempDir());
    EXPECT_EQ(help.code, 0) << help.err;
    return help_options(help.out);
}

// man renders hyphens as U+2010 in some locales; read the page as ASCII.
process_result rendered(const std::string& page) {
    return run_tool({"MANWIDTH=200", "LC_ALL=C", "man", "-l", page});
}

TEST(ManPages, EveryPageRenders) {
    std::vector<std::string> pages = {BRENIK_SOURCE_MAN "/brenik.1"};
    for (const command_pages& c : commands()) pages.push_back(c.page);
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        const process_result run = rendered(page);
        if (run.code == 127) GTEST_SKIP() << "man is not installed";
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"}) {
            EXPECT_NE(run.out.find(section), std::string::npos) << section;
        }
    }
}

TEST(ManPages, GeneratedPagesHoldEveryOptionOfTheHelp) {
    for (const command_pages& c : commands()) {
        SCOPED_TRACE(c.page);
        const process_result page = rendered(c.page);
        if (page.code == 127) GTEST_SKIP() << "man is not installed";
        const std::set<std::string> options = options_of(c.command);
        EXPECT_GE(options.size(), 4u);
        for (const std::string& option : options) {
            EXPECT_NE(page.out.find(option), std::string::npos) << option;
        }
        // Each exit code of the help starts an entry of EXIT STATUS.
        const std::string help = run_process({c.command, "--help"}, testing::TempDir()).out;
        const std::string codes_text =
            std::regex_replace(help.substr(help.find("Exit codes:")), std::regex("\\s+"), " ");
        const std::regex code(R"((?:Exit codes: |; )(\d+) )");
        int found = 0;
        for (std::sregex_iterator it(codes_text.begin(), codes_text.end(), code), end; it != end;
             ++it) {
            ++found;
            const std::string entry = "\n       " + (*it)[1].str() + " ";
            EXPECT_NE(page.out.find(entry, page.out.find("EXIT STATUS")), std::string::npos)
                << (*it)[1];
        }
        EXPECT_GE(found, 3);
    }
}

TEST(Completion, RegistersEachCommandAndOffersEveryOption) {
    for (const command_pages& c : commands()) {
        SCOPED_TRACE(c.completion);
        const std::string name = std::filesystem::path(c.command).filename();
        const std::string function = name == "eqfir" ? "_eqfir" : "_brenik_report";
        // What `complete -p` says, then what the function offers for "-".
        const process_result run =
            run_tool({"bash", "--norc", "-c",
                      "source \"$0\" && complete -p \"$1\" && COMP_WORDS=(\"$1\" -) && "
                      "COMP_CWORD=1 && " +
                          function + " && printf '%s\\n' \"${COMPREPLY[@]}\"",
                      c.completion, name});
        if (run.code == 127) GTEST_SKIP() << "bash is not installed";
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out.rfind("complete -F " + function + " " + name + "\n", 0), 0u) << run.out;
        for (const std::string& option : options_of(c.command)) {
            if (option == "-h") continue;  // --help is offered
            EXPECT_NE(run.out.find("\n" + option + "\n"), std::string::npos) << option;
        }
    }
}

}  // namespace
