/*
 * Picks a SQLite or PostgreSQL backend from the form of the location and owns it for as long as
 * the object lives; readers are opened through that same backend.
 */
#include "server/Database.h"

namespace pelora::server {

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

}  // namespace

bool Database::isPostgres(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Database::Database(const std::string& location) {
    if (isPostgres(location)) {
        backend_ = openPostgres(location);
    } else if (location.starts_with(kSqlitePrefix)) {
        // Only the prefix is cut off: "sqlite:data/a.db" opens data/a.db.
        backend_ = openSqlite(location.substr(kSqlitePrefix.size()));
    } else {
        backend_ = openSqlite(location);
    }
}

Database::Database(std::unique_ptr<SqlConnectionBackend> backend) : backend_(std::move(backend)) {}

Database::~Database() = default;

std::unique_ptr<Database> Database::openReader() {
    std::unique_ptr<SqlConnectionBackend> reader = backend_->openReader();
    // A null backend must not be wrapped: the other members dereference backend_.
    if (!reader) {
        return nullptr;
    }
    return std::unique_ptr<Database>(new Database(std::move(reader)));
}

}  // namespace pelora::server
