#include "brenik/eq_fir_listing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string printed(double v) {
    char line[64];
    std::snprintf(line, sizeof line, "%e\n", v);
    return line;
}

std::string listed(double v) {
    char line[E_LINE_MAX];
    return std::string(line, put_e_line(line, v));
}

double from_bits(std::uint64_t bits) {
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

TEST(ImpulseListing, WritesEachValueAsPrintfWould) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1e-25, 9.9999999e-26, 999999.95, 999999.94, 1e6,
        // Next to a power of ten, where a decimal logarithm can miss by one.
        std::nextafter(1e-3, 0.0), 1e-3, std::nextafter(1e-3, 1.0), std::nextafter(100.0, 0.0),
        // Rounding up carries into the exponent.
        9.9999995e-5, 9.99999949999e-5, -9.9999996, 1.0000005, 2.5e-7,
        // Exact ties at the seventh digit go to the even digit.
        std::ldexp(1.0, -11), std::ldexp(3.0, -14), std::ldexp(5.0, -13), -std::ldexp(1.0, -21),
        // Outside the exact path's range.
        123456789.0, 4.9406564584124654e-324, -2.2250738585072014e-308, 1.7976931348623157e308,
        -1.7976931348623157e308, inf, -inf, nan, -nan};
    // Every decade, with digits that round both ways.
    for (int e = -320; e <= 308; e += 1) {
        for (double m : {1.0, 1.2345675, 9.9999999, 5.0000005, 3.14159265358979}) {
            values.push_back(m * std::pow(10.0, e));
            values.push_back(-m * std::pow(10.0, e) / 7.0);
        }
    }
    // Dyadic values, many of which end in an exact 5.
    for (int k = 1; k < 2000; k += 2) {
        for (int n : {-3, 0, 9, 11, 14, 17, 20, 30, 60}) values.push_back(std::ldexp(k, -n));
    }
    // And many bit patterns of the sizes taps have.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const std::uint64_t exponent = 1023 - 90 + (state >> 33) % 112;  // 1e-27 to 1e6
        values.push_back(from_bits((state & 0x800FFFFFFFFFFFFFu) | (exponent << 52)));
    }
    int mismatches = 0;
    for (double v : values) {
        if (listed(v) != printed(v) && ++mismatches <= 10) {
            ADD_FAILURE() << "value " << std::hexfloat << v << ": " << listed(v) << " vs printf "
                          << printed(v);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Values whose seventh digit is decided a hair from the halfway point, from
// the ends of a digit and from the next decade: where double arithmetic
// decides them and where exact arithmetic must.
TEST(ImpulseListing, RoundsAsPrintfNextToEveryBoundary) {
    int mismatches = 0;
    for (int e = -26; e <= 6; ++e) {
        for (double whole : {1234567.5, 1234567.0, 9999999.5, 1000000.0, 5000000.5}) {
            for (double off : {-3e-6, -1.5e-6, -9e-7, -1e-9, 0.0, 1e-9, 9e-7, 1.5e-6, 3e-6}) {
                for (double sign : {1.0, -1.0}) {
                    const double v = sign * (whole + off) * std::pow(10.0, e - 6);
                    if (listed(v) != printed(v) && ++mismatches <= 10) {
                        ADD_FAILURE() << std::hexfloat << v << ": " << listed(v) << " vs printf "
                                      << printed(v);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
