// The host's initialisation file: a profile of [section] headers and
// key=value lines, read the way the host's private-profile reader reads plain
// key=value lines, and the test whether a file is a PROVANT initialisation
// file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest value a profile read returns; longer values are cut to it.
constexpr std::size_t PROFILE_VALUE_MAX = 259;

// The value of `key` in the first section named `section` of the profile
// `text`, or the empty text when there is no such key. Names match without
// regard to case; blanks (space, tab, carriage return) around names and
// values are dropped; a value in one pair of matching quotes loses them; the
// value is cut to PROFILE_VALUE_MAX characters. Lines starting with ';' are
// comments; lines without '=' and keys before any section are ignored; the
// first matching key of the section wins. A UTF-8 byte-order mark at the
// start is skipped.
std::string profile_string(std::string_view text, std::string_view section, std::string_view key);

// profile_string on the contents of the file at `path`; the empty text when
// the file cannot be read or is no regular file of at most 16 MiB.
std::string get_private_profile_string(std::string_view section, std::string_view key,
                                       const char* path);

// 1 when `ini_file` names an existing file with a non-empty "procdir" in its
// "Startup" section. Otherwise shows "\"<ini_file>\" is not a valid PROVANT
// initialization file." in an "Error" box and returns 0. A null `ini_file`
// is shown as the empty path.
int is_provant_ini_file(const char* ini_file);

// is_provant_ini_file, handing a valid file's contents to `text` (emptied
// otherwise), so that the caller's lookups need not read the file again.
int read_provant_ini_file(const char* ini_file, std::string* text);
