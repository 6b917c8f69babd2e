// The design engine: a Parks-McClellan exchange with barycentric Lagrange
// interpolation.
//
// The stages run in this order. chkspec derives the linear-phase case and the
// number r of cosine functions. genwrk lays a dense grid over the bands and
// asks the band functions for the desired response D and the weight W at
// every point; cnvtype divides the case factor out, so every case becomes the
// approximation of D by a cosine polynomial of r terms in x = cos(2 pi f).
// remez runs the exchange on r + 1 extremal points: it interpolates D with an
// alternating error of +-delta there, in barycentric form (acoeff, Pejw),
// moves the extremals to where the weighted error is larger, and stops when
// they no longer move. idft samples the final interpolant and inverts the
// cosine transform; impulse turns the series into the half impulse response.
//
// Pejw runs a kernel of eq_fir_kernels.cpp over terms that remez packs once
// per pass; everything else keeps the order of operations of the method.
#include "brenik/eq_fir.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "brenik/eq_fir_listing.hpp"
#include "brenik/eq_fir_stages.hpp"
#include "brenik/subs_err.hpp"
#include "console/console.hpp"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;

// The inverse transform and impulse of very short filters read alpha up to
// two entries past r - 1: the short arrays never have fewer than r' + 1
// elements with r' = max(r, MIN_SHORT_R).
constexpr std::int32_t MIN_SHORT_R = 5;

// Each product of acoeff has r factors, the differences to all the other
// abscissae: small ones for near neighbours, up to 2 for far ones. In index
// order the small ones come together, and a long product can underflow on
// the way. Taking every m-th factor first, with m growing by one for each
// further FACTORS_PER_STRIDE functions, spreads them out and keeps the
// partial products in range.
constexpr std::int32_t FACTORS_PER_STRIDE = 15;

// A new extremal beyond either end of the set must beat the error at the
// set's edge by this factor, so that rounding alone never shifts the set.
constexpr double END_SCAN_MARGIN = 1.00001;

// The inverse transform samples the interpolant at equally spaced angles
// over the whole of 0 to 0.5. Where the grid leaves part of that out, those
// samples are extrapolations, which grow fast with the degree and lose
// precision; a change of variable then puts the samples onto the span of the
// grid. It is used when the grid starts at or above FULL_SPAN_LOW or ends at
// or below FULL_SPAN_HIGH, and only for series longer than MAX_UNSCALED_R
// terms: an interpolant of degree 2 or less grows too little to lose any.
constexpr double FULL_SPAN_LOW = 0.01;
constexpr double FULL_SPAN_HIGH = 0.49;
constexpr std::int32_t MAX_UNSCALED_R = 3;

// A sample this close to an extremal abscissa takes that extremal's ordinate:
// the interpolant equals it there to within its slope times the distance, and
// at the abscissa itself Pejw would divide by zero.
constexpr double SAMPLE_ON_EXTREMAL = 1e-6;
// Below every abscissa: ends the search for the extremal next to a sample.
constexpr double BELOW_EVERY_ABSCISSA = -2.0;

// (-1)^i as a double: the alternation of the error over the extremal set.
double alternate(std::int32_t i) {
    return (i % 2 == 0) ? 1.0 : -1.0;
}

// The errors of the BARY_BATCH grid points from k on in the direction of
// `stride`, by the batch kernel: a block costs about what two or three points
// one at a time do, so the scans that search (rather than climb) take them,
// since they read on until something improves, and so do climbs that have
// made their first step.
[[gnu::noinline]] void fill_error_block(fwork* work, std::int32_t k, std::int32_t stride) {
    const auto width = static_cast<std::int32_t>(BARY_BATCH);
    const std::int32_t points = work->ngrid + 1;
    std::int32_t first = stride > 0 ? k : k - (width - 1);
    first = std::max(0, std::min(first, points - width));
    const std::int32_t count = std::min(width, points - first);
    const auto at = static_cast<std::size_t>(first);
    work->batch(work->terms, work->x + at, work->D + at, work->W + at,
                static_cast<std::size_t>(count), work->err + at);
    for (std::size_t j = 0; j < static_cast<std::size_t>(count); ++j) {
        work->err_pass[at + j] = work->pass;
    }
}

// Designs of up to FULL_GRID_R functions take the weighted error at every
// grid point at the start of each pass, by the batch kernel. Their searches
// visit most of the grid in every pass, and one point at a time each turn of a
// scan waits for an evaluation still in flight (the branch that ends the scan
// depends on it): the whole grid at once runs at the divider's throughput,
// eight points per division, and leaves the searches only comparisons. Beyond
// about a hundred functions they visit too small a share of the grid for it
// to pay (measured: 0.7 to 0.9 of the time from 17 to 151 taps, 1.0 at 201,
// 1.2 at 255).
constexpr std::int32_t FULL_GRID_R = 80;

// Every grid point's weighted error for this pass: what the searches of a
// filled pass read, without the cache's pass numbers.
void fill_all_errors(fwork* work) {
    work->batch(work->terms, work->x, work->D, work->W, static_cast<std::size_t>(work->ngrid + 1),
                work->err);
}

// The weighted error (P - D) * W at grid index k, computed once per pass;
// FILLED: fill_all_errors has computed them all. It and scan are the
// exchange's inner loop: always inlined, since -O2 would keep them as calls,
// a tenth of a short design's time.
template <bool FILLED>
[[gnu::always_inline]] inline double weighted_error(fwork* work, std::int32_t k,
                                                    std::int32_t stride) {
    const auto idx = static_cast<std::size_t>(k);
    if (FILLED) return work->err[idx];
    if (work->err_pass[idx] != work->pass) {
        if (work->batch != nullptr && stride != 0) {
            fill_error_block(work, k, stride);
        } else {
            work->err[idx] = (Pejw(work, work->x[idx], work->r) - work->D[idx]) * work->W[idx];
            work->err_pass[idx] = work->pass;
        }
    }
    return work->err[idx];
}

// The first grid frequency of a band: its lower edge, or one step above it
// when the band starts exactly on the previous band's upper edge, so that the
// shared edge is placed once.
double band_start(double lower, double previous_upper, double delf) {
    return lower == previous_upper ? lower + delf : lower;
}

// The steps between grid points: delf everywhere, except that a long
// filter's grid is EDGE_REFINEMENT times finer within EDGE_ZONE_LOBES
// average ripples of a band edge inside (0, 0.5). Its extrema crowd there
// (the equilibrium density of the extremals grows as one over the square
// root of the distance to such an edge): at delf the ripples next to the
// edge are a few points wide, and their peaks fall between the points.
struct grid_steps {
    double delf = 0.0;
    double fine = 0.0;  // 0: no refinement
    double zone = 0.0;
    std::vector<double> edges;  // ascending

