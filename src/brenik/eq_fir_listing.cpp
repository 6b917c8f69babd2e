// "%e" is seven significant digits, correctly rounded from the double's
// exact binary value. A tap of the engine lies between 1e-25 and 1e6 in
// magnitude almost always; there the digits come from exact integer
// arithmetic: v = m 2^q scaled by 10^(6 - E) is m 5^(6 - E) 2^(q + 6 - E),
// whose integer part and remainder a 128-bit product holds exactly, so the
// rounding (and a tie) is decided on the true value. Everything else (zero,
// the largest and smallest magnitudes, infinities, NaN) goes through
// std::to_chars, which follows printf too but takes several times as long.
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

void append_fallback(std::string* text, double value) {
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific, 6);
    *result.ptr = '\n';
    text->append(buffer, static_cast<std::size_t>(result.ptr + 1 - buffer));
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

void append_e_line(std::string* text, double value) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-25 && magnitude < 1e6)) {
        append_fallback(text, value);
        return;
    }
    // The decimal exponent from the binary one; it may be one too small,
    // and the integer part below says so.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int binary =
        static_cast<int>(bits >> 52) - 1023;  // magnitude in [2^binary, 2^(binary+1))
    int e = (binary * 315653) >> 20;          // floor(binary log10(2)) for |binary| < 1700
    std::uint64_t digits = 0;
    int half = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (e < LOWEST_EXPONENT || e > HIGHEST_EXPONENT || !scaled(magnitude, e, &digits, &half)) {
            append_fallback(text, value);
            return;
        }
        if (digits >= SEVEN_DIGITS) {
            ++e;
        } else if (digits < SIX_DIGITS) {
            --e;
        } else {
            break;
        }
    }
    if (digits < SIX_DIGITS || digits >= SEVEN_DIGITS) {
        append_fallback(text, value);
        return;
    }
    if (half > 0 || (half == 0 && digits % 2 == 1)) ++digits;
    if (digits == SEVEN_DIGITS) {  // 9.9999996 becomes 1.000000e+01
        digits = SIX_DIGITS;
        ++e;
    }

    // "-d.dddddde+dd\n": the exponent has two digits in this range.
    const bool negative = std::signbit(value);
    const std::size_t at = text->size();
    text->resize(at + (negative ? 14 : 13));
    char* out = text->data() + at;
    if (negative) *out++ = '-';
    // The leading digit, then the other six as three pairs.
    const std::uint64_t lead = digits / SIX_DIGITS;
    std::uint64_t rest = digits % SIX_DIGITS;
    for (int i = 6; i >= 2; i -= 2) {
        const std::uint64_t pair = rest % 100;
        rest /= 100;
        out[i] = static_cast<char>('0' + pair / 10);
        out[i + 1] = static_cast<char>('0' + pair % 10);
    }
    out[0] = static_cast<char>('0' + lead);
    out[1] = '.';
    out[8] = 'e';
    out[9] = e < 0 ? '-' : '+';
    const int a = e < 0 ? -e : e;
    out[10] = static_cast<char>('0' + a / 10);
    out[11] = static_cast<char>('0' + a % 10);
    out[12] = '\n';
}
