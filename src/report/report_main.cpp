#include <cstring>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik_version.hpp"
#include "console/console.hpp"
#include "report/report.hpp"
#include "svg/svg.hpp"

namespace {

constexpr int CANNOT_WRITE_PAGE = 6;
constexpr const char* DEFAULT_PAGE = "brenik-report.html";

}  // namespace

int report_main(int argc, char** argv) {
    // Only alone: with the tool's arguments "--version" is a path like any other.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        console_printf("brenik-report %s\n", BRENIK_VERSION);
        return 0;
    }
    static char program[] = "brenik-report";
    std::vector<char*> words{argc > 0 && argv[0] != nullptr ? argv[0] : program};
    std::string page_path = DEFAULT_PAGE;
    bool page_named = false;
    for (int i = 1; i < argc; ++i) {
        // The first "-o FILE" names the page; anything else goes to the tool's
        // own checks, so a stray word fails exactly as it would there.
        if (!page_named && std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            page_path = argv[++i];
            page_named = true;
            continue;
        }
        words.push_back(argv[i]);
    }

    brenik_run run;
    cat2_trace trace;
    const int code = run_brenik(static_cast<int>(words.size()), words.data(), false, &run, &trace);
    if (code != 0) return code;

    report_context context;
    context.arguments.assign(words.begin() + 1, words.end());
    if (!write_document(page_path, report_page(run, trace, context))) {
        message_box("Cannot write \"" + page_path + "\".", "Error");
        return CANNOT_WRITE_PAGE;
    }
    return 0;
}
