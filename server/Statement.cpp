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
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        throwSqlite(db, "cannot prepare \"" + std::string(sql) + "\"");
    }
}

Statement::Statement(sqlite3* db, std::string_view sql, StatementCache& cache)
    : db_(db), stmt_(cache.take(sql)), cache_(&cache) {
    if (stmt_ == nullptr && sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_,
                                               nullptr) != SQLITE_OK) {
        throwSqlite(db, "cannot prepare \"" + std::string(sql) + "\"");
    }
}

Statement::~Statement() {
    if (cache_ != nullptr && stmt_ != nullptr) {
        cache_->give(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

StatementCache::~StatementCache() {
    clear();
}

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(std::string(sql));
    if (it == idle_.end()) {
        return nullptr;
    }
    sqlite3_stmt* stmt = it->second;
    idle_.erase(it);
    return stmt;
}

void StatementCache::give(sqlite3_stmt* stmt) {
    // A statement left mid-way would hold its read of the database open.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard lock(mutex_);
    idle_.emplace(sqlite3_sql(stmt), stmt);
}

void StatementCache::clear() {
    std::lock_guard lock(mutex_);
    for (auto& [sql, stmt] : idle_) {
        sqlite3_finalize(stmt);
    }
    idle_.clear();
}

Statement& Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        throwSqlite(db_, "cannot bind parameter " + std::to_string(index));
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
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
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

bool Statement::columnIsNull(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

}  // namespace pelora::server
