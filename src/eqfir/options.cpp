/*
 * Turns the command line into a checked eqfir_options in three stages. declare_options binds the
 * options to fields of raw_arguments, collect_given records after parsing which options were given
 * and restores the order of the bands, and build_options runs the steps of OPTION_STEPS over the
 * raw text. A step that refuses its input returns false with a sentence in *reason, and the first
 * refusal ends the work. Later steps read what earlier ones stored in the shared options, so the
 * order of that table matters.
 */
#include "eqfir/options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

#include "brenik/design.hpp"
#include "brenik/eq_fir.hpp"
#include "console/console.hpp"
#include "eqfir/eqfir.hpp"
#include "eqfir/eqfir_bits.hpp"
#include "eqfir/formats.hpp"
#include "eqfir/numbers.hpp"

namespace {

// --- help text ---

// Breaks `text` into lines of at most `width` characters at blanks; CLI11
// indents the lines of a description but does not break them itself.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string result;
    std::size_t line = 0;
    while (!text.empty()) {
        // The last word has no blank after it, so find gives npos and substr takes the rest. That
        // case needs its own length in remove_prefix: npos + 1 wraps to 0, nothing would be
        // removed and the loop would never end.
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The 1 is the blank that would join the word to the line. At width 48 a line of 42
        // characters still takes a word of 5 (42 + 1 + 5 = 48) but not one of 6. Because of line >
        // 0, a word longer than the width stands unbroken on its own line, with no empty line
        // before it.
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

std::string str(long long value) {
    return std::to_string(value);
}

std::string check_paragraph() {
    // This text is a format string, so the doubled percent sign is needed for the reader to see
    // %.17g. The two arguments must keep the order and types of %d and %g.
    return format_text(
        "Every delivered design is checked: its amplitude is measured on a grid %d times denser "
        "than the design's over every band, and it passes when its taps are finite, its peak "
        "weighted error is at most %g times the deviation with the r + 1 alternations of an "
        "equiripple design, no band asks for a value where the type is forced to 0, and no gap "
        "between the bands rises far above the bands beside it. "
        "Without --json and --listing, standard output holds the delivered taps, one per line "
        "(%%.17g), and standard error one summary line, and when the check fails, the reason.",
        CHECK_DENSITY, PEAK_ALLOWANCE);
}

std::string exit_code_paragraph() {
    std::string text = "Exit codes:";
    // The separator is a blank after the colon and a semicolon from the second entry on, so
    // nothing trails at the end of the list.
    const char* separator = " ";
    for (const exit_code_meaning& entry : EQFIR_EXIT_CODES) {
        text += separator + str(entry.code) + " " + entry.meaning;
        separator = "; ";
    }
    return text + ".";
}

std::string format_names() {
    std::string names;
    for (const output_format& format : output_formats()) {
        // The help of --format and the refusal in take_outputs both print this list, so a word
        // that --format cannot choose must stay out of it.
        if (!format.selectable) continue;
        names += (names.empty() ? "" : "|") + std::string(format.name);
    }
    return names;
}

// --- reading the bands ---

// The option that gave band `j`, for the reasons.
std::string band_word(const eqfir_options& options, std::size_t j) {
    // The number counts both kinds of band together, from 0: after --band, --band-db, --band the
    // third is named "--band 2". take_bands must have set band_option[j] before this is called.
    return std::string(options.band_option[j]) + " " + str(static_cast<long long>(j));
}

// Peak-to-peak ripple `db` as the largest error relative to the desired value.
double ripple_fraction(double db) {
    // With d as the relative error, the response runs from 1 - d to 1 + d times the desired value,
    // so ratio = (1 + d) / (1 - d), solved here for d. For 1 dB the ratio is 1.122 and d is 0.122
    // / 2.122 = 0.0575.
    const double ratio = std::pow(10.0, db / 20.0);
    return (ratio - 1.0) / (ratio + 1.0);
}

// A --band-db band's MAG and DB as the error its figure allows.
bool parse_figure(const raw_band& given, double mag, double db, const std::string& name,
                  band_figure* figure, std::string* reason) {
    // The negated comparison would refuse a NaN as well as a negative number. The reason quotes
    // the user's own text from given.values, not the parsed number.
    if (!(mag >= 0.0)) {
        *reason = name + ": MAG must be 0 (a stop band) or positive (a pass band), not " +
                  given.values[2];
        return false;
    }
    if (!(db > 0.0)) {
        *reason = name + ": the figure in dB must be positive, not " + given.values[3];
        return false;
    }
    figure->given = true;
    figure->db = db;
    // A pass band's ripple is relative, so it is scaled by MAG: 1 dB at MAG 2 allows 2 x 0.0575 =
    // 0.115. A stop band has no desired value to be relative to, so its attenuation counts from 1:
    // 40 dB allows 0.01.
    figure->allowed = mag > 0.0 ? mag * ripple_fraction(db) : std::pow(10.0, -db / 20.0);
    // The result can reach 0 in two ways: a tiny ripple leaves the ratio at exactly 1, and a stop
    // band of, say, 7000 dB underflows. take_figures divides by this value, so 0 must not get past
    // here.
    if (!(figure->allowed > 0.0)) {
        *reason = name + ": " + given.values[3] + " dB allows no error a double can hold";
        return false;
    }
    return true;
}

// One band; a --band-db band's weight is set by take_figures.
bool parse_band(const raw_band& given, const eqfir_options& options, std::size_t j, fband* band,
                std::array<double, 2>* edges, band_figure* figure, std::string* reason) {
    const char* option = given.db ? "--band-db" : "--band";
    // The count is tested first because the loop below reads values[0] to values[3], and
    // parse_figure quotes the last two of them again.
    if (given.values.size() != 4) {
        *reason = std::string(option) + " takes 4 values, LOW HIGH MAG " +
                  (given.db ? "DB" : "WEIGHT") + ", not " +
                  str(static_cast<long long>(given.values.size()));
        return false;
    }
    double number[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        if (!parse_number(option, given.values[k], &number[k], reason)) return false;
    }
    // The edges are stored twice, as typed in edges and as a fraction of the sample rate in band.
    // At --fs 48000 an edge of 12000 becomes 0.25. A rate that is not above 0 means none was
    // given, and the edges are then taken as normalised already.
    const double fs = options.fs;
    *edges = {number[0], number[1]};
    *band = {fs > 0.0 ? number[0] / fs : number[0], fs > 0.0 ? number[1] / fs : number[1],
             number[2], given.db ? 0.0 : number[3], 0};
    // A plain band ends here and leaves its figure untouched; the given flag that parse_figure
    // sets is how later steps tell the two kinds apart.
    return !given.db ||
           parse_figure(given, number[2], number[3], band_word(options, j), figure, reason);
}

// With --fs the engine's edge messages would speak of normalised frequency;
// the same rules are checked here in hertz instead.
bool check_edges_in_hertz(const eqfir_options& options, std::string* reason) {
    // Expects a positive sample rate, and bands and nbands already stored by take_bands.
    const double fs = options.fs;
    const double half = fs / 2.0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(options.spec.nbands); ++j) {
        const fband& band = options.spec.band[j];
        const double low = band.blower * fs;
        const double high = band.bupper * fs;
        const std::string name = band_word(options, j);
        // low and high were divided by the rate and multiplied back, which can move them in the
        // last digit. The factor 1 + 1e-15 absorbs that for a band ending exactly at half the
        // rate: at 48000 Hz an upper edge of 24000 passes and 24001 is refused.
        if (low < 0.0 || high > half * (1.0 + 1e-15)) {
            *reason = name + ": the band " + number_g(low) + " to " + number_g(high) +
                      " Hz lies outside 0 to " + number_g(half) + " Hz, half the sample rate";
            return false;
        }
        // Equal edges are refused too, since a band must have some width.
        if (!(low < high)) {
            *reason = name + ": the lower edge " + number_g(low) +
                      " Hz is not below the upper edge " + number_g(high) + " Hz";
            return false;
        }
        // This compares the stored normalised edges, without the multiplication. Equality passes,
        // so a band may start where the one before it ends. As each band's edges ascend by now,
        // the test also forces the bands into ascending order.
        if (j > 0 && band.blower < options.spec.band[j - 1].bupper) {
            *reason = name + ": the band starts at " + number_g(low) +
                      " Hz, below the end of the band before it, " +
                      number_g(options.spec.band[j - 1].bupper * fs) + " Hz";
            return false;
        }
    }
    return true;
}

// --- the steps of build_options, in order ---

bool parse_bounded(std::string_view option, const std::string& text, int lowest, int highest,
                   int* out, std::string* reason);

// --length as the filter specification's 16 bits hold it, or longer for a
// plain design, which the engine takes as far as memory goes.
bool parse_length(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // A length that fits 16 bits ends here, negative ones included. 40000 fails this call and is
    // accepted by the second one below, so *reason can hold a sentence even though the function
    // returns true; callers must read it only after false.
    if (parse_int16("--length", raw.length, &options->spec.flen, reason)) return true;
    int length = 0;
    std::string beyond;
    // The second parser's sentence goes into beyond and is dropped, so *reason keeps the one from
    // parse_int16. The lower bound of 32768 takes up where the 16-bit range stops.
    if (!parse_bounded("--length", raw.length, INT16_MAX + 1, brenik::MAX_DESIGN_LENGTH, &length,
                       &beyond)) {
        return false;
    }
    // The test reads raw because take_outputs and take_fixed_point, which copy several of these
    // choices into options, run only later.
    if (raw.robust || raw.has_find_length || raw.legacy || raw.listing || raw.has_passband ||
        raw.has_bits || raw.has_svg || raw.half) {
        *reason = "--length " + str(length) +
                  ": above 32767 taps a plain design only, without --robust, --find-length, "
                  "--legacy, --listing, --passband, --bits, --svg or --half";
        return false;
    }
    // Both fields are set: --length 40000 leaves 40000 in long_length and 32767 in flen. Code that
    // needs the real length must therefore call requested_length and not read flen alone.
    options->long_length = length;
    options->spec.flen = INT16_MAX;
    return true;
}

bool take_length(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    fspec& spec = options->spec;
    if (!raw.has_length && !raw.has_find_length) {
        *reason = "--length is required (or --find-length, which searches up to --length " +
                  str(DEFAULT_SEARCH_BOUND) + ")";
        return false;
    }
    // The default goes in first and a given --length overwrites it. Only a search can keep it,
    // because a run with neither option was refused above.
    spec.flen = DEFAULT_SEARCH_BOUND;
    if (raw.has_length && !parse_length(raw, options, reason)) return false;
    options->find_length = raw.has_find_length;
    if (!raw.has_find_length) return true;
    // Only a search has its bound checked against the floor here; a plain --length of 1 passes
    // this step.
    if (spec.flen < SHORTEST_LENGTH) {
        *reason = "--length " + str(spec.flen) +
                  " with --find-length: the search needs a bound of at least " +
                  str(SHORTEST_LENGTH) + " taps";
        return false;
    }
    // Without D the --band-db figures set the target (take_figures).
    if (raw.find_length.empty()) return true;
    if (!parse_number("--find-length", raw.find_length, &options->target, reason)) return false;
    // take_figures takes a target above 0 as the sign that D was given, so 0 must not be accepted
    // as a D.
    if (!(options->target > 0.0)) {
        *reason = "--find-length: the peak weighted error to reach must be positive, not " +
                  raw.find_length;
        return false;
    }
    return true;
}

// A type name, or a numeric code passed on as it stands so that the engine
// judges it (and names an unknown one in its own words).
bool take_type(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    std::string name(raw.type);
    // Only the copy is put in lower case, so Hilbert and HILBERT both match. The cast matters
    // because tolower is undefined for a negative char, which a byte outside ASCII can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<const char*, std::int16_t> names[] = {
        {"passtop", PASSTOP}, {"diff", DIFF}, {"hilbert", HILBERT}, {"fuser", FUSER}};
    for (const auto& [known, code] : names) {
        if (name == known) {
            options->spec.ftype = code;
            return true;
        }
    }
    bool too_large = false;
    // Only text that is no integer, such as 7x, is refused here. An integer of any size goes on to
    // parse_int16, which stores it or says that it is outside the 16-bit range, as for 99999.
    if (!parse_integer(raw.type, &too_large) && !too_large) {
        *reason = "--type: " + in_quotes(raw.type) +
                  " is not passtop, diff, hilbert, fuser or a type code";
        return false;
    }
    return parse_int16("--type", raw.type, &options->spec.ftype, reason);
}

