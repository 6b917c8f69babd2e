#include "brenik/eq_fuser.hpp"

#include "brenik/passband.hpp"

double eq_fmag(const fspec* spec, std::int32_t bandno, double freq) {
    const fband& band = spec->band[static_cast<std::size_t>(bandno)];
    if (spec->ftype == DIFF) return band.bmag * freq;
    if (spec->ftype == FUSER && band.userb == 1) return passmag(bandno, freq, spec);
    return band.bmag;
}

double eq_fweight(const fspec* spec, std::int32_t bandno, double freq) {
    const fband& band = spec->band[static_cast<std::size_t>(bandno)];
    // The grid of a differentiator never reaches frequency 0.
    if (spec->ftype == DIFF && band.bmag >= 0.0001) return band.bwght / freq;
    if (spec->ftype == FUSER && band.userb == 1) return passweight(bandno, freq, spec);
    return band.bwght;
}

// Only a differentiator's bands and a passband target's user bands vary
// with the frequency.
bool eq_fflat(const fspec* spec, std::int32_t bandno) {
    const fband& band = spec->band[static_cast<std::size_t>(bandno)];
    return spec->ftype != DIFF && !(spec->ftype == FUSER && band.userb == 1);
}

band_functions eq_fuser_functions() {
    return band_functions{eq_fmag, eq_fweight, eq_fflat};
}
