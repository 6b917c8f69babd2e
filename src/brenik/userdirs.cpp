/*
 * Looks up directories in the Startup section of an ini file and returns them without a trailing
 * slash. The returned pointers refer to one static buffer per key, shared by all threads, so a
 * later look-up of the same key can change or invalidate them.
 */
#include "brenik/userdirs.hpp"

#include <string>
#include <string_view>

#include "brenik/ini_file.hpp"

namespace {

std::string user_cwd;
std::string user_data_dir;
std::string user_prog_dir;
std::string cor_dir;

// REQUIRES: `s` is not empty.
void rmslash(std::string& s) {
    // Removes one separator only: "/data/" becomes "/data", and "/" becomes empty.
    if (s.back() == '/' || s.back() == '\\') s.pop_back();
}

const char* dir_of(std::string_view ini_text, const char* key, std::string& buffer) {
    buffer = profile_string(ini_text, "Startup", key);
    if (!buffer.empty()) rmslash(buffer);
    return buffer.c_str();
}

const char* get_dir(const char* ini_file, const char* key, std::string& buffer) {
    std::string text;
    // An unreadable file gives null, whereas an empty value gives an empty string.
    if (read_provant_ini_file(ini_file, &text) == 0) return nullptr;
    return dir_of(text, key, buffer);
}

}  // namespace

const char* get_user_cwd(const char* ini_file) {
    return get_dir(ini_file, "user_cwd", user_cwd);
}

const char* get_user_data_dir(const char* ini_file) {
    return get_dir(ini_file, "user_data_dir", user_data_dir);
}

const char* get_user_prog_dir(const char* ini_file) {
    return get_dir(ini_file, "user_prog_dir", user_prog_dir);
}

user_dirs get_user_cwd_and_data_dir(const char* ini_file) {
    std::string text;
    // Reads the file once for both keys; on failure the result is value-initialised.
    if (read_provant_ini_file(ini_file, &text) == 0) return {};
    return {dir_of(text, "user_cwd", user_cwd), dir_of(text, "user_data_dir", user_data_dir)};
}

const char* get_cor_dir(const char* ini_file) {
    std::string text;
    if (read_provant_ini_file(ini_file, &text) == 0) return nullptr;
    cor_dir = profile_string(text, "Startup", "correctdir");
    // Unlike the other look-ups, an empty value gives null here, just as an unreadable file does.
    if (cor_dir.empty()) return nullptr;
    rmslash(cor_dir);
    return cor_dir.c_str();
}
