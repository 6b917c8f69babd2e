#include "brenik/dosdose.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "brenik/userdirs.hpp"
#include "console/error_box.hpp"
#include "files/safe_file.hpp"

namespace {

std::string dosdose_path;

// One run at a time on a register file: the lock on the file itself, held
// from before the reading until the run lets it go, past the writing.
file_lock dose_lock;
std::chrono::milliseconds lock_wait{30000};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::size_t HEAD_LINES = 3;  // MEM, MEM1, MEM2

int register_count(int rflg) {
    return rflg != 0 ? NUM_M_REGS : 20;
}

const char* get_dosdose_path(const char* ini_file) {
    if (!dosdose_path.empty()) return dosdose_path.c_str();
    // Both directories from one reading of the initialisation file.
    const user_dirs dirs = get_user_cwd_and_data_dir(ini_file);
    if (dirs.cwd == nullptr || dirs.data_dir == nullptr) return nullptr;
    const char* user_cwd = dirs.cwd;
    const char* user_data_dir = dirs.data_dir;
    if (user_data_dir[0] != '\0') {
        dosdose_path = std::string(user_data_dir) + "/";
    } else if (user_cwd[0] != '\0') {
        dosdose_path = std::string(user_cwd) + "/";
    }
    dosdose_path += "dosdose.dat";
    return dosdose_path.c_str();
}

// Takes the lock of the register file at `path`. Shows why not, unless
// there is no such file and `missing` may say so.
bool lock_register_file(const char* path, bool writing, bool* missing = nullptr) {
    const lock_result locked = dose_lock.acquire(path, lock_wait);
    switch (locked.outcome) {
        case lock_outcome::held:
            return true;
        case lock_outcome::not_opened:
            if (missing != nullptr) {
                struct stat st {};
                *missing = stat(path, &st) != 0 && errno == ENOENT;
                if (*missing) return false;
            }
            error_box(
                writing ? "Cannot open \"%s\" for writing." : "Cannot open \"%s\" for reading.",
                path);
            error_reason(locked.reason);
            return false;
        case lock_outcome::timed_out:
            error_box("Cannot lock \"%s\".", path);
            return false;
        case lock_outcome::failed:
            break;
    }
    error_box("Cannot lock \"%s\".", path);
    error_reason(locked.reason);
    return false;
}

// ---- Reading ----

// Takes the next line off `text` from `at`: its text without "\n" or "\r\n",
// and its ending. Returns false when no line is left.
bool next_line(std::string_view text, std::size_t at, dose_line& line) {
    if (at >= text.size()) return false;
    line.begin = at;
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
        line.length = text.size() - at;
        line.ending = 0;
        return true;
    }
    line.length = end - at;
    line.ending = 1;
    if (line.length > 0 && text[end - 1] == '\r') {
        --line.length;
        line.ending = 2;
    }
    return true;
}

std::string_view line_text(const dose_source& source, const dose_line& line) {
    return std::string_view(source.text).substr(line.begin, line.length);
}

// A line of a sign and at most 15 digits, as most registers hold: exact in
// a double, so read without strtod to the very value strtod gives (the sign
// of a zero kept).
bool whole_number(std::string_view line, double* value) {
    const bool negative = line.starts_with('-');
    if (negative || line.starts_with('+')) line.remove_prefix(1);
    if (line.empty() || line.size() > 15) return false;
    std::int64_t digits = 0;
    for (const char c : line) {
        if (c < '0' || c > '9') return false;
        digits = digits * 10 + (c - '0');
    }
    const auto magnitude = static_cast<double>(digits);
    *value = negative ? -magnitude : magnitude;
    return true;
}

// The leading number of a line as strtod reads it; 0 without one.
double line_value(std::string_view line) {
    double whole = 0.0;
    if (whole_number(line, &whole)) return whole;
    // strtod needs the line ended: a copy on the stack holds every line a
    // register file is made of.
    std::array<char, 64> small;
    if (line.size() < small.size()) {
        std::memcpy(small.data(), line.data(), line.size());
        small[line.size()] = '\0';
        return std::strtod(small.data(), nullptr);
    }
    const std::string copy(line);
    return std::strtod(copy.c_str(), nullptr);
}

// Where every line that may hold a register lies.
void index_lines(dose_source& source) {
    source.start = source.text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
    source.lines.clear();
    source.lines.reserve(HEAD_LINES + NUM_M_REGS);
    std::size_t at = source.start;
    dose_line line;
    while (source.lines.size() < HEAD_LINES + NUM_M_REGS && next_line(source.text, at, line)) {
        source.lines.push_back(line);
        at = line.begin + line.length + line.ending;
    }
}

