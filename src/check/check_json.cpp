/*
 * Turns a finished design check into an ordered JSON object, copying its figures without judging
 * them again. Frequencies are multiplied by one scale, and figures that can be infinite pass
 * through one filter first.
 */
#include "check/check_json.hpp"

#include <cmath>

namespace {

nlohmann::ordered_json finite_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

nlohmann::ordered_json check_json(const design_check& check, double fs) {
    // A zero, negative or NaN rate fails the comparison and leaves frequencies normalised; at
    // 48000 an edge of 0.2 becomes 9600.
    const double scale = fs > 0.0 ? fs : 1.0;
    nlohmann::ordered_json object;
    object["points"] = check.points;
    object["peak_error"] = finite_or_null(check.peak_error);
    object["ratio"] = finite_or_null(check.ratio);
    object["alternations"] = check.alternations;
    object["needed"] = check.needed;
    object["passed"] = check.passed;
    // Both arms are built as JSON values because a bare nullptr would have to convert to the
    // string's type.
    object["reason"] =
        check.passed ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(check.reason);
    object["failure"] = check.passed ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json(failure_code(check.failure));
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (const band_check& band : check.bands) {
        nlohmann::ordered_json b;
        b["low"] = band.low * scale;
        b["high"] = band.high * scale;
        b["desired"] =
            band.user ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(band.desired);
        b["weight"] = band.weight;
        b["max_error"] = finite_or_null(band.max_error);
        // Each band carries just one of these two keys, so readers must test which is there.
        b[band.stop ? "attenuation_db" : "ripple_db"] = finite_or_null(band.level_db);
        if (band.added) b["added"] = true;
        bands.push_back(b);
    }
    object["bands"] = bands;
    nlohmann::ordered_json gaps = nlohmann::ordered_json::array();
    for (const gap_check& gap : check.gaps) {
        nlohmann::ordered_json g;
        g["low"] = gap.low * scale;
        g["high"] = gap.high * scale;
        // A peak of 0.1 gives -20 dB; a peak of 0 gives minus infinity, hence null.
        g["peak_db"] = finite_or_null(20.0 * std::log10(gap.peak));
        g["at"] = gap.at * scale;
        g["limit_db"] = finite_or_null(20.0 * std::log10(gap.limit));
        g["overshoot"] = gap.overshoot;
        gaps.push_back(g);
    }
    object["gaps"] = gaps;
    return object;
}
