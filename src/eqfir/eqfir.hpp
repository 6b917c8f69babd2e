// The eqfir command: designs any filter specification from the command line
// with the Remez exchange engine, or, given a measured passband, through the
// passband-driven design (remez_sub).
#pragma once

#include <span>

// Exit codes of eqfir_main.
constexpr int EQFIR_OK = 0;            // a design was delivered and passes its check
constexpr int EQFIR_STOPPED = 2;       // the engine stopped the design (status 2)
constexpr int EQFIR_FAILED_CHECK = 3;  // a design was delivered but fails its check
constexpr int EQFIR_USAGE = 64;        // the command line cannot be put into a specification
constexpr int EQFIR_DATAERR = 65;      // the passband file does not parse or would be refused
constexpr int EQFIR_NOINPUT = 66;      // the passband file cannot be read
constexpr int EQFIR_SOFTWARE = 70;     // a fault of eqfir itself (memory ran out, say)
constexpr int EQFIR_CANTCREAT = 73;    // an output file (-o, --svg) cannot be written

struct exit_code_meaning {
    int code;
    const char* meaning;
};

// Every exit code with its meaning, for the help text (and so the man page).
inline constexpr exit_code_meaning EQFIR_EXIT_CODES[] = {
    {EQFIR_OK,
     "a design was delivered and passes its check (with --find-length: one reaches D; with "
     "--band-db: every band meets its figure)"},
    {EQFIR_STOPPED, "the engine stopped the design"},
    {EQFIR_FAILED_CHECK,
     "a design was delivered but fails its check, a band misses its --band-db figure, or no "
     "length up to the bound reaches D"},
    {EQFIR_USAGE,
     "usage error: an option that cannot be read, a value no design can honour, an option "
     "the run would ignore, or --bits that cannot hold the filter"},
    {EQFIR_DATAERR, "the passband file does not parse or would be refused"},
    {EQFIR_NOINPUT,
     "the passband file cannot be read (also: it is no regular file, or it is larger than the "
     "limit)"},
    {EQFIR_SOFTWARE, "a fault of eqfir itself, such as memory running out"},
    {EQFIR_CANTCREAT, "the -o or --svg file cannot be written or is the passband file"},
};

// Runs `eqfir` with `argc` words of `argv` (argv[0] is the program name) and
// returns its exit code. Everything it writes (the engine's text, the
// document, the help, the reasons) goes through the console channels, so a
// caller's channel_capture receives it, unless -o or --svg names a file.
int eqfir_main(int argc, char** argv);
