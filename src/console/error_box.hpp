// The "Error" message boxes of the register file and the settings lookup.
#pragma once

#include <string>

// Formats the text in the C format language, whole whatever its length, and
// shows it in a task-modal message box with caption "Error". Returns once the
// box is dismissed.
[[gnu::format(printf, 1, 2)]] void error_box(const char* format, ...);

// The line that follows a "Cannot open" or "Cannot write" box and says why,
// "reason: <reason>", on the error stream.
void error_reason(const std::string& reason);
