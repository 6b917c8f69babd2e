// Test support: the tool's run on a register file, in-process and quiet,
// with what it read and what the computation found.
#pragma once

#include <string>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "brenik/passband.hpp"
#include "console/console.hpp"
#include "support/test_scratch.hpp"

struct traced_run {
    int code = -1;
    brenik_run run;
    cat2_trace trace;
};

// Runs "brenik provant.ini 8 1" without the write-back on copies of the
// provant.ini and dosdose.dat in `inputs`, from a clean start.
inline traced_run run_traced(const std::string& inputs) {
    traced_run out;
    scratch_dir dir;
    write_file(dir / "provant.ini", read_file(inputs + "/provant.ini"));
    write_file(dir / "dosdose.dat", read_file(inputs + "/dosdose.dat"));
    reset_dosdose_path();
    reset_filt_spec();
    reset_passband();
    const current_dir here(dir.path);
    const channel_capture quiet;
    std::string words[] = {"brenik", "provant.ini", "8", "1"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    out.code = run_brenik(4, argv, false, &out.run, &out.trace);
    return out;
}
