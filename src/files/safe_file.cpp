#include "files/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Descriptors and permissions ----

struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now, for the callers that must see the close's own error.
    int close_now() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }
};

file_result failed(file_outcome outcome, int error) {
    return {outcome, error_reason_text(error)};
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Signals around a write ----

constexpr std::array<int, 3> ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP};

// What the handler removes; set only while the ending signals are blocked.
std::atomic<const char*> temporary_to_remove{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

std::array<struct sigaction, ENDING_SIGNALS.size()> previous_endings{};
std::array<bool, ENDING_SIGNALS.size()> ending_handled{};

// Only async-signal-safe calls: unlink, sigaction, raise. The signal stays
// blocked while the handler runs, so the raised one is taken, with the
// disposition found before, as soon as the handler returns.
void remove_temporary_and_end(int sig) {
    const int saved_errno = errno;
    const char* path = temporary_to_remove.load();
    if (path != nullptr) unlink(path);
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        if (ENDING_SIGNALS[i] == sig) sigaction(sig, &previous_endings[i], nullptr);
    }
    raise(sig);
    errno = saved_errno;
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    return set;
}

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that arrives
// meanwhile is taken when it ends.
struct endings_blocked {
    sigset_t previous{};
    endings_blocked() {
        const sigset_t set = ending_set();
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~endings_blocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    endings_blocked(const endings_blocked&) = delete;
    endings_blocked& operator=(const endings_blocked&) = delete;
};

// A write past the file-size limit then fails with EFBIG and a write to a
// pipe without a reader with EPIPE, instead of killing the process without a
// word.
struct write_signal_actions {
    struct sigaction xfsz {};
    struct sigaction pipe {};
};

write_signal_actions ignore_write_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    write_signal_actions previous;
    sigaction(SIGXFSZ, &ignore, &previous.xfsz);
    sigaction(SIGPIPE, &ignore, &previous.pipe);
    return previous;
}

void restore_write_signals(const write_signal_actions& previous) {
    sigaction(SIGXFSZ, &previous.xfsz, nullptr);
    sigaction(SIGPIPE, &previous.pipe, nullptr);
}

struct write_signals_ignored {
    write_signal_actions previous = ignore_write_signals();
    write_signals_ignored() = default;
    ~write_signals_ignored() { restore_write_signals(previous); }
    write_signals_ignored(const write_signals_ignored&) = delete;
    write_signals_ignored& operator=(const write_signals_ignored&) = delete;
};

// SIGXFSZ alone, for a write to a regular file, which cannot raise SIGPIPE.
struct file_size_signal_ignored {
    struct sigaction previous {};
    file_size_signal_ignored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previous);
    }
    ~file_size_signal_ignored() { sigaction(SIGXFSZ, &previous, nullptr); }
    file_size_signal_ignored(const file_size_signal_ignored&) = delete;
    file_size_signal_ignored& operator=(const file_size_signal_ignored&) = delete;
};

// What the one temporary file of the process found before its guard. Only
// the file-size limit concerns a regular file: no write to one raises SIGPIPE.
struct sigaction temporary_xfsz {};

// REQUIRES: the ending signals are blocked, so that none is taken while a
// handler stands in for a disposition that is then put back.
void guard_temporary(const char* path) {
    temporary_to_remove.store(path);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &temporary_xfsz);
    struct sigaction handler {};
    handler.sa_handler = remove_temporary_and_end;
    // One ending signal at a time.
    handler.sa_mask = ending_set();
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        // Set, and the one found put back if the process was started to
        // ignore it: one call for the usual case instead of a look first.
        sigaction(ENDING_SIGNALS[i], &handler, &previous_endings[i]);
        ending_handled[i] = previous_endings[i].sa_handler != SIG_IGN;
        if (!ending_handled[i]) sigaction(ENDING_SIGNALS[i], &previous_endings[i], nullptr);
    }
}

