// The text of the engine's impulse-response listing: printf's "%e\n", for
// values of every size, written without printf.
#pragma once

#include <cstddef>

// The longest line: "-1.797693e+308\n".
constexpr std::size_t E_LINE_MAX = 15;

// Writes `value` exactly as printf("%e\n", value) writes it (round to
// nearest, ties to even, as in the default rounding mode) from `out` on, and
// returns the end. REQUIRES: room for E_LINE_MAX characters at `out`.
char* put_e_line(char* out, double value);
