// GLPK behind a guard: its own errors (a failed assertion deep in the
// simplex on badly scaled data, a bad argument) would otherwise print and
// abort the process, and it writes to the terminal unless told not to.
#pragma once

#include <string>

// Runs `body(context)` with GLPK's terminal output caught and its error hook
// set. Returns true when the body returned normally. When GLPK raised an
// error inside it, the body is left where the error struck, GLPK's whole
// environment is freed (every glp_prob made so far is gone; the next GLPK
// call starts a fresh one) and false is returned. `message`, when given,
// receives what GLPK printed, its lines joined by "; " (after an error, its
// own words: "Assertion failed: p != 0; Error detected in file ...").
// REQUIRES: `body` keeps no object with a destructor on its own stack while
// it calls GLPK (the error leaves it without unwinding), and frees no
// problem the caller still holds on failure: the caller forgets them.
bool glpk_guarded(void (*body)(void* context), void* context, std::string* message);
