// The compensation computation: from measured points and the old taps to new
// 16-bit taps and a figure of merit. Also holds the global filter
// specification and the typical-curve tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

// The one filter specification of the tool: the 23-tap equaliser.
extern fspec filt_spec;
// filt_spec as it stands at program start.
fspec initial_filt_spec();
void reset_filt_spec();

constexpr int NUM_TYP_POINTS = 26;
extern const std::array<double, NUM_TYP_POINTS> typ_freq;                // Hz, ascending
extern const std::array<std::array<double, NUM_TYP_POINTS>, 4> typ_mag;  // per range code 0..3

// Which check ended a failed computation.
enum class cat2_failure {
    none,
    clock_not_positive,         // "CLOCK = <%f> IS NOT POSITIVE"
    decimation_below_one,       // "DECIMATION RATE = <%d> IS BELOW 1"
    data_not_finite,            // "MEASURED DATA NOT FINITE"
    frequencies_not_ascending,  // "MEASURED FREQUENCIES NOT ASCENDING"
    even_taps,                  // "NUM_TAPS = <%d> IS EVEN, EXPECT ODD"
    design_refused,             // remez_sub gave no filter
    max_zero,                   // "MAX = <%.2f> IS ZERO"
    dc_gain_not_positive,       // "DC GAIN = <%f> IS NOT POSITIVE"
    tap_out_of_range,           // "TAP[%d] = <%.2f> OUTSIDE 16-BIT RANGE"
};

// What one computation found, for a caller that wants to show it. Filled as
// far as the computation got; `failure` says where it stopped.
struct cat2_trace {
    cat2_failure failure = cat2_failure::none;
    int failed_tap = -1;        // tap_out_of_range: the tap's index
    double failed_value = 0.0;  // the value the failing check looked at

    int range_used = 0;                  // after the clamp
    double fir_in_rate = 0.0;            // Hz: clock / decimation
    std::vector<double> measured_freq;   // Hz, as given
    std::vector<double> measured_mag;    // as given
    std::vector<double> corrected_mag;   // old filter and CIC divided out
    std::vector<std::int16_t> old_taps;  // symmetrised

    bool fitted = false;                               // the fine-grid arrays below are set
    std::array<double, NUM_TYP_POINTS> fine_freq{};    // normalised
    std::array<double, NUM_TYP_POINTS> fitted_mag{};   // the 26-point fit
    std::array<double, NUM_TYP_POINTS> to_equalise{};  // fit times the CIC
    std::array<double, NUM_TYP_POINTS> target{};       // the design target

    bool designed = false;              // the engine delivered a filter
    std::vector<double> designed_taps;  // before quantisation
    double deviation = 0.0;
    std::vector<double> extremals;  // normalised frequencies
    exchange_outcome outcome;
    double max_tap = 0.0;
    double dc_gain = 0.0;
    double gain_factor = 0.0;

    bool quantised = false;  // the fields below are set
    std::vector<std::int16_t> new_taps;
    std::array<double, NUM_TYP_POINTS> predicted{};  // corrected response, quantised taps
    double perr = 0.0;
    double nerr = 0.0;
    double toterr = 0.0;
};

// Designs new taps into `quan_taps` (`num_taps` values, written only on
// success) from `num_input_samps` measured points (`freq` in Hz, ascending;
// `mag`), the loaded taps `old_fir` (made symmetric in place), the clock in
// Hz, the CIC decimation rate and the range code. Returns the figure of merit
// (half the peak-to-peak deviation of the predicted response, in per cent) or
// -999.0. `trace`, when given, receives what the computation found.
double cat2_remez(std::int16_t* quan_taps, const double* freq, const double* mag,
                  std::int16_t num_input_samps, std::int16_t* old_fir, std::int16_t num_taps,
                  double clock_freq, std::int16_t cic_decimation_rate, std::int16_t range,
                  cat2_trace* trace = nullptr);

// What scaling the designed taps to integers found.
struct tap_scaling {
    cat2_failure failure = cat2_failure::none;  // max_zero, dc_gain_not_positive, tap_out_of_range
    int failed_tap = -1;                        // tap_out_of_range: the tap's index
    double failed_value = 0.0;                  // the value the failing check looked at
    double max_tap = 0.0;                       // largest designed tap magnitude
    double dc_gain = 0.0;                       // sum of the designed taps
    double gain_factor = 0.0;                   // designed tap to integer tap
};

// Scales the `num_taps` designed taps `remez_filter` (fractions) so that the
// integer taps sum to about 44879 with none above 32767 in magnitude, and
// floors them into `quan_taps`. On a failure writes the cat2_remez() error
// line and leaves `quan_taps` untouched.
tap_scaling scale_taps(const double* remez_filter, std::int16_t num_taps, std::int16_t* quan_taps);

// floor(remez_filter[i] * gain_factor) into `quan_taps` for the `num_taps`
// taps, but only when every one of them fits in 16 bits (NaN never does).
// Returns -1, or the index of the first that does not after writing the
// cat2_remez() error line; `*failed_value` then holds its floored value.
int quantise_taps(const double* remez_filter, std::int16_t num_taps, double gain_factor,
                  std::int16_t* quan_taps, double* failed_value);

// Writes "Error, <routine>: <message>\n" to the error stream.
void test_error(const char* routine, const char* message);

// The CIC decimator's magnitude (3 stages, rate `drate`) at normalised `nyq_freq`.
double cicresp(double nyq_freq, double drate);

// Divides the 23-tap `fir_filter` (normalised to its DC gain) and the CIC out
// of `resp` at the normalised frequencies `freq`, in place.
void dig_resp_out(const double* freq, double* resp, const double* fir_filter, std::int16_t npnts,
                  std::int16_t cicrate);

// The typical curve `ytyp` over grid `xtyp` scaled through the measured points
// (`xact`, `yact`), at grid frequency `xin`. 0 (xtyp[0]) when the measured
// range cannot be anchored on the grid.
double curve_swizzle(const double* xact, const double* yact, std::int16_t coarse_size,
                     const double* xtyp, const double* ytyp, std::int16_t fine_size, double xin);

double lin_interp(double num1, double num2, double percent);

// Largest and smallest percentage deviation of `mag_data` from `nominal`.
void compute_error(double* perr, double* nerr, const double* mag_data, std::int16_t npnts,
                   double nominal);
