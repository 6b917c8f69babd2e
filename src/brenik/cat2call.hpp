// The compensation computation: from measured points and the old taps to new
// 16-bit taps and a figure of merit. Also holds the global filter
// specification and the typical-curve tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"

// The one filter specification of the tool: the 23-tap equaliser.
extern fspec filt_spec;
// filt_spec as it stands at program start.
fspec initial_filt_spec();
void reset_filt_spec();

constexpr int NUM_TYP_POINTS = 26;
extern const std::array<double, NUM_TYP_POINTS> typ_freq;  // Hz, ascending
// The input ranges with a typical curve: codes 0 to NUM_RANGES - 1.
constexpr int NUM_RANGES = 4;
extern const std::array<std::array<double, NUM_TYP_POINTS>, NUM_RANGES> typ_mag;

// The compensation's fixed numbers, one home for the computation and for
// everything that shows what it did.

// An integer tap as a fraction: tap x 1/32767.
constexpr double TAP_FRACTION = 1.0 / 32767.0;
// What the integer taps should sum to, which sets the filter's gain at DC.
constexpr double WANTED_TAP_SUM = 44879.0;
// The largest magnitude a scaled tap may take; the gain gives way to it.
constexpr double LARGEST_TAP = 32767.0;
// The pass band the new filter equalises, in hertz.
constexpr double PASSBAND_LOWER_HZ = 40.0;
constexpr double PASSBAND_UPPER_HZ = 20000.0;
// The fine points the figure of merit counts: the 26th (20500 Hz) is
// designed for but lies above the pass band.
constexpr std::int16_t MERIT_POINTS = NUM_TYP_POINTS - 1;
// The length of the instrument's filter, as dig_resp_out divides it out
// whatever the tap count the computation is given.
constexpr int OLD_FIR_TAPS = 23;
// What cat2_remez returns when it fails.
constexpr double CAT2_FAILED = -999.0;

// Integer taps as the computation uses them: tap x TAP_FRACTION.
std::vector<double> tap_fractions(std::span<const std::int16_t> taps);
// The sum of integer taps: with TAP_FRACTION, the filter's gain at DC.
int tap_sum(std::span<const std::int16_t> taps);
// The range code whose typical curve the computation fits: codes outside
// 0 to NUM_RANGES - 1 take the curve of the last range.
std::int16_t clamp_range(std::int16_t range);

// The corrected response that `n` taps (fractions) predict at the
// NUM_TYP_POINTS fine frequencies `fine_freq` (normalised): the filter's
// plain magnitude over the design target `target` there.
std::array<double, NUM_TYP_POINTS> predict_corrected(const double* fine_freq, const double* target,
                                                     const double* taps, std::int32_t n);

// How far a corrected response strays from its value at DC over the
// MERIT_POINTS merit points, in per cent of that value.
struct response_spread {
    double perr = 0.0;   // the largest deviation
    double nerr = 0.0;   // the smallest deviation
    double merit = 0.0;  // |perr - nerr| / 2: the figure of merit
};
// The spread of `resp` (at least MERIT_POINTS values, resp[0] at DC), as
// compute_error measures it against resp[0].
response_spread merit_spread(const double* resp);

// Which check ended a failed computation.
enum class cat2_failure {
    none,
    clock_not_positive,         // "CLOCK = <%f> IS NOT POSITIVE"
    decimation_below_one,       // "DECIMATION RATE = <%d> IS BELOW 1"
    data_not_finite,            // "MEASURED DATA NOT FINITE"
    frequencies_not_ascending,  // "MEASURED FREQUENCIES NOT ASCENDING"
    magnitude_not_positive,     // "MAG[%d] = <%g> IS NOT POSITIVE"
    even_taps,                  // "NUM_TAPS = <%d> IS EVEN, EXPECT ODD"
    old_taps_not_positive,      // "OLD TAP SUM = <%d> IS NOT POSITIVE"
    design_refused,             // remez_sub gave no filter; the line says why
    max_zero,                   // "MAX = <%.2f> IS ZERO"
    dc_gain_not_positive,       // "DC GAIN = <%f> IS NOT POSITIVE"
    tap_out_of_range,           // "TAP[%d] = <%.2f> OUTSIDE 16-BIT RANGE"
    tap_sum_off,                // "TAP SUM = <%d> NOT WITHIN %d OF %.0f"
    merit_not_printable,        // "FIGURE OF MERIT = <%g> IS NOT FINITE" or "... TOO LARGE"
};

// Where a failed computation stopped.
struct cat2_stop {
    cat2_failure failure = cat2_failure::none;
    // The index of the tap (tap_out_of_range) or point (magnitude_not_positive).
    int failed_tap = -1;
    double failed_value = 0.0;  // the value the failing check looked at
};

// The computation's steps, in order; each fills its own record of the trace.

