/*
 * Formats the whole text before handing it to the box channel; reasons go separately to the error
 * stream.
 */
#include "console/error_box.hpp"

#include <cstdarg>
#include <string>

#include "console/console.hpp"

void error_box(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text_v(format, args);
    va_end(args);
    message_box(text, "Error");
}

void error_reason(const std::string& reason) {
    error_printf("reason: %s\n", reason.c_str());
}
