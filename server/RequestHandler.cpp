#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <optional>

#include "server/Cluster.h"
#include "server/EndpointRules.h"
#include "server/FormBody.h"
#include "server/Reply.h"

// The endpoints of each resource are in their own files beside this one (UserEndpoints.cpp,
// RoundEndpoints.cpp, PaymentEndpoints.cpp, ...); this one holds the table and the frame.

namespace pelora::server {

namespace {

// The endpoints the app calls that this server does not serve yet (none at present); they
// answer with a clear failure instead of a 404, so the app shows a message rather than
// "network error".
constexpr std::array<std::string_view, 0> kUnavailable = {};

// Sent with status 200 for a name listed in kUnavailable, so the app treats it as an ordinary
// refusal.
constexpr const char* kUnavailableCode = "10005";
// Goes out only together with status 500, when something other than a RequestError was thrown.
constexpr const char* kServerFault = "50000";

// Thrown by a reading request that meets a token check that has to write; it takes the
// lock and starts again.
struct NeedsTheWriter {};

// One moment of the store for a whole reading request, so its reads agree with each other.
class Snapshot {
  public:
    // Prepared, unlike exec(), so the statements are parsed once per reader.
    explicit Snapshot(Database& db) : db_(db) { db_.prepare("BEGIN").run(); }
    ~Snapshot() {
        try {
            db_.prepare("COMMIT").run();
        } catch (const std::exception&) {
            // A read-only transaction has nothing to lose; the next BEGIN says if the
            // connection is broken.
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

  private:
    Database& db_;
};

}  // namespace

// The store's readers, each one request's at a time, opened as requests need them: no more
// than the threads that ever read at once.
class RequestHandler::Readers {
  public:
    explicit Readers(Store& store) : store_(store) {}

    // An idle reader, or a new one; none when the database has none to give.
    std::optional<Store::Reader> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                Store::Reader reader = std::move(idle_.back());
                idle_.pop_back();
                return reader;
            }
            if (none_) {
                return std::nullopt;
            }
        }
        std::optional<Store::Reader> reader;
        try {
            reader = store_.openReader();
        } catch (const std::exception& e) {
            // Out of files, most likely: this request takes the lock, a later one tries again.
            std::cerr << "pelora-server: no reader of the store: " << e.what() << "\n";
            return std::nullopt;
        }
        if (!reader) {
            std::lock_guard lock(mutex_);
            none_ = true;
        }
        return reader;
    }

    void give(Store::Reader reader) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(reader));
    }

  private:
    Store& store_;
    std::mutex mutex_;
    std::vector<Store::Reader> idle_;
    bool none_ = false;
};

RequestHandler::RequestHandler(Store& store, Settings settings, Clock clock)
    : store_(store), settings_(settings), clock_(std::move(clock)) {
    ServerClock* roundClock = settings_.roundClock;
    if (roundClock == nullptr) {
        steadyClock_ = std::make_unique<SteadyServerClock>();
        roundClock = steadyClock_.get();
    }
    RoomService::Settings rooms;
    rooms.winRate = settings_.winRate;
    rooms.bots = settings_.bots;
    rooms.seed = settings_.seed;
    // Room logs of a later start number on from where an earlier one could have got to.
    rooms.logBase = static_cast<int64_t>(clock_()) * 1'000'000;
    rooms.finishOpenRoundsAtStart = settings_.finishOpenRoundsAtStart;
    rooms_ = std::make_unique<RoomService>(store_, rooms, *roundClock, [this] { return clock_(); });
    readers_ = std::make_unique<Readers>(store_);
    endpoints_ = {
        {"getSystemConfig.json", {.read = &RequestHandler::getSystemConfig}},
        {"genUser.json", {.endpoint = &RequestHandler::genUser}},
        {"bindingUser.json", {.endpoint = &RequestHandler::bindingUser}},
        {"hxImOAuth.json", {.read = &RequestHandler::hxImOAuth}},
        {"queryUserScore.json", {.text = &RequestHandler::queryUserScore}},
        {"queryDoll.json", {.endpoint = &RequestHandler::queryDoll}},
        {"queryMachine.json", {.endpoint = &RequestHandler::queryMachine}},
        {"startGame.json", {.endpoint = &RequestHandler::startGame}},
        {"dollCommand.json", {.endpoint = &RequestHandler::dollCommand}},
        {"leftGameQueue.json", {.endpoint = &RequestHandler::leftGameQueue}},
        {"addAccusation.json", {.endpoint = &RequestHandler::addAccusation}},
        {"queryAlipayOrderInfo.json", {.endpoint = &RequestHandler::queryAlipayOrderInfo}},
        {"queryWepayOrderInfo.json", {.endpoint = &RequestHandler::queryWepayOrderInfo}},
        {"queryNewDetail.json", {.read = &RequestHandler::queryNewDetail}},
        {"queryScoreDetail.json", {.read = &RequestHandler::queryScoreDetail}},
        {"dollPayOther.json", {.endpoint = &RequestHandler::dollPayOther}},
        {"queryDollAction.json", {.read = &RequestHandler::queryDollAction}},
        {"sendDoll.json", {.endpoint = &RequestHandler::sendDoll}},
        {"querySendInfo.json", {.read = &RequestHandler::querySendInfo}},
        {"changeDiscountCode.json", {.endpoint = &RequestHandler::changeDiscountCode}},
        {"changePromCode.json", {.endpoint = &RequestHandler::changePromCode}},
        {"queryWinGauge.json", {.endpoint = &RequestHandler::queryWinGauge}},
        {"setSpendLimit.json", {.endpoint = &RequestHandler::setSpendLimit}},
        {"querySpendLimit.json", {.endpoint = &RequestHandler::querySpendLimit}},
        {"queryLastRound.json", {.endpoint = &RequestHandler::queryLastRound}},
        {"queryRoundReplay.json", {.endpoint = &RequestHandler::queryRoundReplay}},
        {"queryConsolation.json", {.endpoint = &RequestHandler::queryConsolation}},
    };
}