void unguard_temporary() {
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        if (ending_handled[i]) sigaction(ENDING_SIGNALS[i], &previous_endings[i], nullptr);
        ending_handled[i] = false;
    }
    sigaction(SIGXFSZ, &temporary_xfsz, nullptr);
    temporary_to_remove.store(nullptr);
}

// ---- Metadata of a replaced file ----

// Errors of a file system that holds no such metadata (FAT, exFAT, many FUSE
// file systems): the metadata is then skipped, as a copy onto them skips it.
bool not_held_here(int error) {
    return error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP;
}

// Extended attributes carry ACLs and security labels. Each is copied as far
// as the process may set it; one it may not set stays behind. Read through
// `from_fd` when it is a descriptor, else from the path `from`.
void copy_extended_attributes(int from_fd, const std::string& from, int to) {
    const auto list = [&](char* names, std::size_t size) {
        return from_fd >= 0 ? flistxattr(from_fd, names, size)
                            : listxattr(from.c_str(), names, size);
    };
    const auto get = [&](const char* name, void* value, std::size_t size) {
        return from_fd >= 0 ? fgetxattr(from_fd, name, value, size)
                            : getxattr(from.c_str(), name, value, size);
    };
    ssize_t size = list(nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = list(names.data(), names.size());
    if (size <= 0) return;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t length = get(name, nullptr, 0);
        if (length < 0) continue;
        std::string value(static_cast<std::size_t>(length), '\0');
        length = get(name, value.data(), value.size());
        if (length < 0) continue;
        fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0);
    }
}

// Gives the new file `fd` what the old one (`old`, at `target` or open as
// `old_fd`) had. Returns 0 or the errno of a failed fchmod.
int keep_metadata(int fd, const std::string& target, int old_fd, const struct stat& old) {
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only a privileged user can give the file back to its owner; anyone
        // else keeps it as his own, as a rewrite by him would, and gives it
        // back its group when he belongs to it.
        [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (fchmod(fd, static_cast<mode_t>(old.st_mode & 07777)) != 0 && !not_held_here(errno)) {
        return errno;
    }
    copy_extended_attributes(old_fd, target, fd);
    return 0;
}

// A fresh file's permission bits, skipped where the file system holds none.
int give_mode(int fd, mode_t mode) {
    if (fchmod(fd, mode) != 0 && !not_held_here(errno)) return errno;
    return 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What replace_with returns when the path no longer names the file it was
// to replace; no errno has this value.
constexpr int PATH_CHANGED = -2;

file_result failed_with(file_outcome outcome, int error) {
    if (error == PATH_CHANGED) return {file_outcome::not_opened, PATH_CHANGED_REASON};
    return failed(outcome, error);
}

bool is_file(const std::string& path, const struct stat& file) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && same_file(st, file);
}

// Swaps the names `a` and `b` at once; false where the file system cannot.
bool exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// After `name` and `target` were swapped and `name` was found to hold
// another's file rather than `expected`: swaps them back, so that whatever
// was done at `target` meanwhile stands, and removes `name` only when it
// holds nothing of anyone's: the new file, or what is no regular file.
void undo_exchange(const std::string& name, const std::string& target, const struct stat& expected,
                   const struct stat& made) {
    if (!exchange(name, target)) return;
    // The old file came back out: another swap put it at `target` meanwhile
    // and took the new one away, so it belongs there.
    if (is_file(name, expected)) exchange(name, target);
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0 && (same_file(st, made) || !S_ISREG(st.st_mode))) {
        unlink(name.c_str());
    }
}

