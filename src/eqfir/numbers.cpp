/*
 * Reads numbers from text in two layers. The parsers at the bottom use from_chars and demand that
 * the number fill the whole text; parse_int16 and parse_number call them and turn a failure into a
 * sentence that names the option. Output parameters for the number are written only on success.
 */
#include "eqfir/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "console/console.hpp"

namespace {

// from_chars takes no '+'; accept one the way a user would write it.
std::string_view without_plus(std::string_view text) {
    // A sign pair such as +-5 keeps its plus, so from_chars refuses it; a lone + is kept and
    // refused too.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::optional<double> parse_finite(std::string_view text) {
    text = without_plus(text);
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars also reads inf and nan as numbers, which only the isfinite test turns away; 1e999
    // fails by its error code.
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parse_integer(std::string_view text, bool* out_of_range) {
    text = without_plus(text);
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
    // too_large must be tested first: value is then empty and must not be read.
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

std::string number_g(double value) {
    return format_text("%g", value);
}