RequestHandler::~RequestHandler() = default;

// Passes the stop on to the rooms without taking their mutex first, unlike the request entry
// points.
void RequestHandler::shutdown() {
    rooms_->stop();
}

// Looks at the endpoint table and the constant list only, never at the store or the rooms, so it
// needs no lock. Room actions and the order and payment entry points are not in the table and are
// not known here.
bool RequestHandler::knows(std::string_view endpoint) const {
    return endpoints_.find(endpoint) != endpoints_.end() ||
           std::find(kUnavailable.begin(), kUnavailable.end(), endpoint) != kUnavailable.end();
}

RequestHandler::Response RequestHandler::refused(const RequestError& error, std::time_t now) {
    return {error.httpStatus(), Reply::text(Reply::failure(error.what(), error.code(), now))};
}

RequestHandler::Response RequestHandler::failed(const std::exception& error, std::string_view where,
                                                std::time_t now) {
    // The particulars (SQL, a library's words) are for the operator's log; a client learns
    // only that the server failed, which the app takes as its network-error path.
    std::cerr << "pelora-server: " << where << " failed: " << error.what() << "\n";
    return {500,
            Reply::text(Reply::failure("the server failed; its log says why", kServerFault, now))};
}

RequestHandler::Response RequestHandler::succeeded(const nlohmann::json& members, std::time_t now) {
    nlohmann::json reply = Reply::success(now);
    reply.update(members);
    return {200, Reply::text(reply)};
}

RequestHandler::Response RequestHandler::answerRead(const Route& route, Store& store,
                                                    const Envelope& envelope, std::time_t now) {
    if (route.text != nullptr) {
        return {200, (this->*route.text)(store, envelope, now)};
    }
    return succeeded((this->*route.read)(store, envelope, now), now);
}

std::optional<RequestHandler::Response> RequestHandler::handleRead(const Route& route,
                                                                   std::string_view endpoint,
                                                                   std::string_view contentType,
                                                                   std::string_view body) {
    // A round that has just ended may still owe this player its coins.
    if (rooms_->dueNow()) {
        return std::nullopt;
    }
    std::optional<Store::Reader> reader = readers_->take();
    if (!reader) {
        return std::nullopt;
    }
    std::optional<Response> answer;
    try {
        const std::time_t now = clock_();
        answer = guarded(endpoint, now, [&]() -> Response {
            Envelope envelope = Envelope::parse(FormBody::requestData(contentType, body));
            Snapshot snapshot(*reader->db);
            return answerRead(route, *reader->store, envelope, now);
        });
    } catch (const NeedsTheWriter&) {
        // answered under the lock instead
    }
    readers_->give(std::move(*reader));
    return answer;
}

std::optional<RequestHandler::Response> RequestHandler::handleIfReading(
    std::string_view endpoint, std::string_view contentType, std::string_view body) {
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end() || !it->second.reads()) {
        return std::nullopt;
    }
    return handleRead(it->second, endpoint, contentType, body);
}

