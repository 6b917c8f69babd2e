/*
 * Formats a printf-style message of whatever length into a string and shows it in a message box
 * titled "Error".
 */
#include "brenik/error_box.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.hpp"

void error_box(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass consumes args, so the writing pass needs a copy taken beforehand.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (needed > 0) {
        // vsnprintf writes the terminator too, so the buffer holds one more.
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    message_box(text, "Error");
}
