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

// cos and sin of pi f, for 0 <= f <= 0.5, to a unit or two of rounding;
// sin near 0 and cos near 0.5 to their own relative precision.
void half_angle(double f, double* c, double* s);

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

// A at the frequencies f[0 .. count) (normalised, 0 to 0.5) into out.
// Accurate to a few units of rounding times sum |b| at every frequency, 0
// and 0.5 included; a point's value does not depend on the others.
// REQUIRES: amplitude_kernel_runs(kernel).
void amplitude_at_frequencies(const amplitude_series& series, const double* f, std::size_t count,
                              double* out, amplitude_kernel kernel = best_amplitude_kernel());

// A(f) at one frequency.
double amplitude_at(const amplitude_series& series, double f);

// dA/df at f = 0: the limit of A(f) / f where A(0) = 0 (antisymmetric).
double amplitude_slope_at_zero(const amplitude_series& series);

// A(f) by the plain sum over the taps, for tests of the fast evaluator.
double amplitude_direct(std::span<const double> taps, bool antisymmetric, double f);

// A(f) by the plain sum in long double: for taps much larger than their
// response, whose cancelling sum loses the response's digits in double.
// Costs a long-double sine or cosine per tap.
long double amplitude_precise(std::span<const double> taps, bool antisymmetric, double f);
