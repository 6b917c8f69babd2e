// The picture eqfir --svg draws of a delivered design: the magnitude
// response in dB with the bands and their desired values, and a zoom on the
// error in every band whose desired value is not zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brenik/fspec.hpp"

struct design_picture {
    fspec spec;                       // as given: edges normalised, user bands marked
    double fs = 0.0;                  // Hz; 0 draws normalised frequency (0 to 0.5)
    std::vector<double> taps;         // the whole impulse response, spec.flen values
    double deviation = 0.0;           // the engine's (weighted) deviation
    std::vector<double> target_freq;  // a passband design's points, normalised
    std::vector<double> target_mag;   // the target there: the user bands' desired values
};

// The standalone SVG file. A passband design's user bands are drawn against
// the engine's own interpolated target, for which the passband state is
// prepared from target_freq and target_mag and emptied again.
std::string design_svg(const design_picture& picture);