RequestHandler::Response RequestHandler::handle(std::string_view endpoint,
                                                std::string_view contentType, std::string_view body,
                                                std::string_view clientAddress) {
    // The table never changes, so it is read before the lock.
    auto it = endpoints_.find(endpoint);
    if (it != endpoints_.end() && it->second.reads()) {
        if (std::optional<Response> answer = handleRead(it->second, endpoint, contentType, body)) {
            return std::move(*answer);
        }
    }
    if (Cluster* cluster = cluster_) {
        if (std::optional<Response> forwarded =
                cluster->forward(endpoint, contentType, body, clientAddress)) {
            return std::move(*forwarded);
        }
    }
    return serveHere(endpoint, contentType, body, clientAddress);
}

void RequestHandler::handle(std::string_view endpoint, std::string_view contentType,
                            std::string_view body, std::string_view clientAddress,
                            std::function<void(Response)> done) {
    auto it = endpoints_.find(endpoint);
    if (it != endpoints_.end() && it->second.reads()) {
        if (std::optional<Response> answer = handleRead(it->second, endpoint, contentType, body)) {
            return done(std::move(*answer));
        }
    }
    if (Cluster* cluster = cluster_) {
        if (cluster->forwardCall(
                endpoint, contentType, body, clientAddress,
                [this, done, endpoint = std::string(endpoint),
                 contentType = std::string(contentType), body = std::string(body),
                 clientAddress = std::string(clientAddress)](std::optional<Response> reply) {
                    if (reply) {
                        return done(std::move(*reply));
                    }
                    // The machine came here while the request waited for its server.
                    done(serveHere(endpoint, contentType, body, clientAddress));
                })) {
            return;
        }
    }
    done(serveHere(endpoint, contentType, body, clientAddress));
}

RequestHandler::Response RequestHandler::serveHere(std::string_view endpoint,
                                                   std::string_view contentType,
                                                   std::string_view body,
                                                   std::string_view clientAddress) {
    auto it = endpoints_.find(endpoint);
    std::lock_guard lock(rooms_->mutex());
    clientAddress_ = clientAddress;
    rooms_->catchUp();
    std::time_t now = clock_();
    if (it == endpoints_.end()) {
        if (knows(endpoint)) {
            return {200, Reply::text(Reply::failure(Reply::kNotAvailable, kUnavailableCode, now))};
        }
        return {404, Reply::text(
                         Reply::failure("no endpoint " + std::string(endpoint) + " on this server",
                                        RequestError::kNotFound, now))};
    }
    return guarded(endpoint, now, [&]() -> Response {
        Envelope envelope = Envelope::parse(FormBody::requestData(contentType, body));
        const Route& route = it->second;
        if (route.reads()) {
            return answerRead(route, store_, envelope, now);
        }
        return succeeded((this->*route.endpoint)(envelope, now), now);
    });
}

// Stricter than requireUser: the userId in the body must also be the token's user. The game
// actions and both order requests use it, so a request carrying one user's token and another's id
// is refused before anything is charged or moved.
int64_t RequestHandler::requirePlayer(const Envelope& envelope) {
    int64_t user = requireUser(envelope);
    if (envelope.integer("userId") != user) {
        throw RequestError("the userId is not the user of this userToken", RequestError::kBadToken);
    }
    return user;
}

// Turns an id from a request into the machine's record, or refuses it as not found. The callers
// get a copy, which does not follow later changes in the store.
Store::RoomMachine RequestHandler::requireMachine(int64_t machineId) {
    std::optional<Store::RoomMachine> machine = store_.roomMachine(machineId);
    if (!machine) {
        throw RequestError("no machine with id " + std::to_string(machineId),
                           RequestError::kNotFound);
    }
    return *machine;
}

int64_t RequestHandler::requireUser(Store& store, const Envelope& envelope) {
    if (&store == &store_) {
        return requireUser(envelope);
    }
    const Store::TokenPeek peek =
        store.peekToken(envelope.text("userToken"), clock_(), settings_.tokenIdleSeconds);
    if (peek.needsWrite) {
        throw NeedsTheWriter{};
    }
    if (!peek.userId) {
        throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
    }
    return *peek.userId;
}

int64_t RequestHandler::requireUser(const Envelope& envelope) {
    std::optional<int64_t> user =
        store_.userForToken(envelope.text("userToken"), clock_(), settings_.tokenIdleSeconds);
    if (!user) {
        throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
    }
    return *user;
}

}  // namespace pelora::server
