/*
 * Keeps runs in a SQLite database and reads them back. Recording opens the file for writing and,
 * in one transaction, makes the tables, inserts the run's row and then its registers and taps
 * under the id that row received. Reading opens the file read-only, turns rows of `runs` into
 * history_run values and fetches their registers and taps with further queries. Failures travel as
 * text: the empty text means success, and callers stop at the first text that is not empty. Each
 * such call has its own connection, closed when it returns.
 */
#include "history/history.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace {

// The tables, the index for a unit's runs in time order, and the schema's
// version, so that a later tool can tell what it opens.
constexpr const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    time TEXT NOT NULL,
    version TEXT NOT NULL,
    register_file TEXT NOT NULL,
    sha256_before TEXT,
    sha256_after TEXT,
    nsamps INTEGER NOT NULL,
    base INTEGER NOT NULL,
    mem TEXT,
    mem1 TEXT,
    unit TEXT,
    figure_of_merit REAL,
    outcome TEXT NOT NULL,
    exit_code INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS runs_by_unit_and_time ON runs (unit, time);
CREATE TABLE IF NOT EXISTS registers (
    run INTEGER NOT NULL REFERENCES runs (id),
    number INTEGER NOT NULL,
    text TEXT NOT NULL,
    value REAL,
    PRIMARY KEY (run, number));
CREATE TABLE IF NOT EXISTS new_taps (
    run INTEGER NOT NULL REFERENCES runs (id),
    tap INTEGER NOT NULL,
    value INTEGER NOT NULL,
    PRIMARY KEY (run, tap));
PRAGMA user_version = 1;
)";

// How long SQLite keeps retrying on a database locked by another connection before the call fails
// as busy.
constexpr int BUSY_WAIT_MS = 10000;

// sqlite3_close refuses to close a connection that still has unfinalized statements. A `statement`
// must therefore be declared after its `database`, so that it is destroyed first.
struct close_database {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using database = std::unique_ptr<sqlite3, close_database>;

struct finalize_statement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement = std::unique_ptr<sqlite3_stmt, finalize_statement>;

// The handle is null when SQLite could not even allocate the connection. Otherwise the text
// belongs to the latest call on `db`, so it has to be fetched before another call is made.
std::string message_of(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// A history must be a regular file: SQLite would wait for ever on a FIFO's
// writer. A path with nothing at it passes (when `create` is allowed).
std::string check_kind(const std::string& path, bool create) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // ENOENT also comes from a missing parent directory. Such a path passes here when writing,
        // and SQLite then fails to open it.
        if (errno == ENOENT && create) return {};
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    return {};
}

std::string open_history(const std::string& path, bool writing, database* db) {
    const std::string kind = check_kind(path, writing);
    if (!kind.empty()) return kind;
    sqlite3* raw = nullptr;
    const int flags = writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before the result is looked at: a failed open usually still gives a handle, which
    // holds the message and must be closed.
    db->reset(raw);
    // Success does not yet prove that the file is a database. SQLite reads the contents only when
    // a statement needs them, so a file of other data fails later, in execute or prepare.
    if (opened != SQLITE_OK) return message_of(raw);
    sqlite3_busy_timeout(raw, BUSY_WAIT_MS);
    return {};
}

// Runs all statements in `sql` in turn and stops at the first that fails.
std::string execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
    std::string text = error != nullptr ? error : message_of(db);
    // The message was allocated by SQLite and has been copied into `text`; freeing null is
    // harmless.
    sqlite3_free(error);
    return text;
}

std::string prepare(sqlite3* db, const char* sql, statement* out) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Finalizes whatever `out` held before, so one `statement` can serve several queries in turn.
    // After a failure it holds null.
    out->reset(raw);
    return prepared == SQLITE_OK ? std::string() : message_of(db);
}

