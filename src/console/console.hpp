// The three output channels of the system: the console (echo lines, engine
// listings), the error stream (progress lines, diagnostics) and message boxes
// (fatal conditions). Nothing else writes to stdout or stderr, so tests and the
// eqfir --json mode can redirect every channel through a sink.
#pragma once

#include <cstdarg>
#include <string>

// sprintf into a string of whatever length the text needs: never cut.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string format_text_v(const char* format, va_list args);

// The console's printf: appended to the console (standard output by default).
[[gnu::format(printf, 1, 2)]] void console_printf(const char* format, ...);

// fprintf(stderr, ...): the error stream (standard error by default), after
// what the console has pending on standard output.
[[gnu::format(printf, 1, 2)]] void error_printf(const char* format, ...);

// A modal message box: writes "<caption>: <text>\n" to standard error. Only
// when standard input is a terminal does it block like a box, with
// "Press Enter to continue." and a wait for one line; without a terminal (the
// host procedure, CI) it returns at once.
void message_box(const std::string& text, const std::string& caption);

// While it lives (when `moved`), the console's lines go to standard error:
// for a command whose standard output carries a document instead (an output
// named "-").
struct console_on_standard_error {
    explicit console_on_standard_error(bool moved);
    ~console_on_standard_error();
    console_on_standard_error(const console_on_standard_error&) = delete;
    console_on_standard_error& operator=(const console_on_standard_error&) = delete;

  private:
    bool previous;
};

// Closes the console: flushes what is pending on standard output.
void winio_closeall();

enum class channel { console, error, box };

// Redirects a channel of the calling thread into `sink` (appended to); null
// restores the default. Each thread has its own sinks, so a capture takes
// only its own thread's text.
// REQUIRES: `sink` outlives its use as the channel's sink.
void set_channel_sink(channel which, std::string* sink);
// The sink a channel of the calling thread writes to now; null for its default.
std::string* channel_sink(channel which);

// Captures the console into `console` and both the error stream and message
// boxes, in the order written, into `error`; restores the sinks it found when
// it ends, so captures nest. Within a channel_discard it captures nothing.
struct channel_capture {
    std::string console;
    std::string error;
    channel_capture();
    ~channel_capture();
    channel_capture(const channel_capture&) = delete;
    channel_capture& operator=(const channel_capture&) = delete;

  private:
    std::string* previous_console;
    std::string* previous_error;
    std::string* previous_box;
};

// While it lives, the calling thread's channels drop their text without
// formatting it, captures within it included: for a caller that shows none
// of it. Restores the sinks it found when it ends.
struct channel_discard {
    channel_discard();
    ~channel_discard();
    channel_discard(const channel_discard&) = delete;
    channel_discard& operator=(const channel_discard&) = delete;

  private:
    std::string* previous_console;
    std::string* previous_error;
    std::string* previous_box;
};

// True while a channel of the calling thread drops its text: a text that is
// costly to make need not be made.
bool channel_discards(channel which);
