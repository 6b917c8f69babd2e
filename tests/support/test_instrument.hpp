// A realistic instrument for the tests and the benchmark: what the host
// procedure would measure on a digitiser with a 2.5 MHz clock, a CIC
// decimating by 25 and an old 23-tap equaliser, at the eight frequencies the
// procedure uses. The front end follows the range's typical curve with a
// smooth deviation of a few tenths of a per cent; the measured magnitudes are
// that times the CIC and the old filter, as the digitiser delivers them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "brenik/cat2call.hpp"
#include "brenik/remez.hpp"

constexpr int TEST_INSTRUMENT_POINTS = 8;
constexpr int TEST_INSTRUMENT_TAPS = 23;

struct test_instrument {
    std::array<double, TEST_INSTRUMENT_POINTS> freq{};  // Hz, on the typical grid
    std::array<double, TEST_INSTRUMENT_POINTS> mag{};
    std::array<std::int16_t, TEST_INSTRUMENT_TAPS> old_fir{};  // symmetric lowpass
    double clock_freq = 2500000.0;                             // Hz
    std::int16_t cic_decimation_rate = 25;
    std::int16_t range = 0;  // 0..3
};

// The front end's departure from the typical curve at `hz`, as a fraction:
// a slow droop growing towards 20 kHz, a little different on each range.
inline double test_instrument_deviation(double hz, std::int16_t range) {
    const double pi = std::numbers::pi;
    const double depth = 0.0025 + 0.0005 * range;
    return -depth * std::sin(pi * hz / 30000.0) + 0.0004 * std::sin(pi * hz / 8000.0);
}

// REQUIRES: 0 <= range <= 3.
inline test_instrument make_test_instrument(std::int16_t range) {
    test_instrument instrument;
    instrument.range = range;
    instrument.freq = {40.0, 100.0, 1000.0, 4000.0, 7000.0, 10000.0, 15000.0, 20000.0};
    instrument.old_fir = {-325,  -1, 614,   0, -1187, -2, 2193,  0, -4354, -2, 14215, 22564,
                          14215, -2, -4354, 0, 2193,  -2, -1187, 0, 614,   -1, -325};

    std::array<double, TEST_INSTRUMENT_TAPS> oldfird{};
    double dc_gain = 0.0;
    for (std::size_t i = 0; i < oldfird.size(); i++) {
        oldfird[i] = instrument.old_fir[i] * TAP_FRACTION;
        dc_gain += oldfird[i];
    }
    const double rate = instrument.cic_decimation_rate;
    const auto& typical = typ_mag[static_cast<std::size_t>(range)];
    for (std::size_t k = 0; k < instrument.freq.size(); k++) {
        const double hz = instrument.freq[k];
        std::size_t grid = 0;
        while (typ_freq[grid] != hz) grid++;
        const double f = hz * rate / instrument.clock_freq;
        const double old_filter = fir_response(f, oldfird.data(), TEST_INSTRUMENT_TAPS) / dc_gain;
        instrument.mag[k] = typical[grid] * (1.0 + test_instrument_deviation(hz, range)) *
                            old_filter * cicresp(f, rate);
    }
    return instrument;
}

// Half the peak-to-peak deviation of the measured magnitudes from the 40 Hz
// value, in per cent: how far from flat the instrument is before correction.
inline double test_instrument_spread(const test_instrument& instrument) {
    double perr = 0.0;
    double nerr = 0.0;
    compute_error(&perr, &nerr, instrument.mag.data(), TEST_INSTRUMENT_POINTS, instrument.mag[0]);
    return std::fabs(perr - nerr) * 0.5;
}