    double after(double freq) const {
        if (fine == 0.0) return delf;
        const auto at = std::lower_bound(edges.begin(), edges.end(), freq);
        const bool near = (at != edges.end() && *at - freq < zone) ||
                          (at != edges.begin() && freq - at[-1] < zone);
        return near ? fine : delf;
    }
};
constexpr int EDGE_REFINEMENT = 16;
constexpr double EDGE_ZONE_LOBES = 8.0;

grid_steps steps_for(const fspec* spec, double delf, double band0_lower, bool refined,
                     std::int32_t r) {
    grid_steps steps;
    steps.delf = delf;
    if (!refined) return steps;
    steps.fine = delf / EDGE_REFINEMENT;
    steps.zone = EDGE_ZONE_LOBES * 0.5 / static_cast<double>(r);
    for (int j = 0; j < spec->nbands; ++j) {
        const fband& band = spec->band[static_cast<std::size_t>(j)];
        for (double e : {j == 0 ? band0_lower : band.blower, band.bupper}) {
            if (e > 0.0 && e < 0.5) steps.edges.push_back(e);
        }
    }
    std::sort(steps.edges.begin(), steps.edges.end());
    return steps;
}

// The grid points of one band, as both the count and the fill lay them:
// from `start` by repeated addition of the step while not above `upper`.
template <class Visit>
void walk_band(double start, double upper, const grid_steps& steps, Visit visit) {
    if (steps.fine == 0.0) {
        // The same additions without the refinement's lookup, which would
        // keep freq in memory.
        const double delf = steps.delf;
        for (double freq = start; freq <= upper; freq = freq + delf) visit(freq);
        return;
    }
    for (double freq = start; freq <= upper; freq = freq + steps.after(freq)) visit(freq);
}

// Points the fill will write, with band 0's lower edge as it will be.
std::int64_t count_grid_points(const fspec* spec, const grid_steps& steps, double band0_lower) {
    std::int64_t count = 0;
    double fup = -1.0;
    for (int j = 0; j < spec->nbands; ++j) {
        const fband& band = spec->band[static_cast<std::size_t>(j)];
        const double lower = (j == 0) ? band0_lower : band.blower;
        walk_band(band_start(lower, fup, steps.delf), band.bupper, steps, [&](double) { ++count; });
        fup = band.bupper;
    }
    return count;
}

// Room for every point of a plain grid without walking it first: each
// addition of delf rounds by at most 2^-54 below 1, so a band of width w
// within [0, 0.5] gets at most w / (delf - 2^-54) + 1 points, and bands of
// widths that sum to at most 0.5 get fewer than G + nbands while G is below
// MAX_BOUNDED_G. 0 when the exact count is wanted: a refined grid, a larger
// G, bands that do not fit the argument, a legacy bound that could pass its
// block limit where the count would not (the refusal prints the count), and
// under the sanitizer, whose arrays have the exact size.
constexpr std::int64_t MAX_BOUNDED_G = std::int64_t{1} << 24;
std::int64_t grid_room_bound(const fspec* spec, std::int64_t G, const grid_steps& steps,
                             double band0_lower, bool legacy);

// Designs the long filters' exchange runs on.
bool long_filter(const fwork* work) {
    return !work->legacy && work->r > LONG_EXCHANGE_R;
}

// The points of the band from `start` to `upper` as walk_band lays them:
// the frequencies into f and the rotation's cosines into x, from (c, s) at
// start; returns their count. A function of its own, with nothing else in
// it: inlined into fill_band, whose calls and stores through work's arrays
// might reach the captured c and s for all the compiler knows, the
// recurrences' chain would run through memory.
[[gnu::noinline]] std::int32_t fill_rotated_band(double start, double upper,
                                                 const grid_steps& steps, double c, double s,
                                                 double cdp, double sdp, double* f, double* x) {
    std::int32_t count = 0;
    walk_band(start, upper, steps, [&](double freq) {
        const auto idx = static_cast<std::size_t>(count);
        f[idx] = freq;
        x[idx] = c;
        const double c_next = cdp * c - sdp * s;
        const double s_next = c * sdp + cdp * s;
        c = c_next;
        s = s_next;
        ++count;
    });
    return count;
}

// Lays band j's points from index *i on. The abscissae follow the frequency
// by rotation, (c, s) turned by 2 pi delf each step, so only the band's ends
// cost a cosine; the last point is then moved onto the upper edge exactly.
void fill_band(fspec* spec, std::int32_t j, const grid_steps& steps, double cdp, double sdp,
               double* fup, std::int32_t* i, fwork* work, const band_functions& funcs) {
    const fband& band = spec->band[static_cast<std::size_t>(j)];
    const double start = band_start(band.blower, *fup, steps.delf);
    *fup = band.bupper;
    double s = std::sin(TWO_PI * start);
    double c = std::cos(TWO_PI * start);
    work->band_first.push_back(*i);
    std::int32_t next = *i;
    if (long_filter(work)) {
        walk_band(start, *fup, steps, [&](double freq) {
            const auto idx = static_cast<std::size_t>(next);
            work->f[idx] = freq;
            work->x[idx] = std::cos(TWO_PI * freq);
            ++next;
        });
    } else {
        next =
            *i + fill_rotated_band(start, *fup, steps, c, s, cdp, sdp, work->f + *i, work->x + *i);
    }
    // A flat band asks the band functions once, at its start.
    const auto first = static_cast<std::size_t>(*i);
    const auto end = static_cast<std::size_t>(next);
    if (funcs.flat != nullptr && funcs.flat(spec, j)) {
        std::fill(work->D + first, work->D + end, funcs.fmag(spec, j, start));
        std::fill(work->W + first, work->W + end, funcs.fweight(spec, j, start));
    } else {
        for (std::size_t k = first; k < end; ++k) {
            work->D[k] = funcs.fmag(spec, j, work->f[k]);
            work->W[k] = funcs.fweight(spec, j, work->f[k]);
        }
    }
    *i = next;
    // An empty grid has no last point to move onto the edge.
    if (*i > 0) {
        const auto last = static_cast<std::size_t>(*i - 1);
        work->f[last] = *fup;
        work->D[last] = funcs.fmag(spec, j, *fup);
        work->W[last] = funcs.fweight(spec, j, *fup);
        work->x[last] = std::cos(TWO_PI * *fup);
    }
}

// What one pass's searches carry from extremal to extremal.
struct pass_state {
    std::int32_t flow = -1;  // lower search limit (exclusive) for the next extremal
    std::int32_t change = 0;
    double locmax = 0.0;
    double y0 = 0.0;  // the best error reached for extremal 0
    std::int32_t maxpos = -1;
};

