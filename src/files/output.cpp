/*
 * Chooses, from what stat finds at an output path, how the text gets there: through the open
 * descriptor for standard output, as a stream for a FIFO or character device, by atomic
 * replacement for a regular or new file. For an existing file, the kept files are compared first,
 * then its kind and, for a regular file, the write permission are checked, and only then is the
 * text handed on.
 */
#include "files/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/safe_file.hpp"

namespace {

output_result from(const file_result& result) {
    if (result.ok()) return {};
    return {output_outcome::failed, result.reason};
}

output_result failed(int error) {
    return {output_outcome::failed, error_reason_text(error)};
}

// The kept file that `st` is, if any.
const kept_file* kept_one(const struct stat& st, std::span<const kept_file> kept) {
    for (const kept_file& file : kept) {
        struct stat other {};
        // A kept path that stat cannot reach matches nothing and is passed over.
        if (stat(file.path.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
            other.st_ino == st.st_ino) {
            return &file;
        }
    }
    return nullptr;
}

output_result write_standard_output(std::string_view text, std::span<const kept_file> kept) {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) == 0) {
        if (const kept_file* file = kept_one(st, kept))
            return {output_outcome::refused, file->what};
    }
    // The console's pending lines go first.
    std::fflush(stdout);
    return from(write_descriptor(STDOUT_FILENO, text));
}

}  // namespace

output_result write_output(const std::string& path, std::string_view text,
                           std::span<const kept_file> kept) {
    if (path == "-") return write_standard_output(text, kept);
    if (path.empty()) return failed(ENOENT);
    // A rename onto a link would replace the link itself, so its end is found first. A dangling
    // link yields the missing name, which is then created.
    const std::string target = resolve_links(path);
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return failed(errno);
        // Nothing exists here, so no kept file can be hit and there is no metadata to carry over.
        return from(replace_file(target, text, nullptr));
    }
    if (const kept_file* file = kept_one(st, kept)) return {output_outcome::refused, file->what};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return from(write_stream(target, text));
    if (!S_ISREG(st.st_mode)) return {output_outcome::failed, kind_reason_text(st.st_mode)};
    // A rename would get past a file the user may not write; cp would not.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failed(errno);
    return from(replace_file(target, text, &st));
}

bool write_document(const std::string& path, const std::string& text) {
    return write_output(path, text, {}).outcome == output_outcome::written;
}
