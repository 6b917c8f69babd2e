// The text of the engine's impulse-response listing: printf's "%e\n", for
// values of every size, written without printf.
#pragma once

#include <string>

// Appends `value` exactly as printf("%e\n", value) writes it (round to
// nearest, ties to even, as in the default rounding mode).
void append_e_line(std::string* text, double value);