// Scans grid indices from `first` towards `limit` (exclusive) by `stride`
// for signed errors above `*best`. Each improvement moves `*best` and
// `*maxpos` and counts in `*improved`; once `*improved` is nonzero, the scan
// stops at the first point that is no better. A counter that starts nonzero
// therefore makes a climb, which stops at the first point that is no better.
template <bool FILLED>
[[gnu::always_inline]] inline void scan(fwork* work, std::int32_t first, std::int32_t limit,
                                        std::int32_t stride, double s, double* best,
                                        std::int32_t* maxpos, std::int32_t* improved) {
    // In locals: the cache's stores could alias *best for all the compiler
    // knows, which would put a reload on every step.
    double top = *best;
    std::int32_t at = *maxpos;
    std::int32_t count = *improved;
    for (std::int32_t k = first; stride > 0 ? k < limit : k > limit; k += stride) {
        // A climb's first step is often its last: one point alone.
        const bool block = count == 0 || k != first;
        const double e = weighted_error<FILLED>(work, k, block ? stride : 0) * s;
        if (e > top) {
            at = k;
            top = e;
            count = count + 1;
        } else if (count != 0) {
            break;
        }
    }
    *best = top;
    *maxpos = at;
    *improved = count;
}

// The local search for extremal i, whose error carries sign factor s.
template <bool FILLED>
void search_extremal(fwork* work, std::int32_t i, double s, double delta, pass_state* st) {
    const std::int32_t* ext = work->ext;
    std::int32_t* newext = work->newext;
    const auto ui = static_cast<std::size_t>(i);
    const std::int32_t fup = ext[ui + 1];
    const std::int32_t here = ext[ui];
    newext[ui] = here;
    if (i == 1) st->y0 = st->locmax;
    st->locmax = delta;
    st->maxpos = -1;

    // Climb while the error keeps growing.
    std::int32_t climbing = 1;
    scan<FILLED>(work, here + 1, fup, 1, s, &st->locmax, &st->maxpos, &climbing);
    if (st->maxpos != -1) {
        newext[ui] = st->maxpos;
        st->flow = st->maxpos;
        st->change = st->change + 1;
        return;
    }

    // Scan down; until anything has moved in this pass, all the way to flow.
    scan<FILLED>(work, here - 1, st->flow, -1, s, &st->locmax, &st->maxpos, &st->change);
    if (st->maxpos != -1) {
        newext[ui] = st->maxpos;
        st->flow = here;
        return;
    }
    if (st->change != 0) {
        st->flow = here;
        return;
    }

    // Nothing has moved yet: search up to the next extremal as well.
    scan<FILLED>(work, here + 2, fup, 1, s, &st->locmax, &st->maxpos, &st->change);
    if (st->maxpos != -1) {
        newext[ui] = st->maxpos;
        st->flow = st->maxpos;
    } else {
        st->flow = here;
    }
}

// A scan beyond one end of the set for an error above `*threshold`: the
// candidate's grid index, or -1.
template <bool FILLED>
std::int32_t end_scan(fwork* work, std::int32_t first, std::int32_t limit, std::int32_t stride,
                      double s, double* threshold, std::int32_t* change) {
    std::int32_t candidate = -1;
    std::int32_t found = 0;
    scan<FILLED>(work, first, limit, stride, s, threshold, &candidate, &found);
    *change = *change + found;
    return candidate;
}

// The series that idft found is one in the scaled variable u = aa x + bb,
// P = sum alpha_k T_k(u). This re-expands it as a series in x itself. It runs
// Clenshaw's recurrence b_k = alpha_k + 2u b_(k+1) - b_(k+2) on polynomials in
// x held as their Chebyshev coefficients: p holds b_(k+1), q holds
// alpha_k - b_(k+2), and a (scratch) the previous p. Multiplying by x moves a
// coefficient half a step up and half down (x T_k = (T_(k+1) + T_(k-1)) / 2,
// x T_0 = T_1). The last step multiplies by u instead of 2u (aa and bb halved),
// since P = alpha_0 + u b_1 - b_2.
void change_of_variable(fwork* work, double aa, double bb) {
    const std::int32_t r = work->r;
    double* alpha = work->alpha;
    double* p = work->y;
    double* q = work->x;
    double* a = work->a;
    const auto ur = static_cast<std::size_t>(r);
    p[0] = 2.0 * alpha[ur - 1] * bb + alpha[ur - 2];
    p[1] = 2.0 * aa * alpha[ur - 1];
    q[0] = alpha[ur - 3] - alpha[ur - 1];
    for (std::int32_t i = 1; i <= r - 2; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        if (r - i == 2) {
            aa = aa / 2.0;
            bb = bb / 2.0;
        }
        p[ui + 1] = 0.0;
        for (std::size_t k = 0; k <= ui; ++k) {
            a[k] = p[k];
            p[k] = 2.0 * bb * a[k];
        }
        p[1] = p[1] + 2.0 * aa * a[0];
        for (std::size_t k = 0; k + 1 <= ui; ++k) p[k] = p[k] + q[k] + aa * a[k + 1];
        for (std::size_t k = 2; k <= ui + 1; ++k) p[k] = p[k] + aa * a[k - 1];
        if (i < r - 2) {
            for (std::size_t k = 0; k <= ui; ++k) q[k] = -a[k];
            q[0] = q[0] + alpha[ur - ui - 3];
        }
    }
    for (std::size_t i = 0; i < ur; ++i) alpha[i] = p[i];
}

// Raises err to a stage's class; true when the design must stop.
bool combine(std::int32_t* err, std::int32_t stage) {
    if (stage > *err) *err = stage;
    return *err >= 2;
}

void deliver_impulse(std::int32_t flen, const fwork* work, std::int32_t fullh, double* h) {
    const double* a = work->a;
    const std::int32_t hlen = (flen + 1) / 2;
    const double sign = (work->fcase == 1 || work->fcase == 2) ? 1.0 : -1.0;
    const bool odd = work->fcase == 1 || work->fcase == 3;
    // A caller that throws the console's text away gets the taps alone.
    const bool listed = !channel_discards(channel::console);
    static constexpr char HEADER[] = "\n Impulse Response\n";
    // Room for flen + 1 lines of the longest kind, cut to what was written.
    std::string listing;
    if (listed) {
        listing.assign(sizeof HEADER - 1 + E_LINE_MAX * static_cast<std::size_t>(flen + 1), ' ');
        std::memcpy(listing.data(), HEADER, sizeof HEADER - 1);
    }
    char* out = listing.data() + (listed ? sizeof HEADER - 1 : 0);
    const auto list = [&](double value) {
        if (listed) out = put_e_line(out, value);
    };
    if (fullh != 0) {
        std::int32_t i = 0;
        for (; i < hlen; ++i) {
            h[i] = a[hlen - 1 - i];
            list(h[i]);
        }
        // Odd lengths list the centre tap twice: as computed, then signed.
        if (odd) i = hlen - 1;
        for (std::int32_t k = 0; i < flen; ++k, ++i) {
            h[i] = a[k] * sign;
            list(h[i]);
        }
    } else {
        for (std::int32_t i = 0; i < hlen; ++i) {
            h[i] = a[hlen - 1 - i] * sign;
            list(h[i]);
        }
    }
    if (!listed) return;
    listing.resize(static_cast<std::size_t>(out - listing.data()));
    console_printf("%s", listing.c_str());
}

