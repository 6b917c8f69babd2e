#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik_version.hpp"
#include "check/check_json.hpp"
#include "console/console.hpp"
#include "console/error_box.hpp"
#include "files/output.hpp"
#include "report/bounds.hpp"
#include "report/curves.hpp"
#include "report/report.hpp"
#include "report/report_json.hpp"

namespace {

constexpr int BAD_COMMAND_LINE = 1;
constexpr int CANNOT_WRITE = 6;
constexpr const char* DEFAULT_PAGE = "brenik-report.html";

// A printf format: the longest and the default --mip-seconds fill it.
constexpr const char* HELP =
    "Usage: brenik-report INI NSAMPS BASE [-o FILE] [--json FILE] [--mip-seconds S]\n"
    "\n"
    "Runs brenik's computation on the same initialisation and register files,\n"
    "printing the same lines, and draws it as one HTML page. The register file\n"
    "is only read, never written. Beside the run it works out how good the taps\n"
    "could have been: the flattest any 23-tap filter gets on the same data, and\n"
    "the best 16-bit taps with the same sum (advisory; brenik's taps are the ones\n"
    "written).\n"
    "\n"
    "  -o FILE   the page. Without -o and --json the page goes to brenik-report.html;\n"
    "            with only --json no page is written.\n"
    "  --json FILE\n"
    "            the run's figures as one JSON object (figure_of_merit,\n"
    "            old_figure_of_merit, new_taps, old_taps, deviation, passes,\n"
    "            converged, check, lp_bound, integer_figure_of_merit, integer_taps,\n"
    "            integer_proven, integer_box_lsb, integer_nodes, bounds_failure,\n"
    "            failure).\n"
    "  --mip-seconds S\n"
    "            the most time the search for the best 16-bit taps may take: plain\n"
    "            decimal seconds from 0 to %g (default %g; 0 skips it). The search\n"
    "            ends on a fixed budget of nodes, so that it gives the same taps on\n"
    "            every run; the time only stops one that would run too long.\n"
    "  --help    this text.\n"
    "  --version the version, when given alone.\n"
    "\n"
    "Each option is given at most once, anywhere on the line. For -o and --json,\n"
    "'-' is standard output (not for both); the console lines then go to standard\n"
    "error. A FIFO or character device is written as a stream, a link at its\n"
    "target; a regular file is replaced whole. FILE may not be the run's register\n"
    "file or initialisation file (also through a link or another name): that is\n"
    "refused. --json may not name the page either.\n"
    "\n"
    "Exit codes: 0 the outputs were written (also when the computation failed: the\n"
    "page says why, the JSON's failure field too); 1 to 4 as brenik's (1 also for\n"
    "an option given twice, a value of --mip-seconds that is not a number of\n"
    "seconds, or '-' for both outputs); 6 an output could not be written, or FILE\n"
    "is the register file or the initialisation file.\n";

struct report_command {
    std::vector<char*> words;         // for the tool's own checks, the program first
    std::optional<std::string> page;  // -o FILE
    std::optional<std::string> json;  // --json FILE
    std::optional<std::string> mip_seconds;
    bool help = false;
    std::string usage_error;  // empty when the line parsed
};

// The options that take a value, and where each goes.
std::optional<std::string>* option_slot(report_command& command, const char* word) {
    if (std::strcmp(word, "-o") == 0) return &command.page;
    if (std::strcmp(word, "--json") == 0) return &command.json;
    if (std::strcmp(word, "--mip-seconds") == 0) return &command.mip_seconds;
    return nullptr;
}

// The options take their values; anything else goes to the tool's own
// checks, so a stray word fails exactly as it would there.
report_command parse_command(int argc, char** argv) {
    static char program[] = "brenik-report";
    report_command command;
    command.words.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : program);
    for (int i = 1; i < argc; ++i) {
        std::optional<std::string>* slot = option_slot(command, argv[i]);
        // A last option without its value is a stray word like any other.
        if (std::strcmp(argv[i], "--help") == 0) {
            command.help = true;
        } else if (slot == nullptr || i + 1 == argc) {
            command.words.push_back(argv[i]);
        } else if (slot->has_value()) {
            if (command.usage_error.empty()) {
                command.usage_error = format_text("\"%s\" may be given only once.", argv[i]);
            }
            ++i;
        } else {
            *slot = argv[++i];
        }
    }
    if (command.usage_error.empty() && command.page == "-" && command.json == "-") {
        command.usage_error = "\"-o -\" and \"--json -\" cannot both be standard output.";
    }
    return command;
}