// Puts the complete file `name` in the place of `target`. With `expected`
// the file replaced must be that one: swapped in at once and checked where
// the file system swaps two names, the swap undone when it took out another
// file; elsewhere `target` is looked at just before the rename. Returns 0, or
// PATH_CHANGED or the errno of the rename, with `name` removed then unless
// it holds another's file.
int put_in_place(const std::string& name, const std::string& target, const struct stat* expected) {
    if (expected != nullptr) {
        struct stat made {};
        lstat(name.c_str(), &made);
        if (exchange(name, target)) {
            if (is_file(name, *expected)) {
                unlink(name.c_str());
                return 0;
            }
            undo_exchange(name, target, *expected, made);
            return PATH_CHANGED;
        }
        if (errno == ENOENT) {
            unlink(name.c_str());
            return PATH_CHANGED;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            const int error = errno;
            unlink(name.c_str());
            return error;
        }
        if (!is_file(target, *expected)) {
            unlink(name.c_str());
            return PATH_CHANGED;
        }
    }
    if (std::rename(name.c_str(), target.c_str()) == 0) return 0;
    const int error = errno;
    unlink(name.c_str());
    return error;
}

void pause_for(std::chrono::milliseconds span) {
    timespec delay{};
    delay.tv_sec = static_cast<time_t>(span.count() / 1000);
    delay.tv_nsec = static_cast<long>((span.count() % 1000) * 1000000);
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

int write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return EIO;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

bool is_mkstemp_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr std::string_view TEMPORARY_MARK = ".brenik-";
constexpr std::string_view TEMPORARY_LETTERS = "XXXXXX";

}  // namespace

std::string error_reason_text(int error) {
    return std::strerror(error);
}

