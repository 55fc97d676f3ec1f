#include "server/MachineLeases.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "server/Database.h"

namespace pelora::server {

namespace {

using std::chrono::steady_clock;

// The database's clock in milliseconds: every server reads the same one.
constexpr const char* kNow = "(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT";
// Past this, a term that the database still counts is no longer trusted here: the renewal
// that would have moved it on may be lost in flight.
constexpr std::chrono::milliseconds kMargin{500};
// Taken by servers making the tables together, so only one makes them.
constexpr int64_t kSchemaLock = 0x70656c6f7262;
// Every minute, each server trims the logs of its own rooms to this many messages: more
// than a room keeps (RoomLog's kept span and the results set aside).
constexpr int kPruneEvery = 120;
// A machine whose lease ended this long ago was not taken by the server whose share it
// was; anyone takes it then.
constexpr int64_t kLeftOver = 1'000;
constexpr int64_t kRoomLogKept = 1500;

std::string sql(std::string text) {
    std::string out;
    for (size_t at = 0;;) {
        const size_t found = text.find("NOW", at);
        out += text.substr(at, found - at);
        if (found == std::string::npos) {
            return out;
        }
        out += kNow;
        at = found + 3;
    }
}

std::string listOf(const std::vector<int64_t>& ids) {
    std::string text;
    for (int64_t id : ids) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(id);
    }
    return text;
}

}  // namespace

MachineLeases::MachineLeases(const std::string& databaseUrl, std::string serverId)
    : serverId_(std::move(serverId)), db_(std::make_unique<Database>(databaseUrl)) {
    db_->exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) +
              ");"
              " CREATE TABLE IF NOT EXISTS machine_leases (machine_id BIGINT PRIMARY KEY,"
              " owner TEXT NOT NULL, expires_at BIGINT NOT NULL, busy INTEGER NOT NULL DEFAULT 0);"
              " CREATE TABLE IF NOT EXISTS cluster_servers (server_id TEXT PRIMARY KEY,"
              " expires_at BIGINT NOT NULL);"
              " CREATE TABLE IF NOT EXISTS room_log (machine_id BIGINT NOT NULL,"
              " seq BIGINT NOT NULL, to_user BIGINT, message TEXT NOT NULL,"
              " PRIMARY KEY (machine_id, seq));"
              " COMMIT");
}

MachineLeases::~MachineLeases() {
    stop();
}

void MachineLeases::start(Events events) {
    events_ = std::move(events);
    renew();
    thread_ = std::thread([this] { run(); });
}

