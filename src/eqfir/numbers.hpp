// The numbers of eqfir's command line and passband file, read as a user
// writes them: decimal, an optional '+', nothing after the number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// `text` in double quotes, for a reason that quotes what the user wrote.
std::string in_quotes(std::string_view text);

// A finite double that fills `text`; nullopt for anything else.
std::optional<double> parse_finite(std::string_view text);

// A decimal integer that fills `text`; `out_of_range` tells a too-large
// integer from text that is no integer at all.
std::optional<long long> parse_integer(std::string_view text, bool* out_of_range);

// `text` as a 16-bit integer into `*out`, or false with a reason naming `option`.
bool parse_int16(std::string_view option, std::string_view text, std::int16_t* out,
                 std::string* reason);

// `text` as a finite number into `*out`, or false with a reason naming `option`.
bool parse_number(std::string_view option, std::string_view text, double* out, std::string* reason);

// %g of `value`, the form every eqfir sentence gives a number in.
std::string number_g(double value);