std::int32_t check_spec(const fspec* spec, std::int32_t flen, std::int32_t* fcase, std::int32_t* r);

// r, the cosine functions of a design of `flen` taps: one more than half for
// the odd symmetric ones; 0 for a type the engine does not know.
std::int32_t cosine_functions(std::int16_t ftype, std::int32_t flen) {
    switch (ftype) {
        case PASSTOP:
        case FUSER:
            return flen / 2 + flen % 2;
        case DIFF:
        case HILBERT:
            return flen / 2;
        default:
            return 0;
    }
}

}  // namespace

std::int32_t chkspec(const fspec* spec, std::int32_t* fcase, std::int32_t* r) {
    return check_spec(spec, spec->flen, fcase, r);
}

namespace {

// chkspec for a length of `flen` taps.
std::int32_t check_spec(const fspec* spec, std::int32_t flen, std::int32_t* fcase,
                        std::int32_t* r) {
    if (flen < 2) {
        rpt_err(2, "Filter length must be greater than 1.");
        return 2;
    }
    *r = cosine_functions(spec->ftype, flen);
    *fcase = (flen % 2 != 0) ? 1 : 2;
    if (*r == 0) {
        rpt_err(2, "Unknown filter type specification.");
        return 2;
    }
    if (spec->ftype == DIFF || spec->ftype == HILBERT) *fcase = *fcase + 2;
    if (spec->nbands < 1 || spec->nbands > MAX_BANDS) {
        rpt_err(2, "Number of filter bands out of range.");
        return 2;
    }
    double flast = -1.0;
    for (int i = 0; i < spec->nbands; ++i) {
        const fband& band = spec->band[static_cast<std::size_t>(i)];
        const double flow = band.blower;
        const double fup = band.bupper;
        if (flow < 0.0 || fup > 0.5 || flow >= fup) {
            console_printf("band = %d low = %lf high = %lf\n", i, flow, fup);
            rpt_err(2,
                    "Filter band not in the range of 0 <= band <= 0.5,\n"
                    "or lower edge is not less than upper edge.");
            return 2;
        }
        if (flow < flast) {
            console_printf("band = %d low = %lf last = %lf\n", i, flow, flast);
            rpt_err(2, "Filter bands overlap each other.");
            return 2;
        }
        flast = fup;
    }
    return 0;
}

}  // namespace

template <class T>
std::unique_ptr<T[]> get_mem(std::int64_t size, bool legacy) {
    if ((legacy && size > MAX_BLOCK_BYTES) || size < 0) {
        error_printf("Size too large for DOS malloc %ld\n", static_cast<long>(size));
        console_printf("Size too large for DOS malloc %ld\n", static_cast<long>(size));
        return nullptr;
    }
    const auto count = static_cast<std::size_t>(size) / sizeof(T);
    std::unique_ptr<T[]> block(new (std::nothrow) T[count]());
    if (!block) {
        error_printf("malloc cannot allocate %d bytes\n", static_cast<int>(size));
        console_printf("malloc cannot allocate %d bytes\n", static_cast<int>(size));
    }
    return block;
}

template std::unique_ptr<double[]> get_mem<double>(std::int64_t size, bool legacy);
template std::unique_ptr<std::int32_t[]> get_mem<std::int32_t>(std::int64_t size, bool legacy);

namespace {

// Short designs keep the kernel their results were pinned with (the
// eight-lane pair form rounds differently, and at the edge of convergence
// that moves a design); long filters need the stable one.
bary_eval_fn kernel_for(std::int32_t r, bool legacy) {
    return !legacy && r > LONG_EXCHANGE_R ? best_stable_bary_kernel() : best_bary_kernel();
}

// The engine's own arrays beside the nine blocks: the packed terms, the error
// cache and the pass's new extremals. They live outside the block rule.
bool attach_own_arrays(fwork* work, std::int64_t ngrid, std::int64_t rp) {
    const std::size_t terms = padded_bary_count(static_cast<std::size_t>(rp + 1));
    const auto grid = static_cast<std::size_t>(ngrid);
    const auto ints = static_cast<std::size_t>(rp + 2);
    const auto period = static_cast<std::size_t>(2 * rp);
    work->own_doubles.reset(new (std::nothrow) double[4 * terms + grid + period]());
    work->own_ints.reset(new (std::nothrow) std::int32_t[ints + grid]());
    if (!work->own_doubles || !work->own_ints) return false;
    double* d = work->own_doubles.get();
    work->term_x = d;
    work->term_a = d + terms;
    work->term_c = d + 2 * terms;
    work->term_ca = d + 3 * terms;
    work->err = d + 4 * terms;
    work->cosines = work->err + grid;
    work->newext = work->own_ints.get();
    work->err_pass = work->own_ints.get() + ints;
    work->pass = 0;
    return true;
}

// Under AddressSanitizer every design gets arrays of its own exact size, so
// that the sanitizer sees any access past what the design asked for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool REUSE_WORKSPACES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool REUSE_WORKSPACES = false;
#else
constexpr bool REUSE_WORKSPACES = true;
#endif
#else
constexpr bool REUSE_WORKSPACES = true;
#endif

// One per thread, so that designs on several threads never share it.
thread_local std::unique_ptr<fwork> spare_workspace;

template <class T>
void zero(T* array, std::int64_t count) {
    std::fill(array, array + count, T{});
}

// The spare workspace, zeroed as far as a design of this size reaches, when it
// has room; null otherwise. Only requests that the blocks would grant anyway
// are served from it, so every refusal still prints what it prints.
std::unique_ptr<fwork> reuse_workspace(std::int64_t ngrid, std::int64_t rp) {
    const auto bytes = static_cast<std::int64_t>(sizeof(double));
    const bool grantable =
        ngrid >= 0 && ngrid * bytes <= MAX_BLOCK_BYTES && (rp + 2) * bytes <= MAX_BLOCK_BYTES;
    fwork* w = spare_workspace.get();
    if (!REUSE_WORKSPACES || !grantable || w == nullptr || w->grid_room < ngrid ||
        w->short_room < rp) {
        return nullptr;
    }
    // err is read only where err_pass says this design's pass wrote it, and
    // the cosines are kept for the next design of the same length.
    for (double* grid : {w->f, w->x, w->D, w->W}) zero(grid, ngrid);
    zero(w->err_pass, ngrid);
    for (double* small : {w->C, w->a, w->y, w->alpha}) zero(small, rp + 1);
    zero(w->ext, rp + 2);
    zero(w->newext, rp + 2);
    const auto terms =
        static_cast<std::int64_t>(padded_bary_count(static_cast<std::size_t>(rp + 1)));
    for (double* term : {w->term_x, w->term_a, w->term_c, w->term_ca}) zero(term, terms);
    w->fcase = 0;
    w->ngrid = 0;
    w->r = 0;
    w->pass = 0;
    w->terms = bary_terms{};
    w->band_first.clear();
    w->quiet = false;
    return std::move(spare_workspace);
}

// Bytes a workspace of `grid` points and r' = `rp` takes, all arrays counted.
std::int64_t workspace_bytes(std::int64_t grid, std::int64_t rp) {
    const std::int64_t terms =
        static_cast<std::int64_t>(padded_bary_count(static_cast<std::size_t>(rp + 1)));
    const std::int64_t doubles = 6 * grid + 4 * (rp + 1) + 4 * terms + 2 * rp;
    const std::int64_t ints = 2 * grid + 2 * (rp + 2);
    return doubles * static_cast<std::int64_t>(sizeof(double)) +
           ints * static_cast<std::int64_t>(sizeof(std::int32_t));
}

// Points a grid of G = lgrid r + 1 may take: narrow gaps add a point per
// band, and each edge's refinement zone (both sides) the points
// EDGE_REFINEMENT times finer steps lay there.
std::int64_t grid_need(std::int64_t G, std::int64_t lgrid) {
    const std::int64_t per_edge =
        static_cast<std::int64_t>(2.0 * EDGE_ZONE_LOBES * EDGE_REFINEMENT) * lgrid;
    return G + MAX_BANDS + 2 * MAX_BANDS * per_edge;
}

// What a design of r functions on a grid of G = lgrid r + 1 points needs.
workspace_need need_of(std::int64_t G, std::int32_t r, std::int64_t lgrid) {
    const std::int64_t grid = grid_need(G, lgrid);
    workspace_need need;
    need.grid_points = G;
    need.bytes = workspace_bytes(grid, std::max(r, MIN_SHORT_R));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    need.memory = pages > 0 && page > 0 ? static_cast<std::int64_t>(pages) * page
                                        : std::numeric_limits<std::int64_t>::max();
    need.fits = grid <= std::numeric_limits<std::int32_t>::max() && need.bytes <= need.memory;
    return need;
}

// Asking the system for its memory is a system call, dearer than a short
// design's grid: a workspace this small fits any machine that runs us.
constexpr std::int64_t ALWAYS_FITS_BYTES = std::int64_t{64} << 20;

// Outside the legacy engine a design is refused, with the memory it would
// need, when that exceeds the machine's memory or a 32-bit grid index; the
// heap alone would grant a block it then cannot fill.
bool workspace_fits(std::int64_t G, std::int32_t r, std::int64_t lgrid) {
    const std::int64_t grid = grid_need(G, lgrid);
    if (grid <= std::numeric_limits<std::int32_t>::max() &&
        workspace_bytes(grid, std::max(r, MIN_SHORT_R)) <= ALWAYS_FITS_BYTES) {
        return true;
    }
    const workspace_need need = need_of(G, r, lgrid);
    if (need.fits) return true;
    console_printf("A workspace of %lld grid points needs %lld bytes; this machine has %lld.\n",
                   static_cast<long long>(need.grid_points), static_cast<long long>(need.bytes),
                   static_cast<long long>(need.memory));
    rpt_err(2, "Insufficient memory for temporary workspace.");
    return false;
}

}  // namespace

