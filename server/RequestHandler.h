#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Envelope.h"
#include "server/RoomService.h"
#include "server/ServerClock.h"
#include "server/Store.h"

namespace pelora::server {

class Cluster;

// Answers one endpoint call: decodes the form, parses the envelope, checks the token
// and runs the endpoint against the store. It knows nothing of HTTP, so the tests
// drive it directly and the HTTP front only copies bytes in and out.
//
// Calls that write are serialised: the HTTP server answers on several threads, and one
// connection with one lock never interleaves two requests' writes. The lock is the rooms'
// own, which the round timers take too; a long poll of the room channel lets go of it
// while it waits. Endpoints that only read the store run beside them, each on a reader
// connection of its own (Database::openReader) that sees the store as the last write left
// it, unless a round timer is due or the token check has to write: then they too wait
// for the lock.
class RequestHandler {
  public:
    struct Settings {
        int64_t startCoins = 100;
        double winRate = 0.5;
        int bots = 0;
        uint64_t seed = 1;
        // The clock of rounds and rooms; none: the steady clock.
        ServerClock* roundClock = nullptr;
        // The payment sandbox and the simulated WeChat authorisation. Off: no order can be
        // confirmed and no WeChat binding proved, so only guests sign in.
        bool sandbox = true;
        // Guests one client address may create in an hour.
        int64_t guestsPerHour = 20;
        // Invitation rewards one friend may get in a day.
        int64_t inviteRewardsPerDay = 5;
        // A user token unused this long is dead (0: never).
        std::time_t tokenIdleSeconds = 30 * 86400;
        // How long a simulated WeChat access token lasts.
        std::time_t wechatTokenSeconds = 600;
        // Off in a cluster, where each machine's open rounds are finished by the server
        // that takes it over.
        bool finishOpenRoundsAtStart = true;
    };
    using Clock = std::function<std::time_t()>;

    struct Response {
        int status = 200;
        std::string body;
        std::string contentType = "application/json; charset=utf-8";
        std::vector<std::pair<std::string, std::string>> headers{};
    };

    RequestHandler(Store& store, Settings settings, Clock clock);
    ~RequestHandler();

    // `endpoint` is the file name, e.g. "queryDoll.json". `clientAddress` is the peer's
    // address as the HTTP server saw it; empty for a caller in this process, which no
    // per-address limit counts.
    Response handle(std::string_view endpoint, std::string_view contentType, std::string_view body,
                    std::string_view clientAddress = {});
    // The same, but a call waiting for another server (one that runs the machine, or will
    // once it has taken it over) holds no thread: `done` is called once, at once or later
    // from another thread.
    void handle(std::string_view endpoint, std::string_view contentType, std::string_view body,
                std::string_view clientAddress, std::function<void(Response)> done);

    // The same for an endpoint that only reads, when it can be answered without waiting
    // for anything (the lock, a due round timer); none otherwise, and then handle() answers.
    std::optional<Response> handleIfReading(std::string_view endpoint, std::string_view contentType,
                                            std::string_view body);

    // The room channel: `action` is "join", "messages", "chat", "leave" or "state".
    Response handleRoom(std::string_view action, std::string_view contentType,
                        std::string_view body);
    // The same, but a long poll that has to wait holds nobody: `done` is called once, at
    // once or later from another thread (with the rooms' lock held, so it must only hand
    // the reply on).
    void handleRoom(std::string_view action, std::string_view contentType, std::string_view body,
                    std::function<void(Response)> done);

    // A room socket of `userId` on `machineId`, its stream starting after `after`.
    struct RoomSocketRequest {
        int64_t machineId = 0;
        int64_t userId = 0;
        int64_t after = 0;
    };
    // Checks a room socket's query (`machineId`, `userToken`, `after`, form-encoded as a
    // URL's query is): the request, or the refusal to answer instead of the upgrade.
    std::variant<RoomSocketRequest, Response> checkRoomSocket(std::string_view query);
    // Starts the socket's stream (see RoomService::watch); 0 when the machine is gone.
    int64_t watchRoom(const RoomSocketRequest& request,
                      std::weak_ptr<RoomService::Watcher> watcher);
    void unwatchRoom(int64_t machineId, int64_t watchId);
    // The socket's reader has the machine's log up to `seq`.
    void acknowledgeRoom(const RoomSocketRequest& request, int64_t seq);

