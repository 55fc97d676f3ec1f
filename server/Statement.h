#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pelora::server {

// One prepared SQLite statement. Values only ever enter SQL through bind(), so text
// from a request can never change what a statement does.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQL.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view value);
    // An absent value is stored as NULL.
    Statement& bind(int index, std::optional<int64_t> value);

    // Advances to the next row; false when the statement is done. Throws on error.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    int64_t columnInt(int index) const;
    std::string columnText(int index) const;
    bool columnIsNull(int index) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace pelora::server
