/*
 * Turns one SQL query against a read-only SQLite file into JSON text. A caller first runs
 * openDBIfNeeded, which finds the file, restricts the connection and keeps it in db_;
 * getJsonStringBySqlExec then compiles, checks and steps the query on that connection and does not
 * open it by itself. Both report trouble through their return value and leave the reason in
 * lastError_, which a success clears.
 */
#include "native/SqliteManager.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/storage/FileUtils.h"

namespace pelora {

namespace {

// Closes a prepared statement however the query ends.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    // Finalizing a null handle does nothing, so this also covers a failed prepare and text that
    // compiles to no statement.
    ~Statement() { sqlite3_finalize(handle); }
};

// Writes two lowercase digits a byte, high half first: 0xa3 gives "a3" and 0x0f gives "0f". SQLite
// hands back a null pointer for an empty blob; size is then 0, so the pointer is not read.
std::string hexText(const void* bytes, int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(size) * 2);
    const auto* data = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0f];
    }
    return out;
}

nlohmann::ordered_json columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, column);
        case SQLITE_TEXT: {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // Asked after sqlite3_column_text, since fetching the text may convert the value and
            // the count must be that of the UTF-8 form. The count also keeps text with embedded
            // zero bytes whole.
            const int size = sqlite3_column_bytes(statement, column);
            return text ? std::string(text, static_cast<size_t>(size)) : std::string();
        }
        case SQLITE_BLOB: {
            const void* bytes = sqlite3_column_blob(statement, column);
            return hexText(bytes, sqlite3_column_bytes(statement, column));
        }
        default:
            return nullptr;
    }
}

}  // namespace

SqliteManager::SqliteManager(NativeBridge& native, const FileUtils& files)
    : native_(native), files_(files) {}

SqliteManager::~SqliteManager() {
    close();
}

void SqliteManager::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool SqliteManager::openDBIfNeeded() {
    if (db_)
        return true;
    const std::string name = native_.getStringByTypeAndKey("", "");
    if (name.empty()) {
        lastError_ = "no catalogue database is named";
        return false;
    }
    const std::optional<std::filesystem::path> path = files_.fullPathForFilename(name);
    if (!path) {
        lastError_ = "catalogue database " + name + " not found";
        return false;
    }
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Even a failed open usually leaves a handle that holds the message and must be closed; it is
    // null when SQLite could not allocate one, and closing null does nothing.
    if (opened != SQLITE_OK) {
        lastError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close_v2(db);
        return false;
    }
    // A read-only file could still be joined by another, writable one through ATTACH; the
    // catalogue never needs a second database.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Opening is lazy in SQLite: a file that is not a database only shows on first read.
    char* error = nullptr;
    if (sqlite3_exec(db, "select count(*) from sqlite_schema", nullptr, nullptr, &error) !=
        SQLITE_OK) {
        lastError_ = error ? error : "catalogue database unreadable";
        sqlite3_free(error);
        sqlite3_close_v2(db);
        return false;
    }
    // Stored only after the probe read has passed, so a failure above leaves db_ null and the next
    // call free to try again.
    db_ = db;
    lastError_.clear();
    return true;
}

std::optional<std::string> SqliteManager::getJsonStringBySqlExec(std::string_view query) {
    if (!db_) {
        lastError_ = "catalogue database not open";
        return std::nullopt;
    }
    // SQLite takes the length as an int, and a negative one would make it read up to a zero byte
    // that a string_view need not have.
    if (query.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        lastError_ = "query too long";
        return std::nullopt;
    }
    Statement statement;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, query.data(), static_cast<int>(query.size()), &statement.handle,
                           &tail) != SQLITE_OK) {
        lastError_ = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    if (!statement.handle) {
        lastError_ = "empty query";
        return std::nullopt;
    }
    if (!sqlite3_stmt_readonly(statement.handle)) {
        lastError_ = "query would write";
        return std::nullopt;
    }
    // Only one statement runs: whatever follows the first must be nothing but blanks and
    // comments, which compile to no statement at all.
    const char* end = query.data() + query.size();
    // "select 1; -- x" passes, as the rest compiles to a null handle; "select 1; select 2" is
    // refused because the second prepare yields a statement.
    while (tail && tail < end) {
        Statement next;
        const char* after = nullptr;
        if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next.handle, &after) !=
                SQLITE_OK ||
            next.handle) {
            lastError_ = "one statement at a time";
            return std::nullopt;
        }
        if (after == tail)
            break;
        tail = after;
    }

    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const int columns = sqlite3_column_count(statement.handle);
    for (;;) {
        const int step = sqlite3_step(statement.handle);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            lastError_ = sqlite3_errmsg(db_);
            return std::nullopt;
        }
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (int column = 0; column < columns; ++column) {
            const char* name = sqlite3_column_name(statement.handle, column);
            // Columns that share a name share one member, and the last one wins: "select 1 as a, 2
            // as a" gives {"a":2}. Distinct aliases keep both.
            row[name ? name : ""] = columnValue(statement.handle, column);
        }
        rows.push_back(std::move(row));
    }
    lastError_.clear();
    // Text that is not UTF-8 is carried with replacement characters rather than lost.
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pelora
