// The directories named in the "Startup" section of the host's
// initialisation file.
#pragma once

// Each lookup checks the file with is_provant_ini_file (which shows its own
// message when the file is invalid) and reads its key afresh, from one
// reading of the file. The result
// points to the lookup's own buffer: it stays valid while other keys are
// looked up and is overwritten by the next lookup of the same key. One
// trailing '/' or '\' is removed from the value.

// "user_cwd": the value, possibly empty; null when the file is invalid.
const char* get_user_cwd(const char* ini_file);

// "user_data_dir": the value, possibly empty; null when the file is invalid.
const char* get_user_data_dir(const char* ini_file);

// "user_prog_dir": the value, possibly empty; null when the file is invalid.
const char* get_user_prog_dir(const char* ini_file);

// "user_cwd" and "user_data_dir" as the two lookups above give them, from
// one reading of the file: both null when it is invalid, after its message
// (shown once).
struct user_dirs {
    const char* cwd = nullptr;
    const char* data_dir = nullptr;
};
user_dirs get_user_cwd_and_data_dir(const char* ini_file);

// "correctdir": the value; null when the file is invalid or the key is
// missing or empty (the latter without a message).
const char* get_cor_dir(const char* ini_file);
