/*
 * Runs workspace and grid stages directly to check that a reused workspace shows nothing of its
 * last design, and that the room reserved for a grid holds the points written to it. Two tests
 * hand on a workspace or run designs back to back and compare exactly. The third takes each
 * specification through chkspec, whose case and function count genwrk needs, then compares the
 * filled count with grid_room. A workspace kept by earlier work can be handed out again, so the
 * order of calls within a test matters.
 */
#include "brenik/eq_fir_stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"

namespace {

fspec lowpass(std::int16_t flen) {
    fspec spec;
    spec.flen = flen;
    spec.ftype = PASSTOP;
    spec.lgrid = 16;
    spec.nbands = 2;
    spec.band[0] = {0.0, 0.2, 1.0, 1.0, 0};
    spec.band[1] = {0.3, 0.5, 0.0, 10.0, 0};
    return spec;
}

struct listed_design {
    std::vector<double> h;
    std::string console;
};

// Takes the specification by value because eq_fir works through a pointer and may raise band 0's
// lower edge. The capture has to be open before eq_fir runs, and its text is copied out before it
// closes.
listed_design design(fspec spec) {
    reset_passband();
    listed_design d;
    d.h.assign(static_cast<std::size_t>(spec.flen), 0.0);
    channel_capture capture;
    EXPECT_EQ(eq_fir(&spec, 1, d.h.data(), nullptr, nullptr, eq_fuser_functions()), 0);
    d.console = capture.console;
    return d;
}

}  // namespace

TEST(Workspace, AKeptWorkspaceComesBackZeroed) {
    std::unique_ptr<fwork> big = mk_fwrk(400, 20);
    ASSERT_TRUE(big);
    // Sevens are all positive, so leftovers cannot cancel in the sums checked below: four of them
    // would give 28, not 0.
    for (int i = 0; i < 400; ++i) big->f[i] = big->x[i] = big->D[i] = big->W[i] = 7.0;
    for (int i = 0; i < 21; ++i) big->C[i] = big->a[i] = big->y[i] = big->alpha[i] = 7.0;
    for (int i = 0; i < 22; ++i) big->ext[i] = 7;
    keep_workspace(std::move(big));

    // Whether or not it is the kept one (never under AddressSanitizer), a new
    // workspace reads as fresh.
    std::unique_ptr<fwork> small = mk_fwrk(300, 12);
    // 300 points and 12 functions fit within the 400 and 20 of the kept workspace, so it is
    // eligible for reuse here.
    ASSERT_TRUE(small);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(small->f[i] + small->x[i] + small->D[i] + small->W[i], 0.0) << i;
    }
    for (int i = 0; i < 13; ++i) {
        ASSERT_EQ(small->C[i] + small->a[i] + small->y[i] + small->alpha[i], 0.0) << i;
    }
    // With r = 12 there are 13 extremals and one sentinel, hence 14 entries.
    for (int i = 0; i < 14; ++i) ASSERT_EQ(small->ext[i], 0) << i;
    EXPECT_EQ(small->pass, 0);
}

TEST(Workspace, ADesignDoesNotDependOnTheOneBefore) {
    // The lengths between the two runs of 23 leave other sizes and contents behind. Taps are
    // compared with ==, so a change in the last bit fails.
    const listed_design first = design(lowpass(23));
    design(lowpass(101));
    design(lowpass(24));
    const listed_design again = design(lowpass(23));
    EXPECT_EQ(again.h, first.h);
    EXPECT_EQ(again.console, first.console);
}

// The grid's room comes from a bound rather than a walk over the grid; every
// point the bands receive must fit it, gaps narrower than a step included.
TEST(Workspace, TheGridFitsTheRoomMadeForIt) {
    struct grid_case {
        std::int16_t flen;
        std::int16_t lgrid;
        std::vector<fband> bands;
    };
    const std::vector<grid_case> cases = {
        {23, 16, {{0.0, 0.2, 1, 1, 0}, {0.3, 0.5, 0, 10, 0}}},
        {24, 16, {{0.0, 0.2, 1, 1, 0}, {0.2, 0.5, 0, 10, 0}}},
        {51, 16, {{0.0, 0.1, 0, 1, 0}, {0.1000001, 0.2, 1, 1, 0}, {0.2000001, 0.5, 0, 1, 0}}},
        {101, 7, {{0.0, 0.5, 1, 1, 0}}},
        {255, 16, {{0.0, 0.15, 0, 10, 0}, {0.15, 0.3, 1, 1, 0}, {0.3, 0.5, 0, 10, 0}}},
        {64, 16, {{0.01, 0.02, 1, 1, 0}, {0.02, 0.03, 0, 1, 0}, {0.4, 0.5, 1, 1, 0}}},
        {9, 3, {{0.0, 0.5, 1, 1, 0}}},
        {41,
         13,
         {{0.0, 0.1, 1, 1, 0},
          {0.1, 0.2, 0, 1, 0},
          {0.2, 0.3, 1, 1, 0},
          {0.3, 0.4, 0, 1, 0},
          {0.4, 0.5, 1, 1, 0}}},
        {41,
         13,
         {{0.0, 0.0999, 1, 1, 0},
          {0.1, 0.1999, 0, 1, 0},
          {0.2, 0.2999, 1, 1, 0},
          {0.3, 0.3999, 0, 1, 0},
          {0.4, 0.5, 1, 1, 0}}},
    };
    channel_capture quiet;
    for (const grid_case& c : cases) {
        for (bool legacy : {true, false}) {
            fspec spec;
            spec.flen = c.flen;
            spec.ftype = PASSTOP;
            spec.lgrid = c.lgrid;
            spec.nbands = static_cast<std::int16_t>(c.bands.size());
            for (std::size_t j = 0; j < c.bands.size(); ++j) spec.band[j] = c.bands[j];
            std::int32_t fcase = 0;
            std::int32_t r = 0;
            ASSERT_EQ(chkspec(&spec, &fcase, &r), 0);
            // Takes any kept workspace out of the way, so that this one has
            // the room genwrk asks for and no more.
            mk_fwrk(1, 1);
            std::unique_ptr<fwork> work;
            ASSERT_EQ(genwrk(&spec, fcase, r, &work, eq_fuser_functions(), legacy), 0) << c.flen;
            // An even length may drop its point at 0.5 afterwards: count it.
            const std::int64_t filled = work->ngrid + 1 + (fcase == 2 ? 1 : 0);
            // ngrid is the last index, hence the added 1. If case 2 dropped no point the count is
            // one too high, which only makes the bound stricter.
            EXPECT_LE(filled, work->grid_room) << c.flen << " legacy " << legacy;
        }
    }
}
