/*
 * Checks the evaluation kernels of a barycentric interpolant, and the helpers that build its
 * weights, against plain scalar arithmetic. `interpolant` supplies padded terms together with a
 * reference formula; the tests look up each kernel this machine can run and evaluate the same
 * terms through it. Scalar kernels, batch forms, quotients and strided products must match to the
 * bit, while the vector kernels get a tolerance scaled to the rounding of the sum. The last test
 * puts each kernel into a complete filter design and compares the outcome with the scalar
 * kernel's.
 */
#include "brenik/eq_fir_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fir_stages.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "support/masked_features.hpp"

namespace {

// The tests loop over this list, so a new kernel is covered only once it is added here. Each loop
// asks bary_kernel_runs first and skips what the machine cannot execute.
const bary_kernel ALL_KERNELS[] = {
    bary_kernel::scalar,        bary_kernel::sse2,          bary_kernel::avx2,
    bary_kernel::avx512,        bary_kernel::stable_scalar, bary_kernel::stable_avx2,
    bary_kernel::stable_avx512,
};

std::string name_of(bary_kernel kind) {
    switch (kind) {
        case bary_kernel::scalar:
            return "scalar";
        case bary_kernel::sse2:
            return "sse2";
        case bary_kernel::avx2:
            return "avx2";
        case bary_kernel::avx512:
            return "avx512";
        case bary_kernel::stable_scalar:
            return "stable_scalar";
        case bary_kernel::stable_avx2:
            return "stable_avx2";
        case bary_kernel::stable_avx512:
            return "stable_avx512";
    }
    // Reached only by a value outside the cases above; the names serve failure messages alone.
    return "?";
}

// An interpolant of `n` terms on Chebyshev points, with its barycentric
// weights from the product formula, padded for the kernels.
struct interpolant {
    // All four have the padded length, but only the first n entries are real terms. terms() hands
    // out pointers into them, so its result is valid only while this object lives.
    std::vector<double> x, a, c, ca;
    std::size_t n = 0;