workspace_need design_workspace(const fspec& spec, std::int32_t flen) {
    // Asked before the design, from any thread: nothing printed, and a
    // specification the engine will refuse in its own words needs nothing.
    const std::int32_t r = cosine_functions(spec.ftype, flen);
    if (r < 1 || spec.lgrid < 1) return workspace_need{};
    return need_of(static_cast<std::int64_t>(spec.lgrid) * r + 1, r, spec.lgrid);
}

std::string workspace_words(const workspace_need& need) {
    return "a workspace of " + std::to_string(need.grid_points) + " grid points needs " +
           std::to_string(need.bytes) + " bytes; this machine has " + std::to_string(need.memory);
}

void keep_workspace(std::unique_ptr<fwork> work) {
    // Long designs' workspaces are not kept: megabytes between designs.
    if (REUSE_WORKSPACES && work && work->r <= LONG_EXCHANGE_R) spare_workspace = std::move(work);
}

std::unique_ptr<fwork> mk_fwrk(std::int64_t ngrid, std::int32_t r, bool legacy) {
    const std::int64_t rp = std::max(r, MIN_SHORT_R);
    if (auto reused = reuse_workspace(ngrid, rp)) {
        reused->legacy = legacy;
        reused->eval = kernel_for(r, legacy);
        return reused;
    }
    std::unique_ptr<fwork> work(new (std::nothrow) fwork);
    if (!work) {
        error_printf("malloc cannot allocate %d bytes\n", static_cast<int>(sizeof(fwork)));
        console_printf("malloc cannot allocate %d bytes\n", static_cast<int>(sizeof(fwork)));
    }
    const std::int64_t grid_bytes = ngrid * static_cast<std::int64_t>(sizeof(double));
    const std::int64_t short_bytes = (rp + 1) * static_cast<std::int64_t>(sizeof(double));
    auto f = get_mem<double>(grid_bytes, legacy);
    auto x = get_mem<double>(grid_bytes, legacy);
    auto D = get_mem<double>(grid_bytes, legacy);
    auto W = get_mem<double>(grid_bytes, legacy);
    auto ext =
        get_mem<std::int32_t>((rp + 2) * static_cast<std::int64_t>(sizeof(std::int32_t)), legacy);
    auto C = get_mem<double>(short_bytes, legacy);
    auto a = get_mem<double>(short_bytes, legacy);
    auto y = get_mem<double>(short_bytes, legacy);
    auto alpha = get_mem<double>(short_bytes, legacy);
    if (!work || !f || !x || !D || !W || !ext || !C || !a || !y || !alpha) return nullptr;
    if (!attach_own_arrays(work.get(), ngrid, rp)) return nullptr;
    work->grid_room = ngrid;
    work->short_room = rp;
    work->legacy = legacy;
    work->eval = kernel_for(r, legacy);

    work->f = f.get();
    work->x = x.get();
    work->D = D.get();
    work->W = W.get();
    work->ext = ext.get();
    work->C = C.get();
    work->a = a.get();
    work->y = y.get();
    work->alpha = alpha.get();
    work->f_block = std::move(f);
    work->x_block = std::move(x);
    work->D_block = std::move(D);
    work->W_block = std::move(W);
    work->ext_block = std::move(ext);
    work->C_block = std::move(C);
    work->a_block = std::move(a);
    work->y_block = std::move(y);
    work->alpha_block = std::move(alpha);
    return work;
}