bool take_grid(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // This runs whether or not --grid was given, so raw.grid must hold its default as text
    // beforehand; empty text would be refused. The value itself is judged later, in
    // take_meaningful.
    return parse_int16("--grid", raw.grid, &options->spec.lgrid, reason);
}

bool take_fs(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    if (!raw.has_fs) return true;
    // Must come before take_bands, which divides the edges by this rate and takes a rate that is
    // not positive as none given.
    if (!parse_number("--fs", raw.fs, &options->fs, reason)) return false;
    if (options->fs <= 0.0) {
        *reason = "--fs: the sample rate must be positive, not " + raw.fs;
        return false;
    }
    return true;
}

bool take_bands(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // The count covers both kinds of band and is tested before the loop, because j indexes
    // spec.band, which holds at most MAX_BANDS, and the arrays kept beside it.
    if (raw.bands.size() > static_cast<std::size_t>(MAX_BANDS)) {
        const char* option = raw.db_bands.empty()      ? "--band"
                             : raw.plain_bands.empty() ? "--band-db"
                                                       : "--band and --band-db";
        *reason = std::string(option) + " given " + str(static_cast<long long>(raw.bands.size())) +
                  " times; at most " + str(MAX_BANDS) + " bands fit";
        return false;
    }
    for (std::size_t j = 0; j < raw.bands.size(); ++j) {
        // Set before parse_band is called, since the reasons for a dB figure name the band through
        // band_word.
        options->band_option[j] = raw.bands[j].db ? "--band-db" : "--band";
        if (!parse_band(raw.bands[j], *options, j, &options->spec.band[j], &options->given_edges[j],
                        &options->figures[j], reason)) {
            return false;
        }
    }
    // nbands must be set before check_edges_in_hertz, which loops up to it. A run without any band
    // passes this step, and without --fs the edges are not judged here.
    options->spec.nbands = static_cast<std::int16_t>(raw.bands.size());
    return options->fs <= 0.0 || check_edges_in_hertz(*options, reason);
}