    interpolant(std::size_t terms, std::size_t padded) : n(terms) {
        x.resize(padded);
        a.resize(padded);
        c.resize(padded);
        ca.resize(padded);
        for (std::size_t i = 0; i < n; ++i) {
            // The points descend, are distinct and lie strictly inside (-1, 1): n = 2 gives about
            // 0.707 and -0.707. Distinct points keep the product below away from zero.
            x[i] = std::cos(M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
            c[i] = std::cos(3.0 * x[i]) + 0.5 * x[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Needs no scaling at the sizes used here: at 200 terms the smallest product is near
            // 1e-58, well inside a double's range. With n = 1 the product is empty and the weight
            // is 1.
            double v = 1.0;
            for (std::size_t k = 0; k < n; ++k)
                if (k != i) v *= x[i] - x[k];
            a[i] = 1.0 / v;
            ca[i] = c[i] * a[i];
        }
        pad_bary_terms(x.data(), a.data(), c.data(), ca.data(), n, padded);
    }
    // The count passed is the padded length, not n, so a kernel walks the pads as well.
    bary_terms terms() const { return {x.data(), a.data(), c.data(), ca.data(), x.size()}; }

    // The plain formula over the real terms only, and the size of its
    // numerator terms relative to the result: the scale of its rounding.
    double plain(double xk, double* scale) const {
        // The scalar kernels are compared with this for equality, so the order of operations
        // matters: dividing ca[i] by the difference instead could round differently.
        double num = 0.0;
        double den = 0.0;
        double mag = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = a[i] / (xk - x[i]);
            den = den + t;
            num = num + c[i] * t;
            // Terms of 3 and -2.5 sum to 0.5 but have a magnitude of 5.5; the rounding error
            // follows the 5.5, which is why a tolerance relative to the result would be too tight.
            mag += std::fabs(c[i] * t);
        }
        *scale = mag / std::fabs(den);
        return num / den;
    }
};

}  // namespace

TEST(BaryKernels, AgreeWithThePlainFormula) {
    for (std::size_t n : {1u, 2u, 3u, 13u, 16u, 17u, 31u, 64u, 200u}) {
        const interpolant p(n, padded_bary_count(n));
        for (bary_kernel kind : ALL_KERNELS) {
            if (!bary_kernel_runs(kind)) continue;
            const bary_eval_fn eval = bary_kernel_fn(kind);
            for (int j = 0; j <= 400; ++j) {
                // The shift keeps samples off the abscissae: without it j = 200 would fall on 0,
                // next to the middle point of an odd n. It also pushes j = 400 past 1, which the
                // next line drops.
                const double xk = -1.0 + j * (2.0 / 400.0) + 1e-7;
                if (xk > 1.0) continue;
                double scale = 0.0;
                const double expected = p.plain(xk, &scale);
                const double got = eval(p.terms(), xk);
                if (kind == bary_kernel::scalar || kind == bary_kernel::stable_scalar) {
                    // The plain formula itself: the pads add exact zeros.
                    EXPECT_EQ(got, expected) << n << " terms at " << xk;
                } else {
                    EXPECT_NEAR(got, expected, 1e-14 * scale)
                        << name_of(kind) << ", " << n << " terms at " << xk;
                }
            }
        }
    }
}

TEST(BaryKernels, PadsContributeNothingAndExactHitsGiveNaN) {
    const std::size_t n = 13;
    // Same terms, but `loose` carries two more strides of pads; equal results mean that the pads
    // add exactly nothing to either sum.
    const interpolant snug(n, padded_bary_count(n));
    const interpolant loose(n, padded_bary_count(n) + 2 * BARY_STRIDE);
    for (bary_kernel kind : ALL_KERNELS) {
        if (!bary_kernel_runs(kind)) continue;
        const bary_eval_fn eval = bary_kernel_fn(kind);
        // NaN never equals itself, so no point here may be an abscissa. 0.0 is not one: the middle
        // abscissa of 13 comes out near 6e-17, because no double is exactly pi/2.
        for (double xk : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
            EXPECT_EQ(eval(snug.terms(), xk), eval(loose.terms(), xk)) << name_of(kind) << xk;
        }
        // At a term's own abscissa the plain formula divides by zero; so
        // does every kernel, and the engine never asks there.
        double scale = 0.0;
        // The term becomes infinite in both sums, and infinity over infinity is NaN.
        EXPECT_TRUE(std::isnan(snug.plain(snug.x[4], &scale)));
        EXPECT_TRUE(std::isnan(eval(snug.terms(), snug.x[4]))) << name_of(kind);
    }
    // The count rounds up to a whole number of strides, and an exact multiple stays as it is.
    EXPECT_EQ(padded_bary_count(1), BARY_STRIDE);
    EXPECT_EQ(padded_bary_count(BARY_STRIDE), BARY_STRIDE);
    EXPECT_EQ(padded_bary_count(BARY_STRIDE + 1), 2 * BARY_STRIDE);
}

TEST(BaryKernels, BatchFormGivesItsKernelsWeightedErrorsBitForBit) {
    const bary_batch_fn batch = bary_batch_for(best_bary_kernel());
    if (batch == nullptr) {
        GTEST_SKIP() << "no batch form runs here";
    }
    EXPECT_EQ(bary_batch_for(bary_kernel_fn(bary_kernel::scalar)), nullptr);
    for (std::size_t n : {1u, 3u, 13u, 16u, 17u, 27u, 52u, 130u}) {
        const interpolant p(n, padded_bary_count(n));
        const bary_eval_fn eval = best_bary_kernel();
        std::vector<double> xs;
        // The angles run from 0.001 to 3.141, just short of pi, so the 201 points span nearly all
        // of (-1, 1).
        for (int j = 0; j <= 200; ++j) xs.push_back(std::cos(0.0157 * j + 0.001));
        xs.push_back(p.x[0]);  // an exact hit: NaN in its lane only
        // D zero and W one give the interpolant itself; the others a
        // weighted error as the exchange forms it.
        std::vector<double> zeros(xs.size(), 0.0);
        std::vector<double> ones(xs.size(), 1.0);
        std::vector<double> D;
        std::vector<double> W;
        for (std::size_t j = 0; j < xs.size(); ++j) {
            D.push_back(0.3 * std::sin(0.7 * static_cast<double>(j)));
            W.push_back(1.0 + 0.37 * static_cast<double>(j % 5));
        }
        for (const auto& [desired, weight] : {std::pair{&zeros, &ones}, std::pair{&D, &W}}) {
            for (std::size_t count = 1; count <= 3 * BARY_BATCH; ++count) {
                // Steps by whole groups and leaves out a shorter tail. The exact hit, at index
                // 201, comes up when count divides 202; with count 2 it shows that the NaN stays
                // out of its neighbour's lane.
                for (std::size_t at = 0; at + count <= xs.size(); at += count) {
                    double out[3 * BARY_BATCH];
                    batch(p.terms(), xs.data() + at, desired->data() + at, weight->data() + at,
                          count, out);
                    for (std::size_t j = 0; j < count; ++j) {
                        const std::size_t k = at + j;
                        // The same expression, in the same order, as grid_errors uses for one
                        // point.
                        const double one = (eval(p.terms(), xs[k]) - (*desired)[k]) * (*weight)[k];
                        if (std::isnan(one)) {
                            EXPECT_TRUE(std::isnan(out[j])) << n << " terms at " << xs[k];
                        } else {
                            EXPECT_EQ(out[j], one) << n << " terms, lane " << j << " of " << count;
                        }
                    }
                }
            }
        }
    }
}

namespace {

// The products in the order acoeff asks for, one multiplication at a time.
std::vector<double> products_one_by_one(const std::vector<double>& x, std::size_t r,
                                        std::size_t m) {
    std::vector<double> v(x.size(), 1.0);
    for (std::size_t j = 0; j < m; ++j) {
        // With r = 4 and m = 2 the factors come in the order 0, 2, 4, 1, 3. Floating-point
        // products depend on their order, so this sequence is part of the result. Entries of x
        // past r take factors too, but never supply one.
        for (std::size_t k = j; k <= r; k += m) {
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (i != k) v[i] = (x[i] - x[k]) * v[i];
            }
        }
    }
    return v;
}

}  // namespace

