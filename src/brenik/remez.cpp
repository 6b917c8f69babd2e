/*
 * Turns measured passband magnitudes into their reciprocal, builds the interpolation table from it
 * and has the engine design a filter towards that target. The taps and the other results live in
 * per-thread storage that the accessors read, and a later design on the thread overwrites them. A
 * call refused before the engine runs changes only the refusal reason, so the accessors then still
 * show the earlier design.
 */
#include "brenik/remez.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"

namespace {

// Each thread's last design, so that designs on several threads at once
// keep their own results.
thread_local std::array<double, MAX_REMEZ_TAPS> hh{};
thread_local std::array<double, MAX_REMEZ_TAPS> ext{};
thread_local double dev = 0.0;
thread_local exchange_outcome outcome;
thread_local remez_refusal refusal = remez_refusal::none;

double* refuse(remez_refusal why) {
    refusal = why;
    return nullptr;
}

}  // namespace

// The order of the checks decides whether the caller's magnitudes survive: the first four refusals
// leave them untouched, the later ones return after the conversion.
double* remez_sub(double* pfrq_in, double* pmag_in, std::int16_t pass_pnts, fspec* filter_specs) {
    const std::int32_t P = pass_pnts;
    set_passband_points(pfrq_in, pmag_in, pass_pnts);
    refusal = remez_refusal::none;
    if (P >= PASSBAND_POINTS_REFUSED_UNTOUCHED) return refuse(remez_refusal::point_count);
    if (P < MIN_PASSBAND_POINTS) return refuse(remez_refusal::point_count);
    if (filter_specs->flen > MAX_REMEZ_TAPS) return refuse(remez_refusal::too_long);
    if (pmag_in[0] == 0.0) return refuse(remez_refusal::dc_zero);

    // Starts at 1 because element 0 is the divisor and must keep its value until the others are
    // divided.
    for (std::int32_t i = 1; i < P; ++i) pmag_in[i] = pmag_in[i] / pmag_in[0];
    pmag_in[0] = 1.0;
    // A zero magnitude has no reciprocal and gets the neutral target 1. For example {2, 2, 1, 4,
    // 0} normalises to {1, 1, 0.5, 2, 0} and becomes {1, 1, 2, 0.5, 1}.
    for (std::int32_t i = 0; i < P; ++i) pmag_in[i] = (pmag_in[i] == 0.0) ? 1.0 : 1.0 / pmag_in[i];

    if (pfrq_in[0] != 0.0) return refuse(remez_refusal::first_not_zero);
    // Must precede the table build, which writes into fixed storage without checking the count.
    // The table in turn copies the magnitudes, so it is built only after their conversion.
    if (P > MAX_PASSBAND_POINTS) return refuse(remez_refusal::point_count);
    build_pass16_table();

    if (eq_fir(filter_specs, 1, hh.data(), ext.data(), &dev, eq_fuser_functions(), &outcome) != 0) {
        return refuse(remez_refusal::engine_stopped);
    }
    return hh.data();
}

remez_refusal remez_sub_refusal() {
    return refusal;
}

const double* remez_sub_ext() {
    return ext.data();
}
double remez_sub_dev() {
    return dev;
}
exchange_outcome remez_sub_outcome() {
    return outcome;
}

// Sums the taps against cosine and sine directly. For {0.25, 0.5, 0.25} at 0.25 the real part
// cancels and the imaginary part is 0.5, giving 0.5 / 3 * 2 = 1/3.
double dft(double freq, const double* data, std::int32_t npnts) {
    const double pi2 = 2.0 * std::numbers::pi;
    double real = 0.0;
    double imag = 0.0;
    for (std::int32_t i = 0; i < npnts; ++i) {
        const double angle = i * pi2 * freq;
        real += std::cos(angle) * data[i];
        imag += std::sin(angle) * data[i];
    }
    return std::sqrt(imag * imag + real * real) / npnts * 2.0;
}

double fir_response(double freq, const double* data, std::int32_t npnts) {
    return dft(freq, data, npnts) * (npnts * 0.5);
}
