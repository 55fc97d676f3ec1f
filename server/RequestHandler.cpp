#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <optional>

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

constexpr const char* kUnavailableCode = "10005";
constexpr const char* kServerFault = "50000";

}  // namespace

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
    rooms_ = std::make_unique<RoomService>(store_, rooms, *roundClock, [this] { return clock_(); });
    endpoints_ = {
        {"getSystemConfig.json", &RequestHandler::getSystemConfig},
        {"genUser.json", &RequestHandler::genUser},
        {"bindingUser.json", &RequestHandler::bindingUser},
        {"hxImOAuth.json", &RequestHandler::hxImOAuth},
        {"queryUserScore.json", &RequestHandler::queryUserScore},
        {"queryDoll.json", &RequestHandler::queryDoll},
        {"queryMachine.json", &RequestHandler::queryMachine},
        {"startGame.json", &RequestHandler::startGame},
        {"dollCommand.json", &RequestHandler::dollCommand},
        {"leftGameQueue.json", &RequestHandler::leftGameQueue},
        {"addAccusation.json", &RequestHandler::addAccusation},
        {"queryAlipayOrderInfo.json", &RequestHandler::queryAlipayOrderInfo},
        {"queryWepayOrderInfo.json", &RequestHandler::queryWepayOrderInfo},
        {"queryNewDetail.json", &RequestHandler::queryNewDetail},
        {"queryScoreDetail.json", &RequestHandler::queryScoreDetail},
        {"dollPayOther.json", &RequestHandler::dollPayOther},
        {"queryDollAction.json", &RequestHandler::queryDollAction},
        {"sendDoll.json", &RequestHandler::sendDoll},
        {"querySendInfo.json", &RequestHandler::querySendInfo},
        {"changeDiscountCode.json", &RequestHandler::changeDiscountCode},
        {"changePromCode.json", &RequestHandler::changePromCode},
        {"queryWinGauge.json", &RequestHandler::queryWinGauge},
        {"setSpendLimit.json", &RequestHandler::setSpendLimit},
        {"querySpendLimit.json", &RequestHandler::querySpendLimit},
        {"queryLastRound.json", &RequestHandler::queryLastRound},
        {"queryRoundReplay.json", &RequestHandler::queryRoundReplay},
        {"queryConsolation.json", &RequestHandler::queryConsolation},
    };
}

void RequestHandler::shutdown() {
    rooms_->stop();
}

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

RequestHandler::Response RequestHandler::handle(std::string_view endpoint,
                                                std::string_view contentType, std::string_view body,
                                                std::string_view clientAddress) {
    std::lock_guard lock(rooms_->mutex());
    clientAddress_ = clientAddress;
    rooms_->catchUp();
    std::time_t now = clock_();
    auto it = endpoints_.find(endpoint);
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
        nlohmann::json reply = Reply::success(now);
        reply.update((this->*(it->second))(envelope, now));
        return {200, Reply::text(reply)};
    });
}

int64_t RequestHandler::requirePlayer(const Envelope& envelope) {
    int64_t user = requireUser(envelope);
    if (envelope.integer("userId") != user) {
        throw RequestError("the userId is not the user of this userToken", RequestError::kBadToken);
    }
    return user;
}

Store::RoomMachine RequestHandler::requireMachine(int64_t machineId) {
    std::optional<Store::RoomMachine> machine = store_.roomMachine(machineId);
    if (!machine) {
        throw RequestError("no machine with id " + std::to_string(machineId),
                           RequestError::kNotFound);
    }
    return *machine;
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
