// The register-file reader on arbitrary text. A file that reads must also
// read back after being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenik/dosdose.hpp"
#include "console/console.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the register count, as rflg does.
    const int rflg = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    channel_capture capture;
    dosdose met;
    if (read_dose_text(text, "dosdose.dat", &met, rflg) == 0) return 0;
    for (const char* eol : {"\n", "\r\n"}) {
        dosdose again;
        if (read_dose_text(dose_text(met, rflg, eol), "dosdose.dat", &again, rflg) != 1) {
            std::abort();
        }
        // MEM2 survives, unless it ends in a carriage return that the line
        // break then takes along.
        if (!met.mem2.ends_with('\r') && again.mem2 != met.mem2) {
            std::abort();
        }
    }
    return 0;
}
