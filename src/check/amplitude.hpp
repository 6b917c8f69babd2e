// The amplitude of a linear-phase FIR filter, evaluated fast on dense grids.
//
// For taps h[0..N-1] with centre c = (N - 1) / 2 the amplitude is the real
// function A(f) of normalised frequency f with
//   symmetric taps:     A(f) = sum h[n] cos(2 pi f (n - c)),
//   antisymmetric taps: A(f) = sum h[n] sin(2 pi f (c - n)),
// so that |H(f)| = |A(f)|. The engine designs A to follow the desired value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A(f) as a series sum b[k] phi_k(2 pi f): phi_k is cos(k t) or sin(k t) for
// odd lengths, cos((k + 1/2) t) or sin((k + 1/2) t) for even ones.
struct amplitude_series {
    bool antisymmetric = false;
    bool half = false;      // even length: terms at k + 1/2
    std::vector<double> b;  // b[0] multiplies phi_0
};

// The series of `taps` (N >= 1 values). Only the symmetric (or
// antisymmetric) part of the taps enters, which is all of them for a
// linear-phase design.
amplitude_series amplitude_series_of(std::span<const double> taps, bool antisymmetric);
// The same into `out`, keeping its storage.
void amplitude_series_into(std::span<const double> taps, bool antisymmetric, amplitude_series* out);

// cos and sin of pi j step for the offsets j < 64 of a grid's step, shared
// by every grid of that step.
struct phase_offsets {
    static constexpr std::size_t BITS = 6;
    static constexpr std::size_t COUNT = std::size_t{1} << BITS;
    static_assert(BITS % 2 == 0, "the table is built as a square of rotations");
    explicit phase_offsets(double step);
    double step;
    std::array<double, COUNT> c{};
    std::array<double, COUNT> s{};
    // cos and sin of pi COUNT step, the step of a grid's coarse table.
    double span_c = 1.0;
    double span_s = 0.0;
};

// cos and sin of pi f at the points f = first + i * step of a grid, from
// tables rather than a trigonometric call per point.
class grid_phase {
  public:
    // A grid of `count` points from `first` in steps of offsets.step, and
    // the point `last` as its index `count` (a band's upper edge, off the
    // steps). REQUIRES: `offsets` outlives the grid.
    grid_phase(double first, const phase_offsets& offsets, std::size_t count, double last);
    // The same offsets for another grid, keeping the storage.
    void reset(double first, std::size_t count, double last);
    // cos(pi f_i) and sin(pi f_i).
    void at(std::size_t i, double* c, double* s) const {
        if (i >= count_) {
            *c = last_c_;
            *s = last_s_;
            return;
        }
        const std::size_t hi = i >> phase_offsets::BITS;
        const std::size_t lo = i & (phase_offsets::COUNT - 1);
        *c = coarse_c_[hi] * fine_.c[lo] - coarse_s_[hi] * fine_.s[lo];
        *s = coarse_s_[hi] * fine_.c[lo] + coarse_c_[hi] * fine_.s[lo];
    }

  private:
    const phase_offsets& fine_;
    std::vector<double> coarse_c_, coarse_s_;  // at i = k * phase_offsets::COUNT
    std::size_t count_ = 0;
    double last_c_ = 1.0;
    double last_s_ = 0.0;
};

// Points summed side by side: the recurrence over the terms runs once for a
// whole block, in vector registers.
constexpr std::size_t AMPLITUDE_BLOCK = 16;

// The evaluator's kernels: pairs of lanes on every processor, or four lanes
// to a register with fused multiply-adds where the processor has them. They
// agree to a few units of rounding.
enum class amplitude_kernel { portable, avx2 };
bool amplitude_kernel_runs(amplitude_kernel kernel);
// The fastest kernel that runs here.
amplitude_kernel best_amplitude_kernel();

// A at the grid points indices[0 .. count) into out. Accurate to a few
// units of rounding times sum |b| at every frequency, 0 and 0.5 included.
// REQUIRES: amplitude_kernel_runs(kernel).
void amplitude_on_grid(const amplitude_series& series, const grid_phase& phase,
                       const std::uint32_t* indices, std::size_t count, double* out,
                       amplitude_kernel kernel = best_amplitude_kernel());

// A(f) at one frequency.
double amplitude_at(const amplitude_series& series, double f);

// dA/df at f = 0: the limit of A(f) / f where A(0) = 0 (antisymmetric).
double amplitude_slope_at_zero(const amplitude_series& series);

// A(f) by the plain sum over the taps, for tests of the fast evaluator.
double amplitude_direct(std::span<const double> taps, bool antisymmetric, double f);
