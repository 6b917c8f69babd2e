// eqfir --bits: integer taps by the shared integer search, beside plain
// rounding, checked on their own response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/eqfir_run.hpp"

namespace {

using json = nlohmann::json;

// 63-tap designs of several shapes: low-passes of several widths and
// weights, a high-pass and a band-pass.
const std::vector<args>& specifications() {
    // The list is static, so the reference handed out stays good for the whole run and
    // specifications()[0] is the same low-pass in each test. Word positions matter to callers: in
    // a low-pass, word 2 is the upper edge of the first band and word 6 the lower edge of the
    // second.
    static const std::vector<args> specs = {
        {"--band", "0", "0.2", "1", "1", "--band", "0.25", "0.5", "0", "1"},
        {"--band", "0", "0.1", "1", "1", "--band", "0.15", "0.5", "0", "1"},
        {"--band", "0", "0.2", "1", "1", "--band", "0.24", "0.5", "0", "10"},
        {"--band", "0", "0.3", "1", "1", "--band", "0.35", "0.5", "0", "1"},
        {"--band", "0", "0.15", "1", "5", "--band", "0.2", "0.5", "0", "1"},
        {"--band", "0", "0.1", "0", "1", "--band", "0.15", "0.3", "1", "1", "--band", "0.35", "0.5",
         "0", "1"},
    };
    return specs;
}

// Puts the fixed length and type in front of the bands. The literal 63 and the mirror index 62 - n
// below depend on this length and must change with it.
args with_bits(const args& bands, const args& more) {
    args words{"--length", "63", "--type", "passtop"};
    words.insert(words.end(), bands.begin(), bands.end());
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// Exit 3 is accepted beside 0 because a design that fails its check is still delivered in full.
// After a refusal nothing is on standard output, so the parse would throw and fail the test there.
json bits_json(const args& bands, const std::string& bits = "12") {
    const run_result run = run_eqfir(with_bits(bands, {"--bits", bits, "--json"}));
    EXPECT_TRUE(run.code == 0 || run.code == 3) << run.err;
    return json::parse(run.out);
}

// Compares the two integer versions of one design, tap by tap and then by peak error, and counts
// the specifications where the search wins outright.
TEST(EqfirBits, SearchedTapsBeatPlainRoundingOnMostSpecifications) {
    int better = 0;
    for (const args& bands : specifications()) {
        const json d = bits_json(bands);
        SCOPED_TRACE(bands[2] + " " + bands[6] + " " + bands.back());
        ASSERT_EQ(d["bits"], 12);
        const auto integer = d["integer_taps"].get<std::vector<std::int64_t>>();
        const auto rounded = d["rounded_taps"].get<std::vector<std::int64_t>>();
        const auto taps = d["taps"].get<std::vector<double>>();
        ASSERT_EQ(integer.size(), 63u);
        ASSERT_EQ(rounded.size(), 63u);
        const int scale = d["scale"];
        for (std::size_t n = 0; n < 63; ++n) {
            // ldexp multiplies by 2^scale exactly: a tap of 0.4 at scale 12 gives 1638.4, which
            // rounds to 1638.
            EXPECT_EQ(rounded[n], std::llround(std::ldexp(taps[n], scale))) << n;
            // The searched tap may leave the rounded one by 3 units at most, so a result far from
            // the real-valued design fails even if its error is small.
            EXPECT_LE(std::llabs(integer[n] - rounded[n]), 3) << n;
            // Twelve bits in two's complement run from -2048 to 2047.
            EXPECT_LE(integer[n], 2047) << n;
            EXPECT_GE(integer[n], -2048) << n;
            // Tap n mirrors tap 62 - n about the centre tap, 31, so the response keeps its linear
            // phase.
            EXPECT_EQ(integer[n], integer[62 - n]) << n;
        }
        // The default scale is the largest that holds every tap: one more
        // would not.
        const std::int64_t largest = std::llabs(*std::max_element(
            rounded.begin(), rounded.end(),
            [](std::int64_t a, std::int64_t b) { return std::llabs(a) < std::llabs(b); }));
        // One more bit of scale doubles a tap, and its rounded value is then at most 2 x largest +
        // 1. The test therefore needs a largest tap of 1024 or more: 1023 would give 2047, which
        // still fits.
        EXPECT_GT(2 * largest + 1, 2047);
        const double mip = d["integer_peak_error"];
        const double plain = d["rounded_peak_error"];
        // A tie is allowed here, and only a strict gain counts towards `better`.
        EXPECT_LE(mip, plain);
        if (mip < plain) ++better;
        // The check is the integer taps' own.
        EXPECT_EQ(d["check"]["peak_error"].get<double>(), mip);
    }
    // Integer division: six specifications give 3, so the search must win on at least four.
    EXPECT_GT(better, static_cast<int>(specifications().size()) / 2);
}

// Two runs must agree, and the text output must hold the same integers as the JSON.
TEST(EqfirBits, SameTapsEveryRunAndTheTextPrintsThem) {
    const args& bands = specifications()[0];
    const json first = bits_json(bands);
    const json again = bits_json(bands);
    EXPECT_EQ(first["integer_taps"], again["integer_taps"]);
    const run_result text = run_eqfir(with_bits(bands, {"--bits", "12"}));
    std::istringstream lines(text.out);
    std::vector<std::int64_t> printed;
    // stoll throws on a line that does not begin with a number, so a heading or blank line among
    // the taps fails the test.
    for (std::string line; std::getline(lines, line);) printed.push_back(std::stoll(line));
    EXPECT_EQ(printed, first["integer_taps"].get<std::vector<std::int64_t>>());
    // The centre tap of this low-pass is near 2 x 0.225 = 0.45. Over 2^12 that is about 1843,
    // which fits 12 bits, and over 2^13 about 3686, which does not.
    EXPECT_NE(text.err.find("eqfir: 12-bit taps over 2^12: peak weighted error "),
              std::string::npos)
        << text.err;
}

// The formats that write taps write the integers: coe (integers only), csv
// and the C array, with the scale in its comment.
TEST(EqfirBits, FormatsWriteTheIntegerTaps) {
    const args& bands = specifications()[0];
    const auto taps = bits_json(bands)["integer_taps"].get<std::vector<std::int64_t>>();
    std::string coe = "radix=10;\ncoefdata=\n";
    std::string csv = "index,tap\n";
    for (std::size_t n = 0; n < taps.size(); ++n) {
        // A comma follows each value but the last, which ends the list with a semicolon.
        coe += std::to_string(taps[n]) + (n + 1 < taps.size() ? ",\n" : ";\n");
        csv += std::to_string(n) + "," + std::to_string(taps[n]) + "\n";
    }
    EXPECT_EQ(run_eqfir(with_bits(bands, {"--bits", "12", "--format", "coe"})).out, coe);
    EXPECT_EQ(run_eqfir(with_bits(bands, {"--bits", "12", "--format", "csv"})).out, csv);
    const std::string c = run_eqfir(with_bits(bands, {"--bits", "12", "--format", "c"})).out;
    EXPECT_NE(c.find(" * Scale 2^-12: each tap is the 12-bit integer here over 2^12.\n"),
              std::string::npos)
        << c;
    // With --bits the array is of type long rather than double, and its first element is checked
    // with its exact indentation.
    EXPECT_NE(
        c.find("static const long eqfir_taps[63] = {\n    " + std::to_string(taps[0]) + ",\n"),
        std::string::npos)
        << c;
}

TEST(EqfirBits, RefusesWhatBBitsCannotHoldOrTheOptionsCannotMean) {
    const args& bands = specifications()[0];
    const std::pair<args, std::string> cases[] = {
        {{"--bits", "1"}, "eqfir: --bits: \"1\" is not a whole number from 2 to 32\n"},
        {{"--bits", "33"}, "eqfir: --bits: \"33\" is not a whole number from 2 to 32\n"},
        {{"--bits", "x"}, "eqfir: --bits: \"x\" is not a whole number from 2 to 32\n"},
        {{"--bits", "12", "--scale", "65"},
         "eqfir: --scale: \"65\" is not a whole number from -64 to 64\n"},
        {{"--scale", "3"},
         "eqfir: --scale needs --bits: it places the binary point of the "
         "integer taps\n"},
        {{"--bits", "12", "--half"},
         "eqfir: --bits cannot be used with --half: the integer taps are the whole impulse "
         "response\n"},
    };
    // The whole error stream is compared, so a second line or a changed word fails too.
    for (const auto& [more, message] : cases) {
        const run_result run = run_eqfir(with_bits(bands, more));
        EXPECT_EQ(run.code, 64) << message;
        EXPECT_EQ(run.out, "") << message;
        EXPECT_EQ(run.err, message);
    }
    // Four bits hold -8 to 7, while the centre tap near 0.45 is about 1843 at scale 12.
    const run_result held = run_eqfir(with_bits(bands, {"--bits", "4", "--scale", "12"}));
    EXPECT_EQ(held.code, 64);
    EXPECT_EQ(held.out, "");
    EXPECT_NE(held.err.find("eqfir: 4 bits cannot hold the filter at scale 12: tap "),
              std::string::npos)
        << held.err;
    // At scale 4 the centre tap is about 0.45 x 16 = 7.2, which rounds to 7 and fits. At scale 5
    // it would be about 14.
    EXPECT_NE(held.err.find("outside -8 to 7; the largest scale that holds every tap is 4"),
              std::string::npos)
        << held.err;
}

}  // namespace
