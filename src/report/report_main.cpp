/*
 * Parses the command line, obtains one computed run and writes it as a page, as JSON or as both.
 * The run comes from the register file as it is now or from a calibration history; both ways meet
 * in report_outputs, which adds the bounds and the design check. Listing a history and drawing its
 * fleet page branch off earlier. Usage errors are gathered in report_command and reported before
 * any file is opened. Outputs go through write_outputs, which protects the run's input files, and
 * the exit code is handed back up to report_main.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "history/sha256.hpp"
#include "history/tool_history.hpp"
#include "report/bounds.hpp"
#include "report/curves.hpp"
#include "report/fleet.hpp"
#include "report/recorded.hpp"
#include "report/report.hpp"
#include "report/report_json.hpp"

namespace {

constexpr int BAD_COMMAND_LINE = 1;
// As the tool's code for a register file it cannot read.
constexpr int CANNOT_READ = 4;
// Covers both a failed write and a refused one; only the message tells them apart.
constexpr int CANNOT_WRITE = 6;
// Used only when neither -o nor --json is given.
constexpr const char* DEFAULT_PAGE = "brenik-report.html";
constexpr const char* DEFAULT_FLEET_PAGE = "brenik-fleet.html";

// A printf format: the longest and the default --mip-seconds fill it.
constexpr const char* HELP =
    "Usage: brenik-report INI NSAMPS BASE [-o FILE] [--json FILE] [--mip-seconds S]\n"
    "       brenik-report --history PATH [--run ID | --last] [-o FILE] [--json FILE]\n"
    "                     [--mip-seconds S]\n"
    "       brenik-report --history PATH --list\n"
    "       brenik-report --history PATH --fleet [-o FILE]\n"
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
    "            failure, clock, decimation, range, measured, unit, version, time,\n"
    "            register_file, register_file_sha256, history, recorded_run).\n"
    "  --mip-seconds S\n"
    "            the most time the search for the best 16-bit taps may take: plain\n"
    "            decimal seconds from 0 to %g (default %g; 0 skips it). The search\n"
    "            ends on a fixed budget of nodes, so that it gives the same taps on\n"
    "            every run; the time only stops one that would run too long.\n"
    "  --history PATH\n"
    "            the calibration history that history=PATH in section [brenik] of the\n"
    "            initialisation file names; with it, give no INI NSAMPS BASE.\n"
    "  --run ID  report run ID of the history from the registers it read, whatever\n"
    "            the register file holds now.\n"
    "  --last    the same for the last run (the default with --history).\n"
    "  --list    print one line per run: id, time, MEM2, figure of merit, outcome.\n"
    "  --fleet   draw every unit of the history on one page (-o, default\n"
    "            brenik-fleet.html).\n"
    "            Without --history, when the initialisation file names a history whose\n"
    "            last run on the register file wrote exactly the taps it holds, the page\n"
    "            reports that run and says so.\n"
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
    "seconds, '-' for both outputs, or history options that do not go together;\n"
    "4 also for a history or a run in it that cannot be read); 6 an output could\n"
    "not be written, or FILE is the register file or the initialisation file.\n";

// The parsed command line. An absent optional means that the option was not given, which differs
// from one given an empty value. parse_command fills it; report_file later sets `history` itself
// when it finds the recorded run behind the register file.
struct report_command {
    // Points into argv, or at a static name when argv has none, so nothing here is owned. Size 1
    // means that no arguments were left for the tool; INI NSAMPS BASE make it 4.
    std::vector<char*> words;         // for the tool's own checks, the program first
    std::optional<std::string> page;  // -o FILE
    std::optional<std::string> json;  // --json FILE
    std::optional<std::string> mip_seconds;
    std::optional<std::string> history;  // --history PATH
    std::optional<std::string> run;      // --run ID
    bool last = false;
    bool list = false;
    bool fleet = false;
    bool help = false;
    // Keeps the first error found; later checks run only while it is empty.
    std::string usage_error;  // empty when the line parsed
};

// The options that take a value, and where each goes.
std::optional<std::string>* option_slot(report_command& command, const char* word) {
    // The result points into `command` itself, so it is valid only while that object stays in
    // place.
    if (std::strcmp(word, "-o") == 0) return &command.page;
    if (std::strcmp(word, "--json") == 0) return &command.json;
    if (std::strcmp(word, "--mip-seconds") == 0) return &command.mip_seconds;
    if (std::strcmp(word, "--history") == 0) return &command.history;
    if (std::strcmp(word, "--run") == 0) return &command.run;
    return nullptr;
}

// The history's options that take no value.
bool* flag_slot(report_command& command, const char* word) {
    if (std::strcmp(word, "--last") == 0) return &command.last;
    if (std::strcmp(word, "--list") == 0) return &command.list;
    if (std::strcmp(word, "--fleet") == 0) return &command.fleet;
    return nullptr;
}

// What is wrong with the history's options together, or the empty text.
std::string history_usage_error(const report_command& command) {
    // At most one mode may be chosen. For example, `--run 3 --last` counts 2 and is refused, while
    // 0 with a history means the last run.
    const int modes = (command.run ? 1 : 0) + (command.last ? 1 : 0) + (command.list ? 1 : 0) +
                      (command.fleet ? 1 : 0);
    if (!command.history) {
        if (modes > 0)
            return "\"--run\", \"--last\", \"--list\" and \"--fleet\" need --history PATH.";
        return {};
    }
    if (modes > 1) return "Give one of \"--run\", \"--last\", \"--list\" and \"--fleet\".";
    // The first word is the program's name, so a second is an argument or a stray word. A trailing
    // `--run` without its value ends up here too.
    if (command.words.size() > 1) {
        return "--history reports a recorded run: give it no INI NSAMPS BASE.";
    }
    if ((command.list || command.fleet) && command.json) {
        return "\"--json\" goes with a report of one run, not with --list or --fleet.";
    }
    if (command.list && command.page) return "\"-o\" goes with a page, not with --list.";
    if (command.run) {
        char* end = nullptr;
        // strtoll alone is too lenient: it would read `3x` as 3 and accept `+3`. The test on `end`
        // rejects the first and the test on the first character the second; `0` and `-2` fail `id
        // < 1`.
        const long long id = std::strtoll(command.run->c_str(), &end, 10);
        if (command.run->empty() || *end != '\0' || id < 1 || (*command.run)[0] == '+') {
            return "\"--run\" takes the id of a run, a whole number from 1, not \"" + *command.run +
                   "\".";
        }
    }
    return {};
}

// The options take their values; anything else goes to the tool's own
// checks, so a stray word fails exactly as it would there.
report_command parse_command(int argc, char** argv) {
    // Static, because `words` keeps the pointer after this function returns, and not const,
    // because the words are char*.
    static char program[] = "brenik-report";
    report_command command;
    command.words.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : program);
    for (int i = 1; i < argc; ++i) {
        // An option takes whatever follows as its value, even if that looks like another option:
        // `-o --last` names a file called --last.
        std::optional<std::string>* slot = option_slot(command, argv[i]);
        bool* flag = flag_slot(command, argv[i]);
        // A last option without its value is a stray word like any other.
        if (std::strcmp(argv[i], "--help") == 0) {
            // Repeating --help is no error, and report_main looks at it before any usage error.
            command.help = true;
        } else if (flag != nullptr) {
            // The loop goes on after an error, so the first one is kept and a --help further along
            // still counts.
            if (*flag && command.usage_error.empty()) {
                command.usage_error = format_text("\"%s\" may be given only once.", argv[i]);
            }
            *flag = true;
        } else if (slot == nullptr || i + 1 == argc) {
            // For example, `INI 8 BASE -o` leaves five words, a count the tool's own check then
            // has to judge.
            command.words.push_back(argv[i]);
        } else if (slot->has_value()) {
            if (command.usage_error.empty()) {
                command.usage_error = format_text("\"%s\" may be given only once.", argv[i]);
            }
            // Skips the repeated option's value, which would otherwise be taken for a stray word.
            ++i;
        } else {
            *slot = argv[++i];
        }
    }
    // Comparing an absent optional with a text gives false, so this needs both options to be given
    // as `-`.
    if (command.usage_error.empty() && command.page == "-" && command.json == "-") {
        command.usage_error = "\"-o -\" and \"--json -\" cannot both be standard output.";
    }
    // Runs last, since it judges the options together and needs all of them parsed.
    if (command.usage_error.empty()) command.usage_error = history_usage_error(command);
    return command;
}

// The seconds of --mip-seconds: plain decimal digits with at most one
// point, 0 to LONGEST_MIP_SECONDS, and nothing else (no sign, exponent, hex
// or blanks).
std::optional<double> seconds_of(const std::string& text) {
    // Accepts `2.5`, `.5` and `5.`. Refuses `1.2.3` for its second point, and `1e3` and `-1` for
    // characters outside the set.
    const std::size_t point = text.find('.');
    const bool digits_only = text.find_first_not_of("0123456789.") == std::string::npos;
    const bool one_point =
        point == std::string::npos || text.find('.', point + 1) == std::string::npos;
    // Empty text and a lone point pass the character tests but hold no digit, so they are refused
    // by name.
    if (text.empty() || text == "." || !digits_only || !one_point) return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    // A very long row of digits becomes infinity in strtod and fails this comparison. Written as a
    // negation, it would refuse a NaN as well.
    if (!(seconds <= LONGEST_MIP_SECONDS)) return std::nullopt;
    return seconds;
}

// Writes one output, refusing to overwrite an input of the run. Returns the
// exit code.
int write_one(const std::string& path, const std::string& text, std::span<const kept_file> kept) {
    // The kept files travel with the write, so the refusal is decided in write_output and only
    // worded here.
    const output_result written = write_output(path, text, kept);
    switch (written.outcome) {
        case output_outcome::written:
            return 0;
        case output_outcome::refused:
            // The reason is the label given with the kept file, such as `the register file`, and
            // has to fit into this sentence.
            message_box(
                "Refusing to write \"" + path + "\": it is " + written.reason + " of the run.",
                "Error");
            return CANNOT_WRITE;
        // Leaves the switch for the shared failure message below, which also gives the system's
        // reason.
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
// `register_file` is the reported run's, when it is not the one read now.
int write_outputs(const report_command& command, const std::optional<std::string>& page,
                  const std::optional<std::string>& figures,
                  const std::string& register_file = {}) {
    // The files no output may replace. The list grows: once the page is written it joins too, so
    // the order of the two writes matters.
    std::vector<kept_file> kept;
    if (command.words.size() > 1) kept.push_back({command.words[1], "the initialisation file"});
    // The path is empty when no register file is known, and an empty path must not enter the list.
    if (!dosdose_file_path().empty()) kept.push_back({dosdose_file_path(), "the register file"});
    // A recorded run may have read another register file than the one in use now; both are then
    // protected.
    if (!register_file.empty()) kept.push_back({register_file, "the register file"});
    if (command.history) kept.push_back({*command.history, "the history"});
    int code = 0;
    if (page) {
        const std::string path = command.page.value_or(DEFAULT_PAGE);
        // A failed page does not stop the JSON. When both fail, the page's code is returned.
        code = write_one(path, *page, kept);
        // Only a page that was really written is protected from the JSON. Standard output is no
        // file, so `-` is left out.
        if (code == 0 && path != "-") kept.push_back({path, "the page"});
    }
    if (figures) {
        // Figures are passed only when --json was given, so the dereference has a value.
        const int json_code = write_one(*command.json, *figures, kept);
        if (code == 0) code = json_code;
    }
    return code;
}

}  // namespace

namespace {

// The page and the JSON of one computed run, as they were asked for.
int report_outputs(const report_command& command, const bounds_options& options,
                   const brenik_run& run, const cat2_trace& trace,
                   const run_provenance& provenance) {
    // Without taps there is nothing to bound; the result then says so.
    const bounds_result bounds = compute_bounds(trace, options);
    // Worked out once and shared by the page and the JSON, so that both report the same check.
    const std::optional<design_check> check = run_check(trace);
    // The page by default, unless only the JSON was asked for.
    std::optional<std::string> page;
    // No options or -o alone give the page, --json alone gives no page, and both options give
    // both.
    if (command.page || !command.json) {
        report_context context;
        context.provenance = provenance;
        // Copies the words after the program's name. They are also there when a plain command line
        // was traced back to a recorded run.
        if (command.words.size() > 1) {
            context.arguments.assign(command.words.begin() + 1, command.words.end());
        } else {
            // A recorded run keeps its NSAMPS and BASE, not its initialisation file's path.
            context.arguments = {"INI", format_text("%d", run.nsamps), format_text("%d", run.base)};
        }
        // The context only points at the bounds and the check. Both are locals that outlive the
        // call to report_page.
        context.bounds = &bounds;
        context.mip_seconds = options.mip_seconds;
        context.check = check ? &*check : nullptr;
        page = report_page(run, trace, context);
    }
    std::optional<std::string> figures;
    if (command.json) {
        // The bounds are passed even when they could not be computed, so that the JSON can say why
        // in bounds_failure.
        nlohmann::ordered_json json =
            run_figures(run, trace, &bounds, check ? check_json(*check) : nullptr);
        // Has to come between building the figures and turning them into text; the inputs then
        // follow the figures in the file.
        add_run_inputs(json, run, provenance);
        figures = run_figures_text(json);
    }
    return write_outputs(command, page, figures, provenance.register_file);
}

// Shared by the history's failures, so that they all give the same box and exit code 4. The reason
// goes in without a full stop, which is added here.
int cannot_read_history(const std::string& path, const std::string& reason) {
    message_box("Cannot read the history \"" + path + "\": " + reason + ".", "Error");
    return CANNOT_READ;
}

int list_history(const std::string& path) {
    std::vector<history_run> runs;
    const std::string error = read_runs(path, false, &runs);
    if (!error.empty()) return cannot_read_history(path, error);
    // A history without runs prints nothing and still returns 0.
    for (const history_run& entry : runs) console_printf("%s\n", listing_line(entry).c_str());
    return 0;
}

// Rebuilds the run and its trace from the history entry instead of reading the register file. The
// bounds and the design check are worked out anew in report_outputs. The command's history must be
// set, because it is dereferenced here.
int report_recorded(const report_command& command, const bounds_options& options,
                    const history_run& entry, report_source source) {
    brenik_run run;
    cat2_trace trace;
    const std::string path = *command.history;
    const std::string error = compute_recorded(entry, &run, &trace);
    // An entry that cannot be computed again counts as an unreadable history: exit code 4, with no
    // output written.
    if (!error.empty()) return cannot_read_history(path, error);
    return report_outputs(command, options, run, trace, recorded_provenance(entry, path, source));
}

// Chooses between listing, the fleet page and one run. history_usage_error has already made sure
// that at most one mode is set, so the order of the tests decides nothing.
int history_mode(const report_command& command, const bounds_options& options) {
    const std::string path = *command.history;
    if (command.list) return list_history(path);
    if (command.fleet) {
        std::string page;
        const std::string error = fleet_page(path, &page);
        if (!error.empty()) return cannot_read_history(path, error);
        // A copy, since the command is const. The fleet's default name has to be filled in here,
        // or write_outputs would use the single run's default page.
        report_command fleet = command;
        if (!fleet.page) fleet.page = DEFAULT_FLEET_PAGE;
        return write_outputs(fleet, page, std::nullopt);
    }
    // Stays empty for --last and when no mode is given. An absent id therefore stands for the last
    // run, and the `last` flag need not be read.
    std::optional<std::int64_t> id;
    // No check of the end is needed: the usage check has already accepted this text as a whole
    // number from 1.
    if (command.run) id = std::strtoll(command.run->c_str(), nullptr, 10);
    history_run entry;
    const std::string error = read_run(path, id, &entry);
    if (!error.empty()) return cannot_read_history(path, error);
    return report_recorded(command, options, entry, report_source::recorded_run);
}

// The register file as it is now, or, when the initialisation file's
// history says the tool wrote its taps, that run.
int report_file(report_command& command, const bounds_options& options) {
    // Stays empty when the word count is wrong or the initialisation file names no history. The
    // source chosen further down depends on that.
    std::string history;
    // The program's name and INI NSAMPS BASE. Any other count skips the lookup and goes to
    // run_brenik, which reports it as the tool does.
    if (command.words.size() == 4) {
        history = history_path(command.words[1]);
        if (!history.empty()) {
            const std::optional<history_run> writer = run_that_wrote_the_file(
                command.words[1], command.words[2], command.words[3], history);
            // Without a matching run the code falls through and computes from the register file.
            if (writer) {
                // Its outputs never replace the run's inputs.
                command.history = history;
                // The history must be set before this call, which dereferences it. write_outputs
                // then protects the history file as well.
                const int code =
                    report_recorded(command, options, *writer, report_source::rerun_of_recorded);
                return code;
            }
        }
    }
    brenik_run run;
    cat2_trace trace;
    dosdose met;
    const int code = run_brenik(static_cast<int>(command.words.size()), command.words.data(), false,
                                &run, &trace, &met);
    // The register file is only read: the next run need not wait for the page.
    release_dose_lock();
    // The lock is released before this test, so an early return gives it up too. A computation
    // that failed still counts as done and goes on to a page that says why.
    if (code != BRENIK_DONE) return code;

    run_provenance provenance;
    // A history named at this point means that the lookup found no run behind the file's taps, and
    // the page is told so. An empty one means that there was nothing to look in.
    provenance.source =
        history.empty() ? report_source::file_now : report_source::file_now_unrecorded;
    provenance.unit = met.mem2;
    provenance.time = history_time_now();
    provenance.version = BRENIK_VERSION;
    // Chooses the overload that does not throw. If the path cannot be made absolute it comes back
    // empty, and write_outputs still protects the register file by its plain path.
    std::error_code ignored;
    provenance.register_file = std::filesystem::absolute(dosdose_file_path(), ignored).string();
    // Hashes the text the run read, not the file again, so the sum matches the figures even if the
    // file changes meanwhile.
    provenance.sha256 = sha256_hex(met.source.text);
    provenance.history = history;
    return report_outputs(command, options, run, trace, provenance);
}

}  // namespace

int report_main(int argc, char** argv) {
    // Only alone: with the tool's arguments "--version" is a path like any other.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        console_printf("brenik-report %s\n", BRENIK_VERSION);
        return 0;
    }
    report_command command = parse_command(argc, argv);
    // Comes before the usage errors, so --help prints the text and returns 0 even on a faulty
    // line.
    if (command.help) {
        // The arguments fill the two %g of HELP in order: the longest time, then the default. A
        // literal percent sign added to HELP would have to be doubled.
        console_printf(HELP, LONGEST_MIP_SECONDS, bounds_options{}.mip_seconds);
        return 0;
    }
    bounds_options options;
    // Skipped after an earlier error, so that the first message stands. Without the option,
    // bounds_options keeps its default time.
    if (command.usage_error.empty() && command.mip_seconds) {
        const std::optional<double> seconds = seconds_of(*command.mip_seconds);
        if (seconds) {
            options.mip_seconds = *seconds;
        } else {
            // The user's text is appended, not formatted, so a percent sign in it is printed as it
            // is.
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
    if (command.history) return history_mode(command, options);
    return report_file(command, options);
}
