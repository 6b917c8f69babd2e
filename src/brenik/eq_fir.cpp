#include "brenik/eq_fir.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "brenik/subs_err.hpp"
#include "console/console.hpp"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;

constexpr const char* CONVERGENCE_FAILURE =
    "Failure to converge.  Probable cause is machine rounding error.\n"
    "The impulse response may be correct, check by examining the frequency response.";

// (-1)^i as a double.
double alternate(std::int32_t i) {
    return (i % 2 == 0) ? 1.0 : -1.0;
}

// Signed weighted error of the current interpolant at grid index k.
double signed_error(const fwork* work, std::int32_t k, double s) {
    const auto idx = static_cast<std::size_t>(k);
    return (Pejw(work, work->x[idx], work->r) - work->D[idx]) * work->W[idx] * s;
}

// Points the grid loop will write: band 0 raised as it will be, a band that
// starts on the previous band's edge moved one step up, exactly as the fill.
std::int64_t count_grid_points(const fspec* spec, double delf, double band0_lower) {
    std::int64_t count = 0;
    double fup = -1.0;
    for (int j = 0; j < spec->nbands; ++j) {
        const fband& band = spec->band[static_cast<std::size_t>(j)];
        double freq = (j == 0) ? band0_lower : band.blower;
        if (freq == fup) freq = freq + delf;
        fup = band.bupper;
        while (freq <= fup) {
            ++count;
            freq = freq + delf;
        }
    }
    return count;
}

void fill_band(fspec* spec, std::int32_t j, double delf, double cdp, double sdp, double* fup,
               std::int32_t* i, fwork* work, const band_functions& funcs) {
    const fband& band = spec->band[static_cast<std::size_t>(j)];
    double freq = band.blower;
    if (freq == *fup) freq = freq + delf;
    *fup = band.bupper;
    double s = std::sin(TWO_PI * freq);
    double c = std::cos(TWO_PI * freq);
    while (freq <= *fup) {
        const auto idx = static_cast<std::size_t>(*i);
        work->f[idx] = freq;
        work->D[idx] = funcs.fmag(spec, j, freq);
        work->W[idx] = funcs.fweight(spec, j, freq);
        work->x[idx] = c;
        freq = freq + delf;
        const double c_next = cdp * c - sdp * s;
        const double s_next = c * sdp + cdp * s;
        c = c_next;
        s = s_next;
        *i = *i + 1;
    }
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
    std::int32_t flow = -1;
    std::int32_t change = 0;
    double locmax = 0.0;
    double y0 = 0.0;
    std::int32_t maxpos = -1;
};

// Scans from `first` towards `limit` (exclusive) for errors above locmax,
// counting each improvement; stops at the first point that is no better once
// anything has moved in the pass.
void scan_for_better(const fwork* work, std::int32_t first, std::int32_t limit, std::int32_t stride,
                     double s, pass_state* st) {
    for (std::int32_t k = first; stride > 0 ? k < limit : k > limit; k += stride) {
        const double e = signed_error(work, k, s);
        if (e > st->locmax) {
            st->maxpos = k;
            st->locmax = e;
            st->change = st->change + 1;
        } else if (st->change != 0) {
            break;
        }
    }
}

void search_extremal(fwork* work, std::int32_t i, double s, double delta, pass_state* st) {
    std::int32_t* ext = work->ext;
    std::int32_t* newext = work->newext;
    const auto ui = static_cast<std::size_t>(i);
    const std::int32_t fup = ext[ui + 1];
    const std::int32_t here = ext[ui];
    newext[ui] = here;
    if (i == 1) st->y0 = st->locmax;
    st->locmax = delta;
    st->maxpos = -1;

    // Climb while the error keeps growing.
    for (std::int32_t k = here + 1; k < fup; ++k) {
        const double e = signed_error(work, k, s);
        if (!(e > st->locmax)) break;
        st->maxpos = k;
        st->locmax = e;
    }
    if (st->maxpos != -1) {
        newext[ui] = st->maxpos;
        st->flow = st->maxpos;
        st->change = st->change + 1;
        return;
    }

    // Scan down; until anything has moved in this pass, all the way to flow.
    scan_for_better(work, here - 1, st->flow, -1, s, st);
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
    scan_for_better(work, here + 2, fup, 1, s, st);
    if (st->maxpos != -1) {
        newext[ui] = st->maxpos;
        st->flow = st->maxpos;
    } else {
        st->flow = here;
    }
}

