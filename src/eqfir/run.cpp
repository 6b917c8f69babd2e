#include "eqfir/run.hpp"

#include <string>
#include <vector>

#include "brenik/design.hpp"
#include "console/console.hpp"
#include "console/error_box.hpp"
#include "eqfir/eqfir.hpp"
#include "eqfir/eqfir_svg.hpp"
#include "eqfir/formats.hpp"
#include "eqfir/numbers.hpp"
#include "eqfir/passband_file.hpp"
#include "files/output.hpp"

namespace {

int refuse(int code, const std::string& reason) {
    error_printf("eqfir: %s\n", reason.c_str());
    return code;
}

// The problem the options state, as the library takes it (in the units the
// user gave), and its passband points normalised, for the picture and the
// integer taps.
struct stated_problem {
    brenik::problem library;
    std::vector<double> passband_freq;
};

brenik::problem library_problem(const eqfir_options& options) {
    const fspec& spec = options.spec;
    brenik::problem p;
    p.length = requested_length(options);
    p.type = static_cast<brenik::filter_type>(spec.ftype);
    for (std::size_t j = 0; j < static_cast<std::size_t>(spec.nbands); ++j) {
        const fband& band = spec.band[j];
        p.bands.push_back({options.given_edges[j][0], options.given_edges[j][1], band.bmag,
                           band.bwght, band.userb == 1});
    }
    p.grid_density = spec.lgrid;
    p.fs = options.fs;
    p.half = options.half;
    p.legacy = options.legacy;
    p.keep_text = options.format->shows_engine_text;
    return p;
}

// The problem with the passband file read when there is one; EQFIR_OK, or
// the exit code of the file's refusal.
int load_problem(const eqfir_options& options, stated_problem* problem) {
    problem->library = library_problem(options);
    if (!options.has_passband) return EQFIR_OK;
    std::string text;
    std::string reason;
    if (!read_passband_file(options.passband_path, &text, &reason)) {
        return refuse(EQFIR_NOINPUT, reason);
    }
    passband_data points;
    if (!parse_passband(text, options.fs, &points, &reason)) {
        return refuse(EQFIR_DATAERR,
                      "passband file " + in_quotes(options.passband_path) + ", " + reason);
    }
    problem->passband_freq = std::move(points.freq);
    problem->library.passband_freq = std::move(points.given_freq);
    problem->library.passband_mag = std::move(points.mag);
    return EQFIR_OK;
}

// The design, the repair or the search, all the library's.
delivery deliver(const eqfir_options& options, const brenik::problem& problem) {
    delivery out;
    if (options.find_length) {
        out.searched = true;
        out.search = brenik::find_length(problem, options.target, options.robust);
        out.design = std::move(out.search.design);
        return out;
    }
    out.design = options.robust ? brenik::repair(problem) : brenik::design(problem);
    return out;
}

// With --bits, the integer taps of the delivered design, whose check then
// becomes the design's. EQFIR_OK, or the usage code when B bits cannot hold
// the filter.
int quantise_delivery(const eqfir_options& options, const stated_problem& problem, delivery* out) {
    if (options.bits == 0 || !delivered(out->design)) return EQFIR_OK;
    fixed_point_taps fixed = fixed_point(options.spec, problem.passband_freq, problem.library,
                                         out->design, options.bits, options.scale);
    if (!fixed.held) return refuse(EQFIR_USAGE, fixed.reason);
    out->design.check = fixed.check;
    out->fixed = std::move(fixed);
    return EQFIR_OK;
}

// A frequency as the user gave it (the library's reports are in those units).
std::string frequency_words(double given, double fs) {
    return fs > 0.0 ? number_g(given) + " Hz" : number_g(given);
}

// The --band-db bands whose measure misses their figure, one sentence each.
std::vector<std::string> missed_figures(const eqfir_options& options,
                                        const brenik::design_result& design) {
    std::vector<std::string> missed;
    for (std::size_t j = 0; j < design.check.bands.size() && j < options.figures.size(); ++j) {
        const band_figure& figure = options.figures[j];
        const brenik::band_report& band = design.check.bands[j];
        if (!figure.given || figure_met(figure, band)) continue;
        const char* what = band.stop ? "attenuation" : "ripple";
        missed.push_back("band " + std::to_string(j) + " (" +
                         frequency_words(band.low, options.fs) + " to " +
                         frequency_words(band.high, options.fs) + ") misses its figure: " + what +
                         " " + format_text("%.3g", level_db(band)) + " dB where " +
                         number_g(figure.db) + " dB is asked");
    }
    return missed;
}

std::string estimate_words(const brenik::length_result& search) {
    if (!has_estimate(search)) return "no closed-form estimate for these bands";
    return format_text("estimate %.1f", search.estimate);
}

// eqfir's own lines about a delivered design, after the engine's.
void write_notes(const eqfir_options& options, const delivery& out) {
    const brenik::design_result& design = out.design;
    if (out.fixed) error_printf("eqfir: %s\n", fixed_point_text(*out.fixed).c_str());
    error_printf("eqfir: %s\n", summary_text(design).c_str());
    if (!design.remedy.empty()) error_printf("eqfir: repaired: %s\n", design.remedy.c_str());
    if (!design.check.passed) error_printf("eqfir: %s\n", design.check.reason.c_str());
    for (const std::string& missed : missed_figures(options, design)) {
        error_printf("eqfir: %s\n", missed.c_str());
    }
    if (out.searched && out.search.found) {
        error_printf("eqfir: the shortest length reaching %s is %d taps (%s)\n",
                     number_g(options.target).c_str(), design.length,
                     estimate_words(out.search).c_str());
    }
}

// Writes `text` to `path` through the one output writer; EQFIR_OK or the
// exit code of its failure, said in one line (and the reason line).
int write_file(const std::string& what, const std::string& path, const std::string& text,
               const std::vector<kept_file>& kept) {
    const output_result written = write_output(path, text, kept);
    if (written.outcome == output_outcome::refused) {
        return refuse(EQFIR_CANTCREAT, "refusing to write the " + what + " " + in_quotes(path) +
                                           ": it is " + written.reason);
    }
    if (written.outcome == output_outcome::failed) {
        refuse(EQFIR_CANTCREAT, "cannot write the " + what + " " + in_quotes(path));
        error_reason(written.reason);
        return EQFIR_CANTCREAT;
    }
    return EQFIR_OK;
}

std::vector<kept_file> inputs_of(const eqfir_options& options) {
    if (!options.has_passband) return {};
    return {{options.passband_path, "the passband file"}};
}

int write_document(const eqfir_options& options, const delivery& out) {
    const std::optional<std::string> document = options.format->document(options, out);
    if (!document) return EQFIR_OK;
    if (options.output_path.empty()) {
        console_printf("%s", document->c_str());
        return EQFIR_OK;
    }
    return write_file("output file", options.output_path, *document, inputs_of(options));
}

// Draws the delivered design into the --svg file, never over an input or
// the -o file.
int write_picture(const eqfir_options& options, const stated_problem& problem,
                  const brenik::design_result& design) {
    design_picture picture;
    picture.spec = options.spec;
    picture.spec.flen = static_cast<std::int16_t>(design.length);
    picture.spec.lgrid = static_cast<std::int16_t>(design.grid_density);
    picture.fs = options.fs;
    picture.taps = design.full;
    picture.deviation = design.deviation;
    if (!problem.passband_freq.empty()) {
        picture.target_freq = problem.passband_freq;
        picture.target_mag = design.target;
    }
    std::vector<kept_file> kept = inputs_of(options);
    if (!options.output_path.empty()) kept.push_back({options.output_path, "the -o file"});
    return write_file("SVG file", options.svg_path, design_svg(picture), kept);
}

int verdict(const eqfir_options& options, const delivery& out) {
    const bool reached = !out.searched || out.search.found;
    const bool figures_met = missed_figures(options, out.design).empty();
    return out.design.check.passed && reached && figures_met ? EQFIR_OK : EQFIR_FAILED_CHECK;
}

}  // namespace

