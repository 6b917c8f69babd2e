#include "brenik/brenik.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "console/console.hpp"

namespace {

// The initialisation file named on the command line, for both register-file
// operations.
const char* ini = nullptr;

void InternalError(const char* msg) {
    message_box(msg, "Jorvane3 Internal Error");
}

int fail(int code, const char* msg) {
    InternalError(msg);
    winio_closeall();
    return code;
}

// The computation divides out the old filter at the length the driver reads.
static_assert(NUM_TAPS == OLD_FIR_TAPS);

void unpack_registers(const dosdose& met, brenik_run& run) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    console_printf("Reading %d Samples.\n", run.nsamps);
    for (int i = 0; i < run.nsamps; ++i) {
        const std::size_t kf = register_index(freq_register(layout, i));
        const std::size_t km = register_index(mag_register(layout, i));
        const auto at = static_cast<std::size_t>(i);
        run.freq[at] = met.m[kf];
        run.mag[at] = met.m[km];
        console_printf("m[%d]=Freq[ %d ] = %f, ", static_cast<int>(kf), i, run.freq[at]);
        console_printf("m[%d]=mag[ %d ] = %f\n", static_cast<int>(km), i, run.mag[at]);
    }
    for (int j = 0; j < NUM_TAPS; ++j) {
        const std::size_t k = register_index(tap_register(layout, j));
        const auto at = static_cast<std::size_t>(j);
        run.oldTaps[at] = register_int16(met.m[k]);
        console_printf("m[%d]=Oldtap[ %d ] = %d\n", static_cast<int>(k), j, run.oldTaps[at]);
    }
    run.clockSpeed = met.m[register_index(layout.clock)];
    run.deci = register_int16(met.m[register_index(layout.decimation)]);
    run.range = register_int16(met.m[register_index(layout.range)]);
}

void echo_results(const brenik_run& run, double err) {
    console_printf("REMEZ err = %f\n", err);
    for (std::size_t i = 0; i < static_cast<std::size_t>(run.nsamps); ++i) {
        console_printf("freq mag [%d] = %f %f\n", static_cast<int>(i), run.freq[i], run.mag[i]);
    }
    for (std::size_t j = 0; j < NUM_TAPS; ++j) {
        console_printf("old newTaps [%d] = %d %d\n", static_cast<int>(j), run.oldTaps[j],
                       run.newTaps[j]);
    }
    console_printf("nsamps = %d tapCount = %d speed = %f  deci = %d  range = %d\n", run.nsamps,
                   NUM_TAPS, run.clockSpeed, run.deci, run.range);
}

}  // namespace

std::int32_t decimal_arg(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p) != 0) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Accumulated as a magnitude and capped just past the 32-bit range, so
    // any number of digits saturates instead of overflowing.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > cap) value = cap;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

std::int16_t register_int16(double value) {
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    if (whole <= std::numeric_limits<std::int16_t>::min()) {
        return std::numeric_limits<std::int16_t>::min();
    }
    if (whole >= std::numeric_limits<std::int16_t>::max()) {
        return std::numeric_limits<std::int16_t>::max();
    }
    return static_cast<std::int16_t>(whole);
}

int winio_main(int argc, char** argv) {
    return run_brenik(argc, argv, true, nullptr, nullptr);
}

void compute_registers(const dosdose& met, brenik_run& run, cat2_trace* trace) {
    unpack_registers(met, run);
    run.oldTapsRead = run.oldTaps;

    // A failed design writes no taps; the echo then shows the old ones.
    run.newTaps = run.oldTaps;
    run.err = cat2_remez(run.newTaps.data(), run.freq.data(), run.mag.data(), run.nsamps,
                         run.oldTaps.data(), NUM_TAPS, run.clockSpeed, run.deci, run.range, trace);
    run.computed = true;
    echo_results(run, run.err);
}

int run_brenik(int argc, char** argv, bool write_back, brenik_run* record, cat2_trace* trace,
               dosdose* file) {
    brenik_run local;
    brenik_run& run = record != nullptr ? *record : local;
    run = brenik_run{};
    if (argc != 4) return fail(BRENIK_ARGUMENT_COUNT, "brenik command line s/b: ini nsamps base");
    ini = argv[1];

    // The limits apply to the values as parsed, before they are narrowed.
    const std::int32_t nsamps = decimal_arg(argv[2]);
    if (nsamps < 1 || nsamps > MAX_SAMPLES) {
        const std::string why =
            format_text("brenik expected 1 to %d samples (probably 8)", MAX_SAMPLES);
        return fail(BRENIK_SAMPLE_COUNT, why.c_str());
    }
    const std::int32_t base = decimal_arg(argv[3]);
    // A base past the highest register cannot fit, and is not added to.
    if (base > HIGHEST_RUN_REGISTER || !layout_fits(layout_of(nsamps, base))) {
        return fail(BRENIK_BASE, "brenik mem[] base too high");
    }

    dosdose local_met;
    dosdose& met = file != nullptr ? *file : local_met;
    // The register file stays locked from the reading to the end of the run;
    // a caller that takes the file holds it until it lets it go.
    std::optional<dose_lock_scope> locked;
    if (file == nullptr) locked.emplace();
    if (get_dose(ini, &met, 1) == 0) return fail(BRENIK_NOT_READ, "get_dose failed!");

    run.nsamps = static_cast<std::int16_t>(nsamps);
    run.base = static_cast<std::int16_t>(base);
    compute_registers(met, run, trace);

    if (write_back) {
        // After a failed design the tap registers keep their exact values,
        // not the whole numbers read from them.
        if (run.err != CAT2_FAILED) {
            const register_layout layout = layout_of(run.nsamps, run.base);
            for (int j = 0; j < NUM_TAPS; ++j) {
                store_register(&met, register_index(tap_register(layout, j)),
                               run.newTaps[static_cast<std::size_t>(j)]);
            }
        }
        if (put_dose(ini, &met, 1) == 0) return fail(BRENIK_NOT_WRITTEN, "put_dose failed!");
    }

    winio_closeall();
    return BRENIK_DONE;
}
