/*
 * Formats an engine error's class and message as console output.
 */
#include "brenik/subs_err.hpp"

#include "console/console.hpp"

void rpt_err(std::int32_t errtype, const char* errmsg) {
    console_printf("ERROR = %d   %s\n", errtype, errmsg);
}
