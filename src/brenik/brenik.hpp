// The tool's main routine: brenik INI NSAMPS BASE re-designs the 23-tap
// equaliser from the samples and taps in the register file and writes the
// new taps back into the same registers.
#pragma once

#include <cstdint>

constexpr int NUM_TAPS = 23;

// Runs the whole job for the command line `argv` (`argc` words, the program's
// own path first). Returns the exit code: 0 done (also when the design
// failed: the tap registers then keep their values), 1 not three arguments,
// 2 sample count outside 1 to 23, 3 base below 1 or too high for the
// registers, 4 register file not read, 5 register file not written. Every
// failure has shown its message box first; the console is closed on return.
int winio_main(int argc, char** argv);

// A decimal argument read as atoi reads it (leading blanks, a sign, digits up
// to the first non-digit, none giving 0), saturated to the 32-bit range.
std::int32_t decimal_arg(const char* text);

// A register value as a 16-bit integer: truncated toward zero, saturated to
// -32768..32767; not-a-number gives 0.
std::int16_t register_int16(double value);
