#include "brenik/cat2call.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>

#include "brenik/remez.hpp"
#include "console/console.hpp"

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

// Typical grid (Hz) and the typical response of each input range, relative
// to its low-frequency value.
const std::array<double, NUM_TYP_POINTS> typ_freq = {
    0.0,     40.0,    80.0,    100.0,   500.0,   1000.0,  2000.0,  3000.0,  4000.0,
    5000.0,  6000.0,  7000.0,  8000.0,  9000.0,  10000.0, 11000.0, 12000.0, 13000.0,
    14000.0, 15000.0, 16000.0, 17000.0, 18000.0, 19000.0, 20000.0, 20500.0};

const std::array<std::array<double, NUM_TYP_POINTS>, NUM_RANGES> typ_mag = {{
    {1.0,      1.0,      1.00016,  1.000246, 1.000177, 1.000688, 1.002702, 1.005096, 1.007128,
     1.008651, 1.009753, 1.010616, 1.011274, 1.011803, 1.012235, 1.01261,  1.012961, 1.013251,
     1.013541, 1.013827, 1.014076, 1.01437,  1.01463,  1.014914, 1.015182, 1.015301},
    {1.0,      1.0,      1.00016,  1.000231, 1.000298, 1.001067, 1.003626, 1.006345, 1.008469,
     1.009979, 1.01103,  1.011826, 1.012385, 1.012858, 1.01325,  1.013553, 1.013876, 1.01415,
     1.014403, 1.014666, 1.014927, 1.015174, 1.015432, 1.015694, 1.015973, 1.016144},
    {1.0,      1.0,      1.000113, 1.000147, 1.000478, 1.001576, 1.004857, 1.007939, 1.010149,
     1.01171,  1.01276,  1.013513, 1.014093, 1.014542, 1.014909, 1.01524,  1.015538, 1.015775,
     1.016049, 1.016294, 1.016506, 1.016757, 1.016991, 1.017185, 1.017462, 1.017578},
    {1.0,      1.0,      1.000154, 1.000212, 1.000597, 1.001722, 1.005236, 1.008921, 1.011786,
     1.014026, 1.015657, 1.016907, 1.017852, 1.018624, 1.01924,  1.019776, 1.020246, 1.020675,
     1.021062, 1.021426, 1.021752, 1.022109, 1.022426, 1.022767, 1.0231,   1.023272},
}};

