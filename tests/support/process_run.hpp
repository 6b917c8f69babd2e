// Test support: runs a real executable in a directory the way the host
// procedure starts it (standard input not a terminal, so message boxes do not
// wait) and collects what it prints and how it ended.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct process_options {
    // As `ulimit -f` sets it; SIGXFSZ keeps its default, as under a shell.
    rlim_t file_size_limit = RLIM_INFINITY;
    bool read_only = false;     // the directory read-only, in a mount namespace of the run's own
    bool unprivileged = false;  // when the tests run as root: the run as user nobody
    // Files in the directory that stay their owner's when it is given to nobody.
    std::vector<std::filesystem::path> not_given;
    // Variables set for the run (an empty value removes the variable).
    std::vector<std::pair<std::string, std::string>> environment;
};

struct process_result {
    int code = -1;   // the exit code; -1 when the process did not exit by itself
    int signal = 0;  // the signal that ended it
    std::string out;
    std::string err;
};

// The child's exit code when it cannot mount: the test then skips.
constexpr int CANNOT_MOUNT = 77;
// The child's exit code when user nobody cannot reach the executable or the
// directory (a build tree under a private home, say): the test then skips.
constexpr int CANNOT_RUN_AS_NOBODY = 78;
// Runs still going after this long are killed, so that a run that hangs
// fails its test instead of stopping the suite. Far beyond any real run.
constexpr std::chrono::seconds HUNG_RUN_LIMIT{60};
constexpr uid_t NOBODY = 65534;

namespace process_detail {

// In the child: a private mount namespace in which `dir` is read-only.
inline bool mount_read_only(const std::filesystem::path& dir) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

inline void give_to_nobody(const std::filesystem::path& dir,
                           const std::vector<std::filesystem::path>& not_given = {}) {
    [[maybe_unused]] int ignored = lchown(dir.c_str(), NOBODY, NOBODY);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (std::find(not_given.begin(), not_given.end(), entry.path()) != not_given.end())
            continue;
        ignored = lchown(entry.path().c_str(), NOBODY, NOBODY);
    }
}

inline bool drop_privileges() {
    return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

// Reads both pipes to their ends; pipes, not files, so that a file-size
// limit of the run cannot cut what it prints. Kills `pid` once `deadline`
// has passed.
inline void drain(pid_t pid, int out_fd, int err_fd, process_result& result,
                  std::chrono::steady_clock::time_point deadline) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    std::array<char, 4096> chunk{};
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0) break;
        if (ready == 0) {
            kill(pid, SIGKILL);
            deadline = std::chrono::steady_clock::now() + HUNG_RUN_LIMIT;
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace process_detail

// Runs `words` (the executable's path first) in `dir`.
inline process_result run_process(std::vector<std::string> words, const std::filesystem::path& dir,
                                  const process_options& options = {}) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool as_nobody = options.unprivileged && geteuid() == 0;
    if (as_nobody) process_detail::give_to_nobody(dir, options.not_given);

    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    process_result result;
    if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (options.read_only && !process_detail::mount_read_only(dir)) _exit(CANNOT_MOUNT);
        if (as_nobody && !process_detail::drop_privileges()) _exit(126);
        if (as_nobody && access(argv[0], X_OK) != 0) _exit(CANNOT_RUN_AS_NOBODY);
        if (chdir(dir.c_str()) != 0) _exit(as_nobody ? CANNOT_RUN_AS_NOBODY : 127);
        for (const auto& [name, value] : options.environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        signal(SIGXFSZ, SIG_DFL);
        if (options.file_size_limit != RLIM_INFINITY) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = options.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    process_detail::drain(pid, out_pipe[0], err_pipe[0], result,
                          std::chrono::steady_clock::now() + HUNG_RUN_LIMIT);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