// acoeff's reciprocals: eight lanes at a time must round as the scalar
// division does, the masked tail included.
TEST(BaryKernels, QuotientsRoundAsOneDivisionEach) {
    // Sizes below, at and above eight, so that full groups, tails and both together occur.
    for (std::size_t n : {1u, 7u, 8u, 9u, 13u, 27u}) {
        std::vector<double> p;
        std::vector<double> q;
        for (std::size_t i = 0; i < n; ++i) {
            p.push_back(std::sin(1.3 * static_cast<double>(i) + 0.2));
            q.push_back(0.1 + std::cos(0.7 * static_cast<double>(i)) * 1e-3);
        }
        std::vector<double> out(n);
        quotients(p.data(), q.data(), n, out.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], p[i] / q[i]) << n << " at " << i;
        // A null numerator stands for all ones, which gives plain reciprocals.
        quotients(nullptr, q.data(), n, out.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], 1.0 / q[i]) << n << " at " << i;
        // In place, as acoeff may ask.
        quotients(p.data(), q.data(), n, p.data());
        for (std::size_t i = 0; i < n; ++i) {
            // p now holds the quotients, so the numerator is computed afresh from its formula. For
            // the same reason the in-place call comes last.
            EXPECT_EQ(p[i], std::sin(1.3 * static_cast<double>(i) + 0.2) / q[i]) << n;
        }
    }
}

// Exact to the bit wherever it runs: the vector form under AVX-512, the
// plain loop where glibc masks the features.
TEST(BaryKernels, StridedProductsTakeTheSameFactorsInTheSameOrder) {
    // This branch does not return: the comparisons below run in this process as well.
    if (!masked_features_child()) {
        EXPECT_TRUE(passes_with_masked_features());
    }
    for (std::size_t r : {0u, 1u, 4u, 12u, 15u, 26u, 51u, 63u, 64u, 127u, 300u}) {
        const std::size_t count = padded_bary_count(r + 1);
        std::vector<double> x(count, 0.0);  // the pads as acoeff lays them
        for (std::size_t i = 0; i <= r; ++i) {
            x[i] = std::cos(3.14159 * (static_cast<double>(i) + 0.3) / static_cast<double>(r + 1));
        }
        // The middle stride is r / 15 rounded up: 2 for r = 26 and 20 for r = 300. It is 0 for r =
        // 0, which the next line skips along with strides longer than the r + 1 factors.
        for (std::size_t m : {std::size_t{1}, (r + 14) / 15, std::size_t{3}}) {
            if (m == 0 || m > r + 1) continue;
            std::vector<double> v(count, 1.0);
            strided_products(v.data(), x.data(), count, r, m);
            EXPECT_EQ(v, products_one_by_one(x, r, m)) << "r " << r << " m " << m;
        }
    }
}