namespace {

constexpr const char* ROUTINE = "cat2_remez()";

// The last failure message, formatted whole however long the values print.
std::string err_msg;

void report(std::string message) {
    err_msg = std::move(message);
    test_error(ROUTINE, err_msg.c_str());
}

void stop_at(cat2_stop& stop, cat2_failure failure, double failed_value = 0.0,
             int failed_tap = -1) {
    stop = {failure, failed_tap, failed_value};
}

std::size_t count_of(int n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

void echo_inputs(const double* freq, const double* mag, std::int16_t num_input_samps,
                 const std::int16_t* old_fir, std::int16_t num_taps, double clock_freq,
                 std::int16_t cic_decimation_rate, std::int16_t range) {
    for (int i = 0; i < num_input_samps; i++) console_printf("Freq[%d] = %f\n", i, freq[i]);
    for (int i = 0; i < num_input_samps; i++) console_printf("Mag[%d] = %f\n", i, mag[i]);
    for (int i = 0; i < num_taps; i++) console_printf("OldTap[%d] = %d\n", i, old_fir[i]);
    console_printf("NumSamps = %d\n", num_input_samps);
    console_printf("NumTaps = %d\n", num_taps);
    console_printf("Clock = %f\n", clock_freq);
    console_printf("DecRate = %d\n", cic_decimation_rate);
    console_printf("Range = %d\n", range);
}

// Inputs the computation cannot work with: the rate and the clock are
// divided by, a non-finite point poisons every fitted value, the curve fit
// reads past its tables when the frequencies do not ascend, and a magnitude
// of 0 or less has no reciprocal to equalise. Writes the failure line of the
// first one found.
cat2_failure refuse_inputs(const double* freq, const double* mag, std::int16_t num_input_samps,
                           double clock_freq, std::int16_t cic_decimation_rate,
                           double* failed_value, int* failed_point) {
    if (!(std::isfinite(clock_freq) && clock_freq > 0.0)) {
        report(format_text("CLOCK = <%f> IS NOT POSITIVE", clock_freq));
        *failed_value = clock_freq;
        return cat2_failure::clock_not_positive;
    }
    if (cic_decimation_rate < 1) {
        report(format_text("DECIMATION RATE = <%d> IS BELOW 1", cic_decimation_rate));
        *failed_value = cic_decimation_rate;
        return cat2_failure::decimation_below_one;
    }
    for (int i = 0; i < num_input_samps; i++) {
        if (!std::isfinite(freq[i]) || !std::isfinite(mag[i])) {
            report("MEASURED DATA NOT FINITE");
            return cat2_failure::data_not_finite;
        }
    }
    for (int i = 1; i < num_input_samps; i++) {
        if (!(freq[i] > freq[i - 1])) {
            report("MEASURED FREQUENCIES NOT ASCENDING");
            return cat2_failure::frequencies_not_ascending;
        }
    }
    // No physical magnitude is 0 or negative, and the design divides by them.
    for (int i = 0; i < num_input_samps; i++) {
        if (!(mag[i] > 0.0)) {
            report(format_text("MAG[%d] = <%g> IS NOT POSITIVE", i, mag[i]));
            *failed_value = mag[i];
            *failed_point = i;
            return cat2_failure::magnitude_not_positive;
        }
    }
    return cat2_failure::none;
}

// Taps as fractions in an array with room for the old filter's
// OLD_FIR_TAPS and for `length` taps, whatever the count; the rest is 0.
std::vector<double> as_fractions(const std::int16_t* taps, std::int16_t num_taps,
                                 std::size_t length = 0) {
    std::vector<double> fractions = tap_fractions({taps, count_of(num_taps)});
    fractions.resize(std::max({count_of(num_taps), count_of(OLD_FIR_TAPS), length}), 0.0);
    return fractions;
}

// The step "inputs": echoes them, clamps the range code, refuses what the
// computation cannot work with and makes the old taps symmetric in place
// (the caller sees the change).
cat2_inputs take_inputs(const double* freq, const double* mag, std::int16_t num_input_samps,
                        std::int16_t* old_fir, std::int16_t num_taps, double clock_freq,
                        std::int16_t cic_decimation_rate, std::int16_t range, cat2_stop& stop) {
    echo_inputs(freq, mag, num_input_samps, old_fir, num_taps, clock_freq, cic_decimation_rate,
                range);
    cat2_inputs in;
    in.range_used = clamp_range(range);
    in.measured_freq.assign(freq, freq + count_of(num_input_samps));
    in.measured_mag.assign(mag, mag + count_of(num_input_samps));

    double refused_value = 0.0;
    int refused_point = -1;
    const cat2_failure refused = refuse_inputs(freq, mag, num_input_samps, clock_freq,
                                               cic_decimation_rate, &refused_value, &refused_point);
    if (refused != cat2_failure::none) {
        stop_at(stop, refused, refused_value, refused_point);
        return in;
    }
    in.fir_in_rate = clock_freq / cic_decimation_rate;

    if (num_taps % 2 != 1) {
        report(format_text("NUM_TAPS = <%d> IS EVEN, EXPECT ODD", num_taps));
        stop_at(stop, cat2_failure::even_taps, num_taps);
        return in;
    }
    for (int i = 0; i < (num_taps + 1) / 2; i++) old_fir[num_taps - 1 - i] = old_fir[i];
    in.old_taps.assign(old_fir, old_fir + num_taps);

    // The old filter's response is divided out normalised to its DC gain, the
    // sum of its taps: a sum of 0 divides by zero, a negative one turns the
    // measured curve over (the design's own normalisation would hide that).
    const std::size_t divided = std::min(in.old_taps.size(), count_of(OLD_FIR_TAPS));
    const int old_sum = tap_sum(std::span(in.old_taps).first(divided));
    if (old_sum <= 0) {
        report(format_text("OLD TAP SUM = <%d> IS NOT POSITIVE", old_sum));
        stop_at(stop, cat2_failure::old_taps_not_positive, old_sum);
    }
    return in;
}

// The step "fit": the measured points with the digital stages divided out,
// extended onto the typical grid by the range's typical curve. The fit works
// in hertz, the digital stages in frequencies normalised to the filter's
// rate.
cat2_fit fit_typical_curve(const cat2_inputs& in, double clock_freq,
                           std::int16_t cic_decimation_rate) {
    const double rate = cic_decimation_rate;
    const auto num_coarse_samps = static_cast<std::int16_t>(in.measured_freq.size());
    std::vector<double> fcoarse(in.measured_freq.size());
    for (std::size_t i = 0; i < fcoarse.size(); i++) {
        fcoarse[i] = in.measured_freq[i] * (rate / clock_freq);
    }
    const std::int16_t num_taps = static_cast<std::int16_t>(in.old_taps.size());
    const std::vector<double> oldfird = as_fractions(in.old_taps.data(), num_taps);

    cat2_fit fit;
    fit.corrected_mag = in.measured_mag;
    dig_resp_out(fcoarse.data(), fit.corrected_mag.data(), oldfird.data(), num_coarse_samps,
                 cic_decimation_rate);

    const auto& typical = typ_mag[count_of(in.range_used)];
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        fit.fitted_mag[i] =
            curve_swizzle(in.measured_freq.data(), fit.corrected_mag.data(), num_coarse_samps,
                          typ_freq.data(), typical.data(), NUM_TYP_POINTS, typ_freq[i]);
        fit.fine_freq[i] = typ_freq[i] * (rate / clock_freq);
    }
    fit.fitted = true;
    return fit;
}

// The step "response to equalise": the new filter replaces the old one but
// follows the CIC, so it equalises the front end and the CIC together.
cat2_equalising response_to_equalise(const cat2_fit& fit, std::int16_t cic_decimation_rate) {
    const double rate = cic_decimation_rate;
    cat2_equalising equalising;
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        equalising.to_equalise[i] = fit.fitted_mag[i] * cicresp(fit.fine_freq[i], rate);
    }
    return equalising;
}

