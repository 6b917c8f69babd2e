// The low-pass family the engine's benchmarks and the check's share, and the
// engine's three-band band-pass family.
#pragma once

#include <cstdint>

#include "brenik/fspec.hpp"

// Bands [0, 0.2] and [0.2 + 5/N, 0.5], weights 1 and 10, grid 16: the
// transition narrows with the length, so every length converges.
inline fspec lowpass_spec(int length) {
    fspec spec;
    spec.lgrid = 16;
    spec.flen = static_cast<std::int16_t>(length);
    spec.ftype = PASSTOP;
    spec.nbands = 2;
    spec.band[0] = {0.0, 0.2, 1.0, 1.0, 0};
    spec.band[1] = {0.2 + 5.0 / length, 0.5, 0.0, 10.0, 0};
    return spec;
}

// Stop bands [0, 0.15 - 3/N] and [0.3 + 3/N, 0.5] of weight 10 around the
// pass band [0.15, 0.3], grid 16: deviations of about 5e-3 at every length.
inline fspec bandpass_spec(int length) {
    fspec spec;
    spec.lgrid = 16;
    spec.flen = static_cast<std::int16_t>(length);
    spec.ftype = PASSTOP;
    spec.nbands = 3;
    spec.band[0] = {0.0, 0.15 - 3.0 / length, 0.0, 10.0, 0};
    spec.band[1] = {0.15, 0.3, 1.0, 1.0, 0};
    spec.band[2] = {0.3 + 3.0 / length, 0.5, 0.0, 10.0, 0};
    return spec;
}
