#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "server/SqlBackend.h"

namespace pelora::server {

namespace {

[[noreturn]] void throwSqlite(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

// Prepared statements kept for their next use: preparing costs more than most of what the
// server's requests then do. Shared with the statements, so one that outlives its
// connection finalises itself.
class StatementCache {
  public:
    // A statement of `sql` nobody is using, or nullptr.
    sqlite3_stmt* take(std::string_view sql) {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(std::string(sql));
        if (it == idle_.end()) {
            return nullptr;
        }
        sqlite3_stmt* stmt = it->second;
        idle_.erase(it);
        return stmt;
    }
    // Back for the next use, reset and with its values cleared; finalised once the
    // connection is closing.
    void give(sqlite3_stmt* stmt) {
        // A statement left mid-way would hold its read of the database open.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        std::lock_guard lock(mutex_);
        if (closed_) {
            sqlite3_finalize(stmt);
            return;
        }
        idle_.emplace(sqlite3_sql(stmt), stmt);
    }
    // Finalises every kept statement, before the connection closes.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [sql, stmt] : idle_) {
            sqlite3_finalize(stmt);
        }
        idle_.clear();
    }

  private:
    std::mutex mutex_;
    bool closed_ = false;
    std::unordered_multimap<std::string, sqlite3_stmt*> idle_;
};

class SqliteStatement final : public SqlStatementBackend {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql,
                    std::shared_ptr<StatementCache> cache = nullptr)
        : db_(db), cache_(std::move(cache)) {
        if (cache_) {
            stmt_ = cache_->take(sql);
        }
        if (stmt_ == nullptr && sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                                                   &stmt_, nullptr) != SQLITE_OK) {
            throwSqlite(db, "cannot prepare \"" + std::string(sql) + "\"");
        }
    }
    ~SqliteStatement() override {
        if (cache_ && stmt_ != nullptr) {
            cache_->give(stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, int64_t value) override {
        check(sqlite3_bind_int64(stmt_, index, value), index);
    }
    void bind(int index, std::string_view value) override {
        check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT),
              index);
    }
    void bindNull(int index) override { check(sqlite3_bind_null(stmt_, index), index); }

    bool step() override {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throwSqlite(db_, "statement failed");
    }

    int64_t columnInt(int index) const override { return sqlite3_column_int64(stmt_, index); }
    std::string columnText(int index) const override {
        const unsigned char* text = sqlite3_column_text(stmt_, index);
        if (text == nullptr) {
            return {};
        }
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    bool columnIsNull(int index) const override {
        return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
    }

  private:
    void check(int rc, int index) {
        if (rc != SQLITE_OK) {
            throwSqlite(db_, "cannot bind parameter " + std::to_string(index));
        }
    }

    sqlite3* db_;
    std::shared_ptr<StatementCache> cache_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection final : public SqlConnectionBackend {
  public:
    enum class Access { ReadWrite, ReadOnly };

    explicit SqliteConnection(const std::string& path, Access access = Access::ReadWrite) {
        // A reader is one thread's at a time (its owner hands it on), so it needs no mutex
        // of SQLite's own.
        const int flags = access == Access::ReadOnly
                              ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open the database " + path + ": " + message);
        }
        try {
            // Another process (the sqlite3 shell, a second server by mistake) may hold a
            // lock for a moment; waiting beats failing a player's request.
            sqlite3_busy_timeout(db_, 2000);
            if (access == Access::ReadOnly) {
                return;  // the writer's connection has set the file's mode
            }
            std::string mode;
            {
                SqliteStatement wal(db_, "PRAGMA journal_mode=WAL");
                if (wal.step()) {
                    mode = wal.columnText(0);
                }
            }
            if (mode != "wal") {
                throw std::runtime_error("cannot switch " + path + " to WAL mode");
            }
            exec("PRAGMA foreign_keys=ON");
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteConnection() override {
        statements_->close();
        // A statement still in use keeps the connection until it is finalised.
        sqlite3_close_v2(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::Sqlite; }

    std::unique_ptr<SqlStatementBackend> prepare(std::string_view sql) override {
        return std::make_unique<SqliteStatement>(db_, sql, statements_);
    }

    void exec(const std::string& sql) override {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("SQL failed: " + message);
        }
    }

    // The write lock at once (IMMEDIATE): a transaction that reads first and writes later
    // could meet another writer (the sqlite3 shell) half-way and fail where waiting would
    // have done.
    void begin() override { exec("BEGIN IMMEDIATE"); }

    int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
    int changes() const override { return sqlite3_changes(db_); }

    int userVersion() override {
        SqliteStatement s(db_, "PRAGMA user_version");
        s.step();
        return static_cast<int>(s.columnInt(0));
    }
    void setUserVersion(int version) override {
        // PRAGMA takes no bound parameters; the value is our own integer, never input.
        exec("PRAGMA user_version=" + std::to_string(version));
    }

    // In WAL mode a reader never waits for the writer, nor the writer for it.
    std::unique_ptr<SqlConnectionBackend> openReader() override {
        const char* file = sqlite3_db_filename(db_, "main");
        if (file == nullptr || *file == '\0') {
            return nullptr;
        }
        return std::make_unique<SqliteConnection>(file, Access::ReadOnly);
    }

  private:
    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> statements_ = std::make_shared<StatementCache>();
};

}  // namespace

std::unique_ptr<SqlConnectionBackend> openSqlite(const std::string& path) {
    return std::make_unique<SqliteConnection>(path);
}

std::unique_ptr<SqlStatementBackend> prepareSqlite(sqlite3* db, std::string_view sql) {
    return std::make_unique<SqliteStatement>(db, sql);
}

}  // namespace pelora::server
