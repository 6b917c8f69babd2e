// The tool's side of the history: where the initialisation file says the
// history is, and the run of the tool that records itself there.
#pragma once

#include <string>

#include "history/history.hpp"

struct brenik_run;
struct dosdose;

// The history that the initialisation file `ini_file` names with
// "history=PATH" in its section "brenik" (a relative PATH taken from the
// initialisation file's directory), or the empty text when it names none or
// cannot be read. Shows nothing.
std::string history_path(const char* ini_file);

// The record of a run of the tool that ended with `code`: what it read into
// `met` and `run` (as far as it got), what the register file holds now.
history_run tool_run_record(int argc, char** argv, int code, const brenik_run& run,
                            const dosdose& met);

// winio_main's whole job, then, when the initialisation file names a
// history, the run's record in it, written while the run still holds the
// register file's lock. Returns winio_main's exit code whatever
// became of the record; a record that could not be written says so in one
// line on the error stream. Without a history nothing more is opened.
int run_and_record(int argc, char** argv);
