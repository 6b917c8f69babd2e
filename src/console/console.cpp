#include "console/console.hpp"

#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sinks belong to the thread that sets them: a capture on one thread takes
// its own thread's text, never another's.
thread_local std::string* console_sink = nullptr;
thread_local std::string* error_sink = nullptr;
thread_local std::string* box_sink = nullptr;
bool console_to_stderr = false;

// The sink whose text is dropped: only its address is used.
std::string* discard_sink() {
    static std::string discarded;
    return &discarded;
}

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

// Room a sink grows by for one text before it is formatted: lines fit, and
// a longer text is formatted again into the room it needs.
constexpr std::size_t SINK_ROOM = 512;

// Formats straight onto the end of `sink`, without a string between.
[[gnu::format(printf, 2, 0)]] void append_v(std::string* sink, const char* format, va_list args) {
    // Whole listings come as "%s": nothing to format.
    if (std::strcmp(format, "%s") == 0) {
        sink->append(va_arg(args, const char*));
        return;
    }
    va_list again;
    va_copy(again, args);
    const std::size_t start = sink->size();
    sink->resize(start + SINK_ROOM);
    const int needed = std::vsnprintf(sink->data() + start, SINK_ROOM, format, args);
    if (needed < 0) {
        sink->resize(start);
    } else if (static_cast<std::size_t>(needed) < SINK_ROOM) {
        sink->resize(start + static_cast<std::size_t>(needed));
    } else {
        // The terminator goes where size() is: the string keeps room for it.
        sink->resize(start + static_cast<std::size_t>(needed));
        std::vsnprintf(sink->data() + start, static_cast<std::size_t>(needed) + 1, format, again);
    }
    va_end(again);
}

// Standard output is buffered: the text goes straight into its buffer,
// without a string made and dropped for every line. Standard error is not,
// and glibc would format into an 8 KiB buffer on the stack for it, so its
// text is made first and written in one piece.
[[gnu::format(printf, 3, 0)]] void emit_v(std::string* sink, std::FILE* stream, const char* format,
                                          va_list args) {
    if (sink == discard_sink()) return;
    if (sink != nullptr) {
        append_v(sink, format, args);
        return;
    }
    if (stream == stdout) {
        std::vfprintf(stream, format, args);
        return;
    }
    const std::string text = format_text_v(format, args);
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
    if (box_sink == discard_sink()) return;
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

// A capture within a discard keeps discarding: the text is wanted by no one.
void capture_into(channel which, std::string* sink) {
    if (channel_sink(which) != discard_sink()) set_channel_sink(which, sink);
}

channel_capture::channel_capture()
    : previous_console(channel_sink(channel::console)),
      previous_error(channel_sink(channel::error)),
      previous_box(channel_sink(channel::box)) {
    capture_into(channel::console, &console);
    capture_into(channel::error, &error);
    capture_into(channel::box, &error);
}

channel_capture::~channel_capture() {
    set_channel_sink(channel::console, previous_console);
    set_channel_sink(channel::error, previous_error);
    set_channel_sink(channel::box, previous_box);
}

bool channel_discards(channel which) {
    return channel_sink(which) == discard_sink();
}

channel_discard::channel_discard()
    : previous_console(channel_sink(channel::console)),
      previous_error(channel_sink(channel::error)),
      previous_box(channel_sink(channel::box)) {
    set_channel_sink(channel::console, discard_sink());
    set_channel_sink(channel::error, discard_sink());
    set_channel_sink(channel::box, discard_sink());
}

channel_discard::~channel_discard() {
    set_channel_sink(channel::console, previous_console);
    set_channel_sink(channel::error, previous_error);
    set_channel_sink(channel::box, previous_box);
}
