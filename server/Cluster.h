#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "server/ClusterBus.h"
#include "server/MachineLeases.h"
#include "server/RequestHandler.h"
#include "server/RoomService.h"
#include "server/Store.h"

namespace pelora::server {

// One server of several over one PostgreSQL and one NATS. Each machine is run by the one
// server holding its lease (MachineLeases); a start, command, queue leave or machine query
// and every room action that reaches another server is sent to that one over NATS and
// answered with its reply, as if served here. A room socket on a server that does not run
// the room is fed from the room's NATS subject (`pelora.room.<machineId>`), on which the
// running server sends every message and claw state; the room's log is kept in PostgreSQL
// as well, so the server that takes a machine over goes on numbering where the last one
// stopped and a socket resumed anywhere misses and repeats nothing.
//
// Requests to a server travel on `pelora.server.<serverId>`.
class Cluster final : public RoomService::Shared {
  public:
    struct Settings {
        std::string natsUrl;
        std::string databaseUrl;
        std::string serverId;
        // How long a forwarded request waits for the machine's server (a long poll: its
        // wait on top).
        std::chrono::milliseconds callTimeout{5'000};
    };

    // Connects to NATS and PostgreSQL; throws with the reason when either fails.
    Cluster(Settings settings, RequestHandler& handler, Store& store);
    ~Cluster() override;
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // Starts answering the other servers, takes this server's first leases and hooks into
    // the handler and its rooms.
    void start();
    // Hands every machine back and stops answering; the handler serves alone again.
    void stop();

    // The hostname and process id, as a server names itself when not told.
    static std::string defaultServerId();
    // Letters, digits, '-', '_' and '.', 1 to 64 of them: a server id goes into NATS subjects.
    static bool validServerId(std::string_view id);

    const std::string& serverId() const { return settings_.serverId; }
    MachineLeases& leases() { return leases_; }

    // How long a request for a machine whose server does not answer (it died, and its
    // lease has not moved yet) waits for a server to take the machine before it is
    // answered "try again": the lease's term and a few renewals, since a loaded machine
    // takes over a little late.
    static constexpr std::chrono::milliseconds kTakeoverWait =
        MachineLeases::kTerm + 4 * MachineLeases::kRenewEvery;

    // The handler's hooks. An endpoint call for a machine another server runs, answered by
    // that server; none: it is this server's to answer. It waits out a takeover
    // (kTakeoverWait), holding the calling thread; forwardCall() holds none.
    std::optional<RequestHandler::Response> forward(std::string_view endpoint,
                                                    std::string_view contentType,
                                                    std::string_view body,
                                                    std::string_view clientAddress);
    // The same without holding the thread: true when `done` has been or will be called,
    // once, with the other server's reply, or with none when the machine turned out to be
    // this server's to serve after all (its lease came here while the request waited).
    bool forwardCall(std::string_view endpoint, std::string_view contentType, std::string_view body,
                     std::string_view clientAddress,
                     std::function<void(std::optional<RequestHandler::Response>)> done);
    // The same for a room action; true when `done` has been or will be called with the
    // other server's reply.
    bool forwardRoom(std::string_view action, std::string_view contentType, std::string_view body,
                     const std::function<void(RequestHandler::Response)>& done);
    // A room socket of a room another server runs: the id (below 0) for unwatch(); none:
    // this server runs it.
    std::optional<int64_t> watch(const RequestHandler::RoomSocketRequest& request,
                                 std::weak_ptr<RoomService::Watcher> watcher);
    // True when the id was one of watch()'s.
    bool unwatch(int64_t machineId, int64_t id);
    // True when the acknowledgement went to the server running the room.
    bool acknowledge(const RequestHandler::RoomSocketRequest& request, int64_t seq);

    // RoomService::Shared
    bool runsHere(int64_t machineId) override;
    bool busyElsewhere(int64_t machineId) override;
    bool confirmLease(int64_t machineId) override;
    void appended(int64_t machineId, const RoomLog::Entry& entry,
                  const std::string& frame) override;
    void pushed(int64_t machineId, RoomService::Watcher::Kind kind,
                const std::string& frame) override;
    std::vector<RoomLog::Entry> history(int64_t machineId) override;

  private:
    // A socket here on a room another server runs.
    struct Relay {
        int64_t userId = 0;
        std::weak_ptr<RoomService::Watcher> watcher;
        int64_t ownerWatchId = 0;  // the stream's id on the room's server
        bool ready = false;        // its opening frames have come
        int64_t lastSeq = 0;       // the newest message it was handed
        struct Early {
            RoomService::Watcher::Kind kind;
            int64_t to = 0;
            int64_t seq = 0;
            std::shared_ptr<const std::string> frame;
        };
        std::vector<Early> early;  // live frames that came before the opening ones
    };
    struct RemoteRoom {
        std::string owner;
        int64_t subscription = 0;
        std::map<int64_t, Relay> relays;
    };
    // A stream this server runs for a socket on another server.
    struct Stub {
        int64_t machineId = 0;
        std::shared_ptr<RoomService::Watcher> watcher;
    };

    // A request for a machine on its way to the machine's server, sent again while nobody
    // has served it and the machine has no server that answers.
    struct Errand {
        int64_t machineId = 0;
        std::string request;
        std::chrono::milliseconds timeout{0};
        std::chrono::steady_clock::time_point giveUp;
        std::function<void(std::optional<RequestHandler::Response>)> done;
    };

    Settings settings_;
    RequestHandler& handler_;
    Store& store_;
    // Closed first when the cluster goes: its handlers use everything below.
    std::unique_ptr<ClusterBus> busOwner_;
    ClusterBus& bus_;
    MachineLeases leases_;
    boost::asio::thread_pool work_;
    int64_t serving_ = 0;  // the subscription of requests to this server
    bool started_ = false;
    std::atomic<bool> closing_ = false;  // errands waiting give up

    std::mutex relayMutex_;
    std::map<int64_t, RemoteRoom> remote_;
    int64_t nextRelay_ = 1;

    std::mutex stubMutex_;
    std::map<std::pair<std::string, int64_t>, Stub> stubs_;  // by socket server and id

    // The server that runs the machine, taking it when nobody does and it exists; "" when
    // that cannot be told now.
    std::string ownerOf(int64_t machineId);
    static std::string subjectOf(const std::string& serverId);
    static std::string roomSubject(int64_t machineId);
    // Starts an errand on the machine's server `owner`, or on whichever runs it once one
    // does; false when the machine is this server's.
    bool dispatch(int64_t machineId, std::string request, std::chrono::milliseconds timeout,
                  std::function<void(std::optional<RequestHandler::Response>)> done);
    void send(const std::shared_ptr<Errand>& errand, const std::string& owner);
    // The errand was not served: it goes again in a moment, unless its time is up.
    void later(const std::shared_ptr<Errand>& errand);
    void resend(const std::shared_ptr<Errand>& errand);
    void serve(std::string request, std::string reply);
    void roomFrame(int64_t machineId, std::string_view data);
    void watched(int64_t machineId, int64_t id, std::optional<std::string> reply);
    // Every socket of the room goes (its server changed or said so).
    void loseRemote(int64_t machineId);
    void checkRemote();
    void dropStubs(const std::set<std::string>& alive);
    void dropStubsOf(int64_t machineId);
    // The machine a forwarded call or room action is for; 0 when the request does not say.
    static int64_t machineOfCall(std::string_view endpoint, std::string_view contentType,
                                 std::string_view body);
    static int64_t machineOfRoom(std::string_view contentType, std::string_view body);
};

}  // namespace pelora::server