std::string kind_reason_text(mode_t mode) {
    if (S_ISDIR(mode)) return error_reason_text(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("Not a regular file (") + kind + ")";
}

namespace {

// Reads the regular file open as `fd` (of status `st`) whole from its start.
file_result read_descriptor(int fd, const struct stat& st, std::size_t max_size,
                            std::string* text) {
    text->clear();
    if (static_cast<std::size_t>(st.st_size) > max_size) {
        return failed(file_outcome::not_opened, EFBIG);
    }
    // Read straight into the text, with room for one byte more than the
    // file's size so that the end shows in the same pass; a file that grows
    // meanwhile gets more room, up to one byte past the limit.
    std::size_t have = 0;
    const std::size_t room = std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1;
    text->resize(std::min(room, max_size + 1));
    for (;;) {
        if (have == text->size()) {
            if (have > max_size) {
                text->clear();
                return failed(file_outcome::not_opened, EFBIG);
            }
            text->resize(std::min(have * 2, max_size + 1));
        }
        const ssize_t got =
            ::pread(fd, text->data() + have, text->size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            text->clear();
            return failed(file_outcome::not_opened, errno);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    text->resize(have);
    return {};
}

}  // namespace

file_result read_regular_file(const std::string& path, std::size_t max_size, std::string* text) {
    text->clear();
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return failed(file_outcome::not_opened, errno);
    if (!S_ISREG(st.st_mode)) return {file_outcome::not_opened, kind_reason_text(st.st_mode)};

    // Not blocking, in case a FIFO took the file's place meanwhile.
    fd_closer file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return failed(file_outcome::not_opened, errno);
    if (fstat(file.fd, &st) != 0) return failed(file_outcome::not_opened, errno);
    if (!S_ISREG(st.st_mode)) return {file_outcome::not_opened, kind_reason_text(st.st_mode)};
    return read_descriptor(file.fd, st, max_size, text);
}

file_result read_locked_file(const file_lock& lock, std::size_t max_size, std::string* text) {
    struct stat st {};
    if (fstat(lock.fd(), &st) != 0) return failed(file_outcome::not_opened, errno);
    return read_descriptor(lock.fd(), st, max_size, text);
}

std::string resolve_links(const std::string& path) {
    std::string current = path;
    // The kernel's own limit on links in a row.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = current.rfind('/');
        if (target.front() != '/' && slash != std::string::npos) {
            target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return current;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

const char* const PATH_CHANGED_REASON =
    "The path no longer names the file that was read (it was renamed, swapped or re-pointed "
    "during the run)";

namespace {

// Opens the regular file `path` names for the lock: for writing as well where
// the process may, not blocking in case a FIFO took its place. Sets
// `write_error` to why it is open for reading only.
lock_result open_for_lock(const std::string& path, int* fd, int* write_error) {
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {lock_outcome::not_opened, error_reason_text(errno)};
    if (!S_ISREG(st.st_mode)) return {lock_outcome::not_opened, kind_reason_text(st.st_mode)};
    constexpr int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    *write_error = 0;
    *fd = ::open(path.c_str(), O_RDWR | flags);
    if (*fd < 0) {
        *write_error = errno;
        *fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    if (*fd < 0) return {lock_outcome::not_opened, error_reason_text(errno)};
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const lock_result refused{lock_outcome::not_opened, kind_reason_text(st.st_mode)};
        ::close(*fd);
        *fd = -1;
        return refused;
    }
    return {};
}

}  // namespace

lock_result file_lock::acquire(const std::string& path, std::chrono::milliseconds wait) {
    release();
    // The clock is read only once the lock is found taken: the usual run
    // gets it at once.
    std::chrono::steady_clock::time_point deadline{};
    bool waiting = false;
    // Polled, short at first: a run holds the lock for a few milliseconds.
    std::chrono::milliseconds pause{1};
    for (;;) {
        int fd = -1;
        int write_error = 0;
        const lock_result opened = open_for_lock(path, &fd, &write_error);
        if (opened.outcome != lock_outcome::held) return opened;
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            const int error = errno;
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                return {lock_outcome::failed, error_reason_text(error)};
            }
            const auto now = std::chrono::steady_clock::now();
            if (!waiting) {
                deadline = now + wait;
                waiting = true;
            }
            if (now >= deadline) {
                ::close(fd);
                return {lock_outcome::timed_out, {}};
            }
            pause_for(
                std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
            pause = std::min(pause * 2, std::chrono::milliseconds{32});
        }
        // The holder may have replaced the file meanwhile: then its
        // successor at the path is the one to lock.
        struct stat locked {};
        struct stat now_at_path {};
        if (fstat(fd, &locked) == 0 && stat(path.c_str(), &now_at_path) == 0 &&
            same_file(locked, now_at_path)) {
            fd_ = fd;
            write_error_ = write_error;
            status_ = locked;
            return {};
        }
        ::close(fd);
        // A path replaced again and again is waited on as a lock held.
        const auto now = std::chrono::steady_clock::now();
        if (!waiting) {
            deadline = now + wait;
            waiting = true;
        }
        if (now >= deadline) return {lock_outcome::timed_out, {}};
    }
}

void file_lock::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    write_error_ = 0;
}

bool file_lock::names(const std::string& path) const {
    struct stat st {};
    return fd_ >= 0 && stat(path.c_str(), &st) == 0 && same_file(st, status_);
}

void file_lock::move_to(int fd) {
    struct stat st {};
    fstat(fd, &st);
    release();
    fd_ = fd;
    status_ = st;
}

temporary_file::temporary_file(const std::string& target)
    : path_(target + std::string(TEMPORARY_MARK) + std::string(TEMPORARY_LETTERS)) {
    // No signal may come between the file's making and its guard.
    const endings_blocked blocked;
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    guard_temporary(path_.c_str());
}

temporary_file::~temporary_file() {
    if (done_ || (fd_ < 0 && error_ != 0)) return;
    const endings_blocked blocked;
    if (fd_ >= 0) ::close(fd_);
    unlink(path_.c_str());
    unguard_temporary();
}

int temporary_file::commit(const std::string& target, const struct stat* expected) {
    // Everything the destructor would do is done here, with the signals
    // blocked once.
    const endings_blocked blocked;
    int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (error != 0) {
        unlink(path_.c_str());
    } else {
        error = put_in_place(path_, target, expected);
    }
    unguard_temporary();
    done_ = true;
    return error;
}

bool is_temporary_name(std::string_view name, std::string_view target_name) {
    const std::size_t head = target_name.size() + TEMPORARY_MARK.size();
    if (name.size() != head + TEMPORARY_LETTERS.size()) return false;
    if (name.substr(0, target_name.size()) != target_name) return false;
    if (name.substr(target_name.size(), TEMPORARY_MARK.size()) != TEMPORARY_MARK) return false;
    const std::string_view letters = name.substr(head);
    return std::all_of(letters.begin(), letters.end(), is_mkstemp_letter);
}

void remove_stale_temporaries(const std::string& target) {
    const fd_closer dir{::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    const int dir_fd = dir.fd;
    // In a buffer on the stack: no directory stream to allocate for one scan.
    const std::string target_name = base_name(target);
    alignas(dirent64) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = getdents64(dir_fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            if (!is_temporary_name(entry->d_name, target_name)) continue;
            struct stat st {};
            if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) unlinkat(dir_fd, entry->d_name, 0);
        }
    }
}

namespace {

// ---- Replacing through an unnamed file ----

constexpr std::string_view MKSTEMP_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// New letters in place of the last six of `name`.
void fill_letters(std::string& name) {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto nsec = static_cast<std::uint64_t>(now.tv_nsec);
        const auto pid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid()));
        bits = (nsec * std::uint64_t{0x9E3779B97F4A7C15}) ^ pid;
    }
    for (std::size_t i = name.size() - TEMPORARY_LETTERS.size(); i < name.size(); ++i) {
        name[i] = MKSTEMP_LETTERS[bits % MKSTEMP_LETTERS.size()];
        bits /= MKSTEMP_LETTERS.size();
    }
}

