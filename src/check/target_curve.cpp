/*
 * Copies the engine's interpolation table into a curve once, then evaluates that copy at many
 * frequencies. Each frequency becomes a table location, then a fixed-point index whose low 12 bits
 * are three 4-bit fractions, one per interpolation stage. The first stage depends on the table and
 * is cached between neighbouring frequencies; the last two depend on the fractions alone and come
 * from a weight table shared by all curves.
 */
#include "check/target_curve.hpp"

#include <array>
#include <limits>

#include "brenik/passband.hpp"

namespace {

// Rounds down below zero too, where C++ division rounds towards zero: -1 gives -(16 / 16) = -1,
// and -17 gives -(32 / 16) = -2.
std::int32_t floor16(std::int32_t q) {
    return q >= 0 ? q / 16 : -((15 - q) / 16);
}
// Stays within 0 to 15 for negative q as well, so it can serve as a phase: -2 gives -2 + 16 = 14.
std::int32_t mod16(std::int32_t q) {
    return q - 16 * floor16(q);
}

double coef(std::int32_t phase, std::int32_t tap) {
    return I16_COEF[static_cast<std::size_t>(4 * phase + tap)];
}

// The interpolator's last two stages folded into one weight per first-stage
// value: for sub-positions f1 (bits 4..7) and f2 (bits 0..3) the result is
// sum_t weight[f1 * 16 + f2][t] * u[t] over the six first-stage values u.
using folded_weights = std::array<std::array<double, 6>, 256>;

folded_weights fold_last_stages() {
    folded_weights w{};
    for (std::int32_t f1 = 0; f1 < 16; ++f1) {
        for (std::int32_t f2 = 0; f2 < 16; ++f2) {
            std::array<double, 6>& out = w[static_cast<std::size_t>(f1 * 16 + f2)];
            // The last stage reads the second stage's values 1 to 4.
            for (std::int32_t j = 0; j < 4; ++j) {
                const std::int32_t q = f1 - 1 + j;
                // q runs from -1 to 17, so first is 0 to 2 and first + t stays within the six
                // values: f1 = 15, j = 3 gives q = 17, first = 2 and weights on u[2] to u[5].
                const std::int32_t first = 1 + floor16(q);
                for (std::int32_t t = 0; t < 4; ++t) {
                    out[static_cast<std::size_t>(first + t)] +=
                        256.0 * coef(f2, j) * coef(mod16(q), t);
                }
            }
        }
    }
    return w;
}

const folded_weights& last_stages() {
    static const folded_weights weights = fold_last_stages();
    return weights;
}

// The table position the engine's look-up takes for `f`, as it computes it.
double position(const target_curve& curve, double f, std::size_t* fdex) {
    const std::size_t points = curve.freq.size();
    while (*fdex < points && !(curve.freq[*fdex] > f)) ++*fdex;
    if (*fdex == 0) return 0.0;
    // At or past the last point, k stays on the last interval, so the reads below remain inside
    // freq.
    const std::int32_t k = static_cast<std::int32_t>(*fdex == points ? points - 1 : *fdex);
    return pass16_position(f, curve.freq[static_cast<std::size_t>(k - 1)],
                           curve.freq[static_cast<std::size_t>(k)], k, curve.entries);
}

// Belongs to one curve: the key does not tell curves apart, so a cache must not be reused with
// another table.
struct first_stage {
    std::int32_t key = -1;  // index >> 8: the integer position and f0
    std::array<double, 6> u{};
};

double interpolate(const target_curve& curve, double location, first_stage* cache) {
    const auto index = static_cast<std::int32_t>(PASS16_STEPS * location);
    const std::int32_t key = index >> 8;
    if (key != cache->key) {
        const std::int32_t i = index >> 12;
        const std::int32_t f0 = key & 15;
        // x[0] is entry 0. The taps reach from x[i - 2] (f0 = 0, k = 0: q = -2, m = i - 1) to x[i
        // + 3] (f0 = 15, k = 5: q = 18, m = i + 1), hence the extra entries at both ends of the
        // table.
        const double* x = curve.table.data() + 2;
        for (std::int32_t k = 0; k < 6; ++k) {
            const std::int32_t q = f0 - 2 + k;
            const std::int32_t m = i + floor16(q);
            const std::int32_t p = mod16(q);
            cache->u[static_cast<std::size_t>(k)] =
                16.0 * (coef(p, 0) * x[m - 1] + coef(p, 1) * x[m] + coef(p, 2) * x[m + 1] +
                        coef(p, 3) * x[m + 2]);
        }
        cache->key = key;
    }
    const std::array<double, 6>& w = last_stages()[static_cast<std::size_t>(index & 255)];
    double sum = 0.0;
    for (std::size_t t = 0; t < 6; ++t) sum += w[t] * cache->u[t];
    return sum;
}

}  // namespace

target_curve make_target_curve(std::span<const double> freq, std::span<const double> target) {
    target_curve curve;
    // A count past int's range is no count the engine takes either.
    const bool fits = freq.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                      passband_points_fit(static_cast<int>(freq.size()));
    if (!fits || target.size() != freq.size()) return curve;
    curve.freq.assign(freq.begin(), freq.end());
    set_passband_points(freq.data(), target.data(), static_cast<std::int16_t>(freq.size()));
    build_pass16_table();
    curve.entries = pass16_points();
    const double* entry0 = pass16_table();
    // The copy starts at entry -2 and holds entries + 4 values; it is taken before the reset, so
    // the curve does not depend on the engine's state afterwards.
    curve.table.assign(entry0 - 2, entry0 + curve.entries + 2);
    reset_passband();
    return curve;
}

void target_on(const target_curve& curve, const double* f, std::size_t count, double* out) {
    if (curve.entries == 0) {
        for (std::size_t k = 0; k < count; ++k) out[k] = NO_PASSBAND_TARGET;
        return;
    }
    // Both carry over from one frequency to the next: ascending input walks the points once, and
    // neighbours with the same index >> 8 share a first stage.
    std::size_t fdex = 0;
    first_stage cache;
    for (std::size_t k = 0; k < count; ++k) {
        // The search only moves forward: the frequencies ascend.
        if (k > 0 && f[k] < f[k - 1]) fdex = 0;
        out[k] = interpolate(curve, position(curve, f[k], &fdex), &cache);
    }
}

double target_at(const target_curve& curve, double f) {
    double out = 0.0;
    target_on(curve, &f, 1, &out);
    return out;
}
