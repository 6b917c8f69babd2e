// The engine run directly on a filter specification, with what it delivered
// and what it wrote on the two channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brenik/eq_fir.hpp"
#include "brenik/eq_fuser.hpp"
#include "brenik/fspec.hpp"
#include "console/console.hpp"

struct engine_run {
    std::int32_t status = -1;
    std::vector<double> taps;  // flen of them (the first half with fullh 0)
    std::vector<double> ext;   // room for flen / 2 + 2; outcome.extremals of them are set
    double dev = 0.0;
    exchange_outcome outcome;
    std::string console;
    std::string error;
};

inline engine_run run_engine(fspec spec, std::int32_t fullh = 1,
                             const band_functions& bands = eq_fuser_functions()) {
    engine_run run;
    run.taps.assign(static_cast<std::size_t>(spec.flen), 0.0);
    run.ext.assign(static_cast<std::size_t>(spec.flen / 2 + 2), 0.0);
    const channel_capture capture;
    run.status =
        eq_fir(&spec, fullh, run.taps.data(), run.ext.data(), &run.dev, bands, &run.outcome);
    run.console = capture.console;
    run.error = capture.error;
    return run;
}
