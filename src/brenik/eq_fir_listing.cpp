// "%e" is seven significant digits, correctly rounded from the double's
// exact binary value. A tap of the engine lies between 1e-25 and 1e6 in
// magnitude almost always. There the value scaled by 10^(6 - E) in double
// arithmetic is within 3e-9 of the true one, so its integer part and the
// side of one half its fraction lies on are the true value's unless the
// fraction is within NEAR_BOUNDARY of 0, 1/2 or 1, or the digit count is in
// doubt. Those few take exact integer arithmetic: v = m 2^q scaled by
// 10^(6 - E) is m 5^(6 - E) 2^(q + 6 - E), whose integer part and remainder
// a 128-bit product holds exactly, so the rounding (and a tie) is decided on
// the true value. Everything else (zero, the largest and smallest
// magnitudes, infinities, NaN) goes through std::to_chars, which follows
// printf too but takes several times as long.
#include "brenik/eq_fir_listing.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The range of decimal exponents E handled by the exact path: 5^(6 - E)
// times a 53-bit mantissa stays below 2^128, and 10^E below 1e6 keeps 6 - E
// non-negative.
constexpr int LOWEST_EXPONENT = -25;
constexpr int HIGHEST_EXPONENT = 5;

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 u128;
#define BRENIK_EXACT_E 1
#endif

constexpr std::uint64_t SEVEN_DIGITS = 10000000;
constexpr std::uint64_t SIX_DIGITS = 1000000;

// The scaled value in double has a relative error of at most 2^-52 (the
// power of ten and the product each rounded once), under 3e-9 below 1e7.
constexpr double NEAR_BOUNDARY = 1e-6;

// 10^k for the scalings 10^(6 - E), E from LOWEST_EXPONENT to
// HIGHEST_EXPONENT; each literal is the double nearest the power.
constexpr double POWERS_OF_TEN[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
static_assert(sizeof POWERS_OF_TEN / sizeof POWERS_OF_TEN[0] == 7 - LOWEST_EXPONENT);

char* put_fallback(char* out, double value) {
    const auto result =
        std::to_chars(out, out + E_LINE_MAX - 1, value, std::chars_format::scientific, 6);
    *result.ptr = '\n';
    return result.ptr + 1;
}

#ifdef BRENIK_EXACT_E
constexpr int MOST_FIVES = 6 - LOWEST_EXPONENT;

constexpr std::array<u128, MOST_FIVES + 1> powers_of_five() {
    std::array<u128, MOST_FIVES + 1> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
    return p;
}
constexpr std::array<u128, MOST_FIVES + 1> POWERS_OF_FIVE = powers_of_five();

// |v| * 10^(6 - e) split into its integer part and whether the fraction is
// below, at or above one half (-1, 0, 1); false when it does not fit.
// REQUIRES: v normal, LOWEST_EXPONENT <= e <= HIGHEST_EXPONENT.
bool scaled(double v, int e, std::uint64_t* whole, int* half) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int k = 6 - e;
    const u128 p = m * POWERS_OF_FIVE[static_cast<std::size_t>(k)];
    const int shift = 1075 - biased - k;  // |v| 10^k = p 2^-shift
    if (shift <= 0 || shift >= 127) return false;
    const u128 one = u128{1} << shift;
    const u128 rest = p & (one - 1);
    const u128 midpoint = one >> 1;
    *whole = static_cast<std::uint64_t>(p >> shift);
    *half = rest < midpoint ? -1 : rest == midpoint ? 0 : 1;
    return true;
}
#else
// Without 128-bit integers every value takes the general path.
bool scaled(double, int, std::uint64_t*, int*) {
    return false;
}
#endif

}  // namespace

namespace {

// The seven digits and exponent of `magnitude` from double arithmetic, from
// the estimate `e` of its exponent; false when they might not be the true
// value's. REQUIRES: 1e-25 <= magnitude < 1e6.
bool quick_digits(double magnitude, int e, std::uint64_t* digits, int* exponent) {
    if (e < LOWEST_EXPONENT || e > HIGHEST_EXPONENT) return false;
    double scaled = magnitude * POWERS_OF_TEN[6 - e];
    if (scaled >= 1e7 - NEAR_BOUNDARY && e < HIGHEST_EXPONENT) {
        ++e;
        scaled = magnitude * POWERS_OF_TEN[6 - e];
    }
    if (scaled < 1e6 + NEAR_BOUNDARY || scaled >= 1e7 - NEAR_BOUNDARY) return false;
    // Truncation is the floor here, and both steps are exact below 2^52.
    const auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (fraction < NEAR_BOUNDARY || fraction > 1.0 - NEAR_BOUNDARY ||
        std::fabs(fraction - 0.5) < NEAR_BOUNDARY) {
        return false;
    }
    *digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    *exponent = e;
    return true;
}

// The same from exact integer arithmetic; false outside what it holds.
bool exact_digits(double magnitude, int e, std::uint64_t* digits, int* exponent) {
    int half = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (e < LOWEST_EXPONENT || e > HIGHEST_EXPONENT || !scaled(magnitude, e, digits, &half)) {
            return false;
        }
        if (*digits >= SEVEN_DIGITS) {
            ++e;
        } else if (*digits < SIX_DIGITS) {
            --e;
        } else {
            break;
        }
    }
    if (*digits < SIX_DIGITS || *digits >= SEVEN_DIGITS) return false;
    if (half > 0 || (half == 0 && *digits % 2 == 1)) ++*digits;
    *exponent = e;
    return true;
}

// "00" to "99".
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* out, std::uint64_t pair) {
    std::memcpy(out, DIGIT_PAIRS + 2 * pair, 2);
}

}  // namespace

char* put_e_line(char* out, double value) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-25 && magnitude < 1e6)) return put_fallback(out, value);
    // The decimal exponent from the binary one; it may be one too small,
    // and the digits say so.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int binary =
        static_cast<int>(bits >> 52) - 1023;       // magnitude in [2^binary, 2^(binary+1))
    const int estimate = (binary * 315653) >> 20;  // floor(binary log10(2)) for |binary| < 1700
    std::uint64_t digits = 0;
    int e = 0;
    if (!quick_digits(magnitude, estimate, &digits, &e) &&
        !exact_digits(magnitude, estimate, &digits, &e)) {
        return put_fallback(out, value);
    }
    if (digits == SEVEN_DIGITS) {  // 9.9999996 becomes 1.000000e+01
        digits = SIX_DIGITS;
        ++e;
    }

    // "-d.dddddde+dd\n": the exponent has two digits in this range.
    if (std::signbit(value)) *out++ = '-';
    const std::uint64_t rest = digits % SIX_DIGITS;
    out[0] = static_cast<char>('0' + digits / SIX_DIGITS);
    out[1] = '.';
    put_pair(out + 2, rest / 10000);
    put_pair(out + 4, rest / 100 % 100);
    put_pair(out + 6, rest % 100);
    out[8] = 'e';
    out[9] = e < 0 ? '-' : '+';
    put_pair(out + 10, static_cast<std::uint64_t>(e < 0 ? -e : e));
    out[12] = '\n';
    return out + 13;
}