int run_design(const eqfir_options& options) {
    // With --svg - standard output carries the picture alone.
    const console_on_standard_error moved(options.svg_path == "-");
    stated_problem problem;
    const int loaded = load_problem(options, &problem);
    if (loaded != EQFIR_OK) return loaded;

    delivery out = deliver(options, problem.library);
    // The options refuse what the library would; this is its last word.
    if (out.design.status == brenik::status_code::invalid) {
        return refuse(EQFIR_USAGE, out.design.error);
    }
    const int quantised = quantise_delivery(options, problem, &out);
    if (quantised != EQFIR_OK) return quantised;
    const brenik::design_result& design = out.design;
    // The document first: with --svg - it shares the error stream with the notes.
    const int document = write_document(options, out);
    options.format->engine_text(design);
    if (options.format->notes && delivered(design)) write_notes(options, out);
    if (document != EQFIR_OK) return document;
    if (!delivered(design)) {
        return refuse(EQFIR_STOPPED, "the engine stopped the design (status " +
                                         std::to_string(static_cast<int>(design.status)) + ")");
    }
    if (out.searched && !out.search.found) {
        error_printf(
            "eqfir: no length up to %d passes its check with a peak weighted error of at most %s\n",
            options.spec.flen, number_g(options.target).c_str());
    }
    const int picture =
        options.svg_path.empty() ? EQFIR_OK : write_picture(options, problem, design);
    return picture != EQFIR_OK ? picture : verdict(options, out);
}
