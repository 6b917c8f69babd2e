#include "brenik/eq_fir_stages.hpp"

#include <gtest/gtest.h>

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
    for (int i = 0; i < 400; ++i) big->f[i] = big->x[i] = big->D[i] = big->W[i] = 7.0;
    for (int i = 0; i < 21; ++i) big->C[i] = big->a[i] = big->y[i] = big->alpha[i] = 7.0;
    for (int i = 0; i < 22; ++i) big->ext[i] = 7;
    keep_workspace(std::move(big));

    // Whether or not it is the kept one (never under AddressSanitizer), a new
    // workspace reads as fresh.
    std::unique_ptr<fwork> small = mk_fwrk(300, 12);
    ASSERT_TRUE(small);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(small->f[i] + small->x[i] + small->D[i] + small->W[i], 0.0) << i;
    }
    for (int i = 0; i < 13; ++i) {
        ASSERT_EQ(small->C[i] + small->a[i] + small->y[i] + small->alpha[i], 0.0) << i;
    }
    for (int i = 0; i < 14; ++i) ASSERT_EQ(small->ext[i], 0) << i;
    EXPECT_EQ(small->pass, 0);
}

TEST(Workspace, ADesignDoesNotDependOnTheOneBefore) {
    const listed_design first = design(lowpass(23));
    design(lowpass(101));
    design(lowpass(24));
    const listed_design again = design(lowpass(23));
    EXPECT_EQ(again.h, first.h);
    EXPECT_EQ(again.console, first.console);
}
