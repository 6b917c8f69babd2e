// The compensation computation on a realistic instrument with some of its
// register values replaced. Input: records of one byte naming the value (a
// frequency, a magnitude, a tap, the clock, the decimation rate or the range)
// and the eight bytes of the double put there. Whatever the values, the
// computation either fails with exactly one reason line and writes no tap, or
// delivers taps that sum to within a tap count of 44879 with a figure of
// merit the console prints in 20 characters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "console/console.hpp"

namespace {

constexpr std::size_t POINTS = 8;
constexpr std::int16_t UNWRITTEN = 12345;

struct instrument {
    std::array<double, POINTS> freq{40, 100, 1000, 4000, 7000, 10000, 15000, 20000};
    std::array<double, POINTS> mag{0.998432410398, 0.998589961759, 1.00107036911,  1.01231581127,
                                   0.991455300145, 0.970268261855, 0.911066609534, 0.833061463614};
    std::array<double, NUM_TAPS> taps{-325,  -1, 614,   0,     -1187, -2, 2193,  0,
                                      -4354, -2, 14215, 22564, 14215, -2, -4354, 0,
                                      2193,  -2, -1187, 0,     614,   -1, -325};
    double clock = 2500000.0;
    double decimation = 25.0;
    double range = 2.0;
};

// The value that record byte `which` names, in register order.
double* value_at(instrument& in, std::uint8_t which) {
    constexpr std::size_t count = 2 * POINTS + NUM_TAPS + 3;
    const std::size_t k = which % count;
    if (k < 2 * POINTS) return k % 2 == 0 ? &in.freq[k / 2] : &in.mag[k / 2];
    if (k < 2 * POINTS + NUM_TAPS) return &in.taps[k - 2 * POINTS];
    if (k == 2 * POINTS + NUM_TAPS) return &in.clock;
    if (k == 2 * POINTS + NUM_TAPS + 1) return &in.decimation;
    return &in.range;
}

std::size_t reason_lines(const std::string& error) {
    std::size_t count = 0;
    for (std::size_t at = error.find("Error, "); at != std::string::npos;
         at = error.find("Error, ", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    instrument in;
    for (std::size_t at = 0; at + 9 <= size; at += 9) {
        double value = 0.0;
        std::memcpy(&value, data + at + 1, sizeof value);
        *value_at(in, data[at]) = value;
    }
    std::array<std::int16_t, NUM_TAPS> old_fir{};
    for (std::size_t j = 0; j < NUM_TAPS; ++j) old_fir[j] = register_int16(in.taps[j]);
    std::array<std::int16_t, NUM_TAPS> new_taps{};
    new_taps.fill(UNWRITTEN);

    reset_filt_spec();
    channel_capture capture;
    const double merit =
        cat2_remez(new_taps.data(), in.freq.data(), in.mag.data(),
                   static_cast<std::int16_t>(POINTS), old_fir.data(), NUM_TAPS, in.clock,
                   register_int16(in.decimation), register_int16(in.range));
    const std::string_view routine = "Error, cat2_remez(): ";
    if (merit == CAT2_FAILED) {
        if (reason_lines(capture.error) != 1) std::abort();
        if (capture.error.find(routine) == std::string::npos) std::abort();
        if (std::any_of(new_taps.begin(), new_taps.end(),
                        [](std::int16_t tap) { return tap != UNWRITTEN; })) {
            std::abort();
        }
        return 0;
    }
    if (reason_lines(capture.error) != 0 || !merit_printable(merit)) std::abort();
    int sum = 0;
    for (const std::int16_t tap : new_taps) sum += tap;
    if (std::abs(sum - static_cast<int>(WANTED_TAP_SUM)) > NUM_TAPS) std::abort();
    return 0;
}
