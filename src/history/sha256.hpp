// SHA-256 (FIPS 180-4), for the history's record of what a register file held
// before and after a run.
#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
