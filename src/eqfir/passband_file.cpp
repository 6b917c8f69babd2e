/*
 * Reads a text of frequency and magnitude pairs into parallel vectors and accepts it only if the
 * whole set holds together. read_passband_file fetches the bytes and parse_passband turns them
 * into points, line by line. Rules about a single line are checked during the loop, while rules
 * about count, start and order wait for check_points at the end. A failure at any stage fills
 * `*reason` and returns false, and `*out` is assigned only after every check has passed.
 */
#include "eqfir/passband_file.hpp"

#include <cerrno>
#include <cmath>
#include <optional>

#include "eqfir/limits.hpp"
#include "eqfir/numbers.hpp"
#include "files/safe_file.hpp"

namespace {

bool is_blank(char c) {
    // '\r' counts as blank so that lines ending in CRLF leave no stray character on the second
    // number.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words are views into `line`, so they last only as long as the text behind it.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && is_blank(line[k])) ++k;
        const std::size_t start = k;
        while (k < line.size() && !is_blank(line[k])) ++k;
        // After trailing blanks `start` is already the end of the line; the test keeps an empty
        // word out, which lets the caller take front() of the first word.
        if (k > start) words.push_back(line.substr(start, k - start));
    }
    return words;
}

std::string at_line(int line) {
    return "line " + std::to_string(line) + ": ";
}

// Half the sample rate in the units the frequencies came in.
std::string nyquist_words(double fs) {
    return fs > 0.0 ? number_g(fs / 2.0) + " Hz" : "0.5 normalised";
}

// `lines` runs parallel to data.freq and gives each point's line in the file. The count is checked
// first because the later tests index element 0.
bool check_points(const passband_data& data, const std::vector<int>& lines, double fs,
                  std::string* reason) {
    const std::size_t count = data.freq.size();
    if (count < static_cast<std::size_t>(MIN_PASSBAND_POINTS)) {
        *reason = std::to_string(count) + " points; at least " +
                  std::to_string(MIN_PASSBAND_POINTS) + " are needed";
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
            *reason = at_line(lines[k]) + "the frequency lies above half the sample rate (" +
                      nyquist_words(fs) + ")";
            return false;
        }
        // With the first frequency 0, strict ascent also rules out negative and repeated
        // frequencies.
        if (!(data.freq[k] > data.freq[k - 1])) {
            *reason = at_line(lines[k]) + "the frequency does not ascend above line " +
                      std::to_string(lines[k - 1]) + "'s";
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_passband_file(const std::string& path, std::string* text, std::string* reason) {
    const file_result read = read_regular_file(path, MAX_PASSBAND_FILE_SIZE, text);
    if (read.ok()) return true;
    // The result carries its reason as text, so the size limit is recognised by comparing with the
    // text for EFBIG.
    const std::string rule = read.reason == error_reason_text(EFBIG)
                                 ? "it holds more than " + std::to_string(MAX_PASSBAND_FILE_SIZE) +
                                       " bytes, the most a passband file may"
                                 : read.reason;
    *reason = "cannot read passband file " + in_quotes(path) + ": " + rule;
    return false;
}

bool parse_passband(std::string_view text, double fs, passband_data* out, std::string* reason) {
    passband_data data;
    std::vector<int> lines;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline `end` is npos, and npos + 1 would wrap to 0 and never shorten
        // the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const std::vector<std::string_view> words = split_words(line);
        // Skipped lines are already counted, so messages give true file line numbers.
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
        // With fs 48000, a given 12000 becomes 0.25.
        const double freq = fs > 0.0 ? value[0] / fs : value[0];
        // Dividing a huge finite frequency by an fs below 1 can overflow to infinity.
        if (!std::isfinite(freq)) {
            *reason = at_line(line_number) + "the frequency is too large for the sample rate";
            return false;
        }
        data.freq.push_back(freq);
        data.given_freq.push_back(value[0]);
        data.mag.push_back(value[1]);
        lines.push_back(line_number);
    }
    if (!check_points(data, lines, fs, reason)) return false;
    *out = std::move(data);
    return true;
}
