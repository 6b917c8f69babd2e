// The reference designs (tests/fixtures/remez_designs.json): filter
// specifications designed by an independent implementation, with the taps
// and the largest weighted error it found. Each is an object with "length",
// "type" (passtop, diff, hilbert or fuser), "grid", "bands" (rows of lower
// edge, upper edge, magnitude, weight), "taps" and "weighted_error_max".
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "brenik/fspec.hpp"

inline nlohmann::json reference_designs() {
    std::ifstream in(std::string(BRENIK_FIXTURES) + "/remez_designs.json");
    return nlohmann::json::parse(in);
}

// The filter specification of one reference design.
inline fspec reference_spec(const nlohmann::json& design) {
    fspec spec;
    spec.flen = static_cast<std::int16_t>(design.at("length").get<int>());
    spec.lgrid = static_cast<std::int16_t>(design.at("grid").get<int>());
    const std::string type = design.at("type").get<std::string>();
    spec.ftype = type == "diff"      ? DIFF
                 : type == "hilbert" ? HILBERT
                 : type == "fuser"   ? FUSER
                                     : PASSTOP;
    std::size_t j = 0;
    for (const nlohmann::json& band : design.at("bands")) {
        spec.band[j++] = {band[0].get<double>(), band[1].get<double>(), band[2].get<double>(),
                          band[3].get<double>(), 0};
    }
    spec.nbands = static_cast<std::int16_t>(j);
    return spec;
}
