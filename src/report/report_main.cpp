#include <cstring>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik_version.hpp"
#include "console/console.hpp"
#include "console/error_box.hpp"
#include "report/report.hpp"
#include "svg/output.hpp"

namespace {

constexpr int BAD_COMMAND_LINE = 1;
constexpr int CANNOT_WRITE_PAGE = 6;
constexpr const char* DEFAULT_PAGE = "brenik-report.html";

constexpr const char* HELP =
    "Usage: brenik-report INI NSAMPS BASE [-o FILE]\n"
    "\n"
    "Runs brenik's computation on the same initialisation and register files,\n"
    "printing the same lines, and draws it as one HTML page. The register file\n"
    "is only read, never written.\n"
    "\n"
    "  -o FILE   the page (default brenik-report.html), given at most once, anywhere\n"
    "            on the line. '-' is standard output; the console lines then go to\n"
    "            standard error. A FIFO or character device is written as a stream,\n"
    "            a link at its target; a regular file is replaced whole. FILE may\n"
    "            not be the run's register file or initialisation file (also\n"
    "            through a link or another name): that is refused.\n"
    "  --help    this text.\n"
    "  --version the version, when given alone.\n"
    "\n"
    "Exit codes: 0 the page was written (also when the computation failed: the\n"
    "page says why); 1 to 4 as brenik's (1 also for -o given twice); 6 the page\n"
    "could not be written, or FILE is the register file or the initialisation\n"
    "file.\n";

struct report_command {
    std::vector<char*> words;  // for the tool's own checks, the program first
    std::string page = DEFAULT_PAGE;
    bool help = false;
    std::string usage_error;  // empty when the line parsed
};

// "-o FILE" names the page; anything else goes to the tool's own checks, so
// a stray word fails exactly as it would there.
report_command parse_command(int argc, char** argv) {
    static char program[] = "brenik-report";
    report_command command;
    command.words.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : program);
    bool page_named = false;
    for (int i = 1; i < argc; ++i) {
        // A last "-o" without FILE is a stray word like any other.
        if (std::strcmp(argv[i], "--help") == 0) {
            command.help = true;
        } else if (std::strcmp(argv[i], "-o") != 0 || i + 1 == argc) {
            command.words.push_back(argv[i]);
        } else if (page_named) {
            command.usage_error = "\"-o\" may be given only once.";
            ++i;
        } else {
            command.page = argv[++i];
            page_named = true;
        }
    }
    return command;
}

// Writes the page, refusing to overwrite an input of the run. Returns the
// exit code.
int write_page(const report_command& command, const std::string& page) {
    std::vector<kept_file> kept;
    if (command.words.size() > 1) kept.push_back({command.words[1], "the initialisation file"});
    if (!dosdose_file_path().empty()) kept.push_back({dosdose_file_path(), "the register file"});
    const output_result written = write_output(command.page, page, kept);
    switch (written.outcome) {
        case output_outcome::written:
            return 0;
        case output_outcome::refused:
            message_box("Refusing to write \"" + command.page + "\": it is " + written.reason +
                            " of the run.",
                        "Error");
            return CANNOT_WRITE_PAGE;
        case output_outcome::failed:
            break;
    }
    message_box("Cannot write \"" + command.page + "\".", "Error");
    error_reason(written.reason);
    return CANNOT_WRITE_PAGE;
}

}  // namespace

int report_main(int argc, char** argv) {
    // Only alone: with the tool's arguments "--version" is a path like any other.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        console_printf("brenik-report %s\n", BRENIK_VERSION);
        return 0;
    }
    report_command command = parse_command(argc, argv);
    if (command.help) {
        console_printf("%s", HELP);
        return 0;
    }
    if (!command.usage_error.empty()) {
        message_box(command.usage_error, "Error");
        return BAD_COMMAND_LINE;
    }
    // Standard output then carries the page alone.
    const console_on_standard_error moved(command.page == "-");

    brenik_run run;
    cat2_trace trace;
    const int code = run_brenik(static_cast<int>(command.words.size()), command.words.data(), false,
                                &run, &trace);
    // The register file is only read: the next run need not wait for the page.
    release_dose_lock();
    if (code != 0) return code;

    report_context context;
    context.arguments.assign(command.words.begin() + 1, command.words.end());
    return write_page(command, report_page(run, trace, context));
}
