#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace pelora::server {

// Prepared statements kept for their next use: preparing costs more than most of what the
// server's requests then do.
class StatementCache {
  public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A statement of `sql` nobody is using, or nullptr.
    sqlite3_stmt* take(std::string_view sql);
    // Back for the next use, reset and with its values cleared.
    void give(sqlite3_stmt* stmt);
    // Finalises every kept statement (before the connection closes).
    void clear();

  private:
    std::mutex mutex_;
    std::unordered_multimap<std::string, sqlite3_stmt*> idle_;
};

// One prepared SQLite statement. Values only ever enter SQL through bind(), so text
// from a request can never change what a statement does.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    // Taken from `cache` (or prepared), and given back to it when done.
    Statement(sqlite3* db, std::string_view sql, StatementCache& cache);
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
    StatementCache* cache_ = nullptr;
};

}  // namespace pelora::server
