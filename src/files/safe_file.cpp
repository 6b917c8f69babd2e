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

// Extended attributes carry ACLs and security labels. Each is copied as far
// as the process may set it; one it may not set stays behind.
void copy_extended_attributes(const std::string& from, int to) {
    ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        std::string value(static_cast<std::size_t>(length), '\0');
        length = getxattr(from.c_str(), name, value.data(), value.size());
        if (length < 0) continue;
        fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0);
    }
}

// Gives the new file `fd` what the old one (`old`, at `target`) had.
bool keep_metadata(int fd, const std::string& target, const struct stat& old) {
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only a privileged user can give the file back to its owner; anyone
        // else keeps it as his own, as a rewrite by him would, and gives it
        // back its group when he belongs to it.
        [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (fchmod(fd, static_cast<mode_t>(old.st_mode & 07777)) != 0) return false;
    copy_extended_attributes(target, fd);
    return true;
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
        const ssize_t got = ::read(file.fd, text->data() + have, text->size() - have);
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

lock_result directory_lock::acquire(const std::string& dir, std::chrono::milliseconds wait) {
    release();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {lock_outcome::no_directory, errno};
    // The clock is read only once the lock is found taken: the usual run
    // gets it at once.
    std::chrono::steady_clock::time_point deadline{};
    bool waiting = false;
    // Polled, short at first: a run holds the lock for a few milliseconds.
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return {};
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return {lock_outcome::failed, error};
        }
        const auto now = std::chrono::steady_clock::now();
        if (!waiting) {
            deadline = now + wait;
            waiting = true;
        }
        if (now >= deadline) {
            ::close(fd);
            return {lock_outcome::timed_out, 0};
        }
        pause_for(std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        pause = std::min(pause * 2, std::chrono::milliseconds{32});
    }
}

void directory_lock::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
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

int temporary_file::commit(const std::string& target) {
    // Everything the destructor would do is done here, with the signals
    // blocked once.
    const endings_blocked blocked;
    int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (error == 0 && std::rename(path_.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(path_.c_str());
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

void remove_stale_temporaries(const std::string& target, int dir_fd) {
    // Read through the caller's descriptor, from its start, in a buffer on
    // the stack: no directory stream to open and allocate for one scan.
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return;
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
// closes it and renames the name over `target`, the ending signals blocked
// throughout so that none leaves the name behind. Returns 0 or the errno of
// the close or the rename (the name then removed again), or -1 when the
// file could not be linked in at all.
int link_over(fd_closer& file, const std::string& target) {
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
        int error = file.close_now();
        if (error == 0 && std::rename(name.c_str(), target.c_str()) != 0) error = errno;
        if (error != 0) unlink(name.c_str());
        return error;
    }
    return -1;
}

enum class unnamed_outcome { done, failed, not_here };

// replace_file through a file that has no name until it is complete and on
// the disk: no signal and no kill can leave it behind while it is written,
// and the flush need not write a temporary name's directory entry. Gives
// not_here, with nothing left behind, where the file system makes no unnamed
// files or the file cannot be linked in; the named temporary file then
// takes over. `result` is set for done and failed.
unnamed_outcome replace_unnamed(const std::string& target, std::string_view text,
                                const struct stat* old, file_result* result) {
    fd_closer file{::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    if (file.fd < 0) return unnamed_outcome::not_here;
    const bool kept = old != nullptr ? keep_metadata(file.fd, target, *old)
                                     : fchmod(file.fd, creation_mode()) == 0;
    if (!kept) {
        *result = failed(file_outcome::not_written, errno);
        return unnamed_outcome::failed;
    }
    int error = 0;
    {
        const file_size_signal_ignored ignored;
        error = write_all(file.fd, text);
    }
    // On the disk before it has a name: a power cut then finds the old file
    // or the new one, never an empty one.
    if (error == 0 && fsync(file.fd) != 0) error = errno;
    if (error == 0) error = link_over(file, target);
    if (error < 0) return unnamed_outcome::not_here;
    *result = error == 0 ? file_result{} : failed(file_outcome::not_written, error);
    return error == 0 ? unnamed_outcome::done : unnamed_outcome::failed;
}

}  // namespace

file_result replace_file(const std::string& target, std::string_view text, const struct stat* old) {
    file_result unnamed;
    if (replace_unnamed(target, text, old, &unnamed) != unnamed_outcome::not_here) return unnamed;
    temporary_file temporary(target);
    if (temporary.fd() < 0) return failed(file_outcome::not_opened, temporary.error());
    const bool kept = old != nullptr ? keep_metadata(temporary.fd(), target, *old)
                                     : fchmod(temporary.fd(), creation_mode()) == 0;
    if (!kept) return failed(file_outcome::not_written, errno);
    int error = write_all(temporary.fd(), text);
    // On the disk before the rename: a power cut then finds the old file or
    // the new one, never an empty one.
    if (error == 0 && fsync(temporary.fd()) != 0) error = errno;
    if (error == 0) error = temporary.commit(target);
    if (error != 0) return failed(file_outcome::not_written, error);
    return {};
}

file_result rewrite_in_place(const std::string& target, std::string_view text) {
    const endings_blocked blocked;
    const write_signals_ignored ignored;
    fd_closer file{::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return failed(file_outcome::not_opened, errno);
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return failed(file_outcome::not_opened, errno);
    if (!S_ISREG(st.st_mode)) return {file_outcome::not_opened, kind_reason_text(st.st_mode)};

    const auto length = static_cast<off_t>(text.size());
    if (length > 0) {
        const int error = posix_fallocate(file.fd, 0, length);
        if (error != 0) {
            // What a failed reservation may have added goes again.
            [[maybe_unused]] const int cut = ftruncate(file.fd, st.st_size);
            return failed(file_outcome::not_written, error);
        }
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            pwrite(file.fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return failed(file_outcome::not_written, wrote < 0 ? errno : EIO);
        done += static_cast<std::size_t>(wrote);
    }
    if (length < st.st_size && ftruncate(file.fd, length) != 0) {
        return failed(file_outcome::not_written, errno);
    }
    if (fsync(file.fd) != 0) return failed(file_outcome::not_written, errno);
    const int error = file.close_now();
    if (error != 0) return failed(file_outcome::not_written, error);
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
