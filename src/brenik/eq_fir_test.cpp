/*
 * Checks the filter design engine from single stages up to whole designs, with band functions that
 * read straight from the specification record. Stage tests go through lay_grid, which chains
 * chkspec, genwrk and cnvtype and hands over the workspace for inspection; whole designs go
 * through run or run_long, which call eq_fir and collect taps, extremals, deviation and printed
 * text. Numerical results are judged by properties that an optimal design must have, such as a
 * weighted error of equal size and alternating sign at the extremals, or against taps from a
 * fixture. Printed text is captured and in many tests compared literally, so changing a message's
 * wording or channel breaks them.
 */
#include "brenik/eq_fir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brenik/eq_fir_grid.hpp"
#include "brenik/eq_fir_stages.hpp"
#include "console/console.hpp"
#include "support/initial_equaliser.hpp"

namespace {

// The engine's own band functions for these tests: each band's values from
// the record, a differentiator's magnitude rising and its weight falling with
// frequency. User bands get the record's values too: the passband target is a
// layer above.
double record_mag(const fspec* spec, std::int32_t bandno, double freq) {
    const fband& band = spec->band[static_cast<std::size_t>(bandno)];
    return spec->ftype == DIFF ? band.bmag * freq : band.bmag;
}

double record_weight(const fspec* spec, std::int32_t bandno, double freq) {
    const fband& band = spec->band[static_cast<std::size_t>(bandno)];
    // Only slopes of at least DIFF_RELATIVE_SLOPE get the falling weight; a differentiator band
    // below that keeps its plain weight. The division needs a frequency above 0, which matters for
    // a band that starts at 0.
    return spec->ftype == DIFF && band.bmag >= DIFF_RELATIVE_SLOPE ? band.bwght / freq : band.bwght;
}

constexpr band_functions record_bands{record_mag, record_weight};

// Appends the bands in list order, counting from the record's default nbands of 0, so an empty
// list gives a specification with no bands.
fspec make_spec(std::int16_t flen, std::int16_t ftype, std::int16_t lgrid,
                std::initializer_list<fband> bands) {
    fspec spec;
    spec.flen = flen;
    spec.ftype = ftype;
    spec.lgrid = lgrid;
    for (const fband& b : bands) spec.band[static_cast<std::size_t>(spec.nbands++)] = b;
    return spec;
}

fspec lowpass(std::int16_t flen, std::int16_t ftype = PASSTOP) {
    return make_spec(flen, ftype, 16, {{0.0, 0.2, 1.0, 1.0, 0}, {0.3, 0.5, 0.0, 10.0, 0}});
}

// Owns the workspace, so pointers taken from `work` hold only as long as this result lives. `work`
// stays null when chkspec refuses the specification.
struct grid_result {
    std::int32_t status = 0;
    std::unique_ptr<fwork> work;
    std::string console;
    std::string error;
};

// Runs chkspec and lays the grid, as the engine does.
grid_result lay_grid(fspec* spec) {
    grid_result out;
    channel_capture capture;
    std::int32_t fcase = 0;
    std::int32_t r = 0;
    out.status = chkspec(spec, &fcase, &r);
    // Each stage runs only if the one before returned 0. The specification is passed on by
    // pointer, so an edge that genwrk raises shows in the caller's record.
    if (out.status == 0) out.status = genwrk(spec, fcase, r, &out.work, record_bands);
    // D and W as the tests see them therefore already carry the case factor.
    if (out.status == 0) cnvtype(out.work.get());
    out.console = capture.console;
    out.error = capture.error;
    return out;
}

// Both ends are inclusive and compared exactly, so a point placed on a band edge counts. The loop
// runs to ngrid itself because that is the last index, not the count.
int count_in(const fwork* work, double low, double high) {
    int n = 0;
    for (int i = 0; i <= work->ngrid; ++i) n += (work->f[i] >= low && work->f[i] <= high) ? 1 : 0;
    return n;
}

}  // namespace

