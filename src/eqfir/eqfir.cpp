#include "eqfir/eqfir.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/fspec.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "brenik_version.hpp"
#include "check/check.hpp"
#include "check/check_json.hpp"
#include "check/repair.hpp"
#include "console/console.hpp"
#include "console/error_box.hpp"
#include "eqfir/eqfir_svg.hpp"
#include "svg/output.hpp"
#include "svg/svg.hpp"

namespace {

// Exit code for a fault of eqfir itself (an exception nobody expected).
constexpr int EQFIR_SOFTWARE = 70;
// The longest length --find-length tries without --length.
constexpr std::int16_t DEFAULT_SEARCH_BOUND = 1000;

// The words of the command line as CLI11 collects them; every value stays
// text until build_options has checked it.
struct raw_arguments {
    std::string length;
    std::string type;
    std::string grid = "16";
    std::vector<std::vector<std::string>> bands;
    std::vector<std::string> user_bands;
    std::string passband;
    std::string fs;
    bool has_passband = false;  // given, even as an empty word
    bool has_fs = false;
    bool half = false;
    bool json = false;
    std::string svg;
    bool has_svg = false;
    bool robust = false;
    bool listing = false;
    std::string find_length;
    bool has_find_length = false;
    bool has_length = false;
};

// What the command line asks for, checked.
struct eqfir_options {
    fspec spec;                 // band edges normalised
    double fs = 0.0;            // Hz; 0 when frequencies are normalised
    bool has_passband = false;  // false: the design runs through eq_fir
    std::string passband_path;
    bool half = false;
    bool json = false;
    std::string svg_path;  // empty: no picture
    bool robust = false;
    bool listing = false;
    bool find_length = false;
    double target = 0.0;  // --find-length: the peak weighted error to reach
};

// eqfir's own output: the JSON object and the help.
void write_out(const std::string& text) {
    console_printf("%s", text.c_str());
}

int refuse(int code, const std::string& reason) {
    error_printf("eqfir: %s\n", reason.c_str());
    return code;
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::optional<double> parse_finite(std::string_view text) {
    // from_chars takes no '+'; accept one the way a user would write it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A decimal integer that fills `text`; `out_of_range` tells a too-large
// integer from text that is no integer at all.
std::optional<long long> parse_integer(std::string_view text, bool* out_of_range) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    *out_of_range = error == std::errc::result_out_of_range && stop == end;
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

bool parse_int16(std::string_view option, std::string_view text, std::int16_t* out,
                 std::string* reason) {
    bool too_large = false;
    const std::optional<long long> value = parse_integer(text, &too_large);
    if (!value && !too_large) {
        *reason = std::string(option) + ": " + in_quotes(text) + " is not a whole number";
        return false;
    }
    if (too_large || *value < std::numeric_limits<std::int16_t>::min() ||
        *value > std::numeric_limits<std::int16_t>::max()) {
        *reason = std::string(option) + ": " + std::string(text) +
                  " is outside the 16-bit range -32768 to 32767";
        return false;
    }
    *out = static_cast<std::int16_t>(*value);
    return true;
}

bool parse_number(std::string_view option, std::string_view text, double* out,
                  std::string* reason) {
    const std::optional<double> value = parse_finite(text);
    if (!value) {
        *reason = std::string(option) + ": " + in_quotes(text) + " is not a finite number";
        return false;
    }
    *out = *value;
    return true;
}

// A type name, or a numeric code passed on as it stands so that the engine
// judges it (and names an unknown one in its own words).
bool parse_type(std::string_view text, std::int16_t* out, std::string* reason) {
    std::string name(text);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<const char*, std::int16_t> names[] = {
        {"passtop", PASSTOP}, {"diff", DIFF}, {"hilbert", HILBERT}, {"fuser", FUSER}};
    for (const auto& [known, code] : names) {
        if (name == known) {
            *out = code;
            return true;
        }
    }
    bool too_large = false;
    if (!parse_integer(text, &too_large) && !too_large) {
        *reason =
            "--type: " + in_quotes(text) + " is not passtop, diff, hilbert, fuser or a type code";
        return false;
    }
    return parse_int16("--type", text, out, reason);
}

bool parse_band(const std::vector<std::string>& values, double fs, fband* band,
                std::string* reason) {
    if (values.size() != 4) {
        *reason =
            "--band takes 4 values, LOW HIGH MAG WEIGHT, not " + std::to_string(values.size());
        return false;
    }
    double number[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        if (!parse_number("--band", values[k], &number[k], reason)) return false;
    }
    band->blower = fs > 0.0 ? number[0] / fs : number[0];
    band->bupper = fs > 0.0 ? number[1] / fs : number[1];
    band->bmag = number[2];
    band->bwght = number[3];
    band->userb = 0;
    return true;
}

bool parse_user_bands(const std::vector<std::string>& values, fspec* spec, std::string* reason) {
    for (const std::string& text : values) {
        bool too_large = false;
        const std::optional<long long> index = parse_integer(text, &too_large);
        if (!index && !too_large) {
            *reason = "--user-band: " + in_quotes(text) + " is not a whole number";
            return false;
        }
        if (too_large || *index < 0 || *index >= spec->nbands) {
            *reason = "--user-band: " + text + " names no band (" +
                      (spec->nbands == 0
                           ? std::string("none is given")
                           : "bands 0 to " + std::to_string(spec->nbands - 1) + " are given") +
                      ")";
            return false;
        }
        spec->band[static_cast<std::size_t>(*index)].userb = 1;
    }
    return true;
}

// A value no design can honour, named by the option that gave it.
bool refuse_meaningless(const fspec& spec, std::string* reason) {
    const meaningless bad = meaningless_value(spec);
    if (bad.quantity == meaningless_quantity::none) return true;
    const std::string option = bad.quantity == meaningless_quantity::grid_density
                                   ? std::string("--grid")
                                   : "--band " + std::to_string(bad.band);
    *reason = option + ": " + meaningless_words(bad);
    return false;
}

// Puts the command line into a specification; refuses only what cannot be
// put there at all or what no design could honour. Every check of the
// specification itself is the engine's, so its own messages show.
bool build_options(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    fspec& spec = options->spec;
    if (!raw.has_length && !raw.has_find_length) {
        *reason = "--length is required (or --find-length, which searches up to --length 1000)";
        return false;
    }
    spec.flen = DEFAULT_SEARCH_BOUND;
    if (raw.has_length && !parse_int16("--length", raw.length, &spec.flen, reason)) return false;
    if (raw.has_find_length) {
        options->find_length = true;
        if (!parse_number("--find-length", raw.find_length, &options->target, reason)) {
            return false;
        }
        if (!(options->target > 0.0)) {
            *reason = "--find-length: the peak weighted error to reach must be positive, not " +
                      raw.find_length;
            return false;
        }
        if (spec.flen < 2) {
            *reason = "--length " + std::to_string(spec.flen) +
                      " with --find-length: the search needs a bound of at least 2 taps";
            return false;
        }
    }
    if (raw.has_svg && raw.svg.empty()) {
        *reason = "--svg: the file name is empty";
        return false;
    }
    options->robust = raw.robust;
    options->listing = raw.listing;
    if (!parse_type(raw.type, &spec.ftype, reason)) return false;
    if (!parse_int16("--grid", raw.grid, &spec.lgrid, reason)) return false;
    if (raw.has_fs) {
        if (!parse_number("--fs", raw.fs, &options->fs, reason)) return false;
        if (options->fs <= 0.0) {
            *reason = "--fs: the sample rate must be positive, not " + raw.fs;
            return false;
        }
    }
    if (raw.bands.size() > static_cast<std::size_t>(MAX_BANDS)) {
        *reason = "--band given " + std::to_string(raw.bands.size()) + " times; at most " +
                  std::to_string(MAX_BANDS) + " bands fit";
        return false;
    }
    for (std::size_t j = 0; j < raw.bands.size(); ++j) {
        if (!parse_band(raw.bands[j], options->fs, &spec.band[j], reason)) return false;
    }
    spec.nbands = static_cast<std::int16_t>(raw.bands.size());

    options->passband_path = raw.passband;
    options->half = raw.half;
    options->json = raw.json;
    options->svg_path = raw.svg;
    options->has_passband = raw.has_passband;
    const bool passband = raw.has_passband;
    if (raw.half && passband) {
        *reason = "--half cannot be used with --passband: the passband design delivers every tap";
        return false;
    }
    if (!raw.user_bands.empty() && !passband) {
        *reason = "--user-band needs --passband: a user band follows the passband target";
        return false;
    }
    if (passband && spec.flen > MAX_REMEZ_TAPS) {
        *reason = "--length " + std::to_string(spec.flen) + " with --passband: at most " +
                  std::to_string(MAX_REMEZ_TAPS) + " taps fit the passband design";
        return false;
    }
    if (!parse_user_bands(raw.user_bands, &spec, reason)) return false;
    return refuse_meaningless(spec, reason);
}

// Breaks `text` into lines of at most `width` characters at blanks; CLI11
// indents the lines of a description but does not break them itself.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string result;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line > 0 && line + 1 + word.size() > width) {
            result += '\n';
            line = 0;
        } else if (line > 0) {
            result += ' ';
            ++line;
        }
        result += word;
        line += word.size();
    }
    return result;
}