bool take_user_bands(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    fspec& spec = options->spec;
    for (const std::string& text : raw.user_bands) {
        bool too_large = false;
        const std::optional<long long> index = parse_integer(text, &too_large);
        if (!index && !too_large) {
            *reason = "--user-band: " + in_quotes(text) + " is not a whole number";
            return false;
        }
        // too_large is tested first because index is then empty. With three bands given, 0 to 2
        // pass; with none, every index is refused. This needs nbands and figures from take_bands,
        // so the step must follow it.
        if (too_large || *index < 0 || *index >= spec.nbands) {
            *reason = "--user-band: " + text + " names no band (" +
                      (spec.nbands == 0 ? std::string("none is given")
                                        : "bands 0 to " + str(spec.nbands - 1) + " are given") +
                      ")";
            return false;
        }
        const std::size_t j = static_cast<std::size_t>(*index);
        if (options->figures[j].given) {
            *reason = "--user-band: " + text +
                      " is a --band-db band; a user band follows the passband target, so it "
                      "takes a weight (--band)";
            return false;
        }
        // Naming the same band twice only sets the flag again.
        spec.band[j].userb = 1;
    }
    return true;
}

// The weights of the --band-db bands: each turns its allowed error into the
// target D, so that a peak weighted error of D meets every figure. Without
// D the first such band's allowed error is D and that band has weight 1.
bool take_figures(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    const band_figure* first = nullptr;
    // The figures stand in command-line order, so this finds the first --band-db band even when
    // plain bands come before it.
    for (std::size_t j = 0; j < static_cast<std::size_t>(options->spec.nbands); ++j) {
        if (options->figures[j].given && first == nullptr) first = &options->figures[j];
    }
    if (first == nullptr) {
        // Without any figure the weights stay as typed, and a search is left with no goal unless D
        // was given.
        if (raw.has_find_length && raw.find_length.empty()) {
            *reason =
                "--find-length needs D, the peak weighted error to reach, unless a --band-db "
                "band gives the figure to meet";
            return false;
        }
        return true;
    }
    if (options->spec.ftype == DIFF) {
        *reason =
            "--band-db cannot be used with --type diff: a differentiator's desired value grows "
            "with frequency, so give its bands a weight (--band)";
        return false;
    }
    // For a pass band of MAG 1 with 1 dB (allowed 0.0575) and a stop band of 40 dB (allowed 0.01),
    // the target without D is 0.0575 and the weights become 1 and 5.75. A peak weighted error of
    // 0.0575 is then an error of 0.0575 / 5.75 = 0.01 in the stop band, just its figure.
    const double target =
        options->find_length && options->target > 0.0 ? options->target : first->allowed;
    // This gives a search without D its goal; with D the value is written back unchanged.
    if (options->find_length) options->target = target;
    for (std::size_t j = 0; j < static_cast<std::size_t>(options->spec.nbands); ++j) {
        // A plain --band keeps its typed weight and is measured against the same target: weight 2
        // with a target of 0.0575 allows an error of 0.02875 there.
        if (options->figures[j].given) {
            options->spec.band[j].bwght = target / options->figures[j].allowed;
        }
    }
    return true;
}