// A measured end point off the typical grid leaves the curve fit unanchored:
// 0 at every fine point.
bool on_typical_grid(double hz) {
    return std::find(typ_freq.begin(), typ_freq.end(), hz) != typ_freq.end();
}

// A frequency as it was given: 40.001 must not print as 40.000000.
std::string exact_text(double value) {
    std::string text;
    for (int digits = 6; digits <= 17; ++digits) {
        text = format_text("%.*g", digits, value);
        if (std::strtod(text.c_str(), nullptr) == value) break;
    }
    return text;
}

// remez_sub prints nothing, so its refusal gets its line here.
void report_refusal(const cat2_inputs& in, const fband& passband) {
    const std::vector<double>& f = in.measured_freq;
    switch (remez_sub_refusal()) {
        case remez_refusal::dc_zero:
            for (std::size_t i = 0; i < f.size(); i = i == 0 ? f.size() - 1 : f.size()) {
                if (!on_typical_grid(f[i])) {
                    report(format_text("FREQ[%zu] = <%s> NOT ON TYPICAL GRID", i,
                                       exact_text(f[i]).c_str()));
                    return;
                }
            }
            report("MAG AT DC IS ZERO");
            return;
        case remez_refusal::engine_stopped:
            report(format_text("ENGINE STOPPED ON PASSBAND <%g> TO <%g>", passband.blower,
                               passband.bupper));
            return;
        case remez_refusal::first_not_zero:
            report("GRID FREQ[0] IS NOT ZERO");
            return;
        case remez_refusal::none:
        case remez_refusal::point_count:
        case remez_refusal::too_long:
            break;
    }
    report("DESIGN REFUSED");
}

// The step "design": the pass band set to 40 Hz to 20 kHz at the filter's
// rate in the global specification, and the filter whose user band follows
// the reciprocal of the response to equalise.
cat2_design design_filter(const cat2_inputs& in, const cat2_fit& fit,
                          const cat2_equalising& equalising, cat2_stop& stop) {
    filt_spec.band[1].blower = PASSBAND_LOWER_HZ / in.fir_in_rate;
    filt_spec.band[1].bupper = PASSBAND_UPPER_HZ / in.fir_in_rate;

    // remez_sub reads these during the design and turns nyqmag into the
    // design target in place.
    std::array<double, NUM_TYP_POINTS> nyqfrq = fit.fine_freq;
    std::array<double, NUM_TYP_POINTS> nyqmag = equalising.to_equalise;
    const double* remez_filter =
        remez_sub(nyqfrq.data(), nyqmag.data(), NUM_TYP_POINTS, &filt_spec);

    cat2_design design;
    design.spec = filt_spec;
    design.target = nyqmag;  // as far as the design got
    if (remez_filter == nullptr) {
        report_refusal(in, filt_spec.band[1]);
        stop_at(stop, cat2_failure::design_refused);
        return design;
    }
    design.designed = true;
    design.designed_taps.assign(remez_filter, remez_filter + count_of(filt_spec.flen));
    design.deviation = remez_sub_dev();
    design.outcome = remez_sub_outcome();
    const double* ext = remez_sub_ext();
    design.extremals.assign(ext, ext + count_of(design.outcome.extremals));
    return design;
}

