// How good the delivered taps could have been: the flattest figure of merit
// any symmetric 23-tap filter reaches on the same data (a linear program),
// and the best 16-bit taps with the delivered taps' sum (a small
// mixed-integer program searched near the LP optimum). Advisory only:
// nothing here changes what the tool computes or writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenik/cat2call.hpp"
#include "quantise/integer_search.hpp"

// The integer search's node budget by default: enough for the example
// instrument to prove its optimum in its box of 12 LSB.
constexpr long DEFAULT_MIP_NODES = 20000;
// The most --mip-seconds may allow, in seconds.
constexpr double LONGEST_MIP_SECONDS = 3600.0;

struct bounds_options {
    // The integer search's branch-and-bound nodes, over all its rounds; it
    // ends there, so the same run gives the same taps on any machine and
    // under any load. 0 or less skips it.
    long mip_nodes = DEFAULT_MIP_NODES;
    // An upper bound on the integer search's time (after the LP, which
    // takes some tens of milliseconds), in seconds; 0 or less (or NaN) skips
    // it. Meant never to be reached: a search that stops on time gives taps
    // that depend on the machine's speed and load.
    double mip_seconds = 10.0;
    // The integer search stays within this many LSB of the LP optimum scaled
    // to the delivered tap sum, tap by tap; 1 to 32767 (values beyond are
    // taken as the nearest). A plain search over all 16-bit values stalls for
    // minutes; within 12 LSB the example proves its optimum in about 1,000
    // nodes (a tenth of a second), about 1 % above the bound.
    int box_lsb = 12;
    // Points per stopband on which the peak is held; at least 1000 (fewer
    // are taken as 1000). The peak of a solution is also found between them,
    // and held there too where it rose above the limit.
    int stopband_points = 2000;
};

// What the bounds found for one run. Figures of merit are in per cent, each
// computed from its taps exactly as the computation computes its own.
struct bounds_result {
    // False: the run delivered no taps, its figures are not finite numbers,
    // or the linear program could not be solved (GLPK's own errors included:
    // they never end the process).
    bool computed = false;
    std::string not_computed;  // why, in words, when not computed

    double delivered_merit = 0.0;  // the delivered taps' figure, recomputed
    double stopband_limit = 0.0;   // the delivered taps' stopband peak over their DC gain

    double lp_bound = 0.0;          // the flattest any real 23-tap filter gets
    std::vector<double> lp_taps;    // its taps, 23 values summing to 1
    double lp_stopband_peak = 0.0;  // their stopband peak over their DC gain

    std::vector<std::int16_t> integer_taps;  // 23 taps, their sum the delivered sum
    double integer_merit = 0.0;
    double integer_stopband_peak = 0.0;
    // The solver proved that no symmetric taps within box_lsb of the scaled
    // LP optimum, with the same sum and the stopband held 2e-6 inside the
    // limit, do better, to its relative tolerance of 1e-7. It says nothing
    // of taps outside the box. False when the node budget or the time ran
    // out first, or when the delivered taps, outside the box, stayed the
    // better ones.
    bool integer_proven = false;
    bool integer_searched = false;                // false: skipped (no nodes or no time)
    search_end integer_end = search_end::failed;  // how the search ended, when searched
    long integer_nodes = 0;                       // the nodes it made
    long mip_nodes = 0;                           // its budget
    std::string integer_failure;                  // why the solver could not search, or empty
    bool integer_from_search = false;             // false: no better taps found, the delivered stay
    double integer_gap = 0.0;                     // (integer_merit - lp_bound) / lp_bound
    int box_lsb = 0;                              // the box searched
    double mip_seconds_used = 0.0;
};

// The figure of merit `taps` (fractions, 23 of them) give on the fine points
// of `trace`, through the computation's own prediction: the filter's
// magnitude over the design target, its spread from DC over points 0 to 24.
// REQUIRES: trace.fitted and the design target set (trace.designed).
double merit_of_taps(const cat2_trace& trace, std::span<const double> taps);

// The largest magnitude of `taps` (fractions) over the stopbands 0.3 to
// 0.35 and 0.4 to 0.5 (normalised), relative to the magnitude at DC: the
// peak over `points_per_band` even points per band, refined between them.
// REQUIRES: taps not empty, points_per_band >= 2.
double stopband_peak(std::span<const double> taps, int points_per_band = 2000);

// The LP bound and the best integer taps for a run whose computation
// delivered taps (trace.quantised). Solver output never reaches the
// console or the error stream.
bounds_result compute_bounds(const cat2_trace& trace,
                             const bounds_options& options = bounds_options{});