// Links the unnamed file `file` in under a temporary name beside `target`,
// closes it and puts the name in the place of `target` (put_in_place, with
// `expected`), the ending signals blocked throughout so that none leaves the
// name behind. Returns 0, or the errno of the close or the rename, or
// PATH_CHANGED (the name then removed again), or -1 when the file could not
// be linked in at all.
int link_over(fd_closer& file, const std::string& target, const struct stat* expected) {
    const endings_blocked blocked;
    std::string name = target + std::string(TEMPORARY_MARK) + std::string(TEMPORARY_LETTERS);
    std::array<char, 32> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", file.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_letters(name);
        // Straight from the descriptor where the kernel lets the process
        // (older ones only a privileged one), else through /proc, which any
        // user may but which costs a walk of the process's /proc entries.
        int linked = linkat(file.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && (errno == ENOENT || errno == EPERM)) {
            linked = linkat(AT_FDCWD, self.data(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (linked != 0 && errno == EEXIST) continue;
        if (linked != 0) return -1;
        const int error = file.close_now();
        if (error != 0) {
            unlink(name.c_str());
            return error;
        }
        return put_in_place(name, target, expected);
    }
    return -1;
}

// What a replacement keeps of the file it replaces and what it hands back.
struct replacement {
    const struct stat* old = nullptr;  // the metadata to keep; none: `fresh_mode`
    mode_t fresh_mode = 0;
    int old_fd = -1;  // the old file, for its attributes; -1: read them at the target
    const struct stat* expected = nullptr;  // the file `target` must still name
    int* locked_fd = nullptr;               // receives a locked descriptor of the new file
};

int prepare(int fd, const std::string& target, const replacement& how) {
    int error = how.old != nullptr ? keep_metadata(fd, target, how.old_fd, *how.old)
                                   : give_mode(fd, how.fresh_mode);
    if (error != 0 || how.locked_fd == nullptr) return error;
    // Locked before it takes the old file's place, so that a run waiting on
    // the old file finds this one held.
    *how.locked_fd = ::dup(fd);
    if (*how.locked_fd < 0) return errno;
    if (flock(*how.locked_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(*how.locked_fd);
        *how.locked_fd = -1;
    }
    return error;
}

void drop_lock_copy(const replacement& how) {
    if (how.locked_fd == nullptr || *how.locked_fd < 0) return;
    ::close(*how.locked_fd);
    *how.locked_fd = -1;
}

enum class unnamed_outcome { done, failed, not_here };

// replace_with through a file that has no name until it is complete and on
// the disk: no signal and no kill can leave it behind while it is written,
// and the flush need not write a temporary name's directory entry. Gives
// not_here, with nothing left behind, where the file system makes no unnamed
// files or the file cannot be linked in; the named temporary file then
// takes over. `result` is set for done and failed.
unnamed_outcome replace_unnamed(const std::string& target, std::string_view text,
                                const replacement& how, file_result* result) {
    fd_closer file{::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    if (file.fd < 0) return unnamed_outcome::not_here;
    int error = prepare(file.fd, target, how);
    if (error != 0) {
        *result = failed(file_outcome::not_written, error);
        return unnamed_outcome::failed;
    }
    {
        const file_size_signal_ignored ignored;
        error = write_all(file.fd, text);
    }
    // On the disk before it has a name: a power cut then finds the old file
    // or the new one, never an empty one.
    if (error == 0 && fsync(file.fd) != 0) error = errno;
    if (error == 0) error = link_over(file, target, how.expected);
    if (error != 0) drop_lock_copy(how);
    if (error == -1) return unnamed_outcome::not_here;
    *result = error == 0 ? file_result{} : failed_with(file_outcome::not_written, error);
    return error == 0 ? unnamed_outcome::done : unnamed_outcome::failed;
}

file_result replace_with(const std::string& target, std::string_view text, const replacement& how) {
    file_result unnamed;
    if (replace_unnamed(target, text, how, &unnamed) != unnamed_outcome::not_here) return unnamed;
    temporary_file temporary(target);
    if (temporary.fd() < 0) return failed(file_outcome::not_opened, temporary.error());
    int error = prepare(temporary.fd(), target, how);
    if (error == 0) error = write_all(temporary.fd(), text);
    // On the disk before the rename: a power cut then finds the old file or
    // the new one, never an empty one.
    if (error == 0 && fsync(temporary.fd()) != 0) error = errno;
    if (error == 0) error = temporary.commit(target, how.expected);
    if (error != 0) {
        drop_lock_copy(how);
        return failed_with(file_outcome::not_written, error);
    }
    return {};
}

// Syncs the directory of `path`, so that a name just made or removed there
// outlasts a power cut. File systems that cannot sync a directory are let be.
void sync_directory_of(const std::string& path) {
    const fd_closer dir{::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    [[maybe_unused]] const int synced = fsync(dir.fd);
}

// ---- The journal of an in-place rewrite ----

constexpr std::string_view JOURNAL_SUFFIX = ".brenik-journal";
constexpr std::string_view JOURNAL_MAGIC = "brenik journal 1";

// The journal: a head line naming the file and both lengths, then the old
// bytes, then the new ones.
std::string journal_text(const struct stat& st, std::string_view old_text,
                         std::string_view new_text) {
    std::array<char, 128> head{};
    const int length =
        std::snprintf(head.data(), head.size(), "%s %ju %ju %zu %zu\n",
                      std::string(JOURNAL_MAGIC).c_str(), static_cast<std::uintmax_t>(st.st_dev),
                      static_cast<std::uintmax_t>(st.st_ino), old_text.size(), new_text.size());
    std::string text(head.data(), static_cast<std::size_t>(std::max(length, 0)));
    text.append(old_text).append(new_text);
    return text;
}

struct journal {
    std::uintmax_t dev = 0;
    std::uintmax_t ino = 0;
    std::string_view old_text;
    std::string_view new_text;
};

// Reads `text` as a journal; false when it is none (or damaged).
bool parse_journal(std::string_view text, journal* out) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end > 127 || !text.starts_with(JOURNAL_MAGIC)) {
        return false;
    }
    const std::string head(text.substr(JOURNAL_MAGIC.size(), end - JOURNAL_MAGIC.size()));
    std::uintmax_t dev = 0;
    std::uintmax_t ino = 0;
    std::size_t old_size = 0;
    std::size_t new_size = 0;
    int used = 0;
    if (std::sscanf(head.c_str(), " %ju %ju %zu %zu%n", &dev, &ino, &old_size, &new_size, &used) !=
            4 ||
        static_cast<std::size_t>(used) != head.size()) {
        return false;
    }
    const std::string_view body = text.substr(end + 1);
    if (old_size > body.size() || body.size() - old_size != new_size) return false;
    *out = {dev, ino, body.substr(0, old_size), body.substr(old_size)};
    return true;
}

// Makes `dir` and the directories above it that are missing, private to
// the user. Returns 0 or the errno of the first that cannot be made.
int make_directories(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

// Puts `text` whole at `path`, private to the user, synced with its name.
file_result write_journal(const std::string& path, std::string_view text) {
    replacement how;
    how.fresh_mode = 0600;
    const file_result written = replace_with(path, text, how);
    if (written.ok()) sync_directory_of(path);
    return written;
}

void remove_journal(const std::string& path) {
    if (unlink(path.c_str()) == 0) sync_directory_of(path);
}

// Writes `text` at the start of `fd` and cuts the file to its length.
int overwrite(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        done += static_cast<std::size_t>(wrote);
    }
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
    return fsync(fd) == 0 ? 0 : errno;
}

// Whether `now` is what a rewrite from `from` to `to` can leave when it is
// cut short: every byte one of the two at its place, or a zero where the
// file grew (a power cut before the data).
bool mixture_of(std::string_view now, std::string_view from, std::string_view to) {
    if (now.size() < std::min(from.size(), to.size())) return false;
    if (now.size() > std::max(from.size(), to.size())) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool old_byte = i < from.size() && now[i] == from[i];
        const bool new_byte = i < to.size() && now[i] == to[i];
        if (!old_byte && !new_byte && !(i >= from.size() && now[i] == '\0')) return false;
    }
    return true;
}

// Where a journal for the file `st` at `target` may be, in the order
// rewrite_locked_file tries them.
std::array<std::string, 2> journal_places(const std::string& target, const struct stat& st) {
    // A file with several names: where a run through any of them looks.
    if (st.st_nlink > 1) return {journal_in_state(st), journal_beside(target)};
    return {journal_beside(target), journal_in_state(st)};
}

}  // namespace

file_result replace_file(const std::string& target, std::string_view text, const struct stat* old) {
    replacement how;
    how.old = old;
    how.fresh_mode = creation_mode();
    return replace_with(target, text, how);
}

file_result replace_locked_file(file_lock& lock, const std::string& target, std::string_view text) {
    struct stat at {};
    if (lstat(target.c_str(), &at) != 0 || !same_file(at, lock.status())) {
        return {file_outcome::not_opened, PATH_CHANGED_REASON};
    }
    int locked_fd = -1;
    replacement how;
    how.old = &lock.status();
    how.old_fd = lock.fd();
    how.expected = &lock.status();
    how.locked_fd = &locked_fd;
    const file_result replaced = replace_with(target, text, how);
    if (replaced.ok()) lock.move_to(locked_fd);
    return replaced;
}

std::string journal_beside(const std::string& target) {
    return target + std::string(JOURNAL_SUFFIX);
}

std::string journal_directory() {
    // Only an absolute path counts, as the XDG base directories have it.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/brenik";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/brenik";
    return {};
}

std::string journal_in_state(const struct stat& st) {
    if (journal_directory().empty()) return {};
    std::array<char, 64> name{};
    std::snprintf(name.data(), name.size(), "/%ju-%ju.journal",
                  static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino));
    return journal_directory() + name.data();
}