// Scans grid indices from `first` towards `limit` (exclusive) by `stride`
// for a signed error above `*threshold`; returns the candidate or -1.
std::int32_t end_scan(fwork* work, std::int32_t first, std::int32_t limit, std::int32_t stride,
                      double s, double* threshold, std::int32_t* change) {
    std::int32_t candidate = -1;
    for (std::int32_t k = first; stride > 0 ? k < limit : k > limit; k += stride) {
        const double e = signed_error(work, k, s);
        if (e > *threshold) {
            candidate = k;
            *threshold = e;
            *change = *change + 1;
        } else if (candidate != -1) {
            break;
        }
    }
    return candidate;
}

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

void deliver_impulse(const fspec* spec, const fwork* work, std::int32_t fullh, double* h) {
    console_printf("\n Impulse Response\n");
    const double* a = work->a;
    const std::int32_t flen = spec->flen;
    const std::int32_t hlen = (flen + 1) / 2;
    const double sign = (work->fcase == 1 || work->fcase == 2) ? 1.0 : -1.0;
    const bool odd = work->fcase == 1 || work->fcase == 3;
    if (fullh != 0) {
        std::int32_t i = 0;
        for (; i < hlen; ++i) {
            h[i] = a[hlen - 1 - i];
            console_printf("%e\n", h[i]);
        }
        // Odd lengths list the centre tap twice: as computed, then signed.
        if (odd) i = hlen - 1;
        for (std::int32_t k = 0; i < flen; ++k, ++i) {
            h[i] = a[k] * sign;
            console_printf("%e\n", h[i]);
        }
    } else {
        for (std::int32_t i = 0; i < hlen; ++i) {
            h[i] = a[hlen - 1 - i] * sign;
            console_printf("%e\n", h[i]);
        }
    }
}

}  // namespace

