// Test support: a fresh directory, removed with everything in it at the end,
// and small file helpers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Gives a test its own directory, reads and writes files as whole strings, and switches the
// process's working directory for a scope. Cleanup runs in destructors, so a current_dir declared
// after its scratch_dir leaves the directory before it is removed.
struct scratch_dir {
    std::filesystem::path path;

    scratch_dir() {
        std::string name = (std::filesystem::temp_directory_path() / "brenik-test-XXXXXX").string();
        // mkdtemp fills in the X's inside name itself; on failure path stays empty.
        if (mkdtemp(name.data()) != nullptr) path = name;
    }
    ~scratch_dir() {
        // With an error_code a failed removal does not throw from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The lines of `text`, without their "\n".
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a final newline end is npos, and substr cuts the huge count to what is left:
        // "a\n\nb" gives "a", "", "b", and "a\n" just "a".
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Runs in `dir` while it lives, then returns to where it was.
struct current_dir {
    // Initialised before the constructor body switches directory, so it holds the old one.
    std::filesystem::path previous = std::filesystem::current_path();
    explicit current_dir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~current_dir() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    current_dir(const current_dir&) = delete;
    current_dir& operator=(const current_dir&) = delete;
};
