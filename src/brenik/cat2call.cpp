#include "brenik/cat2call.hpp"

namespace {

fspec make_initial_filt_spec() {
    fspec spec;
    spec.lgrid = 35;
    spec.flen = 23;
    spec.ftype = FUSER;
    spec.nbands = 4;
    // A band of width 1e-14 at DC holds the gain at 1; band 1 follows the
    // measured passband (40 Hz to 20 kHz at 100 kHz); bands 2 and 3 stop.
    spec.band[0] = {0.0, 1e-14, 1.0, 100.0, 0};
    spec.band[1] = {0.0004, 0.2, 1.0, 20.0, 1};
    spec.band[2] = {0.3, 0.35, 0.0, 0.1, 0};
    spec.band[3] = {0.4, 0.5, 0.0, 0.5, 0};
    return spec;
}

}  // namespace

fspec filt_spec = make_initial_filt_spec();

fspec initial_filt_spec() {
    return make_initial_filt_spec();
}

void reset_filt_spec() {
    filt_spec = make_initial_filt_spec();
}