// Binds text, or NULL for an empty optional or an empty text where none is
// the meaning.
void bind_text(sqlite3_stmt* s, int at, const std::optional<std::string>& text) {
    if (text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The callers pass plain
        // strings or the result of given(), so `text` is often a temporary that is gone before the
        // statement is stepped.
        sqlite3_bind_text(s, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(s, at);
    }
}
// Used for the two digests, where empty means there was no file to digest; column_text turns the
// NULL back into an empty text.
std::optional<std::string> given(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// SQLite keeps no not-a-number: it is stored as NULL and read back as one.
void bind_value(sqlite3_stmt* s, int at, double value) {
    if (std::isnan(value)) {
        sqlite3_bind_null(s, at);
    } else {
        sqlite3_bind_double(s, at, value);
    }
}

// Parameters count from 1 and follow the column list, so a new column needs its name, its question
// mark and its number in step. The new row's id goes to `*id`, for the rows of the other two
// tables.
std::string insert_run(sqlite3* db, const history_run& run, std::int64_t* id) {
    statement s;
    std::string error = prepare(db,
                                "INSERT INTO runs (time, version, register_file, sha256_before, "
                                "sha256_after, nsamps, base, mem, mem1, unit, figure_of_merit, "
                                "outcome, exit_code) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                &s);
    if (!error.empty()) return error;
    sqlite3_stmt* st = s.get();
    bind_text(st, 1, run.time);
    bind_text(st, 2, run.version);
    bind_text(st, 3, run.register_file);
    bind_text(st, 4, given(run.sha256_before));
    bind_text(st, 5, given(run.sha256_after));
    sqlite3_bind_int(st, 6, run.nsamps);
    sqlite3_bind_int(st, 7, run.base);
    bind_text(st, 8, run.mem);
    bind_text(st, 9, run.mem1);
    bind_text(st, 10, run.unit);
    // A missing figure and a not-a-number both end up as NULL, so both read back as no figure.
    if (run.figure_of_merit) {
        bind_value(st, 11, *run.figure_of_merit);
    } else {
        sqlite3_bind_null(st, 11);
    }
    bind_text(st, 12, run.outcome);
    sqlite3_bind_int(st, 13, run.exit_code);
    if (sqlite3_step(st) != SQLITE_DONE) return message_of(db);
    *id = sqlite3_last_insert_rowid(db);
    return {};
}

std::string insert_registers(sqlite3* db, std::int64_t id, const history_run& run) {
    statement s;
    std::string error =
        prepare(db, "INSERT INTO registers (run, number, text, value) VALUES (?,?,?,?)", &s);
    if (!error.empty()) return error;
    for (const history_register& r : run.registers) {
        // A statement that has been stepped must be reset before it takes new values; on the first
        // pass this does nothing.
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, id);
        sqlite3_bind_int(s.get(), 2, r.number);
        bind_text(s.get(), 3, r.text);
        bind_value(s.get(), 4, r.value);
        // A register number that occurs twice in one run breaks the primary key, fails here and so
        // undoes the whole recording.
        if (sqlite3_step(s.get()) != SQLITE_DONE) return message_of(db);
    }
    return {};
}

// The tap number is the position in the list, from 0: {286, -571, 26860} becomes (0, 286), (1,
// -571), (2, 26860). read_details sorts by it to restore the order.
std::string insert_taps(sqlite3* db, std::int64_t id, const history_run& run) {
    statement s;
    std::string error = prepare(db, "INSERT INTO new_taps (run, tap, value) VALUES (?,?,?)", &s);
    if (!error.empty()) return error;
    for (std::size_t j = 0; j < run.new_taps.size(); ++j) {
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, id);
        sqlite3_bind_int(s.get(), 2, static_cast<int>(j));
        sqlite3_bind_int(s.get(), 3, run.new_taps[j]);
        if (sqlite3_step(s.get()) != SQLITE_DONE) return message_of(db);
    }
    return {};
}

std::string column_text(sqlite3_stmt* s, int at) {
    const unsigned char* text = sqlite3_column_text(s, at);
    // NULL gives a null pointer, from which no std::string may be built.
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, at)));
}
// Keeps a NULL apart from an empty text, which column_text alone would merge.
std::optional<std::string> column_optional(sqlite3_stmt* s, int at) {
    if (sqlite3_column_type(s, at) == SQLITE_NULL) return std::nullopt;
    return column_text(s, at);
}
double column_value(sqlite3_stmt* s, int at) {
    if (sqlite3_column_type(s, at) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(s, at);
}

// run_of_row reads these columns by position, so the order here and the numbers there must change
// together. The space at the end lets a WHERE or ORDER BY follow directly.
constexpr const char* RUN_COLUMNS =
    "SELECT id, time, version, register_file, sha256_before, sha256_after, nsamps, base, mem, "
    "mem1, unit, figure_of_merit, outcome, exit_code FROM runs ";

// Result columns count from 0, unlike parameters: with id in front, `time` is 1 both here and in
// insert_run, and so on up to exit_code at 13.
history_run run_of_row(sqlite3_stmt* s) {
    history_run run;
    run.id = sqlite3_column_int64(s, 0);
    run.time = column_text(s, 1);
    run.version = column_text(s, 2);
    run.register_file = column_text(s, 3);
    run.sha256_before = column_text(s, 4);
    run.sha256_after = column_text(s, 5);
    run.nsamps = sqlite3_column_int(s, 6);
    run.base = sqlite3_column_int(s, 7);
    run.mem = column_optional(s, 8);
    run.mem1 = column_optional(s, 9);
    run.unit = column_optional(s, 10);
    // Checked here because column_value would turn NULL into a not-a-number, and a run without a
    // figure would seem to have one.
    if (sqlite3_column_type(s, 11) != SQLITE_NULL) run.figure_of_merit = column_value(s, 11);
    run.outcome = column_text(s, 12);
    run.exit_code = sqlite3_column_int(s, 13);
    return run;
}

// Appends to the lists in `run`, so these must be empty beforehand, as they are in a value fresh
// from run_of_row. Without `registers` only the taps are fetched.
std::string read_details(sqlite3* db, history_run* run, bool registers) {
    statement s;
    std::string error;
    if (registers) {
        error = prepare(
            db, "SELECT number, text, value FROM registers WHERE run = ? ORDER BY number", &s);
        if (!error.empty()) return error;
        sqlite3_bind_int64(s.get(), 1, run->id);
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            run->registers.push_back({sqlite3_column_int(s.get(), 0), column_text(s.get(), 1),
                                      column_value(s.get(), 2)});
        }
    }
    // Reuses `s`; prepare finalizes the query for the registers first.
    error = prepare(db, "SELECT value FROM new_taps WHERE run = ? ORDER BY tap", &s);
    if (!error.empty()) return error;
    sqlite3_bind_int64(s.get(), 1, run->id);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        run->new_taps.push_back(sqlite3_column_int(s.get(), 0));
    }
    return {};
}

}  // namespace