bool take_outputs(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    if (raw.has_svg && raw.svg.empty()) {
        *reason = "--svg: the file name is empty";
        return false;
    }
    if (raw.has_output && raw.output.empty()) {
        *reason = "-o: the file name is empty";
        return false;
    }
    // chosen stays null without --format. The name must be in the table and also be selectable. In
    // the choice below --listing comes before --json and --json before --format, and the names
    // looked up there must stay in the table, since take_rules dereferences the format.
    const output_format* chosen = raw.has_format ? format_named(raw.format) : nullptr;
    if (raw.has_format && (chosen == nullptr || !chosen->selectable)) {
        *reason = "--format: " + in_quotes(raw.format) + " is not one of " + format_names();
        return false;
    }
    // --listing and --json are formats of their own; take_rules refuses a clash.
    options->format = raw.listing ? format_named("listing")
                      : raw.json  ? format_named("json")
                      : chosen    ? chosen
                                  : format_named("text");
    // From here on an empty path stands for standard output, which is why an empty name typed by
    // the user is refused above. svg_path keeps its "-" as typed.
    options->output_path = raw.output == "-" ? std::string() : raw.output;
    options->svg_path = raw.svg;
    options->half = raw.half;
    options->robust = raw.robust;
    // The listing is the legacy engine's text, so it runs that engine.
    options->legacy = raw.legacy || raw.listing;
    options->has_passband = raw.has_passband;
    options->passband_path = raw.passband;
    return true;
}

