// Designs a low-pass through the installed library and checks it; exits 0
// only when the design passes its check and gives the answer it should.
#include <brenik/design.hpp>
#include <cmath>
#include <cstdio>

int main() {
    brenik::problem p;
    p.length = 23;
    p.bands = {{0.0, 0.2, 1.0, 1.0}, {0.3, 0.5, 0.0, 10.0}};
    const brenik::design_result r = brenik::design(p);
    if (r.status != brenik::status_code::ok || !r.check.passed || r.taps.size() != 23) {
        std::printf("design failed: %s %s\n", r.error.c_str(), r.check.reason.c_str());
        return 1;
    }
    double sum = 0.0;
    for (const double h : r.taps) sum += h;
    std::printf("23 taps, deviation %g, DC gain %.6f, check passed\n", r.deviation, sum);
    return std::fabs(sum - 1.0) < 0.05 ? 0 : 1;
}
