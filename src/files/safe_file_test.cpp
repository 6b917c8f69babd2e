#include "files/safe_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/test_scratch.hpp"

namespace {

namespace fs = std::filesystem;

struct child_end {
    int code = -1;   // exit code, -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    std::string temporary;
};

// In a child process: makes a temporary file for `target`, reports its name,
// then raises `sig`.
child_end raise_with_temporary(const std::string& target, int sig, bool ignored) {
    std::array<int, 2> channel{};
    child_end end;
    if (pipe(channel.data()) != 0) return end;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (ignored) signal(sig, SIG_IGN);
        {
            const temporary_file temporary(target);
            const std::string name = temporary.path() + "\n";
            if (write(channel[1], name.data(), name.size()) < 0) _exit(2);
            raise(sig);
        }
        _exit(0);
    }
    close(channel[1]);
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = read(channel[0], chunk.data(), chunk.size())) > 0) {
        end.temporary.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(channel[0]);
    if (!end.temporary.empty()) end.temporary.pop_back();
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

TEST(TemporaryFile, EndingSignalsRemoveItAndStillEndTheProcess) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        scratch_dir dir;
        const child_end end = raise_with_temporary(dir / "dosdose.dat", sig, false);
        EXPECT_EQ(end.signal, sig);
        EXPECT_TRUE(end.temporary.starts_with(dir / "dosdose.dat.brenik-")) << end.temporary;
        EXPECT_TRUE(fs::is_empty(dir.path)) << sig;
    }
}

TEST(TemporaryFile, ASignalTheProcessIgnoresStaysIgnored) {
    scratch_dir dir;
    const child_end end = raise_with_temporary(dir / "dosdose.dat", SIGHUP, true);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(TemporaryFile, IsRemovedUnlessCommitted) {
    scratch_dir dir;
    const std::string target = dir / "page.html";
    {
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
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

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
    EXPECT_TRUE(is_temporary_name(fs::path(temporary.path()).filename().string(), "dosdose.dat"));
}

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
    EXPECT_EQ(text, "");
}

TEST(DirectoryLock, IsExclusiveUntilReleased) {
    scratch_dir dir;
    directory_lock first;
    directory_lock second;
    EXPECT_EQ(first.acquire(dir.path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    EXPECT_EQ(second.acquire(dir.path, std::chrono::milliseconds(10)).outcome,
              lock_outcome::timed_out);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.acquire(dir.path, std::chrono::milliseconds(0)).outcome, lock_outcome::held);
    // It leaves nothing in the directory.
    EXPECT_TRUE(fs::is_empty(dir.path));

    const lock_result missing = first.acquire(dir / "missing", std::chrono::milliseconds(0));
    EXPECT_EQ(missing.outcome, lock_outcome::no_directory);
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(RewriteInPlace, KeepsTheFileAndCutsItToTheNewLength) {
    scratch_dir dir;
    const std::string path = dir / "f";
    write_file(path, "a longer old text\n");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    for (const std::string text : {"short\n", "a text longer than the old one was\n", ""}) {
        EXPECT_TRUE(rewrite_in_place(path, text).ok());
        EXPECT_EQ(read_file(path), text);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(ResolveLinks, FollowsRelativeAndDanglingLinks) {
    scratch_dir dir;
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/b", dir / "a");
    fs::create_symlink("c", dir / "sub/b");
    EXPECT_EQ(resolve_links(dir / "a"), dir / "sub/c");
    EXPECT_EQ(resolve_links(dir / "none"), dir / "none");
    EXPECT_EQ(directory_of("dosdose.dat"), ".");
    EXPECT_EQ(directory_of("/dosdose.dat"), "/");
    EXPECT_EQ(directory_of("data/dosdose.dat"), "data");
}

}  // namespace
