// The band functions: desired magnitude and weight at a grid frequency, from
// the band record, the differentiator's slope, or the passband target.
#pragma once

#include <cstdint>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

double eq_fmag(const fspec* spec, std::int32_t bandno, double freq);
double eq_fweight(const fspec* spec, std::int32_t bandno, double freq);

// Whether band `bandno` asks eq_fmag and eq_fweight for the same values at
// every frequency.
bool eq_fflat(const fspec* spec, std::int32_t bandno);

// eq_fmag, eq_fweight and eq_fflat as the engine takes them.
band_functions eq_fuser_functions();
