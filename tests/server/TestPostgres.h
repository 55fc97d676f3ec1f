#pragma once

#include <filesystem>
#include <string>

namespace pelora::server::testing {

// A PostgreSQL server of the test's own: a cluster made with initdb in a fresh temporary
// folder, listening on a free loopback port, stopped and removed with the object (and by a
// watcher if the test process dies first). Run as the `postgres` user when the test runs
// as root, since PostgreSQL refuses root.
class TestPostgres {
  public:
    // The folder of initdb and pg_ctl; empty when PostgreSQL is not installed.
    static std::filesystem::path binaries();

    // Throws, with the server's log, when the cluster cannot be made or started.
    TestPostgres();
    ~TestPostgres();
    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    // A new, empty database on the server, as a URL for Database.
    std::string createDatabase();

    // Stops the server and starts it again on the same port, as an operator's restart does.
    void restart();

    // The one server of this test process, started on first use.
    static TestPostgres& shared();

  private:
    std::string url(const std::string& database) const;
    // Runs a command of PostgreSQL's as the server's user, its output to the log.
    int run(const std::string& command) const;
    std::string log() const;

    std::filesystem::path bin_;
    std::filesystem::path dir_;
    int port_ = 0;
    bool asPostgresUser_ = false;
    int databases_ = 0;
};

}  // namespace pelora::server::testing