    // The sandbox standing in for the payment provider: a form with `orderId` and the
    // order's `paySecret`; the reply says whether the order is paid now and how many coins
    // this call credited.
    Response confirmOrder(std::string_view contentType, std::string_view body);
    // The sandbox standing in for WeChat's authorisation: a form with `uid` and the
    // account's `secret` (the first authorisation of an id registers it); the reply carries
    // `accessToken`, which proves that id to bindingUser.json for `expiresIn` seconds.
    Response authorizeWechat(std::string_view contentType, std::string_view body);

    // The pay-for-another page a friend opens from a shared link, and the order its
    // pay button creates (a form with `userId`, `payOrder` and `productId`).
    Response payOtherPage(const std::string& userId, const std::string& payOrder);
    Response payOtherOrder(std::string_view contentType, std::string_view body);

    // The courier's tracking page of one posted shipment, by its tracking number.
    Response courierPage(const std::string& expressId);

    // Every endpoint the app calls, served or not.
    bool knows(std::string_view endpoint) const;

    // Ends the room channel's long polls and the round timers, so a stopping HTTP server
    // does not wait for them. Requests after it still answer.
    void shutdown();

    RoomService& rooms() { return *rooms_; }

    // In a cluster: what runs on another server is sent there (Cluster.h); none: alone.
    void setCluster(Cluster* cluster) { cluster_ = cluster; }

  private:
    // handle() past the reading path and the cluster: this server answers.
    Response serveHere(std::string_view endpoint, std::string_view contentType,
                       std::string_view body, std::string_view clientAddress);

    using Endpoint = nlohmann::json (RequestHandler::*)(const Envelope&, std::time_t);
    // An endpoint that only reads, from the store it is given: a reader's outside the lock,
    // or store_ under it.
    using ReadEndpoint = nlohmann::json (RequestHandler::*)(Store&, const Envelope&, std::time_t);
    // One that reads and writes its whole reply's text itself.
    using TextEndpoint = std::string (RequestHandler::*)(Store&, const Envelope&, std::time_t);
    // One of the three.
    struct Route {
        Endpoint endpoint = nullptr;
        ReadEndpoint read = nullptr;
        TextEndpoint text = nullptr;
        bool reads() const { return read != nullptr || text != nullptr; }
    };
    class Readers;

    Store& store_;
    Settings settings_;
    Clock clock_;
    std::unique_ptr<SteadyServerClock> steadyClock_;
    std::unique_ptr<RoomService> rooms_;
    std::atomic<Cluster*> cluster_{nullptr};
    std::map<std::string, Route, std::less<>> endpoints_;  // never changed after construction
    std::unique_ptr<Readers> readers_;
    // When each address created its guests in the last hour.
    std::map<std::string, std::vector<std::time_t>, std::less<>> guestsByAddress_;
    std::string clientAddress_;  // of the request being answered

    int64_t requireUser(const Envelope& envelope);
    // The same from `store`: from a reader it writes nothing, and when the check has to
    // write, the request goes to the lock instead (see handleRead).
    int64_t requireUser(Store& store, const Envelope& envelope);
    // An endpoint that only reads, answered outside the lock; none when it has to take the
    // lock after all.
    std::optional<Response> handleRead(const Route& route, std::string_view endpoint,
                                       std::string_view contentType, std::string_view body);
    // The reply of a reading route from `store`.
    Response answerRead(const Route& route, Store& store, const Envelope& envelope,
                        std::time_t now);
    // The reply of an endpoint that succeeded with `members`.
    static Response succeeded(const nlohmann::json& members, std::time_t now);
    // The token's user, who must also be the one the request's `userId` names.
    int64_t requirePlayer(const Envelope& envelope);
    Store::RoomMachine requireMachine(int64_t machineId);