void MachineLeases::stop() {
    {
        std::lock_guard lock(threadMutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(dbMutex_);
    {
        std::lock_guard view(viewMutex_);
        mine_.clear();
        ownedUntil_ = {};
    }
    try {
        db_->prepare(sql("UPDATE machine_leases SET expires_at = 0 WHERE owner = ?"))
            .bind(1, serverId_)
            .run();
        db_->prepare("DELETE FROM cluster_servers WHERE server_id = ?").bind(1, serverId_).run();
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: handing the machines back failed: " << e.what() << "\n";
    }
}

void MachineLeases::run() {
    std::unique_lock lock(threadMutex_);
    auto next = steady_clock::now() + kRenewEvery;
    while (!stopping_) {
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) {
            break;
        }
        next += kRenewEvery;
        lock.unlock();
        renew();
        lock.lock();
        // A renewal that took longer than its turn does not make the next ones bunch up.
        next = std::max(next, steady_clock::now());
    }
}

void MachineLeases::renewNow() {
    renew();
}

void MachineLeases::renew() {
    std::vector<int64_t> gained;
    std::vector<int64_t> lost;
    std::set<std::string> alive;
    const std::vector<int64_t> busy = events_.busy ? events_.busy() : std::vector<int64_t>();
    {
        std::lock_guard lock(dbMutex_);
        const auto sent = steady_clock::now();
        const int64_t term = kTerm.count();
        try {
            db_->prepare(
                   sql("INSERT INTO cluster_servers (server_id, expires_at) VALUES (?, NOW + ?)"
                       " ON CONFLICT (server_id) DO UPDATE SET expires_at = EXCLUDED.expires_at"))
                .bind(1, serverId_)
                .bind(2, term)
                .run();
            std::set<int64_t> now;
            Statement kept = db_->prepare(
                sql("UPDATE machine_leases SET expires_at = NOW + ?, busy = CASE WHEN machine_id ="
                    " ANY(string_to_array(?, ',')::BIGINT[]) THEN 1 ELSE 0 END"
                    " WHERE owner = ? AND expires_at > NOW RETURNING machine_id"));
            kept.bind(1, term).bind(2, listOf(busy)).bind(3, serverId_);
            while (kept.step()) {
                now.insert(kept.columnInt(0));
            }
            // A server whose term ended leaves its machines to the live ones: each takes
            // what brings it up to an equal share of all the leased machines, so they spread
            // out; what nobody took within a second is taken by whoever looks next.
            Statement counts = db_->prepare(
                sql("SELECT (SELECT COUNT(*) FROM machine_leases),"
                    " (SELECT COUNT(*) FROM cluster_servers WHERE expires_at > NOW AND server_id"
                    " NOT IN (SELECT owner FROM machine_leases WHERE expires_at <= NOW))"));
            counts.step();
            const int64_t leased = counts.columnInt(0);
            const int64_t live = std::max<int64_t>(1, counts.columnInt(1));
            const int64_t share =
                std::max<int64_t>(0, (leased + live - 1) / live - static_cast<int64_t>(now.size()));
            Statement taken = db_->prepare(
                sql("UPDATE machine_leases SET owner = ?, expires_at = NOW + ?, busy = 0"
                    " WHERE machine_id IN (SELECT machine_id FROM machine_leases"
                    " WHERE expires_at <= NOW ORDER BY expires_at <= NOW - ? DESC, random()"
                    " LIMIT ? + (SELECT COUNT(*) FROM machine_leases WHERE expires_at <= NOW - ?)"
                    " FOR UPDATE SKIP LOCKED) AND expires_at <= NOW RETURNING machine_id"));
            taken.bind(1, serverId_)
                .bind(2, term)
                .bind(3, kLeftOver)
                .bind(4, share)
                .bind(5, kLeftOver);
            while (taken.step()) {
                now.insert(taken.columnInt(0));
                gained.push_back(taken.columnInt(0));
            }
            std::map<int64_t, Lease> view;
            Statement all = db_->prepare(
                sql("SELECT machine_id, owner, busy FROM machine_leases WHERE expires_at > NOW"));
            while (all.step()) {
                view[all.columnInt(0)] = {all.columnText(1), all.columnInt(2) != 0};
            }
            if (++renewals_ % kPruneEvery == 0) {
                // Each room keeps what a server taking it over reads back, and a margin.
                db_->prepare(
                       "DELETE FROM room_log r USING (SELECT machine_id, MAX(seq) AS top FROM"
                       " room_log GROUP BY machine_id) t WHERE r.machine_id = t.machine_id AND"
                       " r.seq <= t.top - ? AND r.machine_id = ANY(string_to_array(?, "
                       "',')::BIGINT[])")
                    .bind(1, kRoomLogKept)
                    .bind(2, listOf(std::vector<int64_t>(now.begin(), now.end())))
                    .run();
            }
            Statement servers =
                db_->prepare(sql("SELECT server_id FROM cluster_servers WHERE expires_at > NOW"));
            while (servers.step()) {
                alive.insert(servers.columnText(0));
            }
            std::lock_guard viewLock(viewMutex_);
            for (int64_t id : mine_) {
                if (now.count(id) == 0) {
                    lost.push_back(id);
                }
            }
            mine_ = std::move(now);
            view_ = std::move(view);
            ownedUntil_ = sent + kTerm - kMargin;
        } catch (const std::exception& e) {
            std::cerr << "pelora-server: renewing the machine leases failed: " << e.what() << "\n";
            std::lock_guard viewLock(viewMutex_);
            if (steady_clock::now() >= ownedUntil_) {
                lost.assign(mine_.begin(), mine_.end());
                mine_.clear();
            }
        }
    }
    for (int64_t id : lost) {
        if (events_.lost) {
            events_.lost(id);
        }
    }
    gain(gained);
    if (events_.alive && !alive.empty()) {
        events_.alive(alive);
    }
}

void MachineLeases::gain(const std::vector<int64_t>& machines) {
    for (int64_t id : machines) {
        if (events_.gained) {
            events_.gained(id);
        }
    }
}

std::string MachineLeases::owner(int64_t machineId) const {
    std::lock_guard lock(viewMutex_);
    if (mine_.count(machineId) != 0) {
        return steady_clock::now() < ownedUntil_ ? serverId_ : std::string();
    }
    auto it = view_.find(machineId);
    return it == view_.end() || it->second.owner == serverId_ ? std::string() : it->second.owner;
}

bool MachineLeases::busy(int64_t machineId) const {
    std::lock_guard lock(viewMutex_);
    auto it = view_.find(machineId);
    return it != view_.end() && it->second.busy;
}

std::string MachineLeases::acquire(int64_t machineId) {
    std::string owner;
    bool took = false;
    {
        std::lock_guard lock(dbMutex_);
        Statement take =
            db_->prepare(sql("INSERT INTO machine_leases (machine_id, owner, expires_at, busy)"
                             " VALUES (?, ?, NOW + ?, 0) ON CONFLICT (machine_id) DO UPDATE SET"
                             " owner = EXCLUDED.owner, expires_at = EXCLUDED.expires_at, busy = 0"
                             " WHERE machine_leases.expires_at <= NOW RETURNING owner"));
        take.bind(1, machineId).bind(2, serverId_).bind(3, static_cast<int64_t>(kTerm.count()));
        if (take.step()) {
            owner = serverId_;
            took = true;
        } else {
            Statement held = db_->prepare("SELECT owner FROM machine_leases WHERE machine_id = ?");
            held.bind(1, machineId);
            if (held.step()) {
                owner = held.columnText(0);
            }
        }
        std::lock_guard view(viewMutex_);
        if (owner == serverId_) {
            mine_.insert(machineId);
        } else {
            mine_.erase(machineId);
        }
        view_[machineId].owner = owner;
    }
    if (took) {
        gain({machineId});
    }
    // While this server's own term has lapsed here, nothing counts as its own: the caller
    // is told nobody can be named now, and the next renewal decides.
    return owner == serverId_ ? this->owner(machineId) : owner;
}

}  // namespace pelora::server