// An option the run would ignore, or one that cannot go with another.
struct option_rule {
    // True when the options break the rule. The raw arguments tell what was given, the options
    // what the earlier steps made of it.
    bool (*broken)(const raw_arguments&, const eqfir_options&);
    const char* reason;
};

bool is_fuser(const eqfir_options& options) {
    return options.spec.ftype == FUSER;
}

// take_rules reports only the first broken rule, so the order here decides which sentence the user
// sees: --listing with both --json and --format names the clash with --json. The lambdas capture
// nothing, which is what lets them convert to plain function pointers.
const option_rule OPTION_RULES[] = {
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.listing && raw.json; },
     "--listing cannot be used with --json: each prints the run in its own way"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.listing && raw.has_format; },
     "--listing cannot be used with --format: the listing is the engine's own text"},
    {[](const raw_arguments& raw, const eqfir_options&) {
         // Saying json both ways is no contradiction and passes.
         return raw.json && raw.has_format && raw.format != "json";
     },
     "--json cannot be used with a --format other than json"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.listing && raw.has_output; },
     "-o cannot be used with --listing: the listing goes to standard output and standard error"},
    {[](const raw_arguments& raw, const eqfir_options&) {
         // Only a typed "-o -" clashes. With --svg - alone the rest of the output moves to
         // standard error, so nothing is mixed.
         return raw.has_output && raw.output == "-" && raw.svg == "-";
     },
     "-o - and --svg - cannot both be standard output"},
    {[](const raw_arguments&, const eqfir_options& o) {
         // This reads what take_outputs stored as the format and take_fixed_point as the bits, so
         // both steps must come before take_rules.
         return o.format->integer_taps && !delivers_integer_taps(o);
     },
     "--format coe: a .coe file holds integer taps, and this run delivers the taps as doubles"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.has_scale && !raw.has_bits; },
     "--scale needs --bits: it places the binary point of the integer taps"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.has_bits && raw.half; },
     "--bits cannot be used with --half: the integer taps are the whole impulse response"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.has_bits && raw.listing; },
     "--bits cannot be used with --listing: the listing is the engine's own text"},
    {[](const raw_arguments& raw, const eqfir_options&) { return raw.half && raw.has_passband; },
     "--half cannot be used with --passband: the passband design delivers every tap"},
    {[](const raw_arguments& raw, const eqfir_options&) {
         // The opposite case, --passband without a user band, is refused in take_passband.
         return !raw.user_bands.empty() && !raw.has_passband;
     },
     "--user-band needs --passband: a user band follows the passband target"},
    {[](const raw_arguments& raw, const eqfir_options& o) {
         return raw.has_passband && !is_fuser(o);
     },
     "--passband needs --type fuser: only a fuser design follows a measured passband"},
};

bool take_rules(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    for (const option_rule& rule : OPTION_RULES) {
        if (!rule.broken(raw, *options)) continue;
        *reason = rule.reason;
        return false;
    }
    return true;
}

bool take_passband(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    if (!raw.has_passband) return true;
    // With --find-length, flen is the bound of the search, so the longest length tried has to fit.
    // A length above 32767 cannot arrive here, because parse_length refuses it together with
    // --passband.
    if (options->spec.flen > MAX_REMEZ_TAPS) {
        *reason = "--length " + str(options->spec.flen) + " with --passband: at most " +
                  str(MAX_REMEZ_TAPS) + " taps fit the passband design";
        return false;
    }
    if (raw.user_bands.empty()) {
        *reason =
            "--passband needs --user-band: without a user band no band follows the passband "
            "target";
        return false;
    }
    return true;
}

// The check names the quantity; eqfir names the option that gave it.
bool take_meaningful(const raw_arguments&, eqfir_options* options, std::string* reason) {
    // Must follow take_figures: until then the --band-db bands hold a placeholder weight of 0, and
    // the specification would be judged before it is complete.
    const meaningless bad = meaningless_value(options->spec);
    if (bad.quantity == meaningless_quantity::none) return true;
    // bad.band is used only when the quantity is not the grid density, since the grid belongs to
    // no band.
    const std::string option = bad.quantity == meaningless_quantity::grid_density
                                   ? std::string("--grid")
                                   : band_word(*options, static_cast<std::size_t>(bad.band));
    *reason = option + ": " + meaningless_words(bad);
    return false;
}