namespace {

std::int64_t grid_room_bound(const fspec* spec, std::int64_t G, const grid_steps& steps,
                             double band0_lower, bool legacy) {
    if (!REUSE_WORKSPACES || steps.fine != 0.0 || G >= MAX_BOUNDED_G || spec->nbands < 1) return 0;
    double span = 0.0;
    for (int j = 0; j < spec->nbands; ++j) {
        const fband& band = spec->band[static_cast<std::size_t>(j)];
        const double lower = (j == 0) ? band0_lower : band.blower;
        if (!(lower >= 0.0 && band.bupper <= 0.5)) return 0;
        span += std::max(0.0, band.bupper - lower);
    }
    const std::int64_t bound = G + spec->nbands;
    const bool too_big_for_legacy =
        legacy && bound * static_cast<std::int64_t>(sizeof(double)) > MAX_BLOCK_BYTES;
    return span <= 0.5 && !too_big_for_legacy ? bound : 0;
}

}  // namespace

std::int32_t genwrk(fspec* spec, std::int32_t fcase, std::int32_t r, std::unique_ptr<fwork>* work,
                    const band_functions& funcs, bool legacy) {
    const std::int64_t wide_G = static_cast<std::int64_t>(spec->lgrid) * r + 1;
    if (!legacy && !workspace_fits(wide_G, r, spec->lgrid)) return 2;
    const auto G = static_cast<std::int32_t>(wide_G);
    const double delf = 0.5 / static_cast<double>(G - 1);
    const bool raise_band0 =
        (spec->ftype == DIFF || spec->ftype == HILBERT) && spec->band[0].blower < delf;
    const double band0_lower = raise_band0 ? delf : spec->band[0].blower;

    // Narrow gaps between bands can add a point per band beyond G; room is
    // made for every point the bands will receive. A G that cannot fit a
    // block is refused as it stands, without walking its grid.
    const grid_steps steps = steps_for(spec, delf, band0_lower, !legacy && r > LONG_EXCHANGE_R, r);
    std::int64_t room = G;
    if (G >= 1 &&
        (!legacy || static_cast<std::int64_t>(G) * static_cast<std::int64_t>(sizeof(double)) <=
                        MAX_BLOCK_BYTES)) {
        room = grid_room_bound(spec, G, steps, band0_lower, legacy);
        if (room == 0)
            room = std::max<std::int64_t>(G, count_grid_points(spec, steps, band0_lower));
    }
    *work = mk_fwrk(room, r, legacy);
    if (!*work) {
        rpt_err(2, "Insufficient memory for temporary workspace.");
        return 2;
    }
    fwork* w = work->get();
    w->fcase = static_cast<std::int16_t>(fcase);
    const double cdp = std::cos(TWO_PI * delf);
    const double sdp = std::sin(TWO_PI * delf);
    if (raise_band0) spec->band[0].blower = delf;
    w->r = r;

    double fup = -1.0;
    std::int32_t i = 0;
    for (std::int32_t j = 0; j < spec->nbands; ++j)
        fill_band(spec, j, steps, cdp, sdp, &fup, &i, w, funcs);

    // The case factors of cases 2 and 3 vanish at 0.5.
    if ((fcase == 2 || fcase == 3) && i > 0 && w->f[i - 1] + delf > 0.5) i = i - 1;
    w->band_first.push_back(i);
    for (std::int32_t& first : w->band_first) first = std::min(first, i);
    w->ngrid = i - 1;
    w->r = r;
    if (i < r + 1) {
        rpt_err(2, "Grid has fewer points than extremal frequencies.");
        return 2;
    }
    return 0;
}

std::int32_t cnvtype(fwork* work) {
    if (work->fcase < 2 || work->fcase > 4) return 0;
    for (std::int32_t i = 0; i <= work->ngrid; ++i) {
        const double f = work->f[i];
        double q = 1.0;
        switch (work->fcase) {
            case 2:
                q = std::cos(PI * f);
                break;
            case 3:
                q = std::sin(TWO_PI * f);
                break;
            default:
                q = std::sin(PI * f);
                break;
        }
        work->D[i] = work->D[i] / q;
        work->W[i] = work->W[i] * q;
    }
    return 0;
}

void acoeff(fwork* work) {
    const std::int32_t r = work->r;
    const std::int32_t m = (r - 1) / FACTORS_PER_STRIDE + 1;
    const auto n = static_cast<std::size_t>(r) + 1;
    const std::size_t count = padded_bary_count(n);
    // All products at once, factor by factor, over whole blocks of the terms'
    // arrays (the pad entries take part harmlessly). Each product still takes
    // its factors in the strided order, and leaves out its own.
    double* xe = work->term_x;
    double* v = work->term_a;
    for (std::size_t i = 0; i < count; ++i) {
        xe[i] = i < n ? work->x[work->ext[i]] : 0.0;
        v[i] = 1.0;
    }
    strided_products(v, xe, count, static_cast<std::size_t>(r), static_cast<std::size_t>(m));
    quotients(nullptr, v, n, work->a);
}

void pack_interpolant(fwork* work) {
    const auto n = static_cast<std::size_t>(work->r) + 1;
    double* x = work->term_x;
    double* a = work->term_a;
    double* c = work->term_c;
    double* ca = work->term_ca;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = work->x[work->ext[i]];
        a[i] = work->a[i];
        c[i] = work->C[i];
        ca[i] = work->C[i] * work->a[i];
    }
    const std::size_t count = padded_bary_count(n);
    pad_bary_terms(x, a, c, ca, n, count);
    work->terms = bary_terms{x, a, c, ca, count};
}

double Pejw(const fwork* work, double xk, std::int32_t /*r*/) {
    return work->eval(work->terms, xk);
}

void init_extremals(fwork* work) {
    const std::int32_t r = work->r;
    const std::int32_t ngrid = work->ngrid;
    for (std::int32_t i = 0; i < r; ++i) work->ext[i] = (ngrid * i) / r;
    work->ext[r] = ngrid;
    work->ext[r + 1] = ngrid + 1;
}

namespace {

// Where a pass's searches ended: the state they carried, and the candidates
// beyond the set's ends (-1: none).
struct pass_result {
    pass_state st;
    std::int32_t left = -1;
    std::int32_t right = -1;
};

// One pass's searches: every extremal's, then beyond either end of the set.
template <bool FILLED>
pass_result search_pass(fwork* work, double sign, double delta) {
    const std::int32_t r = work->r;
    const std::int32_t* ext = work->ext;
    const std::int32_t* newext = work->newext;
    pass_result res;
    pass_state& st = res.st;
    for (std::int32_t i = 0; i <= r; ++i) {
        search_extremal<FILLED>(work, i, sign * alternate(i + 1), delta, &st);
    }

    double yr = st.locmax * END_SCAN_MARGIN;
    const std::int32_t left_limit = std::min(newext[0], ext[0]);
    res.left = end_scan<FILLED>(work, 0, left_limit, 1, sign, &yr, &st.change);
    if (yr > st.y0) st.y0 = yr;
    st.y0 = st.y0 * END_SCAN_MARGIN;
    const std::int32_t right_limit = std::max(newext[r], ext[r]);
    const double s_beyond = -(sign * alternate(r + 1));
    res.right = end_scan<FILLED>(work, work->ngrid, right_limit, -1, s_beyond, &st.y0, &st.change);
    return res;
}

}  // namespace

