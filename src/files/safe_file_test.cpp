/*
 * Tries temporary files, size-limited reads, file locks and the replacing or rewriting of a locked
 * file on real files, inside scratch directories that the tests make for themselves. Where a
 * second process is needed, the test forks, and the child answers through a pipe, its exit code or
 * the signal that ended it, because a failed expectation in the child would not reach the parent's
 * test result. Most checks look at the directory afterwards as well as at return values: counting
 * its entries shows that no temporary file or journal stayed behind.
 */
#include "files/safe_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

struct child_end {
    int code = -1;   // exit code, -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    // The name without its line break; empty when the child reported nothing.
    std::string temporary;
};

// In a child process: makes a temporary file for `target`, reports its name,
// then raises `sig`.
child_end raise_with_temporary(const std::string& target, int sig, bool ignored) {
    // Made before the fork so that both processes hold both ends; each then closes the end it does
    // not use.
    std::array<int, 2> channel{};
    child_end end;
    if (pipe(channel.data()) != 0) return end;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (ignored) signal(sig, SIG_IGN);
        {
            // The inner block makes the destructor run before _exit, which runs none. That matters
            // when `sig` is ignored: raise returns and the end of the block has to remove the
            // file.
            const temporary_file temporary(target);
            const std::string name = temporary.path() + "\n";
            // The name must go out before the signal is raised, since the process may not outlive
            // it.
            if (write(channel[1], name.data(), name.size()) < 0) _exit(2);
            raise(sig);
        }
        _exit(0);
    }
    // While the parent kept its own copy of the writing end open, read would never report the end
    // of the data and the loop below would hang.
    close(channel[1]);
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = read(channel[0], chunk.data(), chunk.size())) > 0) {
        end.temporary.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(channel[0]);
    // Takes off the line break that the child added.
    if (!end.temporary.empty()) end.temporary.pop_back();
    int status = 0;
    waitpid(pid, &status, 0);
    // At most one of these two holds. A child ended by SIGTERM leaves `code` at -1 and sets
    // `signal`; one that reaches _exit(0) gives code 0 and leaves `signal` at 0.
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// The parent must see the signal itself as the cause of the end. A child that cleaned up and then
// exited normally would report signal 0 and fail here.
TEST(TemporaryFile, EndingSignalsRemoveItAndStillEndTheProcess) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        scratch_dir dir;
        const child_end end = raise_with_temporary(dir / "dosdose.dat", sig, false);
        EXPECT_EQ(end.signal, sig);
        EXPECT_TRUE(end.temporary.starts_with(dir / "dosdose.dat.brenik-")) << end.temporary;
        // The target was never committed, so an empty directory means that neither it nor the
        // temporary file exists.
        EXPECT_TRUE(fs::is_empty(dir.path)) << sig;
    }
}