// Outside the legacy engine a length is limited by memory only: one whose
// workspace the machine cannot hold is the caller's to change, said here
// with the size, before anything is allocated. --find-length tries lengths
// up to the bound, so the bound must fit.
bool take_room(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // --listing is tested as well because it runs the legacy engine too, even when --legacy is not
    // given.
    if (raw.legacy || raw.listing) return true;
    // Reading flen here instead would measure a design of 40000 taps as one of 32767.
    const std::int32_t length = requested_length(*options);
    const workspace_need need = design_workspace(options->spec, length);
    if (need.fits) return true;
    *reason = "--length " + str(length) + " at --grid " + str(options->spec.lgrid) + ": " +
              workspace_words(need);
    return false;
}

using option_step = bool (*)(const raw_arguments&, eqfir_options*, std::string*);

// An integer of `option` from `lowest` to `highest`.
bool parse_bounded(std::string_view option, const std::string& text, int lowest, int highest,
                   int* out, std::string* reason) {
    bool too_large = false;
    const std::optional<long long> value = parse_integer(text, &too_large);
    // value is empty both for text that is no integer and for one too large to hold, so too_large
    // needs no test of its own: every failure gets the same sentence with the range in it.
    if (!value || *value < lowest || *value > highest) {
        *reason = std::string(option) + ": " + in_quotes(text) + " is not a whole number from " +
                  str(lowest) + " to " + str(highest);
        return false;
    }
    *out = static_cast<int>(*value);
    return true;
}

// --bits B and --scale S: integer taps over 2^S.
bool take_fixed_point(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // A --scale without --bits is not even parsed here; take_rules refuses it later.
    if (!raw.has_bits) return true;
    if (!parse_bounded("--bits", raw.bits, FEWEST_BITS, MOST_BITS, &options->bits, reason)) {
        return false;
    }
    // Without --scale, options->scale is left as it was. The help promises a default that depends
    // on the taps, which do not exist yet at this point.
    if (!raw.has_scale) return true;
    int scale = 0;
    if (!parse_bounded("--scale", raw.scale, LOWEST_SCALE, HIGHEST_SCALE, &scale, reason)) {
        return false;
    }
    options->scale = scale;
    return true;
}

// In the order a reader would check the line: what the design is, then its
// bands, then what comes out, then how the options go together.
constexpr option_step OPTION_STEPS[] = {
    take_length,     take_type,       take_grid,        take_fs,      take_bands,
    take_user_bands, take_figures,    take_fixed_point, take_outputs, take_rules,
    take_passband,   take_meaningful, take_room};

}  // namespace

std::int32_t requested_length(const eqfir_options& options) {
    // long_length is set only for lengths that flen cannot hold, so a value above 0 takes
    // precedence: 40000 is returned as 40000 although flen says 32767.
    return options.long_length > 0 ? options.long_length : std::int32_t{options.spec.flen};
}

bool build_options(const raw_arguments& raw, eqfir_options* options, std::string* reason) {
    // When a step fails, *options is left partly filled and must not be used. A new step belongs
    // after the ones whose results it reads: take_bands needs the rate, take_figures the type, the
    // target and the bands, and take_rules the format.
    for (const option_step step : OPTION_STEPS) {
        if (!step(raw, options, reason)) return false;
    }
    return true;
}

void collect_given(const CLI::App& app, raw_arguments& raw) {
    // CLI11 throws when asked for an option it does not know, so these names must match those in
    // declare_options. Call this once, after parsing: the loop below appends to raw.bands, and a
    // second call would add the bands again.
    raw.has_length = app.count("--length") > 0;
    raw.has_passband = app.count("--passband") > 0;
    raw.has_fs = app.count("--fs") > 0;
    raw.has_format = app.count("--format") > 0;
    raw.has_output = app.count("-o") > 0;
    raw.has_svg = app.count("--svg") > 0;
    raw.has_find_length = app.count("--find-length") > 0;
    raw.has_bits = app.count("--bits") > 0;
    raw.has_scale = app.count("--scale") > 0;
    // CLI11 keeps each option's groups apart but lists every value it took
    // in order; that interleaves the two kinds of band again.
    std::size_t plain = 0;
    std::size_t db = 0;
    // For --band, --band-db, --band with four values each, the order holds four entries of the
    // first kind, four of the second and four of the first. The loop takes plain group 0, dB group
    // 0 and plain group 1, which makes them bands 0, 1 and 2.
    const std::vector<const CLI::Option*> order(app.parse_order().begin(), app.parse_order().end());
    for (std::size_t k = 0; k < order.size();) {
        const std::string name = order[k]->get_name();
        const bool is_db = name == "--band-db";
        std::vector<std::vector<std::string>>& groups = is_db ? raw.db_bands : raw.plain_bands;
        std::size_t& next = is_db ? db : plain;
        // Entries of other options are stepped over one at a time, as are band entries once every
        // group of their kind is used up.
        if ((name != "--band" && !is_db) || next >= groups.size()) {
            ++k;
            continue;
        }
        raw.bands.push_back({is_db, groups[next]});
        // A group fills one entry for each of its values, so the whole group is skipped together.
        // The minimum of 1 keeps the loop moving if a group is empty.
        k += std::max<std::size_t>(groups[next].size(), 1);
        ++next;
    }
}

