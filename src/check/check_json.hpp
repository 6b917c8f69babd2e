// A design check as JSON, the one form eqfir --json and brenik-report --json
// both print.
#pragma once

#include <nlohmann/json.hpp>

#include "check/check.hpp"

// `points`, `peak_error`, `ratio`, `alternations`, `needed`, `passed`,
// `reason` (null when passed) and `bands` (`low`, `high`, `desired` (null for
// a user band), `weight`, `max_error`, and `ripple_db` or `attenuation_db`).
// Band edges in hertz when `fs` > 0, else normalised; values that are not
// finite as null.
nlohmann::ordered_json check_json(const design_check& check, double fs = 0.0);
