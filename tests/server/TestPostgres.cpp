/*
 * Builds a throwaway PostgreSQL cluster by running initdb and pg_ctl through the shell, then hands
 * out URLs to new databases on it. The constructor picks the binaries, makes a private folder,
 * creates the cluster and starts it, in that order, because each step uses what the one before
 * left. Data, socket and logs all live under dir_, so stopping the server must come before
 * removing that folder. Later commands go through run(), which picks the user and collects the
 * output.
 */
#include "tests/server/TestPostgres.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "server/Database.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {

std::filesystem::path TestPostgres::binaries() {
    const std::filesystem::path root = "/usr/lib/postgresql";
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a missing root gives an empty loop instead of an exception, so the
    // result is an empty path.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::filesystem::path bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")) {
            found.push_back(bin);
        }
    }
    if (found.empty()) {
        return {};
    }
    // The newest major version installed.
    return *std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Compares the version folders as numbers: for /usr/lib/postgresql/16/bin the key is 16,
        // which beats 9, while as text "9" would win.
        return std::stoi(a.parent_path().filename().string()) <
               std::stoi(b.parent_path().filename().string());
    });
}

TestPostgres::TestPostgres() : bin_(binaries()) {
    if (bin_.empty()) {
        throw std::runtime_error("PostgreSQL is not installed");
    }
    // mkdtemp writes the final name over the X's, so it needs a buffer it can change.
    std::string pattern = (std::filesystem::temp_directory_path() / "pelora-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for PostgreSQL");
    }
    dir_ = pattern;
    asPostgresUser_ = ::geteuid() == 0;
    // mkdtemp makes the folder accessible to its owner alone, so without the chown the postgres
    // user could not create the cluster in it.
    if (asPostgresUser_) {
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr || ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            std::filesystem::remove_all(dir_);
            throw std::runtime_error("running as root needs the postgres user to own " +
                                     dir_.string() + " (scripts/setup installs it)");
        }
    }
    port_ = freeLoopbackPort();
    // The start runs only if initdb succeeded. Trust authentication and the user pelora are what
    // url() relies on, as it carries no password. Syncing is off because the data never outlives
    // the test, and -w holds pg_ctl until the server is ready.
    const std::string data = (dir_ / "data").string();
    // Every step is bounded: pg_ctl waits at most its -t, and timeout stops the rest.
    if (run("timeout 120 " + (bin_ / "initdb").string() + " -D " + data +
            " -A trust -U pelora -E UTF8 --locale=C --no-sync") != 0 ||
        run((bin_ / "pg_ctl").string() + " -D " + data + " -l " + (dir_ / "server.log").string() +
            " -o '-p " + std::to_string(port_) + " -k " + dir_.string() +
            " -c listen_addresses=127.0.0.1 -c fsync=off' -w -t 60 start") != 0) {
        // The logs are read before their folder goes. The destructor does not run when a
        // constructor throws, so this branch stops a server that may be half started and removes
        // the folder itself.
        const std::string why = log();
        run((bin_ / "pg_ctl").string() + " -D " + data + " -m immediate -w -t 30 stop");
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("PostgreSQL did not start:\n" + why);
    }
    // Should this process die before the destructor runs, the server still stops.
    const std::string stop = (asPostgresUser_ ? "runuser -u postgres -- " : "") +
                             (bin_ / "pg_ctl").string() + " -D " + data +
                             " -m immediate -w -t 30 stop";
    // The parts are joined with semicolons, so the folder is removed even when the stop fails, as
    // it does if the server is already gone.
    const std::string watcher = "(while kill -0 " + std::to_string(::getpid()) +
                                " 2>/dev/null; do sleep 1; done; " + stop + "; rm -rf " +
                                dir_.string() + ") >/dev/null 2>&1 </dev/null &";
    if (std::system(watcher.c_str()) != 0) {
        throw std::runtime_error("cannot watch the PostgreSQL server");
    }
}

TestPostgres::~TestPostgres() {
    // An immediate stop skips the final checkpoint, which costs nothing when the data is deleted
    // next.
    run((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
        " -m immediate -w -t 30 stop");
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
}

void TestPostgres::restart() {
    // A fast stop disconnects the clients but shuts down cleanly, so the data is kept. pg_ctl
    // reuses the options of the first start, so URLs already handed out stay valid.
    if (run((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
            " -m fast -w -t 60 restart") != 0) {
        throw std::runtime_error("PostgreSQL did not restart:\n" + log());
    }
}

TestPostgres& TestPostgres::shared() {
    static TestPostgres server;
    return server;
}

std::string TestPostgres::url(const std::string& database) const {
    return "postgresql://pelora@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string TestPostgres::createDatabase() {
    // The counter gives store1, store2 and so on, unique within this server. The statement runs
    // over a connection to the postgres database, which initdb creates.
    const std::string name = "store" + std::to_string(++databases_);
    Database admin(url("postgres"));
    admin.exec("CREATE DATABASE " + name);
    return url(name);
}

int TestPostgres::run(const std::string& command) const {
    // The calling shell opens commands.log before runuser switches user. The result is the raw
    // status from std::system, where 0 means success.
    const std::string line = (asPostgresUser_ ? "runuser -u postgres -- " : "") + command + " >>" +
                             (dir_ / "commands.log").string() + " 2>&1";
    return std::system(line.c_str());
}

std::string TestPostgres::log() const {
    std::ostringstream out;
    for (const char* name : {"commands.log", "server.log"}) {
        std::ifstream file(dir_ / name);
        out << file.rdbuf();
    }
    return out.str();
}

}  // namespace pelora::server::testing