void declare_options(CLI::App& app, raw_arguments& raw, bool with_help) {
    // Help text for one option, to the right of the option column; made
    // only for --help, since wrapping it all took a fifth of a short run.
    const auto described = [with_help](std::string_view text) {
        // Parsing does not depend on the descriptions, so they can be empty in a normal run. Text
        // with a line break already in it would be counted wrongly by wrapped.
        return with_help ? wrapped(text, 48) : std::string();
    };
    // Not marked as required here, since --find-length can stand in for it; take_length makes that
    // decision. CLI11 keeps references to the fields of raw, so raw must outlive the parsing.
    // Numbers are bound as text, which leaves their reading and the wording of refusals to the
    // steps.
    app.add_option("--length", raw.length,
                   described("Filter length: the number of taps. With --find-length the longest "
                             "length searched (default " +
                             str(DEFAULT_SEARCH_BOUND) + ")."))
        ->type_name("N");
    // This is the one option that CLI11 itself insists on, so take_type can count on having been
    // given some text.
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
                             "function. Default " +
                             str(DEFAULT_GRID) + "."))
        ->type_name("L");
    // The declaration sets no count of values; parse_band insists on four and words the refusal.
    // Each use of the option becomes a group of its own in plain_bands.
    app.add_option(
           "--band", raw.plain_bands,
           described("A band: lower and upper edge (normalised 0 to 0.5, or hertz with --fs), "
                     "desired magnitude (for diff the slope: desired = MAG x normalised "
                     "frequency) and error weight. Repeat in ascending order, at most " +
                     str(MAX_BANDS) + " times, --band-db included."))
        ->type_name("LOW HIGH MAG WEIGHT");
    // These groups go to a separate list, so their place among the --band ones is lost until
    // collect_given merges the two.
    app.add_option(
           "--band-db", raw.db_bands,
           described("A band given by its figure in dB instead of a weight: DB is the "
                     "peak-to-peak ripple for MAG > 0, the attenuation below 1 for MAG = 0. "
                     "eqfir derives the weights from the figures (the first such band weight 1, "
                     "or each its share of --find-length's D), --find-length without D then "
                     "finds the shortest length meeting every figure, and the check says of "
                     "each such band whether it met its figure. Mixes with --band in ascending "
                     "order; not for diff nor for a user band."))
        ->type_name("LOW HIGH MAG DB");
    app.add_option(
           "--user-band", raw.user_bands,
           described("Make band INDEX (counted from 0 in the order given) a user band: under "
                     "--type fuser it follows the --passband target. May repeat; needs "
                     "--passband."))
        ->type_name("INDEX");
    app.add_option(
           "--passband", raw.passband,
           described("A measured passband to equalise; the design then runs through "
                     "remez_sub. Needs --type fuser and a --user-band. FILE holds lines "
                     "'freq mag': frequencies strictly ascending from 0 (normalised, or hertz "
                     "with --fs) and measured magnitudes, the one at 0 non-zero; " +
                     str(MIN_PASSBAND_POINTS) + " to " + str(MAX_PASSBAND_POINTS) +
                     " points. The user bands follow the reciprocal of the magnitudes "
                     "normalised to their value at 0. Blank lines and lines starting with '#' "
                     "are skipped. FILE must be a regular file of at most " +
                     str(static_cast<long long>(MAX_PASSBAND_FILE_SIZE)) +
                     " bytes; anything else (a FIFO, a device) is refused unread."))
        ->type_name("FILE");
    app.add_option("--fs", raw.fs,
                   described("Sample rate in hertz: band edges, passband frequencies, the reported "
                             "extremal frequencies and every message about a frequency are then in "
                             "hertz."))
        ->type_name("HZ");
    // The flags write straight into bools of raw, so collect_given has no field to set for them.
    app.add_flag(
        "--half", raw.half,
        described("Deliver the first half of the impulse response only, (N + 1) / 2 taps. Not "
                  "with --passband."));
    // This text is not passed through format_text, so its percent sign stands single, unlike the
    // one in check_paragraph. The type name comes from the format table and follows any change
    // there.
    app.add_option("--format", raw.format,
                   described("How the delivered taps are written: text (one per line, %.17g; "
                             "the default), json (as --json), c (a C array, with the length, "
                             "the scale and the check in a comment), csv (a header line, then "
                             "index,tap) or coe (a Xilinx coefficient file; it holds integer "
                             "taps, so it is refused for taps delivered as doubles)."))
        ->type_name(format_names());
    app.add_option("-o", raw.output,
                   described("Write the taps (or the JSON) to FILE instead of standard output, "
                             "the way --svg writes its picture; '-' is standard output. Not "
                             "with --listing."))
        ->type_name("FILE");
    app.add_flag(
        "--json", raw.json,
        described("Print one JSON object instead of the taps: status, taps, deviation, "
                  "extremals, converged, passes, the engine's console and error-stream text as "
                  "console and log, the length and the check of the delivered design (with "
                  "--robust also designed_length and remedy, with --find-length estimate and "
                  "tried; a --band-db band's check also has figure_db and met)."));
    app.add_flag("--listing", raw.listing,
                 described("Print the engine's own console text (its impulse-response listing, "
                           "the centre tap twice for odd lengths) and progress lines instead of "
                           "the taps. Not with --json, --format or -o."));
    app.add_flag("--legacy", raw.legacy,
                 described("Run the engine with its historic limits, for comparison: every "
                           "array at most 65,535 bytes (grid x (length / 2 + 1) + 1 at most "
                           "8,191 points, so 1,022 taps at grid 16), the uniform start and the "
                           "one-point exchange, with their texts. --listing implies it. "
                           "Without it the length is limited only by memory."));
    app.add_flag(
        "--robust", raw.robust,
        described("When the delivered design fails its check, repair it: a denser grid, more "
                  "exchange passes, or the longest shorter design of the same length parity "
                  "that passes, padded with zeros. Delivers the first that passes, else the "
                  "best found, and says what was done."));
    // expected(0, 1) lets the option stand without a value. find_length is then empty while
    // has_find_length is true, and take_length and take_figures read that pair as a search whose
    // goal comes from a --band-db figure.
    app.add_option(
           "--find-length", raw.find_length,
           described("Find the shortest length, up to --length (default " +
                     str(DEFAULT_SEARCH_BOUND) +
                     "), whose design passes its check with a peak weighted error of at most D, "
                     "over every length parity the type and bands allow; delivers that design. "
                     "D may be left out when a --band-db band gives the figure to meet."))
        ->expected(0, 1)
        ->type_name("[D]");
    // The range shown comes from the constants that take_fixed_point passes to parse_bounded, so
    // the help and the check cannot drift apart.
    app.add_option(
           "--bits", raw.bits,
           described("Deliver B-bit integer taps (B from " + str(FEWEST_BITS) + " to " +
                     str(MOST_BITS) + ") over 2^S: the best for the peak weighted error within " +
                     str(BITS_BOX_LSB) +
                     " LSB of the rounded taps (a mixed-integer search on a budget of " +
                     str(BITS_NODE_BUDGET) +
                     " nodes, so every run gives the same taps), with plain rounding reported "
                     "beside them. The check is that of the integer taps' own response; the "
                     "JSON gains bits, scale, integer_taps, rounded_taps, integer_peak_error, "
                     "rounded_peak_error and proven. Not with --half or --listing."))
        ->type_name("B");
    app.add_option("--scale", raw.scale,
                   described("With --bits: the taps are integers over 2^S (S from " +
                             str(LOWEST_SCALE) + " to " + str(HIGHEST_SCALE) +
                             "). Default: the largest S that keeps every rounded tap within B "
                             "bits."))
        ->type_name("S");
    app.add_option("--svg", raw.svg,
                   described("Also draw the delivered design into FILE, an SVG picture: the "
                             "magnitude response in dB with the bands and their desired values, "
                             "and the error in each band whose desired value is not zero. '-' is "
                             "standard output (the other output then goes to standard error); a "
                             "FIFO or character device is written as a stream, a link at its "
                             "target, a regular file replaced whole. The --passband file is "
                             "never overwritten: naming it (also through a link) is refused."))
        ->type_name("FILE");
    if (with_help) {
        // Each paragraph is wrapped separately because wrapped breaks at blanks only: the empty
        // line between them would count as part of a word and upset the line lengths. The footer
        // uses 78 columns because no option column stands to its left.
        app.footer(wrapped(check_paragraph(), 78) + "\n\n" + wrapped(exit_code_paragraph(), 78));
    }
}
