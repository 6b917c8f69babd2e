// The filter specification record: one linear-phase FIR design problem for
// the Remez exchange engine. Frequencies are normalised (cycles per sample at
// the designed filter's rate, 0 to 0.5).
#pragma once

#include <array>
#include <cstdint>

// Design type codes (fspec::ftype).
enum : std::int16_t { PASSTOP = 0, DIFF = 1, HILBERT = 2, FUSER = 3 };

constexpr int MAX_BANDS = 20;

struct fband {
    double blower = 0.0;     // lower band edge
    double bupper = 0.0;     // upper band edge
    double bmag = 0.0;       // desired magnitude; for DIFF the slope (desired = bmag * f)
    double bwght = 0.0;      // error weight
    std::int16_t userb = 0;  // 1: under FUSER the passband target gives magnitude and weight
};

struct fspec {
    std::int16_t lgrid = 0;               // dense-grid points per approximating function
    std::int16_t flen = 0;                // number of taps
    std::int16_t ftype = 0;               // PASSTOP, DIFF, HILBERT or FUSER
    std::int16_t nbands = 0;              // bands in use, from band[0]
    std::array<fband, MAX_BANDS> band{};  // ascending; entries at and beyond nbands are ignored
};
