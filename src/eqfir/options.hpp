// eqfir's command line: the words as CLI11 collects them, the options they
// make once checked, and the help text, which is generated from the same
// limits the checks use (and the man page from the help).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenik/fspec.hpp"
#include "eqfir/limits.hpp"

struct output_format;
namespace CLI {
class App;
}

// One --band or --band-db as given, in command-line order.
struct raw_band {
    bool db = false;  // --band-db: the fourth value is a figure in dB
    std::vector<std::string> values;
};

// The words of the command line as CLI11 collects them; every value stays
// text until build_options has checked it.
struct raw_arguments {
    std::string length;
    std::string type;
    std::string grid = std::to_string(DEFAULT_GRID);
    std::vector<std::vector<std::string>> plain_bands;  // --band, in order
    std::vector<std::vector<std::string>> db_bands;     // --band-db, in order
    std::vector<raw_band> bands;                        // both, in command-line order
    std::vector<std::string> user_bands;
    std::string passband;
    std::string fs;
    std::string format;
    std::string output;
    std::string svg;
    std::string find_length;
    std::string bits;
    std::string scale;
    bool half = false;
    bool json = false;
    bool robust = false;
    bool listing = false;
    bool legacy = false;
    // Given at all, even as an empty word.
    bool has_length = false;
    bool has_passband = false;
    bool has_fs = false;
    bool has_format = false;
    bool has_output = false;
    bool has_svg = false;
    bool has_find_length = false;
    bool has_bits = false;
    bool has_scale = false;
};

// A band given with --band-db: its figure and the error it allows.
struct band_figure {
    bool given = false;
    double db = 0.0;       // peak-to-peak ripple (desired > 0) or attenuation (desired 0)
    double allowed = 0.0;  // the largest |A - desired| the figure allows
};

// What the command line asks for, checked.
struct eqfir_options {
    fspec spec;                 // band edges normalised; --band-db weights derived
    double fs = 0.0;            // Hz; 0 when frequencies are normalised
    bool has_passband = false;  // false: the design runs through eq_fir
    std::string passband_path;
    bool half = false;
    const output_format* format = nullptr;  // never null once built
    std::string output_path;                // -o; empty: standard output
    std::string svg_path;                   // empty: no picture
    bool robust = false;
    bool legacy = false;  // the engine with its historic limits; --listing implies it
    bool find_length = false;
    double target = 0.0;       // --find-length: the peak weighted error to reach
    int bits = 0;              // --bits: integer taps of this many bits; 0 for doubles
    std::optional<int> scale;  // --scale: the integers are over 2^scale; empty: the largest
    std::array<band_figure, MAX_BANDS> figures{};
    // Each band's LOW and HIGH as given (hertz with --fs): the library
    // normalises them itself, to the very same doubles as spec holds.
    std::array<std::array<double, 2>, MAX_BANDS> given_edges{};
    std::array<const char*, MAX_BANDS> band_option{};  // "--band" or "--band-db", per band
    // --length beyond the 16 bits spec.flen holds (a plain design only); 0
    // when spec.flen is the length.
    std::int32_t long_length = 0;
};

// The length the command line asks for: long_length, else spec.flen.
std::int32_t requested_length(const eqfir_options& options);

// Declares every option on `app`, bound to `raw`; `with_help` adds the help
// texts and the footer (the check and the exit codes), which only --help
// shows.
void declare_options(CLI::App& app, raw_arguments& raw, bool with_help);

// The rest of `raw` once CLI11 has parsed: which options were given and the
// bands in command-line order.
void collect_given(const CLI::App& app, raw_arguments& raw);

// Puts the command line into options; refuses what cannot be put there,
// what no design could honour and an option the run would ignore. Every
// other check of the filter specification is the engine's, so its own messages
// show (in hertz with --fs: edges are checked here then). Returns true, or
// false with a one-line reason naming the option.
bool build_options(const raw_arguments& raw, eqfir_options* options, std::string* reason);
