// The --passband file: a measured passband, lines "freq mag", read through
// the project's safe reader and checked for what remez_sub would refuse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A measured passband in normalised frequency, as remez_sub takes it.
struct passband_data {
    std::vector<double> freq;        // normalised, strictly ascending, the first 0
    std::vector<double> given_freq;  // the same as the file gives them (hertz when fs > 0)
    std::vector<double> mag;         // measured magnitudes, the first non-zero
};

// Reads the file `path` whole into `*text`: a regular file (links followed)
// of at most MAX_PASSBAND_FILE_SIZE bytes. Anything else (a FIFO, a device
// such as /dev/zero or /dev/urandom, a directory) is refused at once, before
// a byte is read, and a larger file after at most one byte past the limit.
// Returns true, or false with a one-line reason naming the file and the rule.
bool read_passband_file(const std::string& path, std::string* text, std::string* reason);

// Reads the lines "freq mag" of `text` (blank lines and lines starting with
// '#' are skipped); frequencies are divided by `fs` when it is positive
// (hertz), else taken as normalised. Checks what remez_sub would refuse: at
// least MIN_PASSBAND_POINTS and at most MAX_PASSBAND_POINTS points, finite
// numbers, the first frequency 0, a non-zero magnitude there, strictly
// ascending frequencies, none above half the sample rate. Returns true with
// the points in `*out`, or false with a one-line reason (frequencies in
// hertz when `fs` is positive).
bool parse_passband(std::string_view text, double fs, passband_data* out, std::string* reason);