std::int32_t chkspec(const fspec* spec, std::int32_t* fcase, std::int32_t* r) {
    if (spec->flen < 2) {
        rpt_err(2, "Filter length must be greater than 1.");
        return 2;
    }
    *r = spec->flen / 2;
    *fcase = (spec->flen % 2 != 0) ? 1 : 2;
    switch (spec->ftype) {
        case PASSTOP:
        case FUSER:
            if (*fcase == 1) *r = *r + 1;
            break;
        case DIFF:
        case HILBERT:
            *fcase = *fcase + 2;
            break;
        default:
            rpt_err(2, "Unknown filter type specification.");
            return 2;
    }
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

template <class T>
std::unique_ptr<T[]> get_mem(std::int64_t size) {
    if (size > MAX_BLOCK_BYTES || size < 0) {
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

template std::unique_ptr<double[]> get_mem<double>(std::int64_t size);
template std::unique_ptr<std::int32_t[]> get_mem<std::int32_t>(std::int64_t size);

std::unique_ptr<fwork> mk_fwrk(std::int64_t ngrid, std::int32_t r) {
    const std::int64_t rp = std::max(r, 5);
    std::unique_ptr<fwork> work(new (std::nothrow) fwork);
    if (!work) {
        error_printf("malloc cannot allocate %d bytes\n", static_cast<int>(sizeof(fwork)));
        console_printf("malloc cannot allocate %d bytes\n", static_cast<int>(sizeof(fwork)));
    }
    const std::int64_t grid_bytes = ngrid * 8;
    const std::int64_t short_bytes = (rp + 1) * 8;
    auto f = get_mem<double>(grid_bytes);
    auto x = get_mem<double>(grid_bytes);
    auto D = get_mem<double>(grid_bytes);
    auto W = get_mem<double>(grid_bytes);
    auto ext = get_mem<std::int32_t>((rp + 2) * 4);
    auto C = get_mem<double>(short_bytes);
    auto a = get_mem<double>(short_bytes);
    auto y = get_mem<double>(short_bytes);
    auto alpha = get_mem<double>(short_bytes);
    if (!work || !f || !x || !D || !W || !ext || !C || !a || !y || !alpha) return nullptr;
    std::unique_ptr<std::int32_t[]> newext(new (std::nothrow)
                                               std::int32_t[static_cast<std::size_t>(rp + 2)]());
    if (!newext) return nullptr;

    work->f = f.get();
    work->x = x.get();
    work->D = D.get();
    work->W = W.get();
    work->ext = ext.get();
    work->newext = newext.get();
    work->C = C.get();
    work->a = a.get();
    work->y = y.get();
    work->alpha = alpha.get();
    work->f_block = std::move(f);
    work->x_block = std::move(x);
    work->D_block = std::move(D);
    work->W_block = std::move(W);
    work->ext_block = std::move(ext);
    work->newext_block = std::move(newext);
    work->C_block = std::move(C);
    work->a_block = std::move(a);
    work->y_block = std::move(y);
    work->alpha_block = std::move(alpha);
    return work;
}

std::int32_t genwrk(fspec* spec, std::int32_t fcase, std::int32_t r, std::unique_ptr<fwork>* work,
                    const band_functions& funcs) {
    const std::int32_t G = spec->lgrid * r + 1;
    const double delf = 0.5 / static_cast<double>(G - 1);
    const bool raise_band0 =
        (spec->ftype == DIFF || spec->ftype == HILBERT) && spec->band[0].blower < delf;
    const double band0_lower = raise_band0 ? delf : spec->band[0].blower;

    // Narrow gaps between bands can add a point per band beyond G; room is
    // made for every point the bands will receive. A G that cannot fit a
    // block is refused as it stands, without walking its grid.
    std::int64_t room = G;
    if (G >= 1 && static_cast<std::int64_t>(G) * 8 <= MAX_BLOCK_BYTES) {
        room = std::max<std::int64_t>(G, count_grid_points(spec, delf, band0_lower));
    }
    *work = mk_fwrk(room, r);
    if (!*work) {
        rpt_err(2, "Insufficient memory for temporary workspace.");
        return 2;
    }
    fwork* w = work->get();
    w->fcase = static_cast<std::int16_t>(fcase);
    const double cdp = std::cos(TWO_PI * delf);
    const double sdp = std::sin(TWO_PI * delf);
    if (raise_band0) spec->band[0].blower = delf;

    double fup = -1.0;
    std::int32_t i = 0;
    for (std::int32_t j = 0; j < spec->nbands; ++j)
        fill_band(spec, j, delf, cdp, sdp, &fup, &i, w, funcs);

    // The case factors of cases 2 and 3 vanish at 0.5.
    if ((fcase == 2 || fcase == 3) && i > 0 && w->f[i - 1] + delf > 0.5) i = i - 1;
    w->ngrid = static_cast<std::int16_t>(i - 1);
    w->r = static_cast<std::int16_t>(r);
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
    const std::int32_t m = (r - 1) / 15 + 1;
    const double* x = work->x;
    const std::int32_t* ext = work->ext;
    for (std::int32_t i = 0; i <= r; ++i) {
        const double q = x[ext[i]];
        double v = 1.0;
        // Strided order keeps the product's magnitude in range for long filters.
        for (std::int32_t j = 0; j < m; ++j) {
            for (std::int32_t k = j; k <= r; k += m) {
                if (k != i) v = (q - x[ext[k]]) * v;
            }
        }
        work->a[i] = 1.0 / v;
    }
}

double Pejw(const fwork* work, double xk, std::int32_t r) {
    double n = 0.0;
    double d = 0.0;
    for (std::int32_t i = 0; i <= r; ++i) {
        const double t = work->a[i] / (xk - work->x[work->ext[i]]);
        d = d + t;
        n = n + work->C[i] * t;
    }
    return n / d;
}

void init_extremals(fwork* work) {
    const std::int32_t r = work->r;
    const std::int32_t ngrid = work->ngrid;
    for (std::int32_t i = 0; i < r; ++i) work->ext[i] = (ngrid * i) / r;
    work->ext[r] = ngrid;
    work->ext[r + 1] = ngrid + 1;
}

std::int32_t remez(fwork* work, double* dev, exchange_outcome* outcome,
                   const exchange_options& options) {
    exchange_outcome local;
    exchange_outcome* out = outcome != nullptr ? outcome : &local;
    *out = exchange_outcome{};
    const std::int32_t r = work->r;
    out->extremals = r + 1;
    const std::int32_t ngrid = work->ngrid;
    std::int32_t* ext = work->ext;
    const std::int32_t* newext = work->newext;
    const double* D = work->D;
    const double* W = work->W;

    init_extremals(work);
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
        if (olddelta > delta) {
            rpt_err(1, CONVERGENCE_FAILURE);
            out->warned = true;
            return 1;
        }
        olddelta = delta;

        pass_state st;
        for (std::int32_t i = 0; i <= r; ++i) {
            search_extremal(work, i, sign * alternate(i + 1), delta, &st);
        }

        double yr = st.locmax * 1.00001;
        const std::int32_t left_limit = std::min(newext[0], ext[0]);
        const std::int32_t left = end_scan(work, 0, left_limit, 1, sign, &yr, &st.change);
        if (yr > st.y0) st.y0 = yr;
        st.y0 = st.y0 * 1.00001;
        const std::int32_t right_limit = std::max(newext[r], ext[r]);
        const double s_beyond = -(sign * alternate(r + 1));
        const std::int32_t right =
            end_scan(work, ngrid, right_limit, -1, s_beyond, &st.y0, &st.change);

        if (st.change == 0) {
            out->converged = true;
            return 0;
        }
        // Out of passes: keep the set that a and C belong to.
        if (itercnt == max_passes - 1) break;

        if (right != -1) {
            for (std::int32_t i = 0; i < r; ++i) ext[i] = newext[i + 1];
            ext[r] = right;
        } else if (left != -1) {
            for (std::int32_t i = r; i >= 1; --i) ext[i] = newext[i - 1];
            ext[0] = left;
        } else {
            for (std::int32_t i = 0; i <= r; ++i) ext[i] = newext[i];
        }
    }
    return 0;
}

std::int32_t idft(fwork* work) {
    const std::int32_t r = work->r;
    const std::int32_t ngrid = work->ngrid;
    const double cn = static_cast<double>(2 * r - 1);
    const double delf = 1.0 / cn;
    double* x = work->x;
    const std::int32_t* ext = work->ext;

    const bool scalef = r > 3 && (work->f[0] >= 0.01 || work->f[ngrid] <= 0.49);
    double aa = 0.0;
    double bb = 0.0;
    if (scalef) {
        aa = 2.0 / (x[0] - x[ngrid]);
        bb = -(x[ngrid] + x[0]) / (x[0] - x[ngrid]);
    }

    std::int32_t j = 0;
    for (std::int32_t i = 0; i < r; ++i) {
        double xt = std::cos(TWO_PI * i * delf);
        if (scalef) xt = (xt - bb) / aa;
        double xe = x[ext[j]];
        while (xe - xt >= 1e-6) {
            if (j < r) {
                j = j + 1;
                xe = x[ext[j]];
            } else {
                xe = -2.0;
            }
        }
        work->y[i] = (xt - xe < 1e-6) ? work->C[j] : Pejw(work, xt, r);
        if (j > 0) j = j - 1;
    }

    const double wn = TWO_PI / cn;
    double theta = 0.0;
    for (std::int32_t i = 0; i < r; ++i) {
        double t = 0.0;
        for (std::int32_t k = 1; k <= r - 1; ++k) t = t + work->y[k] * std::cos(k * theta);
        work->alpha[i] = 2.0 * t + work->y[0];
        theta = theta + wn;
    }
    for (std::int32_t i = 1; i <= r - 1; ++i) work->alpha[i] = work->alpha[i] / cn * 2.0;
    work->alpha[0] = work->alpha[0] / cn;

    if (scalef) {
        change_of_variable(work, aa, bb);
    } else if (r <= 3) {
        // The short-filter formulas of impulse read these.
        work->alpha[r] = 0.0;
        work->alpha[r + 1] = 0.0;
    }
    return 0;
}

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

std::int32_t eq_fir(fspec* spec, std::int32_t fullh, double* h, double* ext, double* dev,
                    const band_functions& funcs, exchange_outcome* outcome,
                    const exchange_options& options) {
    std::unique_ptr<fwork> work;
    std::int32_t fcase = 0;
    std::int32_t r = 0;
    double delta = 0.0;
    error_printf("Checking Parameters\n");
    std::int32_t err = chkspec(spec, &fcase, &r);
    bool stopped = err >= 2;
    if (!stopped) {
        error_printf("Generating working data areas\n");
        stopped = combine(&err, genwrk(spec, fcase, r, &work, funcs));
    }
    if (!stopped) {
        error_printf("Converting Specifications\n");
        stopped = combine(&err, cnvtype(work.get()));
    }
    if (!stopped) {
        error_printf("Computing optimal extremal frequencies\n");
        stopped = combine(&err, remez(work.get(), &delta, outcome, options));
    }
    if (!stopped) {
        if (dev != nullptr) *dev = delta;
        if (ext != nullptr) {
            for (std::int32_t i = 0; i <= work->r; ++i) ext[i] = work->f[work->ext[i]];
        }
        if (h != nullptr) {
            combine(&err, idft(work.get()));
            combine(&err, impulse(work.get()));
            deliver_impulse(spec, work.get(), fullh, h);
        }
    }
    fr_array(work);
    return stopped ? 2 : 0;
}
