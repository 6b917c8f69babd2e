#include "brenik/userdirs.hpp"

#include <string>

#include "brenik/ini_file.hpp"

namespace {

std::string user_cwd;
std::string user_data_dir;
std::string user_prog_dir;
std::string cor_dir;

// REQUIRES: `s` is not empty.
void rmslash(std::string& s) {
    if (s.back() == '/' || s.back() == '\\') s.pop_back();
}

const char* get_dir(const char* ini_file, const char* key, std::string& buffer) {
    if (is_provant_ini_file(ini_file) == 0) return nullptr;
    buffer = get_private_profile_string("Startup", key, ini_file);
    if (!buffer.empty()) rmslash(buffer);
    return buffer.c_str();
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

const char* get_cor_dir(const char* ini_file) {
    if (is_provant_ini_file(ini_file) == 0) return nullptr;
    cor_dir = get_private_profile_string("Startup", "correctdir", ini_file);
    if (cor_dir.empty()) return nullptr;
    rmslash(cor_dir);
    return cor_dir.c_str();
}
