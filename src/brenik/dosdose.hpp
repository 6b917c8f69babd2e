// The register file dosdose.dat through which the calibration procedure and
// the tool exchange data: MEM, MEM1, the string register MEM2 and the
// registers M[1] to M[255], one value per line.
//
// The procedure trusts this file blindly, so a run never loses a byte of it:
// writing back keeps the file's own text except on the lines of the registers
// the run gave new values, one run at a time holds the file through any of
// its names (a second waits for the first and reads its result), the file
// written is the file read, and it is replaced whole or not at all, or
// rewritten in place behind a journal.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int NUM_M_REGS = 255;

// Where one line of the file lies in the text read: its text, then its line
// break of `ending` bytes (2 for "\r\n", 1 for "\n", 0 for a last line
// without one).
struct dose_line {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::size_t ending = 0;
    double value = 0.0;  // its leading number, for the lines of MEM, MEM1 and the registers read
};

// The file as get_dose read it, so that put_dose writes back every byte the
// run did not change.
struct dose_source {
    std::string text;                // the file, byte for byte
    std::size_t start = 0;           // where line 1 begins: after a byte-order mark
    std::vector<dose_line> lines;    // its first lines, up to those of MEM to M[255]
    int nregs = 0;                   // registers read; 0 for a record not read from a file
    std::bitset<NUM_M_REGS> stored;  // registers given new values with store_register
};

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
    dose_source source;
};

// Reads the register file found through the initialisation file `ini_file`
// into `dosydo`: all 255 registers when `rflg` is non-zero, else 20. Returns 1
// on success, with text empty and flag -1 (result and the registers beyond
// the count untouched); the run then holds the file's lock until
// release_dose_lock (or the process ends), a rewrite that a killed run left
// unfinished has been undone from its journal, and temporary files that
// killed runs left beside the file are gone. Returns 0 after showing an
// "Error" box (and a "reason:" line where the system gave one) when the file
// cannot be locked within the wait, is not a regular file, is larger than
// 16 MiB, cannot be read, has a journal that cannot be undone, or ends early;
// nothing more when the settings lookup failed and showed its own.
// `dosydo` may then be partly filled.
int get_dose(const char* ini_file, dosdose* dosydo, int rflg);

// Writes `dosydo` back into the register file (register count as in
// get_dose) as dose_text gives it: into the very file get_dose read, whose
// lock it keeps holding (one it takes itself when there was no get_dose).
// The file is replaced through a temporary file and a rename, keeping its
// permission bits, extended attributes and, where allowed, owner and group;
// a file with more than one hard link, or in a directory where no temporary
// file can be made, is rewritten in place behind a journal instead. Returns
// 1 when the new contents are on the disk. Returns 0 after an "Error" box
// and a "reason:" line when the file cannot be written, or when its path no
// longer names the file read (a swap, a re-pointed link: nothing is written
// then); the old file is then as it was.
int put_dose(const char* ini_file, const dosdose* dosydo, int rflg);

// M[index + 1] = value, marked so that put_dose writes its line anew.
// REQUIRES: index < NUM_M_REGS.
void store_register(dosdose* dosydo, std::size_t index, double value);

// The reading of get_dose on the file's contents `text`; `path` names the
// file in the messages. A UTF-8 byte-order mark at the start is skipped.
int read_dose_text(std::string_view text, const char* path, dosdose* dosydo, int rflg);

// The contents put_dose writes for `dosydo`: the text it was read from, with
// the lines of MEM, MEM1, MEM2 and the first `nregs` registers that were
// stored or now hold another value written anew (numbers with "%.12g", MEM2
// as it is), each with its own line ending; every other byte as it was read,
// the byte-order mark and the lines after the registers included. With a
// flag other than -1 the text line and the verdict take the place of the
// lines after the registers. A record not read from a file is written whole,
// every line ended with "\n".
std::string dose_text(const dosdose& dosydo, int rflg);

// The register file's path as found by the last lookup; empty before one.
const std::string& dosdose_file_path();

// Lets the register file's lock go: at the end of a run, or early for a run
// that only reads.
void release_dose_lock();

class file_lock;
// The register file's lock, while a run holds it: its descriptor is the file
// read, for what a run does under the lock after put_dose.
const file_lock& dose_file_lock();

// Holds the register file's lock, which get_dose takes, until it ends: a run
// makes one before get_dose, so that the lock lasts past put_dose for what
// the run does once the file is in place, and goes on every way out.
struct dose_lock_scope {
    dose_lock_scope() = default;
    ~dose_lock_scope() { release_dose_lock(); }
    dose_lock_scope(const dose_lock_scope&) = delete;
    dose_lock_scope& operator=(const dose_lock_scope&) = delete;
};

// How long a run waits for another run on the same register file before it
// gives up (30 s); for tests.
void set_dose_lock_wait(std::chrono::milliseconds wait);

// Forgets the register file's path, which is otherwise found once per
// process, and lets the file go; for tests.
void reset_dosdose_path();
