// One eqfir run once its options are checked: the passband file, the design
// (plain, repaired or searched for), what is written where, the exit code.
#pragma once

#include "eqfir/options.hpp"

// Runs the design `options` describe and returns eqfir's exit code.
int run_design(const eqfir_options& options);
