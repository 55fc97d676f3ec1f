#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace pelora::server {

// What the store needs of a SQL engine, implemented once for SQLite and once for
// PostgreSQL. The store's SQL is written once, with `?` (or `?N`) parameters; a backend
// that numbers them differently translates.
class SqlStatementBackend {
  public:
    virtual ~SqlStatementBackend() = default;
    // Parameters are numbered from 1, as in SQL.
    virtual void bind(int index, int64_t value) = 0;
    virtual void bind(int index, std::string_view value) = 0;
    virtual void bindNull(int index) = 0;
    // Advances to the next row; false when the statement is done. Throws on error.
    virtual bool step() = 0;
    virtual int64_t columnInt(int index) const = 0;
    virtual std::string columnText(int index) const = 0;
    virtual bool columnIsNull(int index) const = 0;
};

enum class SqlDialect { Sqlite, Postgres };

class SqlConnectionBackend {
  public:
    virtual ~SqlConnectionBackend() = default;
    virtual SqlDialect dialect() const = 0;
    virtual std::unique_ptr<SqlStatementBackend> prepare(std::string_view sql) = 0;
    // For fixed SQL only (schema, transactions): it takes no parameters.
    virtual void exec(const std::string& sql) = 0;
    // Starts the outermost transaction of a step that reads, checks and writes: whatever
    // else writes to the database waits until it ends.
    virtual void begin() = 0;
    virtual int64_t lastInsertId() = 0;
    virtual int changes() const = 0;
    virtual int userVersion() = 0;
    virtual void setUserVersion(int version) = 0;
    // A second connection to the same database that only reads, for reads that need not
    // wait for this one's writer; nullptr where there is none to share (an in-memory file).
    virtual std::unique_ptr<SqlConnectionBackend> openReader() { return nullptr; }
};

std::unique_ptr<SqlConnectionBackend> openSqlite(const std::string& path);
// A statement on a SQLite connection the caller owns.
std::unique_ptr<SqlStatementBackend> prepareSqlite(sqlite3* db, std::string_view sql);
std::unique_ptr<SqlConnectionBackend> openPostgres(const std::string& url);

}  // namespace pelora::server
