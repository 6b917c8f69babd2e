#include "brenik/dosdose.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "console/error_box.hpp"
#include "brenik/userdirs.hpp"

namespace {

std::string dosdose_path;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

int register_count(int rflg) {
    return rflg != 0 ? NUM_M_REGS : 20;
}

const char* get_dosdose_path(const char* ini_file) {
    if (!dosdose_path.empty()) return dosdose_path.c_str();
    const char* user_cwd = get_user_cwd(ini_file);
    if (user_cwd == nullptr) return nullptr;
    const char* user_data_dir = get_user_data_dir(ini_file);
    if (user_data_dir == nullptr) return nullptr;
    if (user_data_dir[0] != '\0') {
        dosdose_path = std::string(user_data_dir) + "/";
    } else if (user_cwd[0] != '\0') {
        dosdose_path = std::string(user_cwd) + "/";
    }
    dosdose_path += "dosdose.dat";
    return dosdose_path.c_str();
}

// ---- Reading ----

// Takes the next line off `text`, without its "\n" or "\r\n".
// Returns false when no line is left.
bool next_line(std::string_view& text, std::string_view& line) {
    if (text.empty()) return false;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        line = text;
        text = {};
        return true;
    }
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

// The leading number of a line as strtod reads it; 0 without one.
double line_value(std::string_view line) {
    const std::string copy(line);
    return std::strtod(copy.c_str(), nullptr);
}

bool read_whole_file(const char* path, std::string& text) {
    const file_ptr file(std::fopen(path, "rb"));
    if (!file) return false;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        text.append(chunk.data(), got);
    }
    // A directory opens but does not read.
    return std::ferror(file.get()) == 0;
}

// ---- Writing ----

void append_number(std::string& out, double value, std::string_view eol) {
    std::array<char, 64> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.12g", value);
    if (length > 0) out.append(buffer.data(), static_cast<std::size_t>(length));
    out.append(eol);
}

// The file a path finally names, following symbolic links (also dangling
// ones), so that a linked register file is replaced at its target.
std::string link_target(const std::string& path) {
    std::string current = path;
    // The kernel's own limit on links in a row.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) break;
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = current.rfind('/');
        if (target.front() != '/' && slash != std::string::npos) {
            target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return current;
}

// The line ending of the file's first line: "\r\n" or "\n".
std::string_view first_line_ending(const std::string& path) {
    // Only a regular file is read: opening a pipe would wait for a writer.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "\n";
    const file_ptr file(std::fopen(path.c_str(), "rb"));
    if (!file) return "\n";
    int previous = EOF;
    int c = 0;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') previous = c;
    return (c == '\n' && previous == '\r') ? "\r\n" : "\n";
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

enum class write_outcome { written, not_opened, not_written };

// Writes `contents` to a fresh file beside `target` and renames it over
// `target` only when every step succeeded; otherwise removes it again, so
// the old file is either replaced whole or left as it was.
write_outcome replace_file(const std::string& target, const std::string& contents) {
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return write_outcome::not_opened;
    // Renaming would get past a file the user may not write, or replace a
    // device or a directory; the old open for writing refused those.
    if (exists && (!S_ISREG(old.st_mode) || access(target.c_str(), W_OK) != 0)) {
        return write_outcome::not_opened;
    }

    const std::size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                       "dosdose.dat.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return write_outcome::not_opened;

    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only a privileged user can give the file back to its owner; anyone
        // else keeps the new file as his own, as a rewrite by him would.
        [[maybe_unused]] const int given_back = fchown(fd, old.st_uid, old.st_gid);
    }
    bool ok = fchmod(fd, exists ? static_cast<mode_t>(old.st_mode & 07777) : creation_mode()) == 0;

    std::FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return write_outcome::not_written;
    }
    ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    ok = ok && std::fflush(file) == 0;
    ok = ok && fsync(fileno(file)) == 0;
    ok = (std::fclose(file) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return write_outcome::not_written;
    }
    return write_outcome::written;
}

}  // namespace

int read_dose_text(std::string_view text, const char* path, dosdose* dosydo, int rflg) {
    const int nregs = register_count(rflg);
    std::string_view line;
    if (!next_line(text, line)) {
        error_box("Cannot get MEM from \"%s\".", path);
        return 0;
    }
    dosydo->mem = line_value(line);
    if (!next_line(text, line)) {
        error_box("Cannot get MEM1 from \"%s\".", path);
        return 0;
    }
    dosydo->mem1 = line_value(line);
    if (!next_line(text, line)) {
        error_box("Cannot get MEM2 from \"%s\".", path);
        return 0;
    }
    dosydo->mem2 = std::string(line);
    for (int i = 0; i < nregs; ++i) {
        if (!next_line(text, line)) {
            error_box("Cannot get M[%d] from \"%s\".", i + 1, path);
            return 0;
        }
        dosydo->m[static_cast<std::size_t>(i)] = line_value(line);
    }
    dosydo->text.clear();
    dosydo->flag = -1;
    return 1;
}

std::string dose_text(const dosdose& dosydo, int rflg, std::string_view eol) {
    std::string out;
    append_number(out, dosydo.mem, eol);
    append_number(out, dosydo.mem1, eol);
    out.append(dosydo.mem2).append(eol);
    const int nregs = register_count(rflg);
    for (int i = 0; i < nregs; ++i) append_number(out, dosydo.m[static_cast<std::size_t>(i)], eol);
    if (dosydo.flag != -1) {
        out.append(dosydo.text).append(eol);
        if (dosydo.flag == 1) out.append("PASS").append(eol);
        if (dosydo.flag == 2) out.append("FAIL").append(eol);
        if (dosydo.flag == 3) append_number(out, dosydo.result, eol);
    }
    return out;
}

int get_dose(const char* ini_file, dosdose* dosydo, int rflg) {
    const char* path = get_dosdose_path(ini_file);
    if (path == nullptr) return 0;
    std::string text;
    if (!read_whole_file(path, text)) {
        error_box("Cannot open \"%s\" for reading.", path);
        return 0;
    }
    return read_dose_text(text, path, dosydo, rflg);
}

int put_dose(const char* ini_file, const dosdose* dosydo, int rflg) {
    const char* path = get_dosdose_path(ini_file);
    if (path == nullptr) return 0;
    const std::string target = link_target(path);
    const std::string contents = dose_text(*dosydo, rflg, first_line_ending(target));
    switch (replace_file(target, contents)) {
        case write_outcome::written:
            return 1;
        case write_outcome::not_opened:
            error_box("Cannot open \"%s\" for writing.", path);
            return 0;
        case write_outcome::not_written:
            break;
    }
    error_box("Cannot write \"%s\".", path);
    return 0;
}

void reset_dosdose_path() {
    dosdose_path.clear();
}