TEST(Chkspec, ReportsTheFirstFailingTest) {
    struct row {
        const char* name;
        fspec spec;
        const char* console;
    };
    const fband whole{0.0, 0.5, 1.0, 1.0, 0};
    fspec no_bands = make_spec(23, PASSTOP, 16, {});
    fspec many_bands = make_spec(23, PASSTOP, 16, {});
    // The count is set by hand without filling any band: the range check on nbands has to refuse
    // it before a band is looked at.
    many_bands.nbands = 21;
    // Band numbers in the messages count from 0, so the second band is reported as 1. The empty
    // band shows that equal edges are refused too, and the overlap message names the lower edge
    // beside the previous band's upper edge.
    const std::vector<row> rows = {
        {"length 1", make_spec(1, 7, 16, {whole}),
         "ERROR = 2   Filter length must be greater than 1.\n"},
        {"type 4", make_spec(23, 4, 16, {whole}),
         "ERROR = 2   Unknown filter type specification.\n"},
        {"no bands", no_bands, "ERROR = 2   Number of filter bands out of range.\n"},
        {"21 bands", many_bands, "ERROR = 2   Number of filter bands out of range.\n"},
        {"empty band", make_spec(23, PASSTOP, 16, {{0.0, 0.1, 1, 1, 0}, {0.2, 0.2, 0, 1, 0}}),
         "band = 1 low = 0.200000 high = 0.200000\n"
         "ERROR = 2   Filter band not in the range of 0 <= band <= 0.5,\n"
         "or lower edge is not less than upper edge.\n"},
        {"above 0.5", make_spec(23, PASSTOP, 16, {{0.1, 0.6, 1, 1, 0}}),
         "band = 0 low = 0.100000 high = 0.600000\n"
         "ERROR = 2   Filter band not in the range of 0 <= band <= 0.5,\n"
         "or lower edge is not less than upper edge.\n"},
        {"overlap", make_spec(23, PASSTOP, 16, {{0.0, 0.25, 1, 1, 0}, {0.2, 0.5, 0, 1, 0}}),
         "band = 1 low = 0.200000 last = 0.250000\n"
         "ERROR = 2   Filter bands overlap each other.\n"},
    };
    for (const row& c : rows) {
        channel_capture capture;
        std::int32_t fcase = 0;
        std::int32_t r = 0;
        EXPECT_EQ(chkspec(&c.spec, &fcase, &r), 2) << c.name;
        EXPECT_EQ(capture.console, c.console) << c.name;
        // chkspec reports on the console alone; the error channel has to stay empty.
        EXPECT_EQ(capture.error, "") << c.name;
    }
}

TEST(Chkspec, DerivesCaseAndFunctionCount) {
    struct row {
        std::int16_t flen, ftype;
        std::int32_t fcase, r;
    };
    // r is half the length rounded down, plus one when the length is odd and the response
    // symmetric: 23 gives 11 + 1 = 12 and 51 gives 25 + 1 = 26, while the antisymmetric 31 gives
    // 15. Even lengths give 12 for 24 and 1 for 2.
    for (const row& c : std::vector<row>{{23, FUSER, 1, 12},
                                         {2, PASSTOP, 2, 1},
                                         {24, DIFF, 4, 12},
                                         {31, HILBERT, 3, 15},
                                         {51, PASSTOP, 1, 26}}) {
        fspec spec = make_spec(c.flen, c.ftype, 16, {{0.0, 0.2, 1, 1, 0}, {0.2, 0.5, 0, 1, 0}});
        std::int32_t fcase = 0;
        std::int32_t r = 0;
        EXPECT_EQ(chkspec(&spec, &fcase, &r), 0) << c.flen;
        EXPECT_EQ(fcase, c.fcase) << c.flen;
        EXPECT_EQ(r, c.r) << c.flen;
    }
    // Twenty bands are fine; bands beyond nbands are never read.
    fspec twenty;
    twenty.flen = 23;
    twenty.nbands = 20;
    // Each band is 0.02 wide with a gap of 0.005 after it; the last runs from 0.475 to 0.495 and
    // so stays below 0.5.
    for (int i = 0; i < 20; ++i)
        twenty.band[static_cast<std::size_t>(i)] = {i * 0.025, i * 0.025 + 0.02, 0, 1, 0};
    fspec ignored = lowpass(23);
    ignored.nbands = 1;
    // These edges are out of range and in the wrong order, so chkspec would return 2 if it looked
    // past nbands.
    ignored.band[1] = {0.9, -3.0, 0, 0, 0};
    std::int32_t fcase = 0;
    std::int32_t r = 0;
    EXPECT_EQ(chkspec(&twenty, &fcase, &r), 0);
    EXPECT_EQ(chkspec(&ignored, &fcase, &r), 0);
}

TEST(Genwrk, LaysTheEqualiserGrid) {
    fspec spec = equaliser_spec();
    grid_result g = lay_grid(&spec);
    ASSERT_EQ(g.status, 0) << g.console;
    const fwork* w = g.work.get();
    EXPECT_EQ(w->fcase, 1);
    EXPECT_EQ(w->r, 12);
    // The four bands hold 1 + 168 + 43 + 85 = 297 points, so the last index is 296.
    EXPECT_EQ(w->ngrid, 296);
    EXPECT_EQ(w->f[0], 1e-14);  // band 0's only point, moved onto its upper edge
    EXPECT_EQ(count_in(w, 0.0, 1e-14), 1);
    EXPECT_EQ(count_in(w, 0.0004, 0.2), 168);
    EXPECT_EQ(count_in(w, 0.3, 0.35), 43);
    EXPECT_EQ(count_in(w, 0.4, 0.5), 85);
    EXPECT_EQ(w->f[1], 0.0004);
    // Steps of 0.5 / 420 from 0.0004 reach about 0.1992 after 167 steps. The exact 0.2 here shows
    // that a band's last point is moved onto the upper edge rather than left short of it.
    EXPECT_EQ(w->f[168], 0.2);
    EXPECT_EQ(w->f[169 + 42], 0.35);
    EXPECT_EQ(w->f[296], 0.5);
    EXPECT_DOUBLE_EQ(w->f[2] - w->f[1], 0.5 / 420);
    for (int i = 0; i <= w->ngrid; ++i) {
        // lay_grid builds under the legacy engine, where the abscissae come from a rotation and
        // not from a cosine each, hence a tolerance instead of equality.
        EXPECT_NEAR(w->x[i], std::cos(2 * M_PI * w->f[i]), 1e-12) << i;
    }
    // Case 1 keeps D and W as the band functions gave them.
    EXPECT_EQ(w->D[200], 0.0);
    // Index 200 lies among 169 to 211, the points of the band from 0.3 to 0.35.
    EXPECT_EQ(w->W[200], 0.1);

    init_extremals(g.work.get());
    // Entry i is i * 296 / 12 rounded down: 24.67 gives 24, 49.33 gives 49 and 98.67 gives 98. The
    // closing 297 is the sentinel, ngrid + 1.
    const std::vector<std::int32_t> expected = {0,   24,  49,  74,  98,  123, 148,
                                                172, 197, 222, 246, 271, 296, 297};
    EXPECT_EQ(std::vector<std::int32_t>(w->ext, w->ext + 14), expected);
    EXPECT_EQ(g.error, "");
}

