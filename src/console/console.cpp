#include "console/console.hpp"

#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Sinks belong to the thread that sets them: a capture on one thread takes
// its own thread's text, never another's.
thread_local std::string* console_sink = nullptr;
thread_local std::string* error_sink = nullptr;
thread_local std::string* box_sink = nullptr;
bool console_to_stderr = false;

std::string*& sink_of(channel which) {
    switch (which) {
        case channel::console:
            return console_sink;
        case channel::error:
            return error_sink;
        case channel::box:
            break;
    }
    return box_sink;
}

}  // namespace

std::string format_text_v(const char* format, va_list args) {
    // Left unset: vsnprintf writes what is read of it.
    std::array<char, 512> small;
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small.data(), small.size(), format, args);
    std::string text;
    if (needed < 0) {
        va_end(again);
        return text;
    }
    if (static_cast<std::size_t>(needed) < small.size()) {
        text.assign(small.data(), static_cast<std::size_t>(needed));
    } else {
        std::vector<char> big(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text.assign(big.data(), static_cast<std::size_t>(needed));
    }
    va_end(again);
    return text;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text_v(format, args);
    va_end(args);
    return text;
}

namespace {

// Standard output is buffered: the text goes straight into its buffer,
// without a string made and dropped for every line. Standard error is not,
// and glibc would format into an 8 KiB buffer on the stack for it, so its
// text is made first and written in one piece.
[[gnu::format(printf, 3, 0)]] void emit_v(std::string* sink, std::FILE* stream, const char* format,
                                          va_list args) {
    if (sink == nullptr && stream == stdout) {
        std::vfprintf(stream, format, args);
        return;
    }
    const std::string text = format_text_v(format, args);
    if (sink != nullptr) {
        sink->append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_v(console_sink, console_to_stderr ? stderr : stdout, format, args);
    va_end(args);
}

void error_printf(const char* format, ...) {
    // The console's pending lines go first, so that one pipe carrying both
    // streams (2>&1, a log) reads in the order of events.
    if (error_sink == nullptr) std::fflush(stdout);
    va_list args;
    va_start(args, format);
    emit_v(error_sink, stderr, format, args);
    va_end(args);
}

void message_box(const std::string& text, const std::string& caption) {
    const std::string line = caption + ": " + text + "\n";
    if (box_sink != nullptr) {
        box_sink->append(line);
        return;
    }
    // The console's pending lines come first, as they would on screen.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (isatty(STDIN_FILENO) != 0) {
        std::fputs("Press Enter to continue.\n", stderr);
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
}

console_on_standard_error::console_on_standard_error(bool moved) : previous(console_to_stderr) {
    std::fflush(stdout);
    console_to_stderr = previous || moved;
}

console_on_standard_error::~console_on_standard_error() {
    std::fflush(stdout);
    console_to_stderr = previous;
}

void winio_closeall() {
    std::fflush(stdout);
}

void set_channel_sink(channel which, std::string* sink) {
    sink_of(which) = sink;
}

std::string* channel_sink(channel which) {
    return sink_of(which);
}

channel_capture::channel_capture()
    : previous_console(channel_sink(channel::console)),
      previous_error(channel_sink(channel::error)),
      previous_box(channel_sink(channel::box)) {
    set_channel_sink(channel::console, &console);
    set_channel_sink(channel::error, &error);
    set_channel_sink(channel::box, &error);
}

channel_capture::~channel_capture() {
    set_channel_sink(channel::console, previous_console);
    set_channel_sink(channel::error, previous_error);
    set_channel_sink(channel::box, previous_box);
}
