#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/SqlBackend.h"

struct sqlite3;

namespace pelora::server {

// One prepared statement. Values only ever enter SQL through bind(), so text from a
// request can never change what a statement does.
class Statement {
  public:
    explicit Statement(std::unique_ptr<SqlStatementBackend> backend);
    // A statement on a SQLite connection of the caller's own (the catalogue's file).
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;

    // Parameters are numbered from 1, as in SQL.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view value);
    // An absent value is stored as NULL.
    Statement& bind(int index, std::optional<int64_t> value);

    // Advances to the next row; false when the statement is done. Throws on error.
    bool step() { return backend_->step(); }
    // Runs a statement that returns no rows.
    void run();

    int64_t columnInt(int index) const { return backend_->columnInt(index); }
    std::string columnText(int index) const { return backend_->columnText(index); }
    bool columnIsNull(int index) const { return backend_->columnIsNull(index); }

  private:
    std::unique_ptr<SqlStatementBackend> backend_;
};

}  // namespace pelora::server
