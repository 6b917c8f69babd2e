// The eqfir command: designs any filter specification from the command line
// with the Remez exchange engine, or, given a measured passband, through the
// passband-driven design (remez_sub).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit codes of eqfir_main.
constexpr int EQFIR_OK = 0;            // a design was delivered and passes its check
constexpr int EQFIR_STOPPED = 2;       // the engine stopped the design (status 2)
constexpr int EQFIR_FAILED_CHECK = 3;  // a design was delivered but fails its check
constexpr int EQFIR_USAGE = 64;        // the command line cannot be put into a specification
constexpr int EQFIR_DATAERR = 65;      // the passband file does not parse or would be refused
constexpr int EQFIR_NOINPUT = 66;      // the passband file cannot be read
constexpr int EQFIR_NOSVG = 73;        // the --svg file cannot be written

// Runs `eqfir` with `argc` words of `argv` (argv[0] is the program name) and
// returns its exit code. Everything it writes (the engine's text, the JSON,
// the help, the reasons) goes through the console channels, so a caller's
// channel_capture receives it.
int eqfir_main(int argc, char** argv);

// A measured passband in normalised frequency, as remez_sub takes it.
struct passband_data {
    std::vector<double> freq;  // normalised, strictly ascending, the first 0
    std::vector<double> mag;   // measured magnitudes, the first non-zero
};

// Reads the lines "freq mag" of `text` (blank lines and lines starting with
// '#' are skipped); frequencies are divided by `fs` when it is positive
// (hertz), else taken as normalised. Checks what remez_sub would refuse: at
// least 4 and at most 508 points, finite numbers, the first frequency 0, a
// non-zero magnitude there, strictly ascending frequencies, none above 0.5.
// Returns true with the points in `*out`, or false with a one-line reason.
bool parse_passband(std::string_view text, double fs, passband_data* out, std::string* reason);
