// The equaliser's filter specification as the compensation starts it, for
// tests of layers below the compensation, which cannot ask
// initial_filt_spec(); the compensation's tests check that the two agree.
#pragma once

#include "brenik/fspec.hpp"

inline fspec equaliser_spec() {
    fspec spec;
    spec.lgrid = 35;
    spec.flen = 23;
    spec.ftype = FUSER;
    spec.nbands = 4;
    spec.band[0] = {0.0, 1e-14, 1.0, 100.0, 0};
    spec.band[1] = {0.0004, 0.2, 1.0, 20.0, 1};
    spec.band[2] = {0.3, 0.35, 0.0, 0.1, 0};
    spec.band[3] = {0.4, 0.5, 0.0, 0.5, 0};
    return spec;
}
