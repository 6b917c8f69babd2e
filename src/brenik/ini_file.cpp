#include "brenik/ini_file.hpp"

#include <unistd.h>

#include "console/error_box.hpp"
#include "files/safe_file.hpp"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The name of a "[name]" header; text after the last ']' is ignored, and a
// header without one runs to the end of the line.
std::string_view section_name(std::string_view line) {
    line.remove_prefix(1);
    const std::size_t close = line.rfind(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return trim(line);
}

std::string value_of(std::string_view raw) {
    std::string_view value = trim(raw);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    // The host hands values over as C strings, so nothing passes a NUL.
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    return std::string(value.substr(0, PROFILE_VALUE_MAX));
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::string profile_string(std::string_view text, std::string_view section, std::string_view key) {
    // Editors on the host's side put one before the first section.
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    enum { before, inside, after } where = before;
    while (!text.empty() && where != after) {
        const std::size_t end = text.find('\n');
        const std::string_view line =
            trim(end == std::string_view::npos ? text : text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Only the first section of the name counts.
            if (where == inside) {
                where = after;
            } else if (same_name(section_name(line), section)) {
                where = inside;
            }
            continue;
        }
        if (where != inside) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (same_name(trim(line.substr(0, equals)), key)) return value_of(line.substr(equals + 1));
    }
    return {};
}

std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       const char* path) {
    // Only a regular file holds a profile: a FIFO is not waited on, a device
    // not read without end.
    std::string text;
    if (path == nullptr || !read_regular_file(path, MAX_INPUT_FILE_SIZE, &text).ok()) return {};
    return profile_string(text, section, key);
}

int read_provant_ini_file(const char* ini_file, std::string* text) {
    text->clear();
    const bool named = ini_file != nullptr && ini_file[0] != '\0';
    if (named && access(ini_file, F_OK) == 0 &&
        read_regular_file(ini_file, MAX_INPUT_FILE_SIZE, text).ok() &&
        !profile_string(*text, "Startup", "procdir").empty()) {
        return 1;
    }
    text->clear();
    error_box("\"%s\" is not a valid PROVANT initialization file.", named ? ini_file : "");
    return 0;
}

int is_provant_ini_file(const char* ini_file) {
    std::string text;
    return read_provant_ini_file(ini_file, &text);
}
