// Files the tools read and replace, handled so that nothing is lost: input is
// taken only from regular files of bounded size, never waited on; a file is
// replaced whole or not at all, or rewritten in place behind a journal; and
// no temporary file outlives its process,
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

enum class lock_outcome { held, not_opened, timed_out, failed };

struct lock_result {
    lock_outcome outcome = lock_outcome::held;
    // not_opened and failed: why, in the words of the "reason:" line.
    std::string reason;
};

// An exclusive advisory lock (flock) on a file itself, held while it lives.
// Every name of the file (hard links in any directory, symbolic links, other
// spellings of its path) leads to the one lock, nothing is left beside the
// file and its directory need not be writable. The descriptor it holds is the
// file that was locked: reading and writing through it reach that file
// whatever is renamed or re-pointed meanwhile.
class file_lock {
  public:
    file_lock() = default;
    ~file_lock() { release(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    // Opens the regular file `path` names (links followed) and takes its
    // lock, after releasing what was held, waiting up to `wait` in all while
    // others hold it. A file that a rename took the place of while the lock
    // was awaited is let go and the file now at `path` locked instead.
    // not_opened: there is no such file, or it is not a regular file (never
    // opened then); failed: the file system refused the lock.
    lock_result acquire(const std::string& path, std::chrono::milliseconds wait);
    void release();
    bool held() const { return fd_ >= 0; }
    // The locked file's descriptor while held, else -1; open for reading and
    // also for writing unless write_error() says why it could not be.
    int fd() const { return fd_; }
    int write_error() const { return write_error_; }
    // The locked file's status when it was locked (device, inode, owner,
    // mode, links).
    const struct stat& status() const { return status_; }
    // Whether `path` (links followed) still names the locked file.
    bool names(const std::string& path) const;

    // Takes over `fd`, a new file put in the place of the locked one and
    // already locked, and lets the old file go.
    void move_to(int fd);

  private:
    int fd_ = -1;
    int write_error_ = 0;
    struct stat status_ {};
};

// The reason given when the path of a locked file no longer names it: a
// rename, a swap or a re-pointed link changed it while the file was held.
extern const char* const PATH_CHANGED_REASON;

// Reads the file `lock` holds, whole, into `text`, as read_regular_file reads.
file_result read_locked_file(const file_lock& lock, std::size_t max_size, std::string* text);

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

    // Closes the file and renames it over `target`. With `expected`, only
    // over that file: a negative result, and nothing replaced, when `target`
    // names another. Returns 0, or the errno of the close or the rename; the
    // file is removed then as well.
    int commit(const std::string& target, const struct stat* expected = nullptr);

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool done_ = false;
};

// True for the names temporary_file gives beside `target`.
bool is_temporary_name(std::string_view name, std::string_view target_name);

// Removes the temporary files that killed processes left beside `target`:
// one scan of its directory, removing only regular files of the temporary
// pattern. REQUIRES: no other process replaces `target` meanwhile (the
// caller holds its lock).
void remove_stale_temporaries(const std::string& target);

// Replaces the file `target` with `text`: written to a temporary file beside
// it, flushed to the disk and renamed over it, so `target` holds either its
// old or its new contents, whatever happens. Where the file system makes
// unnamed files (O_TMPFILE) the temporary file gets its name, the temporary
// pattern's, only when it is complete and on the disk, just before the
// rename; elsewhere it is a temporary_file. With `old` (the target's
// status) the new file keeps its permission bits, its extended attributes
// (ACLs among them) and, where the process may give them, its owner and
// group; without, it gets 0666 less the umask. Metadata that the file system
// cannot hold (FAT, exFAT, FUSE) is skipped. Fails with not_opened when
// no temporary file can be made, with not_written when a write, the flush,
// the close or the rename fails; the target is then as it was and nothing is
// left behind.
file_result replace_file(const std::string& target, std::string_view text, const struct stat* old);

// Replaces the file `lock` holds, found at `target` (its final name, no
// link), as replace_file does with the old file's metadata, the attributes
// read through the lock. The new file is locked before it takes the old
// one's place and the lock moves to it, so no other run gets in between.
// Where the file system can swap two names at once (RENAME_EXCHANGE) the
// swap is undone when what it took out was not the locked file; elsewhere
// `target` is looked at just before the rename. Fails, with nothing written
// anywhere, with not_opened and PATH_CHANGED_REASON when `target` no longer
// names the locked file, otherwise as replace_file.
file_result replace_locked_file(file_lock& lock, const std::string& target, std::string_view text);

// Rewrites the file `lock` holds in place with `text`, through its
// descriptor, so that every name sees it and the directory need not be
// writable. A journal comes first: the old and the new bytes, synced, in the
// state directory keyed by device and inode (journal_in_state) for a file
// with several names, which every one of them finds, else beside `target`
// (journal_beside); the other place when the first cannot take it. Then
// the text is written, the file cut to its length and synced, and the
// journal removed. A failed write puts the old bytes back at once; a run
// killed meanwhile leaves the journal, from which the next one restores the
// old bytes (restore_from_journal). No journal anywhere: not_written, the
// file untouched. `target` is the file's final name; SIGINT, SIGTERM and
// SIGHUP wait until it is done.
file_result rewrite_locked_file(file_lock& lock, const std::string& target, std::string_view text);

// Puts back the old bytes of the file `lock` holds from a journal that a
// killed rewrite left beside `target` or in the state directory, then
// removes the journal; nothing when there is none (a journal of another
// file is let be). Fails (not_opened) when the file cannot be written back,
// or when it holds neither its old nor its new bytes nor a mixture of the
// two (someone changed it since): the file and the journal are then left
// for the user to judge, and the reason names the journal.
file_result restore_from_journal(file_lock& lock, const std::string& target);

// Where rewrite_locked_file keeps its journal for `target` beside it.
std::string journal_beside(const std::string& target);
// The user's state directory for journals: $XDG_STATE_HOME/brenik, else
// $HOME/.local/state/brenik (absolute paths only); empty with neither.
std::string journal_directory();
// Where rewrite_locked_file keeps its journal for the file `st` in the
// state directory, "<device>-<inode>.journal"; empty without one.
std::string journal_in_state(const struct stat& st);

// Writes `text`, all of it, to the open descriptor `fd` (standard output,
// say); a reader that went away or a file-size limit fails the write
// (not_written) instead of killing the process.
file_result write_descriptor(int fd, std::string_view text);

// Writes `text` as a stream to the existing FIFO or character device `path`
// (a FIFO waits for its reader, as a shell's redirection does).
file_result write_stream(const std::string& path, std::string_view text);
