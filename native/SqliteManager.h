#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace pelora {

class FileUtils;
class NativeBridge;

// The app's read-only view of the packaged catalogue database (coin packs and dolls). The
// file's name comes from the notification centre through the bridge's
// getStringByTypeAndKey, and the file itself from the file search folders, so a resource
// update that ships a newer catalogue wins like any other file.
//
// The connection is read-only in every sense that matters: the file is opened with
// SQLITE_OPEN_READONLY, no other database may be attached, and a query that would write
// (even to a temporary table) or that carries a second statement is refused before it
// runs. No query can change the file.
//
// One accessor serves a run: the app context owns it (AppContext::sharedDB).
class SqliteManager {
  public:
    // Both must outlive the accessor.
    SqliteManager(NativeBridge& native, const FileUtils& files);
    ~SqliteManager();
    SqliteManager(const SqliteManager&) = delete;
    SqliteManager& operator=(const SqliteManager&) = delete;

    // Opens the catalogue on first use; true when it is open. A failed attempt (no file
    // yet, not a database) is tried again on the next call.
    bool openDBIfNeeded();
    bool isOpen() const { return db_ != nullptr; }

    // The rows of one read-only statement as the text of a JSON array: one object per row,
    // in the statement's order, keyed by column name or alias, each value as the column
    // holds it (integers and reals as numbers, text as text, NULL as null, a blob as the
    // text of its bytes in hexadecimal). No rows give "[]". No value when the database is
    // not open or the statement fails or would write.
    std::optional<std::string> getJsonStringBySqlExec(std::string_view query);

    // Why the last open or query failed; empty after a success.
    const std::string& lastError() const { return lastError_; }

  private:
    void close();

    NativeBridge& native_;
    const FileUtils& files_;
    sqlite3* db_ = nullptr;
    std::string lastError_;
};

}  // namespace pelora
