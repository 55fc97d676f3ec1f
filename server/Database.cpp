#include "server/Database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace pelora::server {

Database::Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open the database " + path + ": " + message);
    }
    try {
        // Another process (the sqlite3 shell, a second server by mistake) may hold a lock
        // for a moment; waiting beats failing a player's request.
        sqlite3_busy_timeout(db_, 2000);
        std::string mode;
        {
            Statement wal(db_, "PRAGMA journal_mode=WAL");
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

Database::~Database() {
    statements_.clear();
    sqlite3_close(db_);
}

void Database::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message);
    }
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::userVersion() {
    Statement s(db_, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.columnInt(0));
}

void Database::setUserVersion(int version) {
    // PRAGMA takes no bound parameters; the value is our own integer, never input.
    exec("PRAGMA user_version=" + std::to_string(version));
}

}  // namespace pelora::server