    nlohmann::json getSystemConfig(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json genUser(const Envelope& envelope, std::time_t now);
    nlohmann::json bindingUser(const Envelope& envelope, std::time_t now);
    nlohmann::json hxImOAuth(Store& store, const Envelope& envelope, std::time_t now);
    std::string queryUserScore(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json queryDoll(const Envelope& envelope, std::time_t now);
    nlohmann::json queryMachine(const Envelope& envelope, std::time_t now);
    nlohmann::json startGame(const Envelope& envelope, std::time_t now);
    nlohmann::json dollCommand(const Envelope& envelope, std::time_t now);
    nlohmann::json leftGameQueue(const Envelope& envelope, std::time_t now);
    nlohmann::json addAccusation(const Envelope& envelope, std::time_t now);
    nlohmann::json queryAlipayOrderInfo(const Envelope& envelope, std::time_t now);
    nlohmann::json queryWepayOrderInfo(const Envelope& envelope, std::time_t now);
    nlohmann::json queryNewDetail(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json queryScoreDetail(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json dollPayOther(const Envelope& envelope, std::time_t now);
    nlohmann::json queryDollAction(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json sendDoll(const Envelope& envelope, std::time_t now);
    nlohmann::json querySendInfo(Store& store, const Envelope& envelope, std::time_t now);
    nlohmann::json changeDiscountCode(const Envelope& envelope, std::time_t now);
    nlohmann::json changePromCode(const Envelope& envelope, std::time_t now);

    // Our own endpoints for fair play (FairPlayEndpoints.cpp).
    nlohmann::json queryWinGauge(const Envelope& envelope, std::time_t now);
    nlohmann::json setSpendLimit(const Envelope& envelope, std::time_t now);
    nlohmann::json querySpendLimit(const Envelope& envelope, std::time_t now);
    nlohmann::json queryLastRound(const Envelope& envelope, std::time_t now);
    nlohmann::json queryRoundReplay(const Envelope& envelope, std::time_t now);
    nlohmann::json queryConsolation(const Envelope& envelope, std::time_t now);
    // A request's answer from a refusal, and from a fault of the server itself, whose
    // particulars go to the log and never into the reply.
    Response refused(const RequestError& error, std::time_t now);
    Response failed(const std::exception& error, std::string_view where, std::time_t now);
    // The one frame of every answer: what `work` returns; a refusal it throws, as `refusal`
    // words it (refused() unless given); a fault of the server, as failed() words it under
    // `where`. `work` returns a Response or anything one converts to (EndpointRules.h).
    template <typename Work, typename Refusal>
    auto guarded(std::string_view where, std::time_t now, Work&& work, Refusal&& refusal)
        -> decltype(work());
    template <typename Work>
    auto guarded(std::string_view where, std::time_t now, Work&& work) -> decltype(work());
    void admitGuest(std::time_t now);

    nlohmann::json spendLimitMembers(int64_t userId, const Store::SpendLimit& limit,
                                     std::time_t now);
    // The user's one open consolation offer, still standing at `now`; throws RequestError
    // saying why there is none.
    Store::Consolation requireOpenConsolation(int64_t userId, std::time_t now);
    // Throws RequestError when the round is the user's and its consolation was bought.
    void refuseAppealOfConsolation(const std::optional<Store::Round>& round, int64_t userId);

    // Opens an order for `productId` at the price the buyer was shown; throws
    // RequestError for an unknown product or a price the catalogue does not ask.
    // The order and its one-time payment secret.
    std::pair<Store::Order, std::string> openOrder(int64_t userId, const std::string& productId,
                                                   const std::string& price,
                                                   const std::string& payType,
                                                   const std::string& payOrder, std::time_t now);
    // The pay-for-another request `payOrder` of `userId`, or none.
    std::optional<Store::PayOtherRequest> findPayOtherRequest(const std::string& userId,
                                                              const std::string& payOrder);
};

}  // namespace pelora::server
