#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pelora::server {

class Database;

// Which server runs each machine, kept in PostgreSQL: a row per machine with its owner and
// the moment its lease ends, which the owner moves on twice a second. A server that stops
// renewing (stopped, killed, cut off) loses its machines when their leases end, and the
// next server to look takes them over. Times are the database's own clock, so the servers'
// clocks never have to agree.
//
// Every server also keeps a row of its own with the same term, so the others can tell a
// live server from a dead one (a room watched from a dead server is let go).
class MachineLeases {
  public:
    // A killed server's machines are taken over within kTerm + kRenewEvery of its death
    // (4.5 s), and a live one keeps them through 3.5 s of renewals that fail or lag.
    static constexpr std::chrono::milliseconds kTerm{4'000};
    static constexpr std::chrono::milliseconds kRenewEvery{500};

    struct Events {
        // The machine is this server's now (taken free, or over from a server whose lease
        // ended): rounds left open on it are to be finished. Called without any lock of
        // the leases held.
        std::function<void(int64_t machineId)> gained;
        // It is no longer this server's.
        std::function<void(int64_t machineId)> lost;
        // The servers alive now, this one included; after every renewal.
        std::function<void(const std::set<std::string>& servers)> alive;
        // This server's machines with a round on them, for the lobbies of the others.
        std::function<std::vector<int64_t>()> busy;
    };

    // Opens a connection of its own and makes the tables when missing; throws.
    MachineLeases(const std::string& databaseUrl, std::string serverId);
    ~MachineLeases();
    MachineLeases(const MachineLeases&) = delete;
    MachineLeases& operator=(const MachineLeases&) = delete;

    // Takes this server's first term and starts renewing every kRenewEvery.
    void start(Events events);
    // Stops renewing and hands every machine back at once, so the others need not wait for
    // the term to end.
    void stop();

    const std::string& serverId() const { return serverId_; }
    // The machine's owner as last seen ("" none); this server only while its term runs.
    std::string owner(int64_t machineId) const;
    bool owns(int64_t machineId) const { return owner(machineId) == serverId_; }
    // Whether the machine's owner said a round runs on it.
    bool busy(int64_t machineId) const;
    // The owner after taking the machine if nobody holds it; throws when the database fails.
    std::string acquire(int64_t machineId);
    // Runs one renewal now (tests; the thread does it every kRenewEvery).
    void renewNow();

  private:
    struct Lease {
        std::string owner;
        bool busy = false;
    };

    const std::string serverId_;
    std::unique_ptr<Database> db_;
    std::mutex dbMutex_;  // the connection; never held while an event runs
    mutable std::mutex viewMutex_;
    std::map<int64_t, Lease> view_;
    std::set<int64_t> mine_;
    // The end of this server's term as this process sees it, a margin before the
    // database's: past it, nothing here counts as ours.
    std::chrono::steady_clock::time_point ownedUntil_{};
    Events events_;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int64_t renewals_ = 0;
    std::thread thread_;

    void run();
    void renew();
    void gain(const std::vector<int64_t>& machines);
};

}  // namespace pelora::server
