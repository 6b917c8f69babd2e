// The design report's words about a run: why the computation failed, in one
// plain sentence that names the registers and values involved, and what
// deserves a second look when it did not. Also the way the report writes
// numbers, in these sentences and on the page alike.
#pragma once

#include <string>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"

// One plain sentence on why the computation failed; empty when it did not.
std::string failure_sentence(const brenik_run& run, const cat2_trace& trace);

// Things worth knowing about a run that did not fail outright: measured
// frequencies off the typical grid, a clamped range code, an exchange that
// did not converge, new taps no flatter than the old, a limited gain.
std::vector<std::string> run_cautions(const brenik_run& run, const cat2_trace& trace);

// For new taps whose figure of merit is finite but above 100 % and worse
// than the response without any equaliser: one plain sentence saying that
// this calibration makes the response worse than leaving it uncorrected.
// Empty otherwise.
std::string worse_than_uncorrected(const cat2_trace& trace);

// A number as an engineer would write it: whole numbers whole, others with
// six significant digits; "nan" without the C library's sign.
std::string plain(double value);
// `value` Hz, written plain, with as many digits as it takes to tell it
// from its neighbours (39.99999 Hz is not 40 Hz).
std::string hz(double value);
// A value in fixed notation with `decimals` decimals (and its sign when
// `sign`); not-a-number and infinities as words.
std::string fixed(double value, int decimals, bool sign = false);
// "1 pass", "3 passes".
std::string passes(int count);
