// eqfir's passband-file reader on arbitrary text, in normalised frequency
// and in hertz. Whatever it accepts is what remez_sub takes; whatever it
// refuses it refuses in one line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eqfir/limits.hpp"
#include "eqfir/passband_file.hpp"

namespace {

bool acceptable(const passband_data& data) {
    const std::size_t count = data.freq.size();
    if (count != data.mag.size() || count < static_cast<std::size_t>(MIN_PASSBAND_POINTS) ||
        count > static_cast<std::size_t>(MAX_PASSBAND_POINTS)) {
        return false;
    }
    if (data.freq[0] != 0.0 || data.mag[0] == 0.0) return false;
    for (std::size_t k = 0; k < count; ++k) {
        if (!std::isfinite(data.freq[k]) || !std::isfinite(data.mag[k])) return false;
        if (data.freq[k] > 0.5 || (k > 0 && !(data.freq[k] > data.freq[k - 1]))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const double fs : {0.0, 48000.0}) {
        passband_data points;
        std::string reason;
        if (parse_passband(text, fs, &points, &reason)) {
            if (!acceptable(points)) std::abort();
        } else if (reason.empty() || reason.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
