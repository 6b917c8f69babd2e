// The engine's error line and the release of its memory blocks.
#pragma once

#include <cstdint>
#include <memory>

// Writes "ERROR = <errtype>   <errmsg>\n" to the console. Class 2 stops a
// design, class 1 is the convergence warning after which the design goes on.
void rpt_err(std::int32_t errtype, const char* errmsg);

// Releases a block obtained from the engine's allocator.
template <class T>
void fr_array(std::unique_ptr<T>& arrptr) {
    arrptr.reset();
}