std::int32_t remez(fwork* work, double* dev, exchange_outcome* outcome,
                   const exchange_options& options) {
    exchange_outcome local;
    exchange_outcome* out = outcome != nullptr ? outcome : &local;
    *out = exchange_outcome{};
    const std::int32_t r = work->r;
    out->extremals = r + 1;
    std::int32_t* ext = work->ext;
    const std::int32_t* newext = work->newext;
    const double* D = work->D;
    const double* W = work->W;

    init_extremals(work);
    work->batch = bary_batch_for(work->eval);
    double olddelta = -1.0;

    const int max_passes = std::max(options.max_passes, 1);
    for (int itercnt = 0; itercnt < max_passes; ++itercnt) {
        out->passes = itercnt + 1;
        acoeff(work);
        double dnum = 0.0;
        double dden = 0.0;
        for (std::int32_t i = 0; i <= r; ++i) {
            dnum = dnum + work->a[i] * D[ext[i]];
            dden = dden + alternate(i) * work->a[i] / W[ext[i]];
        }
        double delta = dnum / dden;
        double sign = 1.0;
        if (!(delta >= 0.0)) {
            sign = -1.0;
            delta = -delta;
        }
        *dev = delta;
        for (std::int32_t i = 0; i <= r; ++i) {
            work->C[i] = D[ext[i]] - sign * alternate(i) * delta / W[ext[i]];
        }
        pack_interpolant(work);
        // Errors cached by an earlier pass belong to another interpolant.
        work->pass = work->pass + 1;
        if (olddelta > delta) {
            if (!work->quiet) rpt_err(1, CONVERGENCE_FAILURE);
            out->warned = true;
            return 1;
        }
        olddelta = delta;

        const bool filled = work->batch != nullptr && r <= FULL_GRID_R;
        if (filled) fill_all_errors(work);
        const pass_result res =
            filled ? search_pass<true>(work, sign, delta) : search_pass<false>(work, sign, delta);
        if (res.st.change == 0) {
            out->converged = true;
            return 0;
        }
        // Out of passes: keep the set that a and C belong to.
        if (itercnt == max_passes - 1) break;

        if (res.right != -1) {
            for (std::int32_t i = 0; i < r; ++i) ext[i] = newext[i + 1];
            ext[r] = res.right;
        } else if (res.left != -1) {
            for (std::int32_t i = r; i >= 1; --i) ext[i] = newext[i - 1];
            ext[0] = res.left;
        } else {
            for (std::int32_t i = 0; i <= r; ++i) ext[i] = newext[i];
        }
    }
    return 0;
}

namespace {

void sample_near_extremals(fwork* work, bool scalef, double aa, double bb);
void sample_long(fwork* work, bool scalef, double aa, double bb, int threads);
void inverse_cosine_transform(fwork* work);

// idft, with the samples of the long filters' kind when `threads` > 0.
std::int32_t inverse_transform(fwork* work, int threads) {
    const std::int32_t r = work->r;
    const std::int32_t ngrid = work->ngrid;
    const double cn = static_cast<double>(2 * r - 1);
    const double delf = 1.0 / cn;
    const double* x = work->x;

    const bool scalef =
        r > MAX_UNSCALED_R && (work->f[0] >= FULL_SPAN_LOW || work->f[ngrid] <= FULL_SPAN_HIGH);
    double aa = 0.0;
    double bb = 0.0;
    if (scalef) {
        // u = aa x + bb maps the grid's span of abscissae onto -1 to 1.
        aa = 2.0 / (x[0] - x[ngrid]);
        bb = -(x[ngrid] + x[0]) / (x[0] - x[ngrid]);
    }

    // The samples sit at the angles 2 pi m / cn, m < r; their cosines, for m
    // up to cn - 1, are also the table of the inverse transform below.
    const auto period = static_cast<std::size_t>(2 * r - 1);
    double* cosines = work->cosines;
    // A kept workspace holds the table of its last design: a design of the
    // same length (a repair, a length search, a benchmark) reuses it.
    if (work->cosines_period != period) {
        for (std::size_t m = 0; m < period; ++m) {
            cosines[m] = std::cos(TWO_PI * static_cast<double>(m) * delf);
        }
        work->cosines_period = period;
    }

    if (threads > 0) {
        sample_long(work, scalef, aa, bb, threads);
    } else {
        sample_near_extremals(work, scalef, aa, bb);
    }
    inverse_cosine_transform(work);
    if (scalef) {
        change_of_variable(work, aa, bb);
    } else if (r <= MAX_UNSCALED_R) {
        // The short-filter formulas of impulse read these.
        work->alpha[r] = 0.0;
        work->alpha[r + 1] = 0.0;
    }
    return 0;
}

}  // namespace

std::int32_t idft(fwork* work) {
    return inverse_transform(work, 0);
}

std::int32_t idft_long(fwork* work, int threads) {
    return inverse_transform(work, std::max(threads, 1));
}

namespace {

// The legacy samples: at falling abscissae, j following the extremal next
// to each; one within SAMPLE_ON_EXTREMAL of it takes its ordinate.
void sample_near_extremals(fwork* work, bool scalef, double aa, double bb) {
    const std::int32_t r = work->r;
    const double* x = work->x;
    const std::int32_t* ext = work->ext;
    const double* cosines = work->cosines;
    std::int32_t j = 0;
    for (std::int32_t i = 0; i < r; ++i) {
        double xt = cosines[i];
        if (scalef) xt = (xt - bb) / aa;
        double xe = x[ext[j]];
        while (xe - xt >= SAMPLE_ON_EXTREMAL) {
            if (j < r) {
                j = j + 1;
                xe = x[ext[j]];
            } else {
                xe = BELOW_EVERY_ABSCISSA;
            }
        }
        work->y[i] = (xt - xe < SAMPLE_ON_EXTREMAL) ? work->C[j] : Pejw(work, xt, r);
        if (j > 0) j = j - 1;
    }
}

// The long filters' samples: the interpolant itself, and an extremal's
// ordinate only on its abscissa exactly (where the interpolant divides by
// zero).
void sample_long(fwork* work, bool scalef, double aa, double bb, int threads) {
    const std::int32_t r = work->r;
    const double* cosines = work->cosines;
    std::vector<double> xs(static_cast<std::size_t>(r));
    for (std::int32_t i = 0; i < r; ++i)
        xs[static_cast<std::size_t>(i)] = scalef ? (cosines[i] - bb) / aa : cosines[i];
    evaluate_interpolant(work, xs.data(), work->y, r, threads);
    for (std::int32_t i = 0; i < r; ++i) {
        if (std::isfinite(work->y[i])) continue;
        for (std::int32_t k = 0; k <= r; ++k) {
            if (work->x[work->ext[k]] == xs[static_cast<std::size_t>(i)]) work->y[i] = work->C[k];
        }
    }
}

// Each alpha_i sums y_k cos(2 pi k i / cn) over k: the cosine depends only
// on k i modulo cn, so the table serves all r^2 terms.
void inverse_cosine_transform(fwork* work) {
    const std::int32_t r = work->r;
    const double cn = static_cast<double>(2 * r - 1);
    const auto period = static_cast<std::size_t>(2 * r - 1);
    const double* cosines = work->cosines;
    for (std::int32_t i = 0; i < r; ++i) {
        double t = 0.0;
        std::size_t ki = 0;
        for (std::int32_t k = 1; k <= r - 1; ++k) {
            ki += static_cast<std::size_t>(i);
            if (ki >= period) ki -= period;
            t = t + work->y[k] * cosines[ki];
        }
        work->alpha[i] = 2.0 * t + work->y[0];
    }
    for (std::int32_t i = 1; i <= r - 1; ++i) work->alpha[i] = work->alpha[i] / cn * 2.0;
    work->alpha[0] = work->alpha[0] / cn;
}

}  // namespace