// Help text for one option, to the right of the option column.
std::string described(std::string_view text) {
    return wrapped(text, 48);
}

void declare_options(CLI::App& app, raw_arguments& raw) {
    app.add_option("--length", raw.length,
                   described("Filter length: the number of taps (16-bit). With --find-length the "
                             "longest length searched (default 1000)."))
        ->type_name("N");
    app.add_option(
           "--type", raw.type,
           described("Design type: passtop (pass and stop bands, symmetric), diff "
                     "(differentiator), hilbert (Hilbert transformer), or fuser (as passtop, "
                     "with the user bands following the --passband target). A numeric type code "
                     "is handed to the engine as it stands."))
        ->required()
        ->type_name("TYPE");
    app.add_option("--grid", raw.grid,
                   described("Grid density: points of the dense frequency grid per approximating "
                             "function. Default 16."))
        ->type_name("L");
    app.add_option(
           "--band", raw.bands,
           described("A band: lower and upper edge (normalised 0 to 0.5, or hertz with --fs), "
                     "desired magnitude (for diff the slope: desired = MAG x normalised "
                     "frequency) and error weight. Repeat in ascending order, at most 20 times."))
        ->type_name("LOW HIGH MAG WEIGHT");
    app.add_option(
           "--user-band", raw.user_bands,
           described("Make band INDEX (counted from 0 in the order given) a user band: under "
                     "--type fuser it follows the --passband target. May repeat; needs "
                     "--passband."))
        ->type_name("INDEX");
    app.add_option(
           "--passband", raw.passband,
           described("A measured passband to equalise; the design then runs through "
                     "remez_sub. FILE holds lines 'freq mag': frequencies strictly ascending "
                     "from 0 (normalised, or hertz with --fs) and measured magnitudes, the one "
                     "at 0 non-zero; 4 to 508 points. The user bands follow the reciprocal of "
                     "the magnitudes normalised to their value at 0. Blank lines and lines "
                     "starting with '#' are skipped."))
        ->type_name("FILE");
    app.add_option(
           "--fs", raw.fs,
           described("Sample rate in hertz: band edges, passband frequencies and the reported "
                     "extremal frequencies are then in hertz."))
        ->type_name("HZ");
    app.add_flag(
        "--half", raw.half,
        described("Deliver the first half of the impulse response only, (N + 1) / 2 taps. Not "
                  "with --passband."));
    app.add_flag(
        "--json", raw.json,
        described("Print one JSON object instead of the taps: status, taps, deviation, "
                  "extremals, converged, passes, the engine's console and error-stream text as "
                  "console and log, the length and the check of the delivered design (with "
                  "--robust also designed_length and remedy, with --find-length estimate and "
                  "tried)."));
    app.add_flag("--listing", raw.listing,
                 described("Print the engine's own console text (its impulse-response listing, "
                           "the centre tap twice for odd lengths) and progress lines instead of "
                           "the taps."));
    app.add_flag(
        "--robust", raw.robust,
        described("When the delivered design fails its check, repair it: a denser grid, more "
                  "exchange passes, or the longest shorter design of the same length parity "
                  "that passes, padded with zeros. Delivers the first that passes, else the "
                  "best found, and says what was done."));
    app.add_option(
           "--find-length", raw.find_length,
           described("Find the shortest length, up to --length (default 1000), whose design "
                     "passes its check with a peak weighted error of at most D, over every "
                     "length parity the type and bands allow; delivers that design."))
        ->type_name("D");
    app.add_option("--svg", raw.svg,
                   described("Also draw the delivered design into FILE, an SVG picture: the "
                             "magnitude response in dB with the bands and their desired values, "
                             "and the error in each band whose desired value is not zero. '-' is "
                             "standard output (the other output then goes to standard error); a "
                             "FIFO or character device is written as a stream, a link at its "
                             "target, a regular file replaced whole. The --passband file is "
                             "never overwritten: naming it (also through a link) is refused."))
        ->type_name("FILE");
    app.footer(
        wrapped("Every delivered design is checked: its amplitude is measured on a grid 16 times "
                "denser than the design's over every band, and it passes when its taps are "
                "finite, its peak weighted error is at most 1.25 times the deviation with the r + "
                "1 alternations of an equiripple design, and no band asks for a value where the "
                "type is forced to 0. Without --json and --listing, standard output holds the "
                "delivered taps, one per line (%.17g), and standard error one summary line, and "
                "when the check fails, the reason.",
                78) +
        "\n\n" +
        wrapped("Exit codes: 0 a design was delivered and passes its check (with --find-length: "
                "one reaches D), 2 the engine stopped the design, 3 a design was delivered but "
                "fails its check (or no length up to the bound reaches D), 64 usage error, 65 the "
                "passband file does not parse or would be refused, 66 the passband file cannot be "
                "read, 73 the --svg file cannot be written or is the passband file.",
                78));
}

