/*
 * Wraps one SQLite prepared statement from compilation to release and turns SQLite's error codes
 * into exceptions. A caller constructs it, binds the parameters, then either steps to each row and
 * reads its columns or calls run() when no rows are wanted. Column reads are meaningful only after
 * step() has returned true.
 */
#include "server/Statement.h"

#include <sqlite3.h>

#include <stdexcept>

namespace pelora::server {

namespace {

[[noreturn]] void throwSqlite(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed along because a string_view need not end in a zero byte. On failure
    // SQLite leaves stmt_ null, and the destructor of a half-built object does not run, so nothing
    // is left to finalize.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        throwSqlite(db, "cannot prepare \"" + std::string(sql) + "\"");
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        throwSqlite(db_, "cannot bind parameter " + std::to_string(index));
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so value may be a temporary that is
    // gone before step().
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        throwSqlite(db_, "cannot bind parameter " + std::to_string(index));
    }
    return *this;
}

Statement& Statement::bind(int index, std::optional<int64_t> value) {
    if (value) {
        return bind(index, *value);
    }
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
        throwSqlite(db_, "cannot bind parameter " + std::to_string(index));
    }
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    throwSqlite(db_, "statement failed");
}

void Statement::run() {
    while (step()) {
    }
}

int64_t Statement::columnInt(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::string Statement::columnText(int index) const {
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr) {
        return {};
    }
    // The byte count is asked for after the text, because fetching the text may convert the value
    // and change its size.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

bool Statement::columnIsNull(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

}  // namespace pelora::server