// The step "scaling": the designed taps to `num_taps` integer taps. The
// scaling reads num_taps designed taps; past the design's length they are 0
// rather than whatever the design's buffer holds.
tap_scaling scale_design(const cat2_design& design, std::int16_t num_taps, std::int16_t* quan_taps,
                         cat2_stop& stop) {
    std::vector<double> designed(std::max(design.designed_taps.size(), count_of(num_taps)), 0.0);
    std::copy(design.designed_taps.begin(), design.designed_taps.end(), designed.begin());
    return scale_taps(designed.data(), num_taps, quan_taps, stop);
}

// The step "prediction": the corrected response the quantised taps predict
// on the fine grid (the filter's plain magnitude, dft's 2/n undone, over the
// design target) and half its peak-to-peak spread over the merit points, in
// per cent of its value at DC.
cat2_prediction predict_response(const cat2_fit& fit, const cat2_design& design,
                                 const tap_scaling& scaling) {
    const std::int16_t filter_length = design.spec.flen;
    const std::vector<double> quantised =
        as_fractions(scaling.new_taps.data(), static_cast<std::int16_t>(scaling.new_taps.size()),
                     count_of(filter_length));
    cat2_prediction prediction;
    prediction.predicted = predict_corrected(fit.fine_freq.data(), design.target.data(),
                                             quantised.data(), filter_length);
    const response_spread spread = merit_spread(prediction.predicted.data());
    prediction.perr = spread.perr;
    prediction.nerr = spread.nerr;
    prediction.toterr = spread.merit;
    return prediction;
}

// Puts a step's record in its place in the trace.
template <class Part>
void keep(cat2_trace& trace, Part part) {
    static_cast<Part&>(trace) = std::move(part);
}

}  // namespace

double cat2_remez(std::int16_t* quan_taps, const double* freq, const double* mag,
                  std::int16_t num_input_samps, std::int16_t* old_fir, std::int16_t num_taps,
                  double clock_freq, std::int16_t cic_decimation_rate, std::int16_t range,
                  cat2_trace* trace) {
    // One computation whether or not the caller asked what it found.
    cat2_trace local;
    cat2_trace& found = trace != nullptr ? *trace : local;
    found = cat2_trace{};
    // Each step reads the records of the steps before it.
    cat2_stop& stop = found;
    const cat2_inputs& inputs = found;
    const cat2_fit& fit = found;
    const cat2_equalising& equalising = found;
    const cat2_design& design = found;
    const tap_scaling& scaling = found;
    const auto stopped = [&stop] { return stop.failure != cat2_failure::none; };

    keep(found, take_inputs(freq, mag, num_input_samps, old_fir, num_taps, clock_freq,
                            cic_decimation_rate, range, stop));
    if (stopped()) return CAT2_FAILED;
    keep(found, fit_typical_curve(inputs, clock_freq, cic_decimation_rate));
    keep(found, response_to_equalise(fit, cic_decimation_rate));
    keep(found, design_filter(inputs, fit, equalising, stop));
    if (stopped()) return CAT2_FAILED;
    // The caller's taps are written only once every check has passed.
    std::vector<std::int16_t> delivered(count_of(num_taps));
    keep(found, scale_design(design, num_taps, delivered.data(), stop));
    if (stopped()) return CAT2_FAILED;
    keep(found, predict_response(fit, design, scaling));
    if (!merit_printable(found.toterr)) {
        report(format_text(std::isfinite(found.toterr) ? "FIGURE OF MERIT = <%g> TOO LARGE"
                                                       : "FIGURE OF MERIT = <%g> IS NOT FINITE",
                           found.toterr));
        stop_at(stop, cat2_failure::merit_not_printable, found.toterr);
        found.quantised = false;
        return CAT2_FAILED;
    }
    std::copy(delivered.begin(), delivered.end(), quan_taps);
    return found.toterr;
}

bool merit_printable(double merit) {
    // The format of the console's "REMEZ err = %f" line.
    return std::isfinite(merit) && format_text("%f", merit).size() <= MERIT_TEXT_LIMIT;
}

