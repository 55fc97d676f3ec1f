#pragma once

#include <string>
#include <string_view>

#include "server/Statement.h"

struct sqlite3;

namespace pelora::server {

// The server's SQLite file, opened in WAL mode so a developer can read or edit it with
// the sqlite3 shell while the server runs.
class Database {
  public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Statement prepare(std::string_view sql) { return Statement(db_, sql, statements_); }
    // For fixed SQL only (schema, pragmas, transactions): it takes no parameters.
    void exec(const std::string& sql);
    int64_t lastInsertId() const;
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;

    int userVersion();
    void setUserVersion(int version);

  private:
    sqlite3* db_ = nullptr;
    StatementCache statements_;
};

}  // namespace pelora::server
