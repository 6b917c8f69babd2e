// The register file dosdose.dat through which the calibration procedure and
// the tool exchange data: MEM, MEM1, the string register MEM2 and the
// registers M[1] to M[255], one value per line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int NUM_M_REGS = 255;

// The in-memory image of the register file.
struct dosdose {
    double mem = 0.0;
    double mem1 = 0.0;
    std::string mem2;                    // register MEM2, its line without the line break
    std::array<double, NUM_M_REGS> m{};  // M[k] is m[k - 1]
    std::string text;                    // written ahead of the verdict (flag other than -1)
    double result = 0.0;                 // written when flag is 3
    // What follows the registers on writing: -1 nothing, 1 text and "PASS",
    // 2 text and "FAIL", 3 text and result, any other value the text alone.
    std::int16_t flag = -1;
};

// Reads the register file found through the initialisation file `ini_file`
// into `dosydo`: all 255 registers when `rflg` is non-zero, else 20. Returns 1
// on success, with text empty and flag -1 (result and the registers beyond
// the count untouched). Returns 0 after showing an "Error" box when the file
// cannot be read or ends early (nothing more when the settings lookup failed
// and showed its own); `dosydo` may then be partly filled.
int get_dose(const char* ini_file, dosdose* dosydo, int rflg);

// Replaces the register file with `dosydo` (register count as in get_dose),
// ending lines as the file's first line did (LF for a new or empty file).
// Returns 1 when the new contents are in place. Returns 0 after an "Error"
// box when the file cannot be written; the old file is then left as it was.
int put_dose(const char* ini_file, const dosdose* dosydo, int rflg);

// The reading of get_dose on the file's contents `text`; `path` names the
// file in the messages.
int read_dose_text(std::string_view text, const char* path, dosdose* dosydo, int rflg);

// The contents put_dose writes for `dosydo`, every line ended with `eol`.
std::string dose_text(const dosdose& dosydo, int rflg, std::string_view eol);

// Forgets the register file's path, which is otherwise found once per
// process; for tests.
void reset_dosdose_path();