namespace {

struct kernel_design {
    std::vector<std::int32_t> ext;
    std::vector<double> half;  // the half impulse response
    exchange_outcome outcome;
    double dev = 0.0;
};

// The engine's stages on `spec` with the kernel `kind` in place of the best.
kernel_design design_with(fspec spec, bary_kernel kind) {
    reset_passband();
    channel_capture quiet;
    kernel_design out;
    std::int32_t fcase = 0;
    std::int32_t r = 0;
    std::unique_ptr<fwork> work;
    EXPECT_EQ(chkspec(&spec, &fcase, &r), 0);
    EXPECT_EQ(genwrk(&spec, fcase, r, &work, eq_fuser_functions()), 0);
    // Without a work area there is nothing to run; the caller gets empty ext and half.
    if (!work) return out;
    cnvtype(work.get());
    // The exchange evaluates through this pointer, so it has to be replaced after genwrk has made
    // the work area and before remez runs.
    work->eval = bary_kernel_fn(kind);
    remez(work.get(), &out.dev, &out.outcome);
    out.ext.assign(work->ext, work->ext + r + 1);
    idft(work.get());
    impulse(work.get());
    // Half the taps, with the middle one when the length is odd: 12 for 23 taps, 32 for 64.
    out.half.assign(work->a, work->a + (spec.flen + 1) / 2);
    return out;
}

fspec two_bands(std::int16_t flen, std::int16_t ftype, double pass, double stop) {
    fspec spec;
    spec.flen = flen;
    spec.ftype = ftype;
    spec.lgrid = 16;
    spec.nbands = 2;
    spec.band[0] = {0.0, pass, 1.0, 1.0, 0};
    // A weight of 10 against 1 asks for a tenth of the pass band's error here. The gap between
    // `pass` and `stop` belongs to neither band.
    spec.band[1] = {stop, 0.5, 0.0, 10.0, 0};
    return spec;
}

}  // namespace

TEST(BaryKernels, GiveTheSameDesigns) {
    fspec single;
    single.flen = 40;
    single.ftype = HILBERT;
    single.lgrid = 16;
    single.nbands = 1;
    single.band[0] = {0.05, 0.45, 1.0, 1.0, 0};
    // Odd and even lengths, with the transition narrowing from 0.1 to 0.02 as the filters grow.
    const std::vector<fspec> specs = {two_bands(23, PASSTOP, 0.2, 0.3),
                                      two_bands(64, PASSTOP, 0.2, 0.26),
                                      two_bands(255, PASSTOP, 0.2, 0.22), single};
    for (const fspec& spec : specs) {
        const kernel_design plain = design_with(spec, bary_kernel::scalar);
        ASSERT_TRUE(plain.outcome.converged) << spec.flen;
        // Compared by magnitude, since the largest tap may be negative.
        const double top = std::fabs(
            *std::max_element(plain.half.begin(), plain.half.end(),
                              [](double l, double r) { return std::fabs(l) < std::fabs(r); }));
        for (bary_kernel kind : ALL_KERNELS) {
            if (!bary_kernel_runs(kind)) continue;
            const kernel_design d = design_with(spec, kind);
            // Passes, extremals and deviation must be identical: a kernel's rounding may alter the
            // errors slightly, but not which grid points are chosen.
            EXPECT_EQ(d.outcome.passes, plain.outcome.passes) << name_of(kind) << spec.flen;
            EXPECT_EQ(d.ext, plain.ext) << name_of(kind) << spec.flen;
            EXPECT_EQ(d.dev, plain.dev) << name_of(kind) << spec.flen;
            for (std::size_t i = 0; i < d.half.size(); ++i) {
                // The allowance is relative to the largest tap, because a tap near zero has no
                // useful relative accuracy of its own; with a largest tap of 0.5 it is 5e-13.
                EXPECT_NEAR(d.half[i], plain.half[i], 1e-12 * top)
                    << name_of(kind) << " " << spec.flen << " tap " << i;
            }
        }
    }
}