std::string record_run(const std::string& path, const history_run& run) {
    database db;
    std::string error = open_history(path, true, &db);
    if (!error.empty()) return error;
    // One transaction: a run is in the history whole or not at all.
    error = execute(db.get(), "BEGIN IMMEDIATE");
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the inserts. Nothing needs undoing yet when it fails.
    if (!error.empty()) return error;
    std::int64_t id = 0;
    // Runs for each recording and changes nothing where the tables exist. Being inside the
    // transaction, tables made for a first run that then fails are rolled back with it.
    error = execute(db.get(), SCHEMA);
    if (error.empty()) error = insert_run(db.get(), run, &id);
    if (error.empty()) error = insert_registers(db.get(), id, run);
    if (error.empty()) error = insert_taps(db.get(), id, run);
    if (error.empty()) error = execute(db.get(), "COMMIT");
    // Its own result is dropped, so the caller gets the error that caused the rollback.
    if (!error.empty()) execute(db.get(), "ROLLBACK");
    return error;
}

std::string read_runs(const std::string& path, bool registers, std::vector<history_run>* runs) {
    // Old contents go even when the open fails. A later failure can leave some runs in the list,
    // so only an empty return text makes it complete.
    runs->clear();
    database db;
    std::string error = open_history(path, false, &db);
    if (!error.empty()) return error;
    statement s;
    error = prepare(db.get(), (std::string(RUN_COLUMNS) + "ORDER BY id").c_str(), &s);
    if (!error.empty()) return error;
    // Kept beyond the loop to tell the end of the rows from an error, since both stop it.
    int stepped = 0;
    while ((stepped = sqlite3_step(s.get())) == SQLITE_ROW) runs->push_back(run_of_row(s.get()));
    if (stepped != SQLITE_DONE) return message_of(db.get());
    for (history_run& run : *runs) {
        error = read_details(db.get(), &run, registers);
        if (!error.empty()) return error;
    }
    return {};
}

std::string read_run(const std::string& path, std::optional<std::int64_t> id, history_run* run) {
    database db;
    std::string error = open_history(path, false, &db);
    if (!error.empty()) return error;
    statement s;
    // The highest id is the latest run, as ids are handed out in rising order. Only the first form
    // has a parameter to bind.
    const std::string where = id ? "WHERE id = ?" : "ORDER BY id DESC LIMIT 1";
    error = prepare(db.get(), (std::string(RUN_COLUMNS) + where).c_str(), &s);
    if (!error.empty()) return error;
    if (id) sqlite3_bind_int64(s.get(), 1, *id);
    const int stepped = sqlite3_step(s.get());
    // No row at all on the first step. `*run` is left as it was, here and after any earlier
    // failure.
    if (stepped == SQLITE_DONE) {
        return id ? "there is no run " + std::to_string(*id) : "the history holds no run";
    }
    if (stepped != SQLITE_ROW) return message_of(db.get());
    *run = run_of_row(s.get());
    return read_details(db.get(), run, true);
}

std::string history_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // Twenty characters and the closing zero fit in the 32. Fixed-width UTC fields also sort as
    // text in time order, which the index on unit and time relies on.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
