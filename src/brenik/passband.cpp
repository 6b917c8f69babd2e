#include "brenik/passband.hpp"

#include <cmath>

#include "console/console.hpp"

// 16 phases of 4 taps of a symmetric 63-tap low-pass prototype for 16-times
// interpolation; phase 16 - p is phase p reversed.
const std::array<double, 64> I16_COEF = {
    5.031284e-06,  0.06249012,  5.031284e-06, 0.0,            //
    -0.001734921,  0.06195398,  0.002376003,  -9.487729e-05,  //
    -0.002115658,  0.05759272,  0.008350078,  -0.001327263,   //
    -0.003030543,  0.05508416,  0.01220099,   -0.001754594,   //
    -0.003411927,  0.05120775,  0.01719601,   -0.002492064,   //
    -0.003852033,  0.04776848,  0.02148649,   -0.002903016,   //
    -0.003979902,  0.04362139,  0.02625958,   -0.003401369,   //
    -0.004045283,  0.03955148,  0.03068862,   -0.003694942,   //
    -0.003936903,  0.03518674,  0.03518674,   -0.003936903,   //
    -0.003694942,  0.03068862,  0.03955148,   -0.004045283,   //
    -0.003401369,  0.02625958,  0.04362139,   -0.003979902,   //
    -0.002903016,  0.02148649,  0.04776848,   -0.003852033,   //
    -0.002492064,  0.01719601,  0.05120775,   -0.003411927,   //
    -0.001754594,  0.01220099,  0.05508416,   -0.003030543,   //
    -0.001327263,  0.008350078, 0.05759272,   -0.002115658,   //
    -9.487729e-05, 0.002376003, 0.06195398,   -0.001734921,   //
};

namespace {

// Each thread prepares and reads its own target, so that designs on several
// threads at once do not share one.
thread_local const double* ppdata_frq = nullptr;
thread_local const double* ppdata_mag = nullptr;
thread_local std::int16_t passband_points = 0;
thread_local std::int16_t arb_pass16_points = 0;
thread_local std::array<double, PASS16_STORAGE> pass16_mag_buffer{};

// Entry 0 of the table; entries -2 and -1 sit in front of it.
double* pass16_mag() {
    return pass16_mag_buffer.data() + 2;
}

// The value of y at position m + p/16 from four neighbours.
inline double step(const double* y, std::int32_t m, std::int32_t p) {
    const double* c = &I16_COEF[static_cast<std::size_t>(4 * p)];
    return 16.0 * (c[0] * y[m - 1] + c[1] * y[m] + c[2] * y[m + 1] + c[3] * y[m + 2]);
}

// The six values of y at positions m + (f - 2 + k)/16, k = 0 to 5, that the
// next stage's four-tap steps reach. The shift floors and the mask gives the
// non-negative remainder, so f - 2 < 0 uses the phases of the sample before.
inline std::array<double, 6> refine(const double* y, std::int32_t m, std::int32_t f) {
    std::array<double, 6> out{};
    for (std::int32_t k = 0; k < 6; ++k) {
        const std::int32_t q = f - 2 + k;
        out[static_cast<std::size_t>(k)] = step(y, m + (q >> 4), q & 15);
    }
    return out;
}

}  // namespace

void set_passband_points(const double* frq, const double* mag, std::int16_t points) {
    ppdata_mag = mag;
    ppdata_frq = frq;
    passband_points = points;
}

void build_pass16_table() {
    const double* m = ppdata_mag;
    const auto p = static_cast<std::size_t>(passband_points);
    // Point reflection about the first and last real entries supplies the
    // neighbours the interpolator reads at both ends.
    pass16_mag_buffer[0] = 2.0 * m[1] - m[3];
    pass16_mag_buffer[1] = 2.0 * m[1] - m[2];
    for (std::size_t k = 1; k < p; ++k) pass16_mag_buffer[k + 1] = m[k];
    pass16_mag_buffer[p + 1] = 2.0 * m[p - 1] - m[p - 2];
    pass16_mag_buffer[p + 2] = 2.0 * m[p - 1] - m[p - 3];
    arb_pass16_points = static_cast<std::int16_t>(passband_points - 1);
}

void reset_passband() {
    ppdata_frq = nullptr;
    ppdata_mag = nullptr;
    passband_points = 0;
    arb_pass16_points = 0;
    pass16_mag_buffer.fill(0.0);
}

const double* pass16_table() {
    return pass16_mag();
}
std::int16_t pass16_points() {
    return arb_pass16_points;
}

double passmag(std::int32_t bandno, double freq, const fspec* filter_specs) {
    return arb_pass16(bandno, freq, filter_specs);
}

double passweight(std::int32_t bandno, double /*freq*/, const fspec* filter_specs) {
    return filter_specs->band[static_cast<std::size_t>(bandno)].bwght;
}

double arb_pass16(std::int32_t bandno, double freq, const fspec* filter_specs) {
    if (passband_points <= 0) return NO_PASSBAND_TARGET;
    const fband& band = filter_specs->band[static_cast<std::size_t>(bandno)];
    const double frange = band.bupper - band.blower;
    if (!(frange > 0.0)) return NO_PASSBAND_TARGET;

    const std::int32_t P = passband_points;
    std::int32_t fdex = P;
    for (std::int32_t k = 0; k < P; ++k) {
        if (ppdata_frq[k] > freq) {
            fdex = k;
            break;
        }
    }
    // Below the first point (DC) there is no bracket: the value at position 0.
    if (fdex == 0) return interp16(pass16_mag(), 0.0);
    if (fdex == P) {
        error_printf("err: %d (fdex) beyond range\n", fdex);
        error_printf("passband_points = %d freq = %lf\n", P, freq);
        fdex = P - 1;
    }
    const double below = ppdata_frq[fdex - 1];
    const double above = ppdata_frq[fdex];
    if (freq < below || !(freq < above)) {
        error_printf("err: %d frequency error in passmag %lf %lf %lf\n", fdex, freq, below, above);
    }
    return interp16(pass16_mag(), pass16_position(freq, below, above, fdex, arb_pass16_points));
}

double pass16_position(double freq, double below, double above, std::int32_t fdex,
                       std::int32_t entries) {
    const double fract = (freq - below) / (above - below);
    double location = fract + fdex - 2;
    // A position that is not a number (repeated points) counts as below the table.
    if (!(location >= 0.0)) location = 0.0;
    if (location > entries - 1) location = entries - 1;
    if (location > PASS16_LAST_POSITION) location = PASS16_LAST_POSITION;
    return location;
}

double interp16(const double* datapt, double dindex) {
    // Positions beyond what a 32-bit index holds cannot be in any table.
    if (!(dindex >= 0.0)) dindex = 0.0;
    if (dindex > PASS16_LAST_POSITION) dindex = PASS16_LAST_POSITION;
    const auto index = static_cast<std::int32_t>(PASS16_STEPS * dindex);
    const std::int32_t f2 = index & 15;
    const std::int32_t f1 = (index >> 4) & 15;
    const std::int32_t f0 = (index >> 8) & 15;
    const std::int32_t i = index >> 12;

    const std::array<double, 6> u = refine(datapt, i, f0);
    const std::array<double, 6> v = refine(u.data(), 2, f1);
    return step(v.data(), 2, f2);
}