// The seconds of --mip-seconds: plain decimal digits with at most one
// point, 0 to LONGEST_MIP_SECONDS, and nothing else (no sign, exponent, hex
// or blanks).
std::optional<double> seconds_of(const std::string& text) {
    const std::size_t point = text.find('.');
    const bool digits_only = text.find_first_not_of("0123456789.") == std::string::npos;
    const bool one_point =
        point == std::string::npos || text.find('.', point + 1) == std::string::npos;
    if (text.empty() || text == "." || !digits_only || !one_point) return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    if (!(seconds <= LONGEST_MIP_SECONDS)) return std::nullopt;
    return seconds;
}

// Writes one output, refusing to overwrite an input of the run. Returns the
// exit code.
int write_one(const std::string& path, const std::string& text, std::span<const kept_file> kept) {
    const output_result written = write_output(path, text, kept);
    switch (written.outcome) {
        case output_outcome::written:
            return 0;
        case output_outcome::refused:
            message_box(
                "Refusing to write \"" + path + "\": it is " + written.reason + " of the run.",
                "Error");
            return CANNOT_WRITE;
        case output_outcome::failed:
            break;
    }
    message_box("Cannot write \"" + path + "\".", "Error");
    error_reason(written.reason);
    return CANNOT_WRITE;
}

// Writes the page and the JSON that were asked for, each whatever became of
// the other; the JSON never replaces the page just written. Returns the exit
// code.
int write_outputs(const report_command& command, const std::optional<std::string>& page,
                  const std::optional<std::string>& figures) {
    std::vector<kept_file> kept;
    if (command.words.size() > 1) kept.push_back({command.words[1], "the initialisation file"});
    if (!dosdose_file_path().empty()) kept.push_back({dosdose_file_path(), "the register file"});
    int code = 0;
    if (page) {
        const std::string path = command.page.value_or(DEFAULT_PAGE);
        code = write_one(path, *page, kept);
        if (code == 0 && path != "-") kept.push_back({path, "the page"});
    }
    if (figures) {
        const int json_code = write_one(*command.json, *figures, kept);
        if (code == 0) code = json_code;
    }
    return code;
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
        console_printf(HELP, LONGEST_MIP_SECONDS, bounds_options{}.mip_seconds);
        return 0;
    }
    bounds_options options;
    if (command.usage_error.empty() && command.mip_seconds) {
        const std::optional<double> seconds = seconds_of(*command.mip_seconds);
        if (seconds) {
            options.mip_seconds = *seconds;
        } else {
            command.usage_error =
                format_text("\"--mip-seconds\" takes plain decimal seconds from 0 to %g, not \"",
                            LONGEST_MIP_SECONDS) +
                *command.mip_seconds + "\".";
        }
    }
    if (!command.usage_error.empty()) {
        message_box(command.usage_error, "Error");
        return BAD_COMMAND_LINE;
    }
    // Standard output then carries that output alone.
    const console_on_standard_error moved(command.page == "-" || command.json == "-");

    brenik_run run;
    cat2_trace trace;
    const int code = run_brenik(static_cast<int>(command.words.size()), command.words.data(), false,
                                &run, &trace);
    // The register file is only read: the next run need not wait for the page.
    release_dose_lock();
    if (code != 0) return code;

    // Without taps there is nothing to bound; the result then says so.
    const bounds_result bounds = compute_bounds(trace, options);
    const std::optional<design_check> check = run_check(trace);
    // The page by default, unless only the JSON was asked for.
    std::optional<std::string> page;
    if (command.page || !command.json) {
        report_context context;
        context.arguments.assign(command.words.begin() + 1, command.words.end());
        context.bounds = &bounds;
        context.mip_seconds = options.mip_seconds;
        context.check = check ? &*check : nullptr;
        page = report_page(run, trace, context);
    }
    std::optional<std::string> figures;
    if (command.json)
        figures = run_figures_text(
            run_figures(run, trace, &bounds, check ? check_json(*check) : nullptr));
    return write_outputs(command, page, figures);
}
