// The tool's main routine: brenik INI NSAMPS BASE re-designs the 23-tap
// equaliser from the samples and taps in the register file and writes the
// new taps back into the same registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct cat2_trace;
struct dosdose;

constexpr int NUM_TAPS = 23;
// The most measured samples a run takes.
constexpr int MAX_SAMPLES = 23;

// winio_main's exit codes, which the host procedure reads.
constexpr int BRENIK_DONE = 0;            // done, also when the design failed
constexpr int BRENIK_ARGUMENT_COUNT = 1;  // not three arguments
constexpr int BRENIK_SAMPLE_COUNT = 2;    // sample count outside 1 to MAX_SAMPLES
constexpr int BRENIK_BASE = 3;            // base below 1 or too high for the registers
constexpr int BRENIK_NOT_READ = 4;        // the register file was not read
constexpr int BRENIK_NOT_WRITTEN = 5;     // the register file was not written

// Runs the whole job for the command line `argv` (`argc` words, the program's
// own path first). Returns one of the exit codes above; after a failed design
// the tap registers keep their values. Every failure has shown its message
// box first; the console is closed on return.
int winio_main(int argc, char** argv);

// Where one run's values sit, as register numbers from 1 (M[k] is
// dosdose::m[k - 1]), for NSAMPS points from register BASE.
struct register_layout {
    int first_freq = 0;  // M[first_freq + 2i]: frequency of point i; its magnitude follows
    int first_tap = 0;   // M[first_tap + j]: tap j, for the NUM_TAPS taps
    int clock = 0;       // the sample clock, Hz
    int decimation = 0;  // the CIC decimation rate
    int range = 0;       // the input range code
};

constexpr register_layout layout_of(int nsamps, int base) {
    const int first_tap = base + 2 * nsamps;
    return {base, first_tap, first_tap + NUM_TAPS, first_tap + NUM_TAPS + 1,
            first_tap + NUM_TAPS + 2};
}
constexpr int freq_register(const register_layout& layout, int i) {
    return layout.first_freq + 2 * i;
}
constexpr int mag_register(const register_layout& layout, int i) {
    return freq_register(layout, i) + 1;
}
constexpr int tap_register(const register_layout& layout, int j) {
    return layout.first_tap + j;
}
// The highest register a run may use: the driver has always kept M[255] out
// of reach.
constexpr int HIGHEST_RUN_REGISTER = 254;
// Whether every register of `layout` lies within M[1] to HIGHEST_RUN_REGISTER.
constexpr bool layout_fits(const register_layout& layout) {
    return layout.first_freq >= 1 && layout.range <= HIGHEST_RUN_REGISTER;
}
// The index into dosdose::m of register M[k].
constexpr std::size_t register_index(int k) {
    return static_cast<std::size_t>(k - 1);
}

// Room for the largest sample count and for the compensation's 26-point grid.
constexpr std::size_t RUN_ARRAY_SIZE = 26;
static_assert(MAX_SAMPLES <= static_cast<int>(RUN_ARRAY_SIZE));

// What one run took from the registers and what the computation made of it.
struct brenik_run {
    std::int16_t nsamps = 0;
    std::int16_t base = 0;
    std::array<double, RUN_ARRAY_SIZE> freq{};  // Hz
    std::array<double, RUN_ARRAY_SIZE> mag{};
    std::array<std::int16_t, RUN_ARRAY_SIZE> oldTapsRead{};  // as read from the registers
    std::array<std::int16_t, RUN_ARRAY_SIZE> oldTaps{};      // after the call: symmetric
    std::array<std::int16_t, RUN_ARRAY_SIZE> newTaps{};      // the old taps when the design failed
    double clockSpeed = 0.0;                                 // Hz
    std::int16_t deci = 0;
    std::int16_t range = 0;
    double err = 0.0;       // what cat2_remez returned
    bool computed = false;  // the registers were read and cat2_remez ran
};

// winio_main's whole job, with what it read and found handed to the caller:
// `record` and `trace` (either may be null) are filled as far as the run got.
// With `write_back` false the register file is only read, so BRENIK_NOT_WRITTEN cannot
// occur; every message, echo line and other exit code stays winio_main's.
// `file`, when given, receives the register file as read (with the new taps
// stored when they were written), and the run keeps holding the register
// file's lock past its return, for what the caller does once the file is in
// place, until the caller lets it go (release_dose_lock or dose_lock_scope).
int run_brenik(int argc, char** argv, bool write_back, brenik_run* record, cat2_trace* trace,
               dosdose* file = nullptr);

// The run's computation on registers already read: unpacks run.nsamps points
// from run.base in `met`, echoes them, computes and echoes the results, as
// winio_main does between reading and writing the file. `trace` may be null.
// REQUIRES: run.nsamps and run.base passed winio_main's checks.
void compute_registers(const dosdose& met, brenik_run& run, cat2_trace* trace);

// A decimal argument read as atoi reads it (leading blanks, a sign, digits up
// to the first non-digit, none giving 0), saturated to the 32-bit range.
std::int32_t decimal_arg(const char* text);

// A register value as a 16-bit integer: truncated toward zero, saturated to
// -32768..32767; not-a-number gives 0.
std::int16_t register_int16(double value);