file_result rewrite_locked_file(file_lock& lock, const std::string& target, std::string_view text) {
    if (lock.write_error() != 0) return failed(file_outcome::not_opened, lock.write_error());
    const endings_blocked blocked;
    const write_signals_ignored ignored;
    std::string old_text;
    const file_result read = read_locked_file(lock, MAX_INPUT_FILE_SIZE, &old_text);
    if (!read.ok()) return {file_outcome::not_opened, read.reason};

    const std::string entry = journal_text(lock.status(), old_text, text);
    std::string journal_path;
    file_result journaled;
    for (const std::string& place : journal_places(target, lock.status())) {
        if (place.empty()) continue;
        const int made =
            place == journal_in_state(lock.status()) ? make_directories(journal_directory()) : 0;
        journaled =
            made == 0 ? write_journal(place, entry) : failed(file_outcome::not_written, made);
        if (journaled.ok()) {
            journal_path = place;
            break;
        }
    }
    if (journal_path.empty()) {
        const std::string state =
            journal_directory().empty() ? "a state directory (no HOME)" : journal_directory();
        return {file_outcome::not_written, "No journal can be made beside the file or in " + state +
                                               " (" + journaled.reason + ")"};
    }
    const int error = overwrite(lock.fd(), text);
    // Cut short (a full disk, a file-size limit): the old bytes go back at
    // once; where even that fails, the journal stays for the next run.
    if (error != 0 && overwrite(lock.fd(), old_text) != 0) {
        return failed(file_outcome::not_written, error);
    }
    remove_journal(journal_path);
    if (error != 0) return failed(file_outcome::not_written, error);
    return {};
}

