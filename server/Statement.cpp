/*
 * Forwards binding and stepping to the SqlStatementBackend a Statement owns, whether it was handed
 * in or prepared on a caller's SQLite connection. bind returns the statement itself so that calls
 * chain into run, which steps until the backend reports no further row, dropping rows it meets.
 */
#include "server/Statement.h"

#include <utility>

namespace pelora::server {

Statement::Statement(std::unique_ptr<SqlStatementBackend> backend) : backend_(std::move(backend)) {}

Statement::Statement(sqlite3* db, std::string_view sql) : backend_(prepareSqlite(db, sql)) {}

Statement::~Statement() = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;

Statement& Statement::bind(int index, int64_t value) {
    backend_->bind(index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    backend_->bind(index, value);
    return *this;
}

Statement& Statement::bind(int index, std::optional<int64_t> value) {
    if (value) {
        backend_->bind(index, *value);
    } else {
        backend_->bindNull(index);
    }
    return *this;
}

void Statement::run() {
    while (step()) {
    }
}

}  // namespace pelora::server
