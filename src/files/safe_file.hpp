// Files the tools read and replace, handled so that nothing is lost: input is
// taken only from regular files of bounded size, never waited on; a file is
// replaced whole or not at all; and no temporary file outlives its process,
// whether that ends normally, by SIGINT, SIGTERM or SIGHUP, or after a run
// killed outright left one that the next run clears away.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The most a reader of outside input takes; no register, initialisation or
// passband file comes near it, and memory must not grow with the input.
constexpr std::size_t MAX_INPUT_FILE_SIZE = std::size_t{16} << 20;

enum class file_outcome { done, not_opened, not_written };

// How a file operation ended; `reason` says why it failed, in the words of
// the "reason:" line: the operating system's text for its error, or what
// kind of file stood in the way.
struct file_result {
    file_outcome outcome = file_outcome::done;
    std::string reason;
    bool ok() const { return outcome == file_outcome::done; }
};

// The reason for `error` (an errno value), as strerror gives it.
std::string error_reason_text(int error);
// The reason for a file of kind `mode` (st_mode) that is not a regular file.
std::string kind_reason_text(mode_t mode);

// Reads the file `path` names (links followed) whole into `text`. Fails
// (not_opened) when it cannot be opened, when it is not a regular file (a
// FIFO, a device, a socket, a directory: refused at once, never waited on),
// or when it holds more than `max_size` bytes; nothing beyond that is read.
file_result read_regular_file(const std::string& path, std::size_t max_size, std::string* text);

// The file `path` finally names: symbolic links followed, relative ones from
// their own directory; a dangling link gives the name it points at.
std::string resolve_links(const std::string& path);

// The directory part of `path`: "." for a bare name, "/" for one in the root.
std::string directory_of(const std::string& path);

enum class lock_outcome { held, no_directory, timed_out, failed };

struct lock_result {
    lock_outcome outcome = lock_outcome::held;
    int error = 0;  // errno for no_directory and failed
};

// An exclusive advisory lock (flock) on a directory, held while it lives.
// Locking the directory leaves no file behind, works in a directory that may
// not be written, and outlasts the rename that replaces a file in it.
class directory_lock {
  public:
    directory_lock() = default;
    ~directory_lock() { release(); }
    directory_lock(const directory_lock&) = delete;
    directory_lock& operator=(const directory_lock&) = delete;

    // Opens `dir` and takes its exclusive lock (after releasing what was
    // held), waiting up to `wait` while another holder keeps it.
    lock_result acquire(const std::string& dir, std::chrono::milliseconds wait);
    void release();
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // the directory's descriptor while held, else -1

  private:
    int fd_ = -1;
};

// A temporary file beside `target` for its replacement, named
// "<target>.brenik-XXXXXX". While it lives, SIGINT, SIGTERM and SIGHUP remove
// it before they end the process as they would have (a signal the process
// ignores stays ignored), and SIGXFSZ is ignored, so a write past the
// file-size limit fails with EFBIG instead of killing the process. Removed
// when it ends unless it was renamed over the target; after commit the
// signals are as they were.
// REQUIRES: one at a time in a process.
class temporary_file {
  public:
    explicit temporary_file(const std::string& target);
    ~temporary_file();
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    int fd() const { return fd_; }        // -1 when it could not be made
    int error() const { return error_; }  // errno, when it could not be made
    const std::string& path() const { return path_; }

    // Closes the file and renames it over `target`. Returns 0, or the errno
    // of the close or the rename; the file is removed then as well.
    int commit(const std::string& target);

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool done_ = false;
};

// True for the names temporary_file gives beside `target`.
bool is_temporary_name(std::string_view name, std::string_view target_name);

// Removes the temporary files that killed processes left beside `target`:
// one scan of its directory through `dir_fd`, an open descriptor of it (its
// lock's, say) read from its start, removing only regular files of the
// temporary pattern. REQUIRES: no other process replaces `target` meanwhile
// (the caller holds the directory's lock).
void remove_stale_temporaries(const std::string& target, int dir_fd);

// Replaces the file `target` with `text`: written to a temporary file beside
// it, flushed to the disk and renamed over it, so `target` holds either its
// old or its new contents, whatever happens. Where the file system makes
// unnamed files (O_TMPFILE) the temporary file gets its name, the temporary
// pattern's, only when it is complete and on the disk, just before the
// rename; elsewhere it is a temporary_file. With `old` (the target's
// status) the new file keeps its permission bits, its extended attributes
// (ACLs among them) and, where the process may give them, its owner and
// group; without, it gets 0666 less the umask. Fails with not_opened when
// no temporary file can be made, with not_written when a write, the flush,
// the close or the rename fails; the target is then as it was and nothing is
// left behind.
file_result replace_file(const std::string& target, std::string_view text, const struct stat* old);

// Rewrites the existing regular file `target` in place: room for `text` is
// reserved first (so a full disk or a file-size limit fails before any byte
// changes), then the whole text is written in one write, the file is cut to
// its length and flushed to the disk. Every hard link sees the new contents
// and the directory need not be writable, but the rewrite is not atomic: a
// crash during the write can leave it mixed. SIGINT, SIGTERM and SIGHUP wait
// until it is done.
file_result rewrite_in_place(const std::string& target, std::string_view text);

// Writes `text`, all of it, to the open descriptor `fd` (standard output,
// say); a reader that went away or a file-size limit fails the write
// (not_written) instead of killing the process.
file_result write_descriptor(int fd, std::string_view text);

// Writes `text` as a stream to the existing FIFO or character device `path`
// (a FIFO waits for its reader, as a shell's redirection does).
file_result write_stream(const std::string& path, std::string_view text);
