// Test support: a reader of a FIFO in a child process, so that a test can
// write into the FIFO and then see what arrived.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

// What a reader of the FIFO `path`, in a child process, receives.
struct fifo_reader {
    pid_t pid = -1;
    int from_child = -1;
    explicit fifo_reader(const std::string& path) {
        std::array<int, 2> channel{};
        if (pipe(channel.data()) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(channel[0]);
            const int fifo = open(path.c_str(), O_RDONLY);
            std::array<char, 4096> chunk{};
            ssize_t got = 0;
            while ((got = read(fifo, chunk.data(), chunk.size())) > 0) {
                if (write(channel[1], chunk.data(), static_cast<std::size_t>(got)) != got) break;
            }
            _exit(0);
        }
        close(channel[1]);
        from_child = channel[0];
    }
    std::string received() {
        std::string text;
        std::array<char, 4096> chunk{};
        ssize_t got = 0;
        while ((got = read(from_child, chunk.data(), chunk.size())) > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        }
        close(from_child);
        waitpid(pid, nullptr, 0);
        return text;
    }
};