TEST(TemporaryFile, ASignalTheProcessIgnoresStaysIgnored) {
    scratch_dir dir;
    // Code 0 shows that raise returned and the child went on to its _exit(0), so making the
    // temporary file did not put a handler in place of SIG_IGN.
    const child_end end = raise_with_temporary(dir / "dosdose.dat", SIGHUP, true);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(TemporaryFile, IsRemovedUnlessCommitted) {
    scratch_dir dir;
    const std::string target = dir / "page.html";
    {
        // Leaves the block without a commit, so the destructor has to remove the file.
        const temporary_file temporary(target);
        ASSERT_GE(temporary.fd(), 0);
        EXPECT_TRUE(fs::exists(temporary.path()));
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
    {
        temporary_file temporary(target);
        ASSERT_EQ(write(temporary.fd(), "new", 3), 3);
        EXPECT_EQ(temporary.commit(target), 0);
    }
    // Read after the block has ended, so this also shows that the destructor leaves a committed
    // file alone.
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// The name must be the target's own, then the marker, then exactly six letters or digits: "Ab3xZ9"
// passes, while five characters, seven, or one with a dot do not.
TEST(TemporaryFile, NamesAreTheToolsOwnPatternOnly) {
    struct name_case {
        const char* name;
        bool temporary;
    };
    const name_case cases[] = {
        {"dosdose.dat.brenik-Ab3xZ9", true},
        {"dosdose.dat.brenik-000000", true},
        {"dosdose.dat.brenik-Ab3xZ", false},
        {"dosdose.dat.brenik-Ab3xZ9x", false},
        {"dosdose.dat.brenik-Ab3x.9", false},
        {"dosdose.dat.backup", false},
        {"dosdose.dat.Ab3xZ9", false},
        {"other.dat.brenik-Ab3xZ9", false},
        {"dosdose.dat", false},
        {"xdosdose.dat.brenik-Ab3xZ9", false},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(is_temporary_name(c.name, "dosdose.dat"), c.temporary) << c.name;
    }
    scratch_dir dir;
    const temporary_file temporary(dir / "dosdose.dat");
    // Ties the table above to the names that temporary_file really makes; were the two to drift
    // apart, only this check would notice.
    EXPECT_TRUE(is_temporary_name(fs::path(temporary.path()).filename().string(), "dosdose.dat"));
}

// The limit itself is still allowed: ten bytes pass with a limit of 10, eleven do not.
TEST(ReadRegularFile, TakesNoMoreThanTheLimit) {
    scratch_dir dir;
    const std::string path = dir / "f";
    std::string text;
    write_file(path, "0123456789");
    EXPECT_TRUE(read_regular_file(path, 10, &text).ok());
    EXPECT_EQ(text, "0123456789");
    write_file(path, "0123456789a");
    const file_result over = read_regular_file(path, 10, &text);
    EXPECT_EQ(over.outcome, file_outcome::not_opened);
    EXPECT_EQ(over.reason, "File too large");
    // `text` still held the ten digits of the first read, so this shows that a refused read
    // empties it rather than leaving old contents.
    EXPECT_EQ(text, "");
}

TEST(FileLock, IsOneLockThroughEveryNameOfTheFile) {
    scratch_dir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    write_file(dir / "a/f", "text");
    fs::create_hard_link(dir / "a/f", dir / "b/g");
    // A relative link is resolved from the directory it lies in, so from b this leads to a/f.
    fs::create_symlink("../a/f", dir / "b/link");
    file_lock first;
    ASSERT_EQ(first.acquire(dir / "a/f", std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    // Both lock objects live in one process, so the lock has to conflict between objects; one
    // owned by the process as a whole would let the second through. The names cover the file
    // itself, a hard link, a symbolic link and a path with dots.
    for (const std::string name : {"a/f", "b/g", "b/link", "a/../b/./g"}) {
        file_lock second;
        EXPECT_EQ(second.acquire(dir / name, std::chrono::milliseconds(5)).outcome,
                  lock_outcome::timed_out)
            << name;
        EXPECT_FALSE(second.held()) << name;
    }
    first.release();
    file_lock second;
    EXPECT_EQ(second.acquire(dir / "b/link", std::chrono::milliseconds(0)).outcome,
              lock_outcome::held);
    // Taken through the link, the lock still recognises the file under its direct name.
    EXPECT_TRUE(second.names(dir / "a/f"));
    EXPECT_EQ(second.write_error(), 0);
    // It leaves nothing beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()), 1);
}

// Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends, so the kind
// has to be settled first.
TEST(FileLock, RefusesWhatIsNoRegularFileWithoutOpeningIt) {
    scratch_dir dir;
    mkfifo((dir / "fifo").c_str(), 0644);
    fs::create_directory(dir / "sub");
    struct refusal {
        std::string path;
        const char* reason;
    };
    const refusal cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "fifo", "Not a regular file (a FIFO)"},
        {dir / "sub", "Is a directory"},
        {"/dev/zero", "Not a regular file (a character device)"},
    };
    for (const refusal& c : cases) {
        file_lock lock;
        const lock_result result = lock.acquire(c.path, std::chrono::milliseconds(0));
        EXPECT_EQ(result.outcome, lock_outcome::not_opened) << c.path;
        EXPECT_EQ(result.reason, c.reason) << c.path;
    }
}

TEST(FileLock, AWaiterTakesTheFileThatReplacedTheOneItWaitedFor) {
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "old");
    file_lock holder;
    ASSERT_EQ(holder.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    // The fork comes after the lock is taken, so the child starts with a copy of `holder` and its
    // descriptor.
    const pid_t child = fork();
    if (child == 0) {
        // Waits on the old file, which is replaced while it waits; the
        // holder's descriptor, inherited, is not this process's to hold.
        close(holder.fd());
        file_lock waiter;
        const bool held =
            waiter.acquire(path, std::chrono::seconds(10)).outcome == lock_outcome::held;
        std::string text;
        // Leaves by _exit so that the child runs neither the rest of the test nor the destructors
        // of its copies of `dir` and `holder`. Code 0 needs the lock and the new text together.
        _exit(held && read_locked_file(waiter, 100, &text).ok() && text == "new" ? 0 : 1);
    }
    // Gives the child 50 ms to start waiting on the old file. A child that came later would only
    // meet the new one, and the replacement during a wait would go untested.
    usleep(50000);
    ASSERT_TRUE(replace_locked_file(holder, path, "new").ok());
    // The lock moved to the new file: the waiter still waits.
    usleep(50000);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running. Had the replacement let it through,
    // it would have exited and its pid would come back.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    EXPECT_TRUE(holder.names(path));
    holder.release();
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The lock belongs to the file, not to the path: after the rename it is still on the old file, now
// called "held", while the path leads elsewhere.
TEST(ReplaceLockedFile, WritesNothingWhenThePathNamesAnotherFile) {
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "read");
    write_file(dir / "victim", "victim");
    file_lock lock;
    ASSERT_EQ(lock.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    // The file swapped for a link to another, and for another file.
    fs::rename(path, dir / "held");
    fs::create_symlink("victim", path);
    EXPECT_FALSE(lock.names(path));
    for (const bool link : {true, false}) {
        // The first round meets the symbolic link, the second an ordinary file in its place.
        // Removing `path` takes away the link, not the file it points to.
        if (!link) {
            fs::remove(path);
            write_file(path, "another");
        }
        const file_result result = replace_locked_file(lock, path, "new");
        EXPECT_EQ(result.outcome, file_outcome::not_opened) << link;
        EXPECT_EQ(result.reason, PATH_CHANGED_REASON) << link;
    }
    EXPECT_EQ(read_file(dir / "victim"), "victim");
    EXPECT_EQ(read_file(path), "another");
    EXPECT_EQ(read_file(dir / "held"), "read");
    // "held", "victim" and `path` itself: a refused replacement leaves no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);
}

// The state directory of the journals in `dir` while it lives.
struct state_home {
    std::string previous;
    // Tells a variable that was unset from one set to the empty text, so that the destructor
    // restores the right one.
    bool had = false;
    explicit state_home(const std::string& dir) {
        const char* now = std::getenv("XDG_STATE_HOME");
        had = now != nullptr;
        // Copied because the setenv below may invalidate the pointer that getenv returned.
        if (had) previous = now;
        setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
    ~state_home() {
        if (had) {
            setenv("XDG_STATE_HOME", previous.c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
    }
    // A copy would restore the environment a second time, and too early.
    state_home(const state_home&) = delete;
    state_home& operator=(const state_home&) = delete;
};

TEST(RewriteLockedFile, KeepsTheFileCutsItToTheNewLengthAndLeavesNoJournal) {
    scratch_dir dir;
    const state_home state(dir / "state");
    const std::string path = dir / "f";
    write_file(path, "a longer old text\n");
    // The second round gives the file another hard link, and starts from the empty text that the
    // first one left.
    for (const bool linked : {false, true}) {
        if (linked) fs::create_hard_link(path, dir / "g");
        file_lock lock;
        ASSERT_EQ(lock.acquire(path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
        // In the first round the length goes from 18 bytes to 6, then 35, then 0, so that
        // shrinking, growing and emptying are all tried. Old bytes left past the new end would
        // show in the first step.
        for (const std::string text : {"short\n", "a text longer than the old one was\n", ""}) {
            EXPECT_TRUE(rewrite_locked_file(lock, path, text).ok());
            EXPECT_EQ(read_file(path), text);
            // The path still leads to the locked file, so the text was rewritten in place and not
            // swapped in as a new file.
            EXPECT_TRUE(lock.names(path));
            EXPECT_FALSE(fs::exists(journal_beside(path)));
            EXPECT_FALSE(fs::exists(journal_in_state(lock.status())));
        }
    }
    EXPECT_EQ(journal_directory(), dir / "state/brenik");
    EXPECT_EQ(journal_beside(path), path + ".brenik-journal");
}

TEST(ResolveLinks, FollowsRelativeAndDanglingLinks) {
    scratch_dir dir;
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/b", dir / "a");
    fs::create_symlink("c", dir / "sub/b");
    // a leads to sub/b, whose target "c" counts from sub, giving sub/c. That file does not exist,
    // and the path is still returned.
    EXPECT_EQ(resolve_links(dir / "a"), dir / "sub/c");
    EXPECT_EQ(resolve_links(dir / "none"), dir / "none");
    EXPECT_EQ(directory_of("dosdose.dat"), ".");
    EXPECT_EQ(directory_of("/dosdose.dat"), "/");
    EXPECT_EQ(directory_of("data/dosdose.dat"), "data");
}

}  // namespace
