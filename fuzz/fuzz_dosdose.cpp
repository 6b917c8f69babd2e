// The register-file reader and writer on arbitrary text. A file that reads
// is written back byte for byte when nothing changed; with one register
// given a new value it reads back with that value and every other register
// as it was.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenik/dosdose.hpp"
#include "console/console.hpp"

namespace {

bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the register count, as rflg does, the second the
    // register to store into.
    const int rflg = data[0] & 1;
    const std::size_t nregs = rflg != 0 ? NUM_M_REGS : 20;
    const std::size_t stored = data[1] % nregs;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    channel_capture capture;
    dosdose met;
    if (read_dose_text(text, "dosdose.dat", &met, rflg) == 0) return 0;
    if (dose_text(met, rflg) != text) std::abort();

    store_register(&met, stored, -1234.5);
    dosdose again;
    if (read_dose_text(dose_text(met, rflg), "dosdose.dat", &again, rflg) != 1) std::abort();
    if (!same(again.mem, met.mem) || !same(again.mem1, met.mem1) || again.mem2 != met.mem2) {
        std::abort();
    }
    for (std::size_t k = 0; k < nregs; ++k) {
        if (!same(again.m[k], met.m[k])) std::abort();
    }
    return 0;
}