tap_scaling scale_taps(const double* remez_filter, std::int16_t num_taps, std::int16_t* quan_taps,
                       cat2_stop& stop) {
    tap_scaling scaling;
    double max = 0.0;
    for (int i = 0; i < num_taps; i++) {
        const double fnum = std::fabs(remez_filter[i]);
        if (fnum > max) max = fnum;
    }
    scaling.max_tap = max;
    if (max == 0.0) {
        report(format_text("MAX = <%.2f> IS ZERO", max));
        stop_at(stop, cat2_failure::max_zero, max);
        return scaling;
    }

    double dc_gain = 0.0;
    for (int i = 0; i < num_taps; i++) dc_gain += remez_filter[i];
    scaling.dc_gain = dc_gain;
    // A zero sum would divide by zero, a negative one flip the filter.
    if (!(std::isfinite(dc_gain) && dc_gain > 0.0)) {
        report(format_text("DC GAIN = <%f> IS NOT POSITIVE", dc_gain));
        stop_at(stop, cat2_failure::dc_gain_not_positive, dc_gain);
        return scaling;
    }

    double gain_factor = WANTED_TAP_SUM / dc_gain;
    if (gain_factor * max > LARGEST_TAP) gain_factor = LARGEST_TAP / max;
    scaling.gain_factor = gain_factor;

    std::vector<std::int16_t> floored(count_of(num_taps));
    double failed_value = 0.0;
    const int failed_tap =
        quantise_taps(remez_filter, num_taps, gain_factor, floored.data(), &failed_value);
    if (failed_tap >= 0) {
        stop_at(stop, cat2_failure::tap_out_of_range, failed_value, failed_tap);
        return scaling;
    }
    scaling.new_taps = floored;

    // The floor takes less than one count off each tap, so only a sum held
    // down by the largest tap's limit (or broken arithmetic) lands farther
    // from the wanted one; such a filter has lost its gain.
    const int sum = tap_sum(floored);
    if (!(std::fabs(sum - WANTED_TAP_SUM) <= num_taps)) {
        report(format_text("TAP SUM = <%d> NOT WITHIN %d OF %.0f", sum, num_taps, WANTED_TAP_SUM));
        stop_at(stop, cat2_failure::tap_sum_off, sum);
        return scaling;
    }
    std::copy(floored.begin(), floored.end(), quan_taps);
    scaling.quantised = true;
    return scaling;
}

int quantise_taps(const double* remez_filter, std::int16_t num_taps, double gain_factor,
                  std::int16_t* quan_taps, double* failed_value) {
    // Every tap is checked before the first is stored: a failed design
    // leaves the caller's taps as they were.
    std::vector<double> floored(count_of(num_taps));
    for (std::size_t i = 0; i < floored.size(); i++) {
        floored[i] = std::floor(remez_filter[i] * gain_factor);
        if (!(floored[i] >= std::numeric_limits<std::int16_t>::min() &&
              floored[i] <= std::numeric_limits<std::int16_t>::max())) {
            const int index = static_cast<int>(i);
            report(format_text("TAP[%d] = <%.2f> OUTSIDE 16-BIT RANGE", index, floored[i]));
            *failed_value = floored[i];
            return index;
        }
    }
    for (std::size_t i = 0; i < floored.size(); i++) {
        quan_taps[i] = static_cast<std::int16_t>(floored[i]);
    }
    return -1;
}

void test_error(const char* routine, const char* message) {
    error_printf("Error, %s: %s\n", routine, message);
}

double cicresp(double nyq_freq, double drate) {
    const double pi = std::numbers::pi;
    if (nyq_freq == 0.0) return 1.0;
    const double s = std::sin(pi * nyq_freq) / std::sin(pi / drate * nyq_freq);
    return std::fabs(s * s * s) / (drate * drate * drate);
}

void dig_resp_out(const double* freq, double* resp, const double* fir_filter, std::int16_t npnts,
                  std::int16_t cicrate) {
    double dc_gain = 0.0;
    for (int i = 0; i < OLD_FIR_TAPS; i++) dc_gain += fir_filter[i];
    for (int i = 0; i < npnts; i++) {
        double mag1 = fir_response(freq[i], fir_filter, OLD_FIR_TAPS);
        const double mag2 = 1.0 / cicresp(freq[i], cicrate);
        mag1 = mag1 / dc_gain;
        resp[i] = resp[i] / mag1 * mag2;
    }
}