bool read_file(const std::string& path, std::string* text, std::string* reason) {
    struct file_closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    errno = 0;
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *reason = "cannot read passband file " + in_quotes(path) + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text->append(buffer, got);
    if (std::ferror(file.get()) != 0) {
        *reason = "cannot read passband file " + in_quotes(path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string number_g(double value) {
    return format_text("%g", value);
}

// The whole run's outcome: the delivered design and, for a search, how it went.
struct delivery {
    design_attempt design;
    bool searched = false;
    length_search search;  // design moved out; the rest is valid when searched
};

std::string design_json(const eqfir_options& options, const delivery& out) {
    const design_attempt& design = out.design;
    nlohmann::ordered_json object;
    object["status"] = design.status;
    if (design.status == 0) {
        object["taps"] = design.taps;
        object["deviation"] = design.deviation;
        std::vector<double> extremals = design.extremals;
        if (options.fs > 0.0) {
            for (double& f : extremals) f *= options.fs;
        }
        object["extremals"] = extremals;
    } else {
        object["taps"] = nullptr;
        object["deviation"] = nullptr;
        object["extremals"] = nullptr;
    }
    object["converged"] = design.outcome.converged && !design.outcome.warned;
    object["passes"] = design.outcome.passes;
    object["console"] = design.console;
    object["log"] = design.log;
    object["length"] = design.status == 0 ? design.length : options.spec.flen;
    object["check"] =
        design.status == 0 ? check_json(design.check, options.fs) : nlohmann::ordered_json(nullptr);
    if (options.robust) {
        object["designed_length"] = design.status == 0 ? design.designed_length : options.spec.flen;
        object["remedy"] = design.remedy.empty() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(design.remedy);
    }
    if (out.searched) {
        object["estimate"] = out.search.estimate;
        object["tried"] = out.search.tried;
    }
    return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Draws the delivered design into the --svg file, never over the passband
// file it was designed from.
output_result write_picture(const eqfir_options& options, const design_problem& problem,
                            const design_attempt& design) {
    design_picture picture;
    picture.spec = options.spec;
    picture.spec.flen = design.length;
    picture.spec.lgrid = design.lgrid;
    picture.fs = options.fs;
    picture.taps = design.full;
    picture.deviation = design.deviation;
    if (!problem.passband_freq.empty()) {
        picture.target_freq = problem.passband_freq;
        picture.target_mag = design.target;
    }
    std::vector<kept_file> kept;
    if (options.has_passband) kept.push_back({options.passband_path, "the passband file"});
    return write_output(options.svg_path, design_svg(picture), kept);
}

std::string exchange_words(const exchange_outcome& outcome) {
    if (outcome.warned) return "stopped by the convergence warning";
    return outcome.converged ? "converged" : "out of passes";
}

// The one summary line of the delivered design.
void write_summary(const design_attempt& design) {
    const design_check& check = design.check;
    const std::string ratio = std::isfinite(check.ratio) ? format_text("%.3g", check.ratio) : "inf";
    error_printf(
        "eqfir: %d taps, deviation %s, %d passes, %s; check %s: peak weighted error %s (%s x "
        "deviation), %d of %d alternations\n",
        design.length, number_g(design.deviation).c_str(), design.outcome.passes,
        exchange_words(design.outcome).c_str(), check.passed ? "passed" : "failed",
        number_g(check.peak_error).c_str(), ratio.c_str(), check.alternations, check.needed);
}

void write_taps(const design_attempt& design) {
    for (const double h : design.taps) console_printf("%.17g\n", h);
}

delivery deliver(const eqfir_options& options, const design_problem& problem) {
    delivery out;
    if (options.find_length) {
        out.searched = true;
        out.search = find_length(problem, options.target, options.spec.flen, options.robust);
        out.design = std::move(out.search.design);
        return out;
    }
    out.design = design_as_given(problem);
    if (out.design.status != 0 || out.design.check.passed) return out;
    if (options.robust) {
        out.design = repaired(problem, out.design);
    } else {
        name_shorter_length(problem, &out.design);
    }
    return out;
}

int run(const raw_arguments& raw) {
    eqfir_options options;
    std::string reason;
    if (!build_options(raw, &options, &reason)) return refuse(EQFIR_USAGE, reason);

    // With --svg - standard output carries the picture alone.
    const console_on_standard_error moved(options.svg_path == "-");
    design_problem problem;
    problem.spec = options.spec;
    problem.half = options.half;
    problem.fs = options.fs;
    if (options.has_passband) {
        std::string text;
        if (!read_file(options.passband_path, &text, &reason)) {
            return refuse(EQFIR_NOINPUT, reason);
        }
        passband_data points;
        if (!parse_passband(text, options.fs, &points, &reason)) {
            return refuse(EQFIR_DATAERR,
                          "passband file " + in_quotes(options.passband_path) + ", " + reason);
        }
        problem.passband_freq = std::move(points.freq);
        problem.passband_mag = std::move(points.mag);
    }

    const delivery out = deliver(options, problem);
    const design_attempt& design = out.design;
    if (options.json) {
        write_out(design_json(options, out));
    } else if (options.listing) {
        console_printf("%s", design.console.c_str());
        error_printf("%s", design.log.c_str());
    } else if (design.status == 0) {
        write_taps(design);
        write_summary(design);
    } else {
        // No taps: the engine's own lines say why.
        error_printf("%s", design.console.c_str());
    }
    if (design.status != 0) {
        return refuse(EQFIR_STOPPED, "the engine stopped the design (status " +
                                         std::to_string(design.status) + ")");
    }
    if (!options.json) {
        if (!design.remedy.empty()) error_printf("eqfir: repaired: %s\n", design.remedy.c_str());
        if (!design.check.passed) error_printf("eqfir: %s\n", design.check.reason.c_str());
        if (out.searched && out.search.found) {
            error_printf("eqfir: the shortest length reaching %s is %d taps (estimate %.1f)\n",
                         number_g(options.target).c_str(), design.length, out.search.estimate);
        }
    }
    if (out.searched && !out.search.found) {
        error_printf(
            "eqfir: no length up to %d passes its check with a peak weighted error of "
            "at most %s\n",
            options.spec.flen, number_g(options.target).c_str());
    }
    const output_result written =
        options.svg_path.empty() ? output_result{} : write_picture(options, problem, design);
    if (written.outcome == output_outcome::refused) {
        return refuse(EQFIR_NOSVG, "refusing to write the SVG file " + in_quotes(options.svg_path) +
                                       ": it is " + written.reason);
    }
    if (written.outcome == output_outcome::failed) {
        refuse(EQFIR_NOSVG, "cannot write the SVG file " + in_quotes(options.svg_path));
        error_reason(written.reason);
        return EQFIR_NOSVG;
    }
    const bool reached = !out.searched || out.search.found;
    return design.check.passed && reached ? EQFIR_OK : EQFIR_FAILED_CHECK;
}

// --- passband file ---

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && is_blank(line[k])) ++k;
        const std::size_t start = k;
        while (k < line.size() && !is_blank(line[k])) ++k;
        if (k > start) words.push_back(line.substr(start, k - start));
    }
    return words;
}

std::string at_line(int line) {
    return "line " + std::to_string(line) + ": ";
}

bool check_points(const passband_data& data, const std::vector<int>& lines, std::string* reason) {
    const std::size_t count = data.freq.size();
    if (count < 4) {
        *reason = std::to_string(count) + " points; at least 4 are needed";
        return false;
    }
    if (count > static_cast<std::size_t>(MAX_PASSBAND_POINTS)) {
        *reason = std::to_string(count) + " points; at most " +
                  std::to_string(MAX_PASSBAND_POINTS) + " fit";
        return false;
    }
    if (data.freq[0] != 0.0) {
        *reason = at_line(lines[0]) + "the first frequency must be 0";
        return false;
    }
    if (data.mag[0] == 0.0) {
        *reason = at_line(lines[0]) + "the magnitude at frequency 0 must not be 0";
        return false;
    }
    for (std::size_t k = 1; k < count; ++k) {
        if (data.freq[k] > 0.5) {
            *reason = at_line(lines[k]) +
                      "the frequency lies above half the sample rate (0.5 normalised)";
            return false;
        }
        if (!(data.freq[k] > data.freq[k - 1])) {
            *reason = at_line(lines[k]) + "the frequency does not ascend above line " +
                      std::to_string(lines[k - 1]) + "'s";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_passband(std::string_view text, double fs, passband_data* out, std::string* reason) {
    passband_data data;
    std::vector<int> lines;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty() || words[0].front() == '#') continue;
        if (words.size() != 2) {
            *reason = at_line(line_number) + "expected two numbers, \"freq mag\", not " +
                      std::to_string(words.size()) + " words";
            return false;
        }
        double value[2] = {};
        for (std::size_t k = 0; k < 2; ++k) {
            const std::optional<double> number = parse_finite(words[k]);
            if (!number) {
                *reason = at_line(line_number) + in_quotes(words[k]) + " is not a finite number";
                return false;
            }
            value[k] = *number;
        }
        const double freq = fs > 0.0 ? value[0] / fs : value[0];
        if (!std::isfinite(freq)) {
            *reason = at_line(line_number) + "the frequency is too large for the sample rate";
            return false;
        }
        data.freq.push_back(freq);
        data.mag.push_back(value[1]);
        lines.push_back(line_number);
    }
    if (!check_points(data, lines, reason)) return false;
    *out = std::move(data);
    return true;
}

int eqfir_main(int argc, char** argv) {
    CLI::App app{"Designs an equiripple linear-phase FIR filter with the Remez exchange engine.",
                 "eqfir"};
    raw_arguments raw;
    try {
        declare_options(app, raw);
        app.set_version_flag("--version", "eqfir " BRENIK_VERSION);
        app.parse(argc, argv);
        raw.has_passband = app.count("--passband") > 0;
        raw.has_fs = app.count("--fs") > 0;
        raw.has_svg = app.count("--svg") > 0;
        raw.has_length = app.count("--length") > 0;
        raw.has_find_length = app.count("--find-length") > 0;
        return run(raw);
    } catch (const CLI::CallForHelp&) {
        write_out(app.help());
        return EQFIR_OK;
    } catch (const CLI::CallForVersion& version) {
        write_out(std::string(version.what()) + "\n");
        return EQFIR_OK;
    } catch (const CLI::ParseError& error) {
        return refuse(EQFIR_USAGE, error.what());
    } catch (const std::exception& error) {
        return refuse(EQFIR_SOFTWARE, error.what());
    }
}
