// Where the commands put their documents (the report's page, eqfir's
// picture): one writer for every output option, so that no output can ever
// destroy anything.
#pragma once

#include <span>
#include <string>
#include <string_view>

// An input of the run that no output may overwrite.
struct kept_file {
    std::string path;
    std::string what;  // for the refusal, e.g. "the register file"
};

enum class output_outcome { written, refused, failed };

struct output_result {
    output_outcome outcome = output_outcome::written;
    // refused: the `what` of the kept file; failed: why, for the "reason:" line.
    std::string reason;
};

// Writes the document `text` to the output `path`:
// - "-" is standard output;
// - an existing FIFO or character device is written to as a stream (a FIFO
//   waits for its reader), never replaced;
// - a symbolic link is followed: its target is written and it stays a link;
// - an existing regular file is replaced atomically (a temporary file
//   beside it, flushed and renamed over it), keeping its permission bits as
//   cp keeps them, and only when the user may write it; a new one is made
//   the same way with 0666 less the umask.
// Refused, with nothing written, when `path` (or standard output for "-") is
// one of the `kept` files, also through a link or another name: they are
// compared by device and inode. Fails for any other kind of file (a
// directory, a block device, a socket), for a file the user may not write
// ("Permission denied", even where its directory would let a rename past
// it) and when a write fails; an old file is
// then as it was and nothing is left behind.
output_result write_output(const std::string& path, std::string_view text,
                           std::span<const kept_file> kept);

// write_output with nothing kept; true when written.
bool write_document(const std::string& path, const std::string& text);