// ---- Writing ----

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether line `i` (0 MEM, 1 MEM1, 2 MEM2, then the registers) is to be
// written back as it was read.
bool unchanged(const dosdose& dosydo, std::size_t i) {
    const dose_source& source = dosydo.source;
    if (i >= HEAD_LINES + static_cast<std::size_t>(source.nregs)) return false;
    const dose_line& line = source.lines[i];
    switch (i) {
        case 0:
            return same_bits(line.value, dosydo.mem);
        case 1:
            return same_bits(line.value, dosydo.mem1);
        case 2:
            return line_text(source, line) == dosydo.mem2;
        default:
            break;
    }
    const std::size_t k = i - HEAD_LINES;
    return !source.stored[k] && same_bits(line.value, dosydo.m[k]);
}

void append_number(std::string& out, double value) {
    std::array<char, 64> buffer;
    // A whole number of at most 12 digits, as the taps are, prints under
    // "%.12g" as the integer it is; "%lld" gives those digits without the
    // floating-point conversion. A negative zero keeps its "-0".
    const bool whole = std::fabs(value) < 1e12 && value == std::trunc(value) &&
                       !(value == 0.0 && std::signbit(value));
    const int length =
        whole ? std::snprintf(buffer.data(), buffer.size(), "%lld", static_cast<long long>(value))
              : std::snprintf(buffer.data(), buffer.size(), "%.12g", value);
    if (length > 0) out.append(buffer.data(), static_cast<std::size_t>(length));
}

void append_value(std::string& out, const dosdose& dosydo, std::size_t i) {
    switch (i) {
        case 0:
            append_number(out, dosydo.mem);
            return;
        case 1:
            append_number(out, dosydo.mem1);
            return;
        case 2:
            out.append(dosydo.mem2);
            return;
        default:
            append_number(out, dosydo.m[i - HEAD_LINES]);
    }
}

// The ending of lines the file does not have yet: that of its first line.
std::string_view new_line_ending(const dose_source& source) {
    if (!source.lines.empty() && source.lines.front().ending == 2) return "\r\n";
    return "\n";
}

// Where the text after the first `count` lines begins.
std::size_t tail_begin(const dose_source& source, std::size_t count) {
    if (count < source.lines.size()) return source.lines[count].begin;
    if (source.lines.empty()) return source.text.size();
    const dose_line& last = source.lines.back();
    return last.begin + last.length + last.ending;
}

// Writes `contents` into the locked register file, at `target`, its final
// name: a hard-linked file, or one whose directory takes no temporary file,
// is rewritten in place, so that every name sees the new taps.
file_result write_register_file(const std::string& target, const std::string& contents) {
    // A rename would get past a file the user may not write.
    if (dose_lock.write_error() != 0) {
        return {file_outcome::not_opened, error_reason_text(dose_lock.write_error())};
    }
    if (dose_lock.status().st_nlink > 1) return rewrite_locked_file(dose_lock, target, contents);
    const file_result replaced = replace_locked_file(dose_lock, target, contents);
    if (replaced.outcome == file_outcome::not_opened && replaced.reason != PATH_CHANGED_REASON) {
        return rewrite_locked_file(dose_lock, target, contents);
    }
    return replaced;
}

}  // namespace

namespace {

// read_dose_text on the text already in dosydo->source.
int read_dose_source(const char* path, dosdose* dosydo, int rflg) {
    dose_source& source = dosydo->source;
    index_lines(source);
    const auto line = [&source](std::size_t i) { return line_text(source, source.lines[i]); };
    // Each number is kept beside its line: writing back compares with it.
    const auto value = [&source, &line](std::size_t i) {
        return source.lines[i].value = line_value(line(i));
    };

    const int nregs = register_count(rflg);
    const std::size_t count = source.lines.size();
    if (count < 1) {
        error_box("Cannot get MEM from \"%s\".", path);
        return 0;
    }
    dosydo->mem = value(0);
    if (count < 2) {
        error_box("Cannot get MEM1 from \"%s\".", path);
        return 0;
    }
    dosydo->mem1 = value(1);
    if (count < 3) {
        error_box("Cannot get MEM2 from \"%s\".", path);
        return 0;
    }
    dosydo->mem2 = std::string(line(2));
    for (int i = 0; i < nregs; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (HEAD_LINES + k >= count) {
            error_box("Cannot get M[%d] from \"%s\".", i + 1, path);
            return 0;
        }
        dosydo->m[k] = value(HEAD_LINES + k);
    }
    source.nregs = nregs;
    dosydo->text.clear();
    dosydo->flag = -1;
    return 1;
}

}  // namespace