namespace {

// The grid index of `freq` searched from the top, or 0 when it is off the grid.
int last_grid_index(const double* xtyp, std::int16_t fine_size, double freq) {
    for (int i = fine_size - 1; i >= 0; i--) {
        if (xtyp[i] == freq) return i;
    }
    return 0;
}

}  // namespace

double curve_swizzle(const double* xact, const double* yact, std::int16_t coarse_size,
                     const double* xtyp, const double* ytyp, std::int16_t fine_size, double xin) {
    // No measured points: nothing to anchor the fit on.
    if (coarse_size < 1) return xtyp[0];
    if (xin < xtyp[0]) return yact[0];
    const double max = xtyp[fine_size - 1];
    if (xin > max) return max;

    int isrt = -1;
    int iend = -1;
    for (int i = 0; i < fine_size; i++) {
        if (xtyp[i] == xact[0]) isrt = i;
        if (xtyp[i] == xact[coarse_size - 1]) {
            iend = i;
            break;
        }
    }
    if (isrt == -1 || iend == -1) return xtyp[0];

    int typ_idex = -1;
    for (int i = 0; i < fine_size; i++) {
        if (xtyp[i] == xin) {
            typ_idex = i;
            break;
        }
    }
    if (typ_idex == -1) return xtyp[0];

    int ap1 = coarse_size - 1;
    for (int k = 0; k < coarse_size; k++) {
        if (xact[k] == xin) {
            ap1 = k;
            break;
        }
        if (xact[k] > xin) {
            ap1 = k - 1;
            break;
        }
    }
    const int ap2 = ap1 + 1;

    double scale = 0.0;
    if (ap1 == -1) {
        scale = yact[0] / ytyp[isrt];
    } else if (ap2 == coarse_size) {
        scale = yact[coarse_size - 1] / ytyp[iend];
    } else {
        const int ap1_typ = last_grid_index(xtyp, fine_size, xact[ap1]);
        int ap2_typ = last_grid_index(xtyp, fine_size, xact[ap2]);
        if (ap2_typ <= ap1_typ) ap2_typ = ap1_typ + 1;
        // Only frequencies out of order get here; they are not anchored.
        if (ap2_typ >= fine_size) return xtyp[0];
        const double gain0 = yact[ap1] / ytyp[ap1_typ];
        const double gain1 = yact[ap2] / ytyp[ap2_typ];
        const double percen = (xin - xact[ap1]) / (xact[ap2] - xact[ap1]);
        scale = lin_interp(gain0, gain1, percen);
    }
    return ytyp[typ_idex] * scale;
}

double lin_interp(double num1, double num2, double percent) {
    return (num2 - num1) * percent + num1;
}

std::vector<double> tap_fractions(std::span<const std::int16_t> taps) {
    std::vector<double> fractions(taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i) fractions[i] = taps[i] * TAP_FRACTION;
    return fractions;
}

int tap_sum(std::span<const std::int16_t> taps) {
    return std::accumulate(taps.begin(), taps.end(), 0);
}

std::int16_t clamp_range(std::int16_t range) {
    constexpr std::int16_t last = NUM_RANGES - 1;
    return range < 0 || range > last ? last : range;
}

std::array<double, NUM_TYP_POINTS> predict_corrected(const double* fine_freq, const double* target,
                                                     const double* taps, std::int32_t n) {
    std::array<double, NUM_TYP_POINTS> resp{};
    for (std::size_t i = 0; i < NUM_TYP_POINTS; i++) {
        resp[i] = fir_response(fine_freq[i], taps, n) / target[i];
    }
    return resp;
}

response_spread merit_spread(const double* resp) {
    response_spread spread;
    compute_error(&spread.perr, &spread.nerr, resp, MERIT_POINTS, resp[0]);
    spread.merit = std::fabs(spread.perr - spread.nerr) * 0.5;
    return spread;
}

void compute_error(double* perr, double* nerr, const double* mag_data, std::int16_t npnts,
                   double nominal) {
    *perr = -100.0;
    *nerr = 100.0;
    for (int i = 0; i < npnts; i++) {
        double err = 100.0;
        if (nominal != 0.0) err = (mag_data[i] - nominal) / nominal * 100.0;
        if (err > *perr) *perr = err;
        if (err < *nerr) *nerr = err;
    }
}
