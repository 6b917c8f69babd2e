// What eqfir writes of a delivered design: one entry per output format (and
// the listing), each saying what goes to the document (standard output or
// -o) and what to the error stream, so the run needs no branch per format.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brenik/design.hpp"
#include "eqfir/eqfir_bits.hpp"
#include "eqfir/options.hpp"

// The whole run's outcome: the delivered design and, for a search, how it went.
struct delivery {
    brenik::design_result design;
    bool searched = false;
    brenik::length_result search;  // design moved out; the rest is valid when searched
    // With --bits, the integer taps, which the formats then write; the
    // design's check is then theirs.
    std::optional<fixed_point_taps> fixed;
};

struct output_format {
    std::string_view name;  // the --format word ("listing" for --listing)
    bool selectable;        // by --format
    bool integer_taps;      // holds integer taps only
    bool notes;             // the summary line and eqfir's notes go to the error stream
    // The document, or nullopt when there is none (no taps to write).
    std::optional<std::string> (*document)(const eqfir_options&, const delivery&);
    // What of the engine's own text goes to the error stream, before eqfir's lines.
    void (*engine_text)(const brenik::design_result&);
    // The engine's text of a design that is delivered and passes is shown;
    // otherwise only a stopped or failed design's, which the library then
    // makes again with its text.
    bool shows_engine_text;
};

// text, json, c, csv, coe and listing.
std::span<const output_format> output_formats();

// The format named `name`, or null.
const output_format* format_named(std::string_view name);

// Whether the library delivered a design (which may still fail its check).
bool delivered(const brenik::design_result& design);

// Whether the search's closed-form estimate says anything: without a
// transition band to estimate from it sits at the shortest length.
bool has_estimate(const brenik::length_result& search);

// Whether a --band-db band meets its figure: its largest error within what
// the figure allows.
bool figure_met(const band_figure& figure, const brenik::band_report& band);

// The figure a band's check measured: its attenuation for a stop band,
// else its ripple, in dB.
double level_db(const brenik::band_report& band);

// Whether the run delivers integer taps (--bits); without them the formats
// that hold integers only are refused.
bool delivers_integer_taps(const eqfir_options& options);

// "23 taps, deviation ..., 7 passes, converged; check passed: ...": the
// summary of a delivered design, on the error stream and in the C comment.
std::string summary_text(const brenik::design_result& design);

// A Xilinx FIR coefficient file of integer `taps` (radix 10).
std::string coe_document(std::span<const long long> taps);

// "12-bit taps over 2^12: peak weighted error ..., plain rounding ...; ...":
// how the integer taps compare with plain rounding.
std::string fixed_point_text(const fixed_point_taps& fixed);