file_result restore_from_journal(file_lock& lock, const std::string& target) {
    for (const std::string& place : journal_places(target, lock.status())) {
        std::string text;
        if (place.empty()) continue;
        // A journal's own temporary file, from a run killed while making it.
        remove_stale_temporaries(place);
        if (!read_regular_file(place, 2 * MAX_INPUT_FILE_SIZE + 128, &text).ok()) continue;
        journal entry;
        if (!parse_journal(text, &entry)) continue;
        if (entry.dev != static_cast<std::uintmax_t>(lock.status().st_dev) ||
            entry.ino != static_cast<std::uintmax_t>(lock.status().st_ino)) {
            continue;
        }
        std::string now;
        const file_result read = read_locked_file(lock, 2 * MAX_INPUT_FILE_SIZE, &now);
        if (!read.ok()) return read;
        const auto refused = [&place](const std::string& why) {
            return file_result{file_outcome::not_opened,
                               "A journal of a rewrite cut short is at " + place + ", but " + why};
        };
        if (now != entry.old_text && now != entry.new_text) {
            if (!mixture_of(now, entry.old_text, entry.new_text)) {
                return refused(
                    "the file has changed since; remove the journal once the file is "
                    "right");
            }
            if (lock.write_error() != 0) {
                return refused("the file cannot be written back (" +
                               error_reason_text(lock.write_error()) + ")");
            }
            const endings_blocked blocked;
            const file_size_signal_ignored ignored;
            const int error = overwrite(lock.fd(), entry.old_text);
            if (error != 0) {
                return refused("the file cannot be written back (" + error_reason_text(error) +
                               ")");
            }
        }
        remove_journal(place);
    }
    return {};
}

file_result write_descriptor(int fd, std::string_view text) {
    const write_signals_ignored ignored;
    const int error = write_all(fd, text);
    if (error != 0) return failed(file_outcome::not_written, error);
    return {};
}

file_result write_stream(const std::string& path, std::string_view text) {
    const write_signals_ignored ignored;
    fd_closer stream{::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (stream.fd < 0) return failed(file_outcome::not_opened, errno);
    struct stat st {};
    if (fstat(stream.fd, &st) != 0) return failed(file_outcome::not_opened, errno);
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        return {file_outcome::not_opened, kind_reason_text(st.st_mode)};
    }
    int error = write_all(stream.fd, text);
    const int closed = stream.close_now();
    if (error == 0) error = closed;
    if (error != 0) return failed(file_outcome::not_written, error);
    return {};
}