int read_dose_text(std::string_view text, const char* path, dosdose* dosydo, int rflg) {
    dosydo->source = dose_source{};
    dosydo->source.text = std::string(text);
    return read_dose_source(path, dosydo, rflg);
}

std::string dose_text(const dosdose& dosydo, int rflg) {
    const dose_source& source = dosydo.source;
    const std::string_view text = source.text;
    const std::string_view eol = new_line_ending(source);
    const std::size_t count = HEAD_LINES + static_cast<std::size_t>(register_count(rflg));

    std::string out;
    out.reserve(text.size() + 64);
    out.append(text.substr(0, source.start));
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= source.lines.size()) {
            append_value(out, dosydo, i);
            out.append(eol);
            continue;
        }
        const dose_line& line = source.lines[i];
        if (unchanged(dosydo, i)) {
            out.append(text.substr(line.begin, line.length + line.ending));
        } else {
            append_value(out, dosydo, i);
            out.append(text.substr(line.begin + line.length, line.ending));
        }
        // A last line without a break gets one when more lines follow.
        if (line.ending == 0 && i + 1 < count) out.append(eol);
    }
    if (dosydo.flag == -1) {
        out.append(text.substr(tail_begin(source, count)));
        return out;
    }
    if (!out.empty() && out.back() != '\n') out.append(eol);
    out.append(dosydo.text).append(eol);
    if (dosydo.flag == 1) out.append("PASS").append(eol);
    if (dosydo.flag == 2) out.append("FAIL").append(eol);
    if (dosydo.flag == 3) {
        append_number(out, dosydo.result);
        out.append(eol);
    }
    return out;
}

void store_register(dosdose* dosydo, std::size_t index, double value) {
    dosydo->m[index] = value;
    dosydo->source.stored.set(index);
}

int get_dose(const char* ini_file, dosdose* dosydo, int rflg) {
    const char* path = get_dosdose_path(ini_file);
    if (path == nullptr) return 0;
    // A lock of an earlier read is let go first: every read starts afresh.
    release_dose_lock();
    if (!lock_register_file(path, false)) return 0;
    const std::string target = resolve_links(path);
    // A rewrite that a killed run left unfinished is undone before anything
    // is read, and what killed replacements left beside the file goes.
    file_result read{file_outcome::not_opened, PATH_CHANGED_REASON};
    if (dose_lock.names(target)) {
        read = restore_from_journal(dose_lock, target);
        remove_stale_temporaries(target);
    }

    std::string text;
    if (read.ok()) read = read_locked_file(dose_lock, MAX_INPUT_FILE_SIZE, &text);
    if (!read.ok()) {
        release_dose_lock();
        error_box("Cannot open \"%s\" for reading.", path);
        error_reason(read.reason);
        return 0;
    }
    dosydo->source = dose_source{};
    dosydo->source.text = std::move(text);
    if (read_dose_source(path, dosydo, rflg) == 0) {
        release_dose_lock();
        return 0;
    }
    return 1;
}

namespace {

// Writes `contents` for put_dose: into the file this run read and holds, or
// one it locks now; a new file where there is none yet.
file_result write_dose(const char* path, const std::string& contents, bool* shown) {
    if (!dose_lock.held()) {
        bool missing = false;
        if (!lock_register_file(path, true, &missing)) {
            *shown = !missing;
            if (missing) return replace_file(resolve_links(path), contents, nullptr);
            return {};
        }
    } else if (!dose_lock.names(path)) {
        return {file_outcome::not_opened, PATH_CHANGED_REASON};
    }
    return write_register_file(resolve_links(path), contents);
}

}  // namespace

int put_dose(const char* ini_file, const dosdose* dosydo, int rflg) {
    const char* path = get_dosdose_path(ini_file);
    if (path == nullptr) return 0;
    bool shown = false;
    const file_result written = write_dose(path, dose_text(*dosydo, rflg), &shown);
    if (shown) return 0;
    switch (written.outcome) {
        case file_outcome::done:
            return 1;
        case file_outcome::not_opened:
            error_box("Cannot open \"%s\" for writing.", path);
            break;
        case file_outcome::not_written:
            error_box("Cannot write \"%s\".", path);
            break;
    }
    error_reason(written.reason);
    return 0;
}

const std::string& dosdose_file_path() {
    return dosdose_path;
}

void release_dose_lock() {
    dose_lock.release();
}

const file_lock& dose_file_lock() {
    return dose_lock;
}

void set_dose_lock_wait(std::chrono::milliseconds wait) {
    lock_wait = wait;
}

void reset_dosdose_path() {
    release_dose_lock();
    dosdose_path.clear();
}