// The inputs as the computation works with them.
struct cat2_inputs {
    int range_used = 0;                  // after the clamp
    double fir_in_rate = 0.0;            // Hz: clock / decimation
    std::vector<double> measured_freq;   // Hz, as given
    std::vector<double> measured_mag;    // as given
    std::vector<std::int16_t> old_taps;  // symmetrised
};

// The measured points carried onto the typical grid.
struct cat2_fit {
    std::vector<double> corrected_mag;  // old filter and CIC divided out
    // The fine-grid arrays are set: these two, to_equalise and target.
    bool fitted = false;
    std::array<double, NUM_TYP_POINTS> fine_freq{};   // normalised
    std::array<double, NUM_TYP_POINTS> fitted_mag{};  // the 26-point fit
};

// The response the new filter has to equalise.
struct cat2_equalising {
    std::array<double, NUM_TYP_POINTS> to_equalise{};  // fit times the CIC
};

// The equiripple design.
struct cat2_design {
    // The filter specification the design ran with, as the design left it;
    // all zero when the computation stopped before the design.
    fspec spec{};
    std::array<double, NUM_TYP_POINTS> target{};  // the design target
    bool designed = false;                        // the engine delivered a filter
    std::vector<double> designed_taps;            // before quantisation
    double deviation = 0.0;
    std::vector<double> extremals;  // normalised frequencies
    exchange_outcome outcome;
};

// The designed taps scaled to integers.
struct tap_scaling {
    double max_tap = 0.0;      // largest designed tap magnitude
    double dc_gain = 0.0;      // sum of the designed taps
    double gain_factor = 0.0;  // designed tap to integer tap
    // The taps were delivered: they and the prediction passed every check.
    bool quantised = false;
    // The floored taps; also those a check after the floor refused.
    std::vector<std::int16_t> new_taps;
};

// The corrected response the new taps predict, and its spread.
struct cat2_prediction {
    std::array<double, NUM_TYP_POINTS> predicted{};  // corrected response, quantised taps
    double perr = 0.0;
    double nerr = 0.0;
    double toterr = 0.0;
};

// What one computation found, for a caller that wants to show it: the
// steps' records side by side, filled as far as the computation got; the
// stop says where it ended.
struct cat2_trace : cat2_stop,
                    cat2_inputs,
                    cat2_fit,
                    cat2_equalising,
                    cat2_design,
                    tap_scaling,
                    cat2_prediction {};

// Designs new taps into `quan_taps` (`num_taps` values, written only on
// success) from `num_input_samps` measured points (`freq` in Hz, ascending;
// `mag`), the loaded taps `old_fir` (made symmetric in place), the clock in
// Hz, the CIC decimation rate and the range code. Returns the figure of merit
// (half the peak-to-peak deviation of the predicted response, in per cent) or
// CAT2_FAILED. `trace`, when given, receives what the computation found.
double cat2_remez(std::int16_t* quan_taps, const double* freq, const double* mag,
                  std::int16_t num_input_samps, std::int16_t* old_fir, std::int16_t num_taps,
                  double clock_freq, std::int16_t cic_decimation_rate, std::int16_t range,
                  cat2_trace* trace = nullptr);

// Scales the `num_taps` designed taps `remez_filter` (fractions) so that the
// integer taps sum to about WANTED_TAP_SUM with none above LARGEST_TAP in
// magnitude, and floors them into `quan_taps` (and new_taps). On a failure
// (max_zero, dc_gain_not_positive, tap_out_of_range, tap_sum_off) fills
// `stop`, writes the cat2_remez() error line and leaves `quan_taps` untouched.
// The floor moves the sum by less than one count a tap, so integer taps that
// sum to more than `num_taps` away from WANTED_TAP_SUM (the largest tap's
// limit held the gain down) are refused too: their gain is not the filter's.
tap_scaling scale_taps(const double* remez_filter, std::int16_t num_taps, std::int16_t* quan_taps,
                       cat2_stop& stop);

// floor(remez_filter[i] * gain_factor) into `quan_taps` for the `num_taps`
// taps, but only when every one of them fits in 16 bits (NaN never does).
// Returns -1, or the index of the first that does not after writing the
// cat2_remez() error line; `*failed_value` then holds its floored value.
int quantise_taps(const double* remez_filter, std::int16_t num_taps, double gain_factor,
                  std::int16_t* quan_taps, double* failed_value);

// Whether `merit` prints in the console's "%f" in at most MERIT_TEXT_LIMIT
// characters; anything longer (or not finite) is no calibration.
constexpr int MERIT_TEXT_LIMIT = 20;
bool merit_printable(double merit);

// Writes "Error, <routine>: <message>\n" to the error stream.
void test_error(const char* routine, const char* message);

// The CIC decimator's magnitude (3 stages, rate `drate`) at normalised `nyq_freq`.
double cicresp(double nyq_freq, double drate);

// Divides the OLD_FIR_TAPS taps `fir_filter` (normalised to their DC gain)
// and the CIC out of `resp` at the normalised frequencies `freq`, in place.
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
