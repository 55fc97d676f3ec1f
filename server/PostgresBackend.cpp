#include <libpq-fe.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/SqlBackend.h"

namespace pelora::server {

namespace {

// Held by every transaction that reads, checks and writes, for as long as it runs: the
// same one-writer-at-a-time the SQLite file gives, across every server on the database.
constexpr int64_t kWriterLock = 0x70656c6f7261;  // "pelora"

struct ClearResult {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

std::string errorOf(PGconn* conn, const PGresult* result) {
    std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

bool succeeded(const PGresult* result) {
    if (result == nullptr) {
        return false;
    }
    ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The store's SQL names its parameters `?` (numbered in order) or `?N`; PostgreSQL's are
// `$N`. Quoted text and names are left alone.
std::string numberParameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            if (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
                while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
                    out += sql[++i];
                }
            } else {
                out += std::to_string(++next);
            }
        } else {
            out += c;
        }
    }
    return out;
}

class PostgresConnection;

// Runs when first stepped, with every value bound as text for the server to read as the
// column's type; rows are read from the whole result.
class PostgresStatement final : public SqlStatementBackend {
  public:
    PostgresStatement(PostgresConnection& connection, std::string sql)
        : connection_(connection), sql_(std::move(sql)) {}

    void bind(int index, int64_t value) override { set(index, std::to_string(value)); }
    void bind(int index, std::string_view value) override { set(index, std::string(value)); }
    void bindNull(int index) override { set(index, std::nullopt); }

    bool step() override;

    int64_t columnInt(int index) const override {
        if (PQgetisnull(result_.get(), row_, index)) {
            return 0;
        }
        const char* text = PQgetvalue(result_.get(), row_, index);
        // A test (EXISTS, a comparison) comes back as a boolean.
        if (text[0] == 't' && text[1] == '\0') {
            return 1;
        }
        if (text[0] == 'f' && text[1] == '\0') {
            return 0;
        }
        return std::strtoll(text, nullptr, 10);
    }
    std::string columnText(int index) const override {
        return std::string(PQgetvalue(result_.get(), row_, index),
                           static_cast<size_t>(PQgetlength(result_.get(), row_, index)));
    }
    bool columnIsNull(int index) const override {
        return PQgetisnull(result_.get(), row_, index) != 0;
    }

  private:
    void set(int index, std::optional<std::string> value) {
        if (index < 1) {
            throw std::runtime_error("cannot bind parameter " + std::to_string(index));
        }
        if (values_.size() < static_cast<size_t>(index)) {
            values_.resize(static_cast<size_t>(index));
        }
        values_[static_cast<size_t>(index) - 1] = std::move(value);
    }

    PostgresConnection& connection_;
    std::string sql_;
    std::vector<std::optional<std::string>> values_;
    Result result_;
    int row_ = -1;
    int rows_ = 0;
};

class PostgresConnection final : public SqlConnectionBackend {
  public:
    explicit PostgresConnection(const std::string& url) {
        // A server that does not answer fails the start instead of hanging it; a timeout in
        // the URL itself comes later and wins.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", url.c_str(), nullptr};
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            // libpq's message names the host and the reason, never the password.
            std::string message = conn_ ? errorOf(conn_, nullptr) : "out of memory";
            PQfinish(conn_);
            throw std::runtime_error("cannot connect to PostgreSQL: " + message);
        }
        // Notices ("relation already exists, skipping") are not the operator's business.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::Postgres; }

    std::unique_ptr<SqlStatementBackend> prepare(std::string_view sql) override {
        return std::make_unique<PostgresStatement>(*this, numberParameters(sql));
    }

    void exec(const std::string& sql) override {
        Result result(PQexec(conn_, sql.c_str()));
        if (!succeeded(result.get())) {
            fail("SQL failed: ", result.get());
        }
        noteChanges(result.get());
    }

    // READ COMMITTED, so each statement after the lock sees what the writer before it
    // committed; a snapshot taken before the lock was granted would not.
    void begin() override {
        exec("BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock(" +
             std::to_string(kWriterLock) + ")");
    }

    // The value the last INSERT drew from an id's sequence in this session.
    int64_t lastInsertId() override {
        return std::strtoll(single("SELECT lastval()").c_str(), nullptr, 10);
    }

    int changes() const override { return changes_; }

    int userVersion() override {
        if (single("SELECT to_regclass('schema_version') IS NULL") == "t") {
            return 0;
        }
        return static_cast<int>(std::strtol(
            single("SELECT COALESCE(MAX(version), 0) FROM schema_version").c_str(), nullptr, 10));
    }

    void setUserVersion(int version) override {
        // The value is our own integer, never input.
        exec(
            "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
            " DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
            std::to_string(version) + ")");
    }

    PGresult* run(const std::string& sql, const std::vector<std::optional<std::string>>& values) {
        std::vector<const char*> pointers;
        pointers.reserve(values.size());
        for (const std::optional<std::string>& v : values) {
            pointers.push_back(v ? v->c_str() : nullptr);
        }
        PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(pointers.size()),
                                        nullptr, pointers.data(), nullptr, nullptr, 0);
        if (!succeeded(result)) {
            Result failed(result);
            fail("statement failed: ", failed.get());
        }
        noteChanges(result);
        return result;
    }

  private:
    // The one value of a fixed query.
    std::string single(const char* sql) {
        Result result(PQexec(conn_, sql));
        if (!succeeded(result.get()) || PQntuples(result.get()) != 1) {
            fail("SQL failed: ", result.get());
        }
        return PQgetvalue(result.get(), 0, 0);
    }

    // The request that met a lost connection fails; the next one finds it made again (or
    // fails as fast as the server refuses it), so a database restart does not need ours.
    [[noreturn]] void fail(const char* what, const PGresult* result) {
        std::string message = what + errorOf(conn_, result);
        if (PQstatus(conn_) == CONNECTION_BAD) {
            PQreset(conn_);
        }
        throw std::runtime_error(message);
    }

    void noteChanges(const PGresult* result) {
        const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
        if (tuples[0] != '\0') {
            changes_ = static_cast<int>(std::strtol(tuples, nullptr, 10));
        }
    }

    PGconn* conn_ = nullptr;
    int changes_ = 0;
};

bool PostgresStatement::step() {
    if (!result_) {
        result_.reset(connection_.run(sql_, values_));
        rows_ = PQntuples(result_.get());
        row_ = -1;
    }
    if (row_ + 1 >= rows_) {
        row_ = rows_;
        return false;
    }
    ++row_;
    return true;
}

}  // namespace

std::unique_ptr<SqlConnectionBackend> openPostgres(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

}  // namespace pelora::server