TEST(Genwrk, PlacesSharedEdgesOnceAndKeepsCaseFactorsAwayFromZeros) {
    // The grid step for lgrid 16 and r = 12, about 0.0026.
    const double delf16 = 0.5 / (16 * 12);
    {
        fspec spec = make_spec(23, PASSTOP, 16, {{0.0, 0.25, 1, 1, 0}, {0.25, 0.5, 0, 1, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        // Both bands claim 0.25. Two points at one frequency would have the same abscissa, and as
        // extremals they would put a zero difference into the products behind the barycentric
        // weights.
        int at_edge = 0;
        for (int i = 0; i <= g.work->ngrid; ++i) at_edge += g.work->f[i] == 0.25 ? 1 : 0;
        EXPECT_EQ(at_edge, 1);
        EXPECT_EQ(g.work->f[0], 0.0);
    }
    {
        // Hilbert: band 0 starts at the grid step, in the caller's record too.
        fspec spec = make_spec(23, HILBERT, 16, {{0.0, 0.5, 1, 1, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        // An antisymmetric length of 23 has r = 11, not 12, so the step differs from delf16. The
        // case factor is zero at frequency 0, and D is divided by it, so the grid must not start
        // there.
        const double delf = 0.5 / (16 * 11);
        EXPECT_EQ(spec.band[0].blower, delf);
        EXPECT_EQ(g.work->f[0], delf);
        // Odd antisymmetric: the point at 0.5 is dropped.
        EXPECT_LT(g.work->f[g.work->ngrid], 0.5);
    }
    {
        // Even symmetric ending at 0.5 drops its last point too.
        fspec spec = make_spec(24, PASSTOP, 16, {{0.0, 0.5, 1, 1, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        // The case factor of an even symmetric filter vanishes at 0.5, so a point there would
        // divide D by zero.
        EXPECT_LT(g.work->f[g.work->ngrid], 0.5);
        EXPECT_EQ(count_in(g.work.get(), 0.5, 0.5), 0);
    }
    {
        // Case 4 at 0.25: divided and multiplied by sin(pi / 4).
        fspec spec = make_spec(24, HILBERT, 16, {{0.0, 0.25, 1, 2, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        const int last = g.work->ngrid;
        EXPECT_EQ(g.work->f[last], 0.25);
        // sin(pi / 4) is about 0.7071, so D = 1 / 0.7071 and W = 2 * 0.7071 both come to about
        // 1.4142. The factor cancels in the product D * W, which stays 2.
        EXPECT_NEAR(g.work->D[last], 1.0 / std::sin(M_PI / 4), 1e-15);
        EXPECT_NEAR(g.work->W[last], 2.0 * std::sin(M_PI / 4), 1e-15);
    }
    {
        // A band narrower than the step starting on the previous edge moves
        // that edge's point onto its own upper edge with its own values.
        fspec spec = make_spec(
            23, PASSTOP, 16,
            {{0.0, 0.2, 1, 1, 0}, {0.2, 0.2 + delf16 / 2, 0.5, 3, 0}, {0.3, 0.5, 0, 1, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        // The next band starts at 0.3, well above the limit used here, so the count minus one is
        // the index of the moved point.
        const int moved = count_in(g.work.get(), 0.0, 0.2 + delf16);
        const int i = moved - 1;
        EXPECT_EQ(g.work->f[i], 0.2 + delf16 / 2);
        EXPECT_EQ(g.work->D[i], 0.5);
        EXPECT_EQ(g.work->W[i], 3.0);
    }
}

TEST(Genwrk, MakesRoomForPointsOfNarrowGaps) {
    // Twenty bands separated by gaps of a fifth of the step each add a point
    // beyond G; the grid holds them all (AddressSanitizer watches the arrays).
    const double delf = 0.5 / (16 * 3);
    fspec spec;
    spec.flen = 5;
    spec.ftype = PASSTOP;
    spec.lgrid = 16;
    spec.nbands = 20;
    for (int j = 0; j < 20; ++j) {
        const double low = j * 2.41 * delf;
        // In steps, each band is 2.21 wide and the next starts 2.41 later, which leaves the gap of
        // 0.2. The last band ends at 19 * 2.41 + 2.21 = 48 steps, which is 0.5 up to rounding; the
        // min keeps rounding from pushing it past the limit that chkspec enforces.
        spec.band[static_cast<std::size_t>(j)] = {low, std::min(0.5, low + 2.21 * delf), 1, 1, 0};
    }
    grid_result g = lay_grid(&spec);
    ASSERT_EQ(g.status, 0) << g.console;
    EXPECT_GT(g.work->ngrid + 1, 16 * 3 + 1);
    // Strict order also rules out a point placed twice at a narrow gap.
    for (int i = 1; i <= g.work->ngrid; ++i) EXPECT_GT(g.work->f[i], g.work->f[i - 1]) << i;
}

TEST(Genwrk, RefusesAGridTooLargeForABlock) {
    // lgrid 16 and r = 512 give G = 8193 points: 65,544 bytes per grid array.
    fspec spec = make_spec(1023, PASSTOP, 16, {{0.0, 0.5, 1, 1, 0}});
    grid_result g = lay_grid(&spec);
    EXPECT_EQ(g.status, 2);
    const std::string line = "Size too large for DOS malloc 65544\n";
    // One line for each of the arrays f, x, D and W: the allocation goes on after the first
    // refusal, so all four sizes are reported before the design stops. The console repeats the
    // lines and adds the fatal message.
    EXPECT_EQ(g.error, line + line + line + line);
    EXPECT_EQ(g.console, line + line + line + line +
                             "ERROR = 2   Insufficient memory for temporary workspace.\n");
    EXPECT_EQ(spec.band[0].blower, 0.0);

    // G = 8191 still fits.
    fspec fits = make_spec(23, PASSTOP, 16, {{0.0, 0.5, 1, 1, 0}});
    // 8185 points take 65,480 bytes. One more, 683, would give 8197 points and 65,576 bytes, above
    // the size refused earlier in this test.
    fits.lgrid = 682;  // 682 * 12 + 1 = 8185
    EXPECT_EQ(lay_grid(&fits).status, 0);
}

TEST(Genwrk, RefusesAGridWithFewerPointsThanExtremals) {
    // The band is 0.0001 wide against a step of about 0.0026, far too narrow for the 13 extremals
    // that r = 12 needs.
    fspec spec = make_spec(23, PASSTOP, 16, {{0.1, 0.1001, 1, 1, 0}});
    grid_result g = lay_grid(&spec);
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.console, "ERROR = 2   Grid has fewer points than extremal frequencies.\n");

    // A differentiator whose only band lies below the grid step gets no point.
    fspec below_step = make_spec(23, DIFF, 16, {{0.0, 0.001, 1, 1, 0}});
    EXPECT_EQ(lay_grid(&below_step).status, 2);
}

TEST(Acoeff, StridesLongProducts) {
    // The barycentric weights satisfy sum a_i * x_i^k = 0 for k < r: a check
    // that holds whatever the order of the products, for strides 1, 2 and 3.
    for (const std::int16_t flen : std::vector<std::int16_t>{29, 61, 121}) {
        fspec spec = make_spec(flen, PASSTOP, 16, {{0.0, 0.5, 1, 1, 0}});
        grid_result g = lay_grid(&spec);
        ASSERT_EQ(g.status, 0);
        init_extremals(g.work.get());
        acoeff(g.work.get());
        const fwork* w = g.work.get();
        double sum = 0.0;
        double scale = 0.0;
        // Only k = 0 is summed, where each x_i^k is 1. Dividing by the sum of the magnitudes
        // removes the common scale of the weights, so a single limit serves all three lengths.
        for (int i = 0; i <= w->r; ++i) {
            sum += w->a[i];
            scale += std::fabs(w->a[i]);
        }
        EXPECT_LT(std::fabs(sum) / scale, 1e-9) << flen;
    }
}

namespace {

struct design {
    std::int32_t status = 0;
    std::vector<double> h;
    std::vector<double> ext;
    double dev = -1.0;
    exchange_outcome outcome;
    std::string console;
    std::string error;
};

// The outputs start with values that a design does not leave by chance: 7 in the taps, -1 in the
// extremals and the deviation. A test can thus tell an entry the engine left alone from one it
// wrote. With `with_h` false the engine gets a null tap pointer, while `h` keeps its sevens.
design run(fspec spec, std::int32_t fullh = 1, bool with_h = true) {
    design d;
    d.h.assign(static_cast<std::size_t>(std::max<int>(spec.flen, 1)), 7.0);
    d.ext.assign(600, -1.0);
    channel_capture capture;
    d.status = eq_fir(&spec, fullh, with_h ? d.h.data() : nullptr, d.ext.data(), &d.dev,
                      record_bands, &d.outcome);
    d.console = capture.console;
    d.error = capture.error;
    return d;
}

// Counts the newlines after the first occurrence of `after`. A missing heading gives -1, so it
// cannot be mistaken for a heading with nothing below it.
int count_lines(const std::string& text, const std::string& after) {
    const std::size_t start = text.find(after);
    if (start == std::string::npos) return -1;
    int n = 0;
    for (std::size_t i = start + after.size(); i < text.size(); ++i) n += text[i] == '\n' ? 1 : 0;
    return n;
}

}  // namespace

TEST(EqFir, AgreesWithIndependentDesigns) {
    std::ifstream in(BRENIK_FIXTURES "/remez_designs.json");
    ASSERT_TRUE(in) << "missing fixture";
    const nlohmann::json designs = nlohmann::json::parse(in);
    // An empty fixture would let the loop below pass without comparing anything.
    ASSERT_FALSE(designs.empty());
    for (const auto& c : designs) {
        fspec spec;
        spec.flen = c["length"].get<std::int16_t>();
        spec.lgrid = c["grid"].get<std::int16_t>();
        const std::string type = c["type"].get<std::string>();
        // Any type name other than these two is designed as PASSTOP.
        spec.ftype = type == "diff" ? DIFF : type == "hilbert" ? HILBERT : PASSTOP;
        for (const auto& b : c["bands"]) {
            // A band is stored as lower edge, upper edge, magnitude and weight.
            spec.band[static_cast<std::size_t>(spec.nbands++)] = {b[0], b[1], b[2], b[3], 0};
        }
        const design d = run(spec);
        ASSERT_EQ(d.status, 0) << c.dump();
        EXPECT_TRUE(d.outcome.converged) << c.dump();
        for (std::size_t i = 0; i < d.h.size(); ++i) {
            EXPECT_NEAR(d.h[i], c["taps"][i].get<double>(), 1e-6)
                << type << " " << spec.flen << " tap " << i;
        }
    }
}

TEST(EqFir, StopsAfterAFailedCheckWithoutWritingResults) {
    fspec spec = lowpass(1);
    const design d = run(spec);
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(d.error, "Checking Parameters\n");
    EXPECT_EQ(d.console, "ERROR = 2   Filter length must be greater than 1.\n");
    // The starting values are still in place, so callers can rely on their buffers being left
    // alone after a fatal status. Progress goes to the error channel, the reason for stopping to
    // the console.
    EXPECT_EQ(d.h, std::vector<double>(1, 7.0));
    EXPECT_EQ(d.dev, -1.0);
    EXPECT_EQ(d.ext[0], -1.0);
}

TEST(EqFir, ListsTheImpulseResponse) {
    const design odd = run(lowpass(23));
    ASSERT_EQ(odd.status, 0);
    EXPECT_EQ(odd.error,
              "Checking Parameters\nGenerating working data areas\nConverting Specifications\n"
              "Computing optimal extremal frequencies\n");
    // Odd lengths list the centre tap twice.
    EXPECT_EQ(count_lines(odd.console, "\n Impulse Response\n"), 24);
    // rfind with position 0 tests for a prefix: nothing may be printed to the console ahead of the
    // heading.
    EXPECT_EQ(odd.console.rfind("\n Impulse Response\n", 0), 0u);
    for (int i = 0; i < 23; ++i)
        EXPECT_DOUBLE_EQ(odd.h[static_cast<std::size_t>(i)],
                         odd.h[static_cast<std::size_t>(22 - i)]);
    char line[64];
    std::snprintf(line, sizeof line, "%e\n%e\n", odd.h[11], odd.h[11]);
    EXPECT_NE(odd.console.find(line), std::string::npos);

    const design even = run(lowpass(24));
    ASSERT_EQ(even.status, 0);
    EXPECT_EQ(count_lines(even.console, "\n Impulse Response\n"), 24);

    // An even differentiator: the second half mirrors the first, negated.
    fspec diff = make_spec(24, DIFF, 16, {{0.0, 0.5, 1.0, 1.0, 0}});
    const design d = run(diff);
    ASSERT_EQ(d.status, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(d.h[static_cast<std::size_t>(23 - i)], -d.h[static_cast<std::size_t>(i)]);

    // The half form of an antisymmetric design is the negated first half.
    const design half = run(diff, 0);
    ASSERT_EQ(half.status, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(half.h[static_cast<std::size_t>(i)], -d.h[static_cast<std::size_t>(i)]);
    EXPECT_EQ(count_lines(half.console, "\n Impulse Response\n"), 12);

    // Odd antisymmetric: zero centre tap, listed as computed and negated.
    fspec hilbert = make_spec(31, HILBERT, 16, {{0.05, 0.45, 1.0, 1.0, 0}});
    const design hb = run(hilbert);
    ASSERT_EQ(hb.status, 0);
    // Exact equality is intended: the centre is set to zero, not computed as a small remainder.
    EXPECT_EQ(hb.h[15], 0.0);
    EXPECT_EQ(count_lines(hb.console, "\n Impulse Response\n"), 32);
}

TEST(EqFir, FillsExtremalsAndDeviationWithoutImpulseResponse) {
    const design d = run(lowpass(23), 1, false);
    ASSERT_EQ(d.status, 0);
    // The impulse response is listed only when taps are asked for, so without them a converged
    // design prints nothing to the console.
    EXPECT_EQ(d.console, "");
    EXPECT_GT(d.dev, 0.0);
    for (int i = 1; i < 13; ++i)
        EXPECT_GT(d.ext[static_cast<std::size_t>(i)], d.ext[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(d.ext[13], -1.0);  // r + 1 = 13 frequencies, no more
    EXPECT_TRUE(d.outcome.converged);
    EXPECT_GT(d.outcome.passes, 1);

    // The same design with its taps: the weighted error reaches the deviation
    // at each extremal, with alternating sign.
    const design full = run(lowpass(23));
    ASSERT_EQ(full.status, 0);
    // Leaving out the taps must not alter the exchange, so the deviations agree to the last bit.
    EXPECT_EQ(full.dev, d.dev);
    double previous = 0.0;
    for (std::size_t i = 0; i < 13; ++i) {
        const double f = d.ext[i];
        double amplitude = 0.0;
        for (std::size_t n = 0; n < 23; ++n) {
            // The taps are symmetric about index 11, so the response is a sum of cosines of the
            // distance from the centre, with no sine part left over.
            amplitude += full.h[n] * std::cos(2.0 * M_PI * f * (static_cast<double>(n) - 11.0));
        }
        const bool pass = f <= 0.2;
        // The stopband weight of 10 scales its error up: an amplitude of dev / 10 there counts as
        // much as a passband error of dev. The comparison with 0.2 can be exact because the band's
        // last grid point sits on that edge.
        const double error = (pass ? 1.0 : 10.0) * ((pass ? 1.0 : 0.0) - amplitude);
        EXPECT_NEAR(std::fabs(error), d.dev, 1e-9 + 1e-6 * d.dev) << "extremal " << i;
        if (i > 0) {
            EXPECT_LT(error * previous, 0.0) << "extremal " << i;
        }
        previous = error;
    }
}

TEST(EqFir, DesignsTheShortestFilters) {
    // Length 2 (case 2, r = 1) and 3 (case 1, r = 2): a half-band average.
    const design two = run(make_spec(2, PASSTOP, 16, {{0.0, 0.1, 1, 1, 0}, {0.4, 0.5, 0, 1, 0}}));
    ASSERT_EQ(two.status, 0) << two.console;
    EXPECT_NEAR(two.h[0], two.h[1], 1e-12);
    // Equiripple between the edges 0.1 and 0.4: 2h cos(pi f) errs equally there.
    EXPECT_NEAR(two.h[0] + two.h[1], 1.0 / (std::cos(0.1 * M_PI) + std::cos(0.4 * M_PI)), 1e-9);
    const design three = run(make_spec(3, HILBERT, 16, {{0.1, 0.4, 1, 1, 0}}));
    ASSERT_EQ(three.status, 0) << three.console;
    EXPECT_EQ(three.h[1], 0.0);
    // Antisymmetry leaves three taps a single free value: the centre is zero and the outer two are
    // negatives of each other.
    EXPECT_DOUBLE_EQ(three.h[2], -three.h[0]);
}

TEST(Remez, WarnsWhenTheDeviationFallsAndStillDelivers) {
    const fspec spec = make_spec(
        30, PASSTOP, 15, {{0.0064062223886153001, 0.22621432548167003, 1, 2.8467719118860035, 0}});
    const design d = run(spec);
    // The warning class 1 stays inside the engine: eq_fir still returns 0 and delivers taps, so a
    // caller learns of the trouble only from `outcome` or the console.
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.outcome.warned);
    EXPECT_FALSE(d.outcome.converged);
    const std::string warning =
        "ERROR = 1   Failure to converge.  Probable cause is machine rounding error.\n"
        "The impulse response may be correct, check by examining the frequency response.\n";
    // The warning precedes the listing, since the exchange finishes before the impulse response is
    // computed.
    EXPECT_EQ(d.console.rfind(warning, 0), 0u) << d.console;
    EXPECT_EQ(count_lines(d.console, "\n Impulse Response\n"), 30);
}

TEST(Remez, OutOfPassesKeepsTheSetItsInterpolantBelongsTo) {
    // A Hilbert transformer: the case factor makes D and W vary along the
    // grid, so a shifted set would not match the ordinates.
    fspec spec = make_spec(49, HILBERT, 6,
                           {{0.023584202853695557, 0.19828201616803248, 1, 2.7853503382052174, 0},
                            {0.20249169044366747, 0.2608262655224049, 0, 16.036903835117634, 0}});
    grid_result g = lay_grid(&spec);
    ASSERT_EQ(g.status, 0);
    fwork* w = g.work.get();
    double dev = 0.0;
    exchange_outcome outcome;
    {
        channel_capture capture;
        // A return of 0 covers both converging and running out of passes, which is why the outcome
        // is examined below. No warning is printed in either case.
        EXPECT_EQ(remez(w, &dev, &outcome), 0);
        EXPECT_EQ(capture.console, "");
    }
    EXPECT_EQ(outcome.passes, MAX_PASSES);
    EXPECT_FALSE(outcome.converged);
    EXPECT_FALSE(outcome.warned);
    // The ordinates C belong to the extremal set left behind: the weighted
    // error there is the deviation, with alternating signs.
    for (int i = 0; i <= w->r; ++i) {
        // C holds D plus or minus dev / W for the set that the last pass solved. Had ext moved on
        // by one more exchange, D and W would be read at other points and the product would no
        // longer equal the deviation.
        const double e = (w->C[i] - w->D[w->ext[i]]) * w->W[w->ext[i]];
        EXPECT_NEAR(std::fabs(e), dev, 1e-12) << i;
        if (i > 0) {
            const double before = (w->C[i - 1] - w->D[w->ext[i - 1]]) * w->W[w->ext[i - 1]];
            EXPECT_LT(e * before, 0.0) << i;
        }
    }
    // The range includes the sentinel at r + 1, which must lie above the last extremal.
    for (int i = 1; i <= w->r + 1; ++i) EXPECT_LT(w->ext[i - 1], w->ext[i]) << i;
}

// --- long filters, outside the legacy engine ---

namespace {

struct long_design {
    std::int32_t status = 0;
    std::vector<double> h;
    std::vector<double> ext;
    double dev = 0.0;
    exchange_outcome outcome;
    std::string console;
};

// A positive `flen` overrides the 16-bit length in the record, and 0 leaves the record's length in
// force. The extremals need r + 1 places, which for an odd symmetric length is taps / 2 + 2: 1002
// for 2001 taps.
long_design run_long(fspec spec, std::int32_t flen, exchange_options options) {
    long_design d;
    options.flen = flen;
    const std::int32_t taps = flen > 0 ? flen : spec.flen;
    d.h.assign(static_cast<std::size_t>(taps), 0.0);
    d.ext.assign(static_cast<std::size_t>(taps / 2 + 2), 0.0);
    channel_capture capture;
    d.status =
        eq_fir(&spec, 1, d.h.data(), d.ext.data(), &d.dev, record_bands, &d.outcome, options);
    d.console = capture.console;
    return d;
}

// The weighted error of odd symmetric taps at f, their cosine series summed
// by Clenshaw's recurrence: no part of the engine takes part.
double weighted_error_at(const fband& band, const std::vector<double>& h, double f) {
    const std::size_t m = h.size() / 2;
    const double two_c = 2.0 * std::cos(2.0 * M_PI * f);
    double b1 = 0.0;
    double b2 = 0.0;
    // Sums h[m] plus 2 h[m - k] cos(2 pi f k) for k from m down to 1, with one cosine evaluated in
    // all. With three taps, b1 ends as 2 h[0] and the amplitude is h[1] + 2 h[0] cos(2 pi f).
    for (std::size_t k = m; k >= 1; --k) {
        const double b0 = 2.0 * h[m - k] + two_c * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    const double amplitude = h[m] + 0.5 * two_c * b1 - b2;
    return (amplitude - band.bmag) * band.bwght;
}

// The transition narrows as the length grows, here 5 / 2001 or about 0.0025, so longer filters
// stay comparably hard to design. The record's length of 3 is not the one designed: run_long
// passes `flen` through the options.
fspec lowpass_of(std::int32_t flen, double transition_taps) {
    return make_spec(3, PASSTOP, 16,
                     {{0.0, 0.2, 1.0, 1.0, 0}, {0.2 + transition_taps / flen, 0.5, 0.0, 10.0, 0}});
}

// Both transitions are 3 / flen wide, about 0.0015 at 2001 taps, and are taken from the stopbands
// so that the passband stays at 0.15 to 0.3.
fspec bandpass_of(std::int32_t flen) {
    return make_spec(3, PASSTOP, 16,
                     {{0.0, 0.15 - 3.0 / flen, 0.0, 10.0, 0},
                      {0.15, 0.3, 1.0, 1.0, 0},
                      {0.3 + 3.0 / flen, 0.5, 0.0, 10.0, 0}});
}

}  // namespace

TEST(LongFilters, ReachTheOptimumBeyondTheLegacyBlocks) {
    struct row {
        const char* name;
        fspec spec;
        std::int32_t flen;
    };
    const std::vector<row> rows = {{"low-pass 2001", lowpass_of(2001, 5.0), 2001},
                                   {"low-pass 3001", lowpass_of(3001, 5.0), 3001},
                                   {"band-pass 2001", bandpass_of(2001), 2001}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const long_design d = run_long(c.spec, c.flen, exchange_options{});
        ASSERT_EQ(d.status, 0) << d.console;
        EXPECT_TRUE(d.outcome.converged);
        EXPECT_FALSE(d.outcome.warned);
        // r + 1 for an odd symmetric length: 2001 gives r = 1001 and 1002 extremals.
        EXPECT_EQ(d.outcome.extremals, c.flen / 2 + 2);
        // Every alternation: the error at the delivered extremals is +-dev,
        // alternating in sign.
        double previous = 0.0;
        for (std::int32_t i = 0; i < d.outcome.extremals; ++i) {
            const double f = d.ext[static_cast<std::size_t>(i)];
            std::size_t b = 0;
            // Bands ascend, so the first whose upper edge is not below f contains it. Stopping at
            // the last band keeps the index in range.
            while (b + 1 < static_cast<std::size_t>(c.spec.nbands) && f > c.spec.band[b].bupper)
                ++b;
            const double e = weighted_error_at(c.spec.band[b], d.h, f);
            EXPECT_NEAR(std::fabs(e), d.dev, 1e-6 * d.dev) << "extremal " << i << " at " << f;
            if (i > 0) {
                EXPECT_LT(e * previous, 0.0) << "extremal " << i;
            }
            previous = e;
        }
        // A dense grid of its own (four times the engine's) finds no error
        // more than 1 % above the deviation.
        double peak = 0.0;
        for (int b = 0; b < c.spec.nbands; ++b) {
            const fband& band = c.spec.band[static_cast<std::size_t>(b)];
            // 64 * flen points per unit of frequency against the engine's 32 * r, where r is about
            // flen / 2. For the band from 0 to 0.2 at 2001 taps that gives 25,613 intervals.
            const int points = static_cast<int>((band.bupper - band.blower) * 64.0 * c.flen) + 1;
            for (int j = 0; j <= points; ++j) {
                const double f = band.blower + (band.bupper - band.blower) * j / points;
                peak = std::max(peak, std::fabs(weighted_error_at(band, d.h, f)));
            }
        }
        EXPECT_LE(peak, 1.01 * d.dev);
        // The lower bound catches a reported deviation larger than the error the taps really
        // reach.
        EXPECT_GE(peak, d.dev * (1.0 - 1e-6));
    }
}

// A long band-pass starts from a shorter design whose extremals spread over
// the bands in other proportions; moving one from band to band costs the
// long exchange passes that a short design never needs (3,001 taps: 19).
TEST(LongFilters, TakeTheExtraPassesABandsExtremalCountNeeds) {
    exchange_options options;
    options.max_passes = 15;
    const long_design d = run_long(bandpass_of(3001), 3001, options);
    ASSERT_EQ(d.status, 0) << d.console;
    EXPECT_TRUE(d.outcome.converged);
    EXPECT_GT(d.outcome.passes, options.max_passes);
    // The ceiling is the one the engine works out for r = 1501, so needing more than 15 passes is
    // allowed but running past that limit is not.
    EXPECT_LE(d.outcome.passes, long_exchange_passes(options.max_passes, 3001 / 2 + 1));
}

TEST(LongFilters, TheTapsDoNotDependOnTheThreads) {
    exchange_options one;
    one.threads = 1;
    exchange_options four;
    four.threads = 4;
    const long_design a = run_long(lowpass_of(2001, 5.0), 2001, one);
    const long_design b = run_long(lowpass_of(2001, 5.0), 2001, four);
    ASSERT_EQ(a.status, 0);
    // Equality is exact, so splitting the work among threads must not change the order of any
    // rounding that reaches the result.
    EXPECT_EQ(a.h, b.h);
    EXPECT_EQ(a.dev, b.dev);
    EXPECT_EQ(a.outcome.passes, b.outcome.passes);
}

TEST(LongFilters, OnlyTheLegacyEngineKeepsTheBlockLimit) {
    // r = 513: 8,209 grid points, more than a legacy block holds.
    fspec spec = make_spec(1025, PASSTOP, 16, {{0.0, 0.2, 1.0, 1.0, 0}, {0.203, 0.5, 0.0, 1.0, 0}});
    exchange_options legacy;
    legacy.legacy = true;
    // The 0 leaves the length to the record. 8209 points of 8 bytes make the 65672 in the message.
    const long_design refused = run_long(spec, 0, legacy);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.console.find("Size too large for DOS malloc 65672\n"), std::string::npos);
    const long_design designed = run_long(spec, 0, exchange_options{});
    EXPECT_EQ(designed.status, 0) << designed.console;
    EXPECT_TRUE(designed.outcome.converged);
}

TEST(LongFilters, ALengthBeyondMemoryIsRefusedWithTheSizeItNeeds) {
    // 2e9 taps at grid 16: 1.6e10 grid points, beyond any 32-bit index.
    fspec spec = lowpass_of(2000000001, 5.0);
    exchange_options options;
    options.flen = 2000000001;
    channel_capture capture;
    double dev = -1.0;
    // Calls eq_fir directly because run_long would first allocate two billion taps itself. r is
    // 1,000,000,001, and 16 r + 1 gives the count in the message.
    EXPECT_EQ(eq_fir(&spec, 1, nullptr, nullptr, &dev, record_bands, nullptr, options), 2);
    EXPECT_NE(capture.console.find("A workspace of 16000000017 grid points needs "),
              std::string::npos)
        << capture.console;
    EXPECT_NE(capture.console.find("ERROR = 2   Insufficient memory for temporary workspace.\n"),
              std::string::npos);
    EXPECT_EQ(dev, -1.0);
}