std::int32_t impulse(fwork* work) {
    double* h = work->a;
    const double* al = work->alpha;
    const std::int32_t n1 = work->r - 1;
    switch (work->fcase) {
        case 1:
            for (std::int32_t i = 1; i <= n1; ++i) h[i] = 0.5 * al[i];
            h[0] = al[0];
            break;
        case 2:
            h[n1] = 0.25 * al[n1];
            for (std::int32_t i = 1; i <= n1 - 1; ++i) h[i] = 0.25 * (al[i] + al[i + 1]);
            h[0] = 0.5 * al[0] + 0.25 * al[1];
            break;
        case 3:
            h[n1 + 1] = 0.25 * al[n1];
            if (n1 >= 1) h[n1] = 0.25 * al[n1 - 1];
            for (std::int32_t i = 2; i <= n1 - 1; ++i) h[i] = 0.25 * (al[i - 1] - al[i + 1]);
            h[1] = 0.5 * al[0] - 0.25 * al[2];
            h[0] = 0.0;
            break;
        case 4:
            h[n1] = 0.25 * al[n1];
            for (std::int32_t i = 1; i <= n1 - 1; ++i) h[i] = 0.25 * (al[i] - al[i + 1]);
            h[0] = 0.5 * al[0] - 0.25 * al[1];
            break;
        default:
            break;
    }
    return 0;
}

namespace {

// Passes the shorter designs that start a long one may take: a start that
// converges late still saves the long design many passes.
constexpr int START_PASSES = 4 * MAX_PASSES;

// The extremal frequencies of the design at `r` functions of `spec`, for a
// longer design to start from; empty when it did not converge cleanly.
std::vector<band_place> extremals_of(fspec spec, std::int32_t fcase, std::int32_t r,
                                     const band_functions& funcs, const exchange_options& options);

// The exchange of a design outside the legacy engine, on a grid built here:
// the one-point exchange from the uniform start up to LONG_EXCHANGE_R
// functions, beyond that the multiple exchange from a shorter design's set.
std::int32_t unlimited_exchange(fspec* spec, std::int32_t fcase, std::int32_t r,
                                const band_functions& funcs, const exchange_options& options,
                                bool quiet, std::unique_ptr<fwork>* work, double* delta,
                                exchange_outcome* outcome) {
    std::int32_t err = genwrk(spec, fcase, r, work, funcs, false);
    if (err >= 2) return err;
    fwork* w = work->get();
    w->quiet = quiet;
    if (!quiet) error_printf("Converting Specifications\n");
    cnvtype(w);
    if (!quiet) error_printf("Computing optimal extremal frequencies\n");
    if (r <= LONG_EXCHANGE_R) return remez(w, delta, outcome, options);
    exchange_options start_options = options;
    start_options.max_passes = std::max(options.max_passes, START_PASSES);
    const std::int32_t shorter_r = (r + 1) / 2;
    const std::vector<band_place> shorter =
        extremals_of(*spec, fcase, shorter_r, funcs, start_options);
    if (shorter.empty() || !scale_extremals(w, shorter)) init_extremals_long(w);
    return remez_long(w, delta, outcome, options, quiet);
}

std::vector<band_place> extremals_of(fspec spec, std::int32_t fcase, std::int32_t r,
                                     const band_functions& funcs, const exchange_options& options) {
    std::unique_ptr<fwork> work;
    double delta = 0.0;
    exchange_outcome outcome;
    const std::int32_t err =
        unlimited_exchange(&spec, fcase, r, funcs, options, true, &work, &delta, &outcome);
    if (err != 0 || !outcome.converged) return {};
    return band_places(work.get());
}

}  // namespace

std::int32_t eq_fir(fspec* spec, std::int32_t fullh, double* h, double* ext, double* dev,
                    const band_functions& funcs, exchange_outcome* outcome,
                    const exchange_options& options) {
    std::unique_ptr<fwork> work;
    std::int32_t fcase = 0;
    std::int32_t r = 0;
    double delta = 0.0;
    const bool legacy = options.legacy;
    const std::int32_t flen = !legacy && options.flen > 0 ? options.flen : spec->flen;
    error_printf("Checking Parameters\n");
    std::int32_t err = check_spec(spec, flen, &fcase, &r);
    bool stopped = err >= 2;
    if (!stopped && legacy) {
        error_printf("Generating working data areas\n");
        stopped = combine(&err, genwrk(spec, fcase, r, &work, funcs));
        if (!stopped) {
            error_printf("Converting Specifications\n");
            stopped = combine(&err, cnvtype(work.get()));
        }
        if (!stopped) {
            error_printf("Computing optimal extremal frequencies\n");
            stopped = combine(&err, remez(work.get(), &delta, outcome, options));
        }
    } else if (!stopped) {
        error_printf("Generating working data areas\n");
        stopped = combine(&err, unlimited_exchange(spec, fcase, r, funcs, options, false, &work,
                                                   &delta, outcome));
    }
    if (!stopped) {
        if (dev != nullptr) *dev = delta;
        if (ext != nullptr) {
            for (std::int32_t i = 0; i <= work->r; ++i) ext[i] = work->f[work->ext[i]];
        }
        if (h != nullptr) {
            const bool long_filter = !legacy && r > LONG_EXCHANGE_R;
            combine(&err, long_filter ? idft_long(work.get(), engine_threads(options.threads))
                                      : idft(work.get()));
            combine(&err, impulse(work.get()));
            deliver_impulse(flen, work.get(), fullh, h);
        }
    }
    keep_workspace(std::move(work));
    fr_array(work);
    return stopped ? 2 : 0;
}
