/*
 * Turns a delivery into the text of each output format and finds formats by name. Each row of
 * FORMATS pairs a name with the function that makes the document and one that may print the
 * design's console or log text. Makers that need taps return an empty optional when the design has
 * none, while json and listing still return a document, so a stopped design can be reported. When
 * integer taps are present, the text, csv and c makers print them instead of the doubles, and json
 * adds them beside the doubles. The helpers after the table hold the shared tests and wording.
 */
#include "eqfir/formats.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "check/check_json.hpp"
#include "console/console.hpp"
#include "eqfir/limits.hpp"
#include "eqfir/numbers.hpp"

namespace {

// The warning is tested first, so a design with both flags set reads as stopped by the warning,
// not as converged.
std::string exchange_words(const brenik::design_result& design) {
    if (design.warned) return "stopped by the convergence warning";
    return design.converged ? "converged" : "out of passes";
}

check_failure failure_of(brenik::check_failure f) {
    switch (f) {
        case brenik::check_failure::none:
            return check_failure::none;
        case brenik::check_failure::taps_not_finite:
            return check_failure::taps_not_finite;
        case brenik::check_failure::forced_zero:
            return check_failure::forced_zero;
        case brenik::check_failure::below_rounding:
            return check_failure::below_rounding;
        case brenik::check_failure::out_of_passes:
            return check_failure::out_of_passes;
        case brenik::check_failure::not_equiripple:
            return check_failure::not_equiripple;
        case brenik::check_failure::transition_overshoot:
            return check_failure::transition_overshoot;
    }
    // Reached only by a value outside the listed cases; it is reported as a failure so that an
    // unknown value cannot pass for none.
    return check_failure::not_equiripple;
}

// The library's report in the check's own record, so that the JSON has one
// form (check_json, which brenik-report prints too). Frequencies stay as
// the library gives them, already in the units the user gave.
design_check check_record(const brenik::check_report& report) {
    design_check c;
    c.points = report.points;
    c.peak_error = report.peak_error;
    c.ratio = report.ratio;
    c.alternations = report.alternations;
    c.needed = report.needed;
    c.passed = report.passed;
    c.failure = failure_of(report.failure);
    c.reason = report.reason;
    c.failed_band = report.failed_band;
    for (const brenik::band_report& b : report.bands) {
        band_check band;
        band.low = b.low;
        band.high = b.high;
        band.user = b.user;
        band.desired = b.desired;
        band.weight = b.weight;
        band.stop = b.stop;
        band.max_error = b.max_error;
        band.level_db = level_db(b);
        band.added = b.added;
        c.bands.push_back(band);
    }
    for (const brenik::gap_report& g : report.gaps) {
        // Filled by position: the order here has to match the order of the fields in the check's
        // gap record, or values of the same type would swap silently.
        c.gaps.push_back({g.low, g.high, g.below, g.above, g.peak, g.at, g.limit, g.overshoot});
    }
    return c;
}

// The taps as %.17g, which reads back to the very same doubles.
std::string tap_text(double tap) {
    // A tap of 0.1 prints as 0.10000000000000001; 17 significant digits are enough to tell any two
    // doubles apart.
    return format_text("%.17g", tap);
}

// A --band-db band's figure beside the check's measure of the band.
void add_figures(const eqfir_options& options, const brenik::check_report& check,
                 nlohmann::ordered_json* bands) {
    // Stops at the shorter of the two band lists. options.figures has no bound of its own here, so
    // it must hold an entry for each band reached.
    for (std::size_t j = 0; j < bands->size() && j < check.bands.size(); ++j) {
        const band_figure& figure = options.figures[j];
        // A band without a figure gets neither field, so a reader can tell "not asked for" from
        // "not met".
        if (!figure.given) continue;
        (*bands)[j]["figure_db"] = figure.db;
        (*bands)[j]["met"] = figure_met(figure, check.bands[j]);
    }
}

// The integer taps' fields of the JSON; its check is already theirs.
void add_fixed_point(const fixed_point_taps& fixed, nlohmann::ordered_json* object) {
    (*object)["bits"] = fixed.bits;
    (*object)["scale"] = fixed.scale;
    (*object)["integer_taps"] = fixed.integer_taps;
    (*object)["rounded_taps"] = fixed.rounded_taps;
    (*object)["integer_peak_error"] = fixed.integer_peak_error;
    (*object)["rounded_peak_error"] = fixed.rounded_peak_error;
    (*object)["proven"] = fixed.proven;
}

// Copied into long long because std::int64_t is plain long on some platforms, and a span of one
// type does not convert to a span of the other, which coe_document takes.
std::vector<long long> integers_of(const fixed_point_taps& fixed) {
    return {fixed.integer_taps.begin(), fixed.integer_taps.end()};
}

// Returns a document for a stopped design too: the tap fields and the check are then null, but
// status, console and log are still filled. The ordered type keeps the fields in the order they
// are added here.
std::optional<std::string> json_document(const eqfir_options& options, const delivery& out) {
    const brenik::design_result& design = out.design;
    nlohmann::ordered_json object;
    object["status"] = static_cast<int>(design.status);
    if (delivered(design)) {
        object["taps"] = design.taps;
        object["deviation"] = design.deviation;
        object["extremals"] = design.extremals;
    } else {
        object["taps"] = nullptr;
        object["deviation"] = nullptr;
        object["extremals"] = nullptr;
    }
    object["converged"] = design.converged;
    object["passes"] = design.passes;
    object["console"] = design.console;
    object["log"] = design.log;
    // A stopped design has no length of its own to report, so the requested one stands in.
    object["length"] = delivered(design) ? design.length : requested_length(options);
    if (delivered(design)) {
        object["check"] = check_json(check_record(design.check));
        // Has to follow the assignment above, which creates the bands it extends. The pointer is
        // used only during the call; adding members to an ordered object later may move the ones
        // it holds.
        add_figures(options, design.check, &object["check"]["bands"]);
    } else {
        object["check"] = nullptr;
    }
    if (options.robust) {
        object["designed_length"] =
            delivered(design) ? design.designed_length : requested_length(options);
        // Both arms are wrapped because a null pointer and a string have no common type for the
        // conditional operator.
        object["remedy"] = design.remedy.empty() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(design.remedy);
    }
    // These two fields appear only after a length search; estimate can still be null, when
    // has_estimate rejects the value.
    if (out.searched) {
        object["estimate"] = has_estimate(out.search) ? nlohmann::ordered_json(out.search.estimate)
                                                      : nlohmann::ordered_json(nullptr);
        object["tried"] = out.search.tried;
    }
    if (out.fixed) add_fixed_point(*out.fixed, &object);
    // The replace handler matters because console and log are free text: with the default strict
    // handler, one invalid UTF-8 byte would throw and lose the whole document.
    return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// One tap a line with no header. The empty optional marks a design without taps, which an empty
// string could not tell apart from an empty document.
std::optional<std::string> text_document(const eqfir_options&, const delivery& out) {
    if (!delivered(out.design)) return std::nullopt;
    std::string text;
    if (out.fixed) {
        for (const long long q : integers_of(*out.fixed)) text += std::to_string(q) + "\n";
        return text;
    }
    for (const double h : out.design.taps) text += tap_text(h) + "\n";
    return text;
}

// Indices count from 0, so a first tap of 0.25 gives the row "0,0.25".
std::optional<std::string> csv_document(const eqfir_options&, const delivery& out) {
    if (!delivered(out.design)) return std::nullopt;
    std::string text = "index,tap\n";
    if (out.fixed) {
        const std::vector<long long> taps = integers_of(*out.fixed);
        for (std::size_t i = 0; i < taps.size(); ++i) {
            text += std::to_string(i) + "," + std::to_string(taps[i]) + "\n";
        }
        return text;
    }
    for (std::size_t i = 0; i < out.design.taps.size(); ++i) {
        text += std::to_string(i) + "," + tap_text(out.design.taps[i]) + "\n";
    }
    return text;
}

// Builds a block comment that describes the design, closes it, then writes a single array. Text
// for the header has to be added before the closing mark, or it would land in the C code.
std::optional<std::string> c_document(const eqfir_options& options, const delivery& out) {
    const brenik::design_result& design = out.design;
    if (!delivered(design)) return std::nullopt;
    const std::size_t count = design.taps.size();
    std::string text = "/* eqfir: " + summary_text(design) + ".\n";
    if (options.half) {
        text += " * The first half of the impulse response: " + std::to_string(count) + " of " +
                std::to_string(design.length) + " taps.\n";
    }
    if (out.fixed) {
        // An entry is read back by dividing by 2^scale: at scale 15 the integer 16384 stands for
        // 0.5.
        const fixed_point_taps& fixed = *out.fixed;
        text +=
            format_text(" * Scale 2^-%d: each tap is the %d-bit integer here over 2^%d.\n * %s.\n",
                        fixed.scale, fixed.bits, fixed.scale, fixed_point_text(fixed).c_str());
    } else {
        text += " * Scale 1: the taps are the filter's own values, as doubles.\n";
    }
    // A failed check does not hold the taps back; its reason goes into the header so that it
    // travels with the array.
    if (!design.check.passed) text += " * " + design.check.reason + "\n";
    text += " */\n";
    if (out.fixed) {
        // long holds 32 bits everywhere C runs.
        const std::vector<long long> taps = integers_of(*out.fixed);
        // Sized from the integer list itself rather than from count, which belongs to the doubles,
        // so the declaration matches its initialisers.
        text += "static const long eqfir_taps[" + std::to_string(taps.size()) + "] = {\n";
        for (const long long q : taps) text += "    " + std::to_string(q) + ",\n";
        return text + "};\n";
    }
    text += "static const double eqfir_taps[" + std::to_string(count) + "] = {\n";
    for (const double h : design.taps) text += "    " + tap_text(h) + ",\n";
    return text + "};\n";
}

// Refused by the options unless integer taps are delivered (delivers_integer_taps).
std::optional<std::string> coe_file(const eqfir_options&, const delivery& out) {
    // The second test guards the dereference below; without integer taps there is nothing to write
    // in this format.
    if (!delivered(out.design) || !out.fixed) return std::nullopt;
    return coe_document(integers_of(*out.fixed));
}

// The console text exists whether or not the design succeeded, so there is no delivery test.
std::optional<std::string> listing_document(const eqfir_options&, const delivery& out) {
    return out.design.console;
}

// Without taps the engine's own lines say why.
void console_when_stopped(const brenik::design_result& design) {
    // Passed through "%s" because the console text may contain percent signs, which would be read
    // as conversions if it were the format itself.
    if (!delivered(design)) error_printf("%s", design.console.c_str());
}

void log_always(const brenik::design_result& design) {
    error_printf("%s", design.log.c_str());
}

// Used by json, whose document already carries both console and log.
void nothing(const brenik::design_result&) {}

// Rows are filled by position, so they follow the field order of output_format, and a field added
// in the middle there shifts the values here. The last flag is true for json and listing, the two
// whose makers return a document even without taps.
constexpr output_format FORMATS[] = {
    {"text", true, false, true, text_document, console_when_stopped, false},
    {"json", true, false, false, json_document, nothing, true},
    {"c", true, false, true, c_document, console_when_stopped, false},
    {"csv", true, false, true, csv_document, console_when_stopped, false},
    {"coe", true, true, true, coe_file, console_when_stopped, false},
    {"listing", false, false, false, listing_document, log_always, true},
};

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const output_format> output_formats() {
    return FORMATS;
}

// The match is exact, including case; an unknown name gives a null pointer that the caller has to
// test. The pointer leads into the constant table and must not be freed.
const output_format* format_named(std::string_view name) {
    for (const output_format& format : FORMATS) {
        if (format.name == name) return &format;
    }
    return nullptr;
}

// Looks at the status alone: a design that fails its check still counts as delivered.
bool delivered(const brenik::design_result& design) {
    return design.status == brenik::status_code::ok;
}

// An estimate equal to SHORTEST_LENGTH counts as none, as does anything below it.
bool has_estimate(const brenik::length_result& search) {
    return search.estimate > SHORTEST_LENGTH;
}

double level_db(const brenik::band_report& band) {
    return band.stop ? band.attenuation_db : band.ripple_db;
}

// Compares the error with the allowed error, not decibels with decibels; landing exactly on the
// limit counts as met.
bool figure_met(const band_figure& figure, const brenik::band_report& band) {
    // Not finite (a broken design) compares false.
    return band.max_error <= figure.allowed;
}

bool delivers_integer_taps(const eqfir_options& options) {
    return options.bits > 0;
}

std::string fixed_point_text(const fixed_point_taps& fixed) {
    // from_search is tested first, so the proof and the node budget are mentioned only when the
    // taps printed came from the search.
    const std::string how =
        !fixed.from_search ? std::string("plain rounding stayed the best found")
        : fixed.proven
            ? std::string("proven best")
            : format_text("the best found in a budget of %ld nodes, not proven", BITS_NODE_BUDGET);
    // The c_str pointers refer to temporaries that live until the end of this full expression, so
    // they are valid during the call but must not be stored.
    return format_text(
        "%d-bit taps over 2^%d: peak weighted error %s, plain rounding %s; %s, within %d LSB of "
        "the rounded taps",
        fixed.bits, fixed.scale, number_g(fixed.integer_peak_error).c_str(),
        number_g(fixed.rounded_peak_error).c_str(), how.c_str(), BITS_BOX_LSB);
}

std::string summary_text(const brenik::design_result& design) {
    const brenik::check_report& check = design.check;
    // A ratio that is not finite is spelled out here, because printf implementations may write
    // infinity in different ways.
    const std::string ratio = std::isfinite(check.ratio) ? format_text("%.3g", check.ratio) : "inf";
    return format_text(
        "%d taps, deviation %s, %d passes, %s; check %s: peak weighted error %s (%s x "
        "deviation), %d of %d alternations",
        design.length, number_g(design.deviation).c_str(), design.passes,
        exchange_words(design).c_str(), check.passed ? "passed" : "failed",
        number_g(check.peak_error).c_str(), ratio.c_str(), check.alternations, check.needed);
}

// Taps are separated by commas and the last one ends with the semicolon that closes the list: 1,
// 2, 1 becomes "1,", "2,", "1;" on three lines.
std::string coe_document(std::span<const long long> taps) {
    std::string text = "radix=10;\ncoefdata=\n";
    for (std::size_t i = 0; i < taps.size(); ++i) {
        text += std::to_string(taps[i]) + (i + 1 < taps.size() ? ",\n" : ";\n");
    }
    return text;
}
