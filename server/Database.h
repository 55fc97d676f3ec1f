#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/SqlBackend.h"
#include "server/Statement.h"

namespace pelora::server {

// The server's database: a SQLite file (opened in WAL mode, so a developer can read or
// edit it with the sqlite3 shell while the server runs) or a PostgreSQL database that
// several servers share.
class Database {
  public:
    // `location` is "sqlite:PATH", "postgresql://…" (or "postgres://…"), or a bare path
    // of a SQLite file.
    explicit Database(const std::string& location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Whether `location` names a PostgreSQL database rather than a SQLite file.
    static bool isPostgres(std::string_view location);

    SqlDialect dialect() const { return backend_->dialect(); }
    Statement prepare(std::string_view sql) { return Statement(backend_->prepare(sql)); }
    // For fixed SQL only (schema, pragmas, transactions): it takes no parameters.
    void exec(const std::string& sql) { backend_->exec(sql); }
    void begin() { backend_->begin(); }
    int64_t lastInsertId() const { return backend_->lastInsertId(); }
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const { return backend_->changes(); }

    int userVersion() { return backend_->userVersion(); }
    void setUserVersion(int version) { backend_->setUserVersion(version); }

    // A connection of its own to the same database that only reads; none where the
    // backend has none to give.
    std::unique_ptr<Database> openReader();

  private:
    explicit Database(std::unique_ptr<SqlConnectionBackend> backend);

    std::unique_ptr<SqlConnectionBackend> backend_;
};

}  // namespace pelora::server
