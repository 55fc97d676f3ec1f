#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

namespace {

// The endpoints the app calls that this server does not serve yet; they answer with
// a clear failure instead of a 404, so the app shows a message rather than
// "network error".
constexpr std::array<std::string_view, 10> kUnavailable = {
    "queryDollAction.json", "queryScoreDetail.json",     "changeDiscountCode.json",
    "changePromCode.json",  "dollPayOther.json",         "sendDoll.json",
    "querySendInfo.json",   "queryAlipayOrderInfo.json", "queryWepayOrderInfo.json",
    "queryNewDetail.json",
};

constexpr const char* kGuestName = "娃娃";
constexpr const char* kGuestGender = "M";

constexpr const char* kUnavailableCode = "10005";
constexpr const char* kServerFault = "50000";

// Profile members of the binding request come from the WeChat kit as it sends them;
// texts and numbers are both fine, structures are not.
std::string profileMember(const Envelope& envelope, const std::string& name) {
    if (!envelope.has(name)) {
        return {};
    }
    const Envelope::Value& value = envelope.field(name);
    if (value.kind == Envelope::Kind::Text || value.kind == Envelope::Kind::Number) {
        return value.text;
    }
    throw RequestError("the member '" + name + "' must be a text or a number");
}

// The kinds of report addAccusation.json takes: a machine's fault from the room, an appeal
// of a lost round, feedback, and what the app sends when it names no kind.
constexpr std::array<std::string_view, 4> kAccusationTypes = {"MACHINE", "APPEAL", "SUGGEST",
                                                              "COMMON"};
constexpr size_t kMaxReasonChars = 500;

size_t characters(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

const std::string& formField(const std::map<std::string, std::string>& form,
                             const std::string& name) {
    auto it = form.find(name);
    if (it == form.end() || it->second.empty()) {
        throw RequestError("missing field '" + name + "'");
    }
    return it->second;
}

int64_t formNumber(const std::map<std::string, std::string>& form, const std::string& name) {
    const std::string& text = formField(form, name);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw RequestError("the field '" + name + "' must be a whole number, got '" + text + "'");
    }
    return value;
}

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
    rooms_ = std::make_unique<RoomService>(store_, rooms, *roundClock,
                                           [this] { return Reply::timeText(clock_()); });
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
    };
}

void RequestHandler::shutdown() {
    rooms_->stop();
}

bool RequestHandler::knows(std::string_view endpoint) const {
    return endpoints_.find(endpoint) != endpoints_.end() ||
           std::find(kUnavailable.begin(), kUnavailable.end(), endpoint) != kUnavailable.end();
}

RequestHandler::Response RequestHandler::handle(std::string_view endpoint,
                                                std::string_view contentType,
                                                std::string_view body) {
    std::lock_guard lock(rooms_->mutex());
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
    try {
        Envelope envelope = Envelope::parse(FormBody::requestData(contentType, body));
        nlohmann::json reply = Reply::success(now);
        reply.update((this->*(it->second))(envelope, now));
        return {200, Reply::text(reply)};
    } catch (const RequestError& e) {
        return {200, Reply::text(Reply::failure(e.what(), e.code(), now))};
    } catch (const std::exception& e) {
        // A fault of the server itself (the database, the disk): the app takes its
        // network-error path, and the message tells the developer what broke.
        return {500, Reply::text(Reply::failure(std::string("the server failed: ") + e.what(),
                                                kServerFault, now))};
    }
}

RequestHandler::Response RequestHandler::handleRoom(std::string_view action,
                                                    std::string_view contentType,
                                                    std::string_view body) {
    std::unique_lock lock(rooms_->mutex());
    rooms_->catchUp();
    std::time_t now = clock_();
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        Store::RoomMachine machine = requireMachine(formNumber(form, "machineId"));
        nlohmann::json reply = Reply::success(now);
        if (action == "state") {
            reply.update(rooms_->state(machine));
            return {200, Reply::text(reply)};
        }
        std::optional<int64_t> user = store_.userForToken(formField(form, "userToken"));
        if (!user) {
            throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
        }
        if (action == "join") {
            reply.update(rooms_->join(*user, machine));
        } else if (action == "leave") {
            reply.update(rooms_->leave(*user, machine));
        } else if (action == "chat") {
            reply.update(rooms_->chat(*user, machine, formField(form, "chatText")));
        } else if (action == "messages") {
            const int64_t wait = form.count("wait") != 0 ? formNumber(form, "wait") : 0;
            if (wait > RoomService::kMaxWaitSeconds) {
                throw RequestError("wait must be 0 to " +
                                   std::to_string(RoomService::kMaxWaitSeconds) + " seconds, got " +
                                   std::to_string(wait));
            }
            reply.update(rooms_->messages(lock, *user, machine, formNumber(form, "after"),
                                          static_cast<int>(wait)));
            reply["serverTime"] = Reply::timeText(clock_());
        } else {
            return {404, Reply::text(Reply::failure("no room action " + std::string(action),
                                                    RequestError::kNotFound, now))};
        }
        return {200, Reply::text(reply)};
    } catch (const RequestError& e) {
        return {200, Reply::text(Reply::failure(e.what(), e.code(), now))};
    } catch (const std::exception& e) {
        return {500, Reply::text(Reply::failure(std::string("the server failed: ") + e.what(),
                                                kServerFault, now))};
    }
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
    std::optional<int64_t> user = store_.userForToken(envelope.text("userToken"));
    if (!user) {
        throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
    }
    return *user;
}

nlohmann::json RequestHandler::getSystemConfig(const Envelope& envelope, std::time_t) {
    nlohmann::json items = nlohmann::json::array();
    for (const Store::ConfigItem& item :
         store_.configItems(envelope.text("configType"), envelope.text("configId"))) {
        items.push_back({{"configId", item.configId},
                         {"configType", item.configType},
                         {"configContent", item.configContent}});
    }
    return {{"systemConfigs", items}};
}

nlohmann::json RequestHandler::genUser(const Envelope& envelope, std::time_t now) {
    Store::Profile profile;
    profile.name = kGuestName;
    profile.gender = kGuestGender;
    profile.clientVersion = std::to_string(envelope.integer("clientVersion"));
    profile.platform = envelope.text("platform");
    std::string time = Reply::timeText(now);
    // The user and its token together: a user without a token is one nobody can reach.
    Store::Transaction transaction(store_);
    Store::User user = store_.createUser(profile, settings_.startCoins, time);
    std::string token = store_.issueToken(user.userId, time);
    transaction.commit();
    return {{"user",
             {{"userId", user.userId},
              {"userName", user.profile.name},
              {"gender", user.profile.gender},
              {"platform", user.profile.platform},
              {"gmtCreate", user.gmtCreate},
              {"gmtModify", user.gmtModify}}},
            {"userToken", {{"tokenValue", token}, {"userId", user.userId}, {"gmtCreate", time}}}};
}

nlohmann::json RequestHandler::bindingUser(const Envelope& envelope, std::time_t now) {
    Store::Profile profile;
    profile.thirdUid = profileMember(envelope, "thirdUid");
    if (profile.thirdUid.empty()) {
        throw RequestError("missing field 'thirdUid'");
    }
    profile.name = profileMember(envelope, "thirdName");
    profile.iconUrl = profileMember(envelope, "thirdPic");
    profile.gender = profileMember(envelope, "gender");
    profile.platform = "wechat";
    std::string time = Reply::timeText(now);
    Store::Transaction transaction(store_);
    std::optional<Store::User> found = store_.userByThirdUid(profile.thirdUid);
    Store::User user;
    if (found) {
        user = *found;
        store_.updateProfile(user.userId, profile, time);
        user.profile.name = profile.name;
        user.profile.iconUrl = profile.iconUrl;
        user.profile.gender = profile.gender;
    } else {
        user = store_.createUser(profile, settings_.startCoins, time);
    }
    std::string token = store_.issueToken(user.userId, time);
    transaction.commit();
    return {{"bindingUserModel",
             {{"userId", user.userId},
              {"userToken", token},
              {"thirdUid", user.profile.thirdUid},
              {"thirdName", user.profile.name},
              {"thirdPic", user.profile.iconUrl},
              {"gender", user.profile.gender},
              {"gmtCreate", user.gmtCreate},
              {"gmtModify", time}}}};
}

nlohmann::json RequestHandler::hxImOAuth(const Envelope& envelope, std::time_t) {
    // Messaging runs in the native layer; the server only confirms who signs in.
    int64_t userId = requireUser(envelope);
    return {{"hxUserName", std::to_string(userId)}};
}

nlohmann::json RequestHandler::queryUserScore(const Envelope& envelope, std::time_t) {
    int64_t userId = requireUser(envelope);
    nlohmann::json list = nlohmann::json::array();
    for (const Store::Score& score : store_.scores(userId)) {
        list.push_back({{"id", score.scoreId},
                        {"userId", score.userId},
                        {"scoreType", score.scoreType},
                        {"scoreValue", score.scoreValue},
                        {"gmtCreate", score.gmtCreate},
                        {"gmtModify", score.gmtModify}});
    }
    return {{"resultList", list}};
}

nlohmann::json RequestHandler::queryDoll(const Envelope& envelope, std::time_t) {
    requireUser(envelope);
    nlohmann::json items = nlohmann::json::array();
    for (const Store::Doll& doll : store_.dolls()) {
        nlohmann::json machines = nlohmann::json::array();
        for (const Store::Machine& m : doll.machines) {
            // The lobby only asks whether a machine is free; the room asks the machine
            // itself (queryMachine.json) and learns why it is not.
            std::string status = rooms_->machineStatus(
                {m.machineId, m.dollId, m.machineStatus, doll.name, doll.takeCry, false});
            machines.push_back({{"machineId", m.machineId},
                                {"dollId", m.dollId},
                                {"machineStatus", status == "FREE" ? "FREE" : "BUSY"}});
        }
        nlohmann::json item = {{"dollId", doll.dollId}, {"name", doll.name},
                               {"img", doll.img},       {"intro", doll.intro},
                               {"price", doll.price},   {"takeCry", doll.takeCry},
                               {"weight", doll.weight}, {"doMachineModels", machines}};
        // What the catalogue does not say is left out rather than sent empty: the app
        // has a rule for each missing member.
        auto putText = [&item](const char* member, const std::string& text) {
            if (!text.empty()) {
                item[member] = text;
            }
        };
        putText("imgDetail", doll.imgDetail);
        putText("itemImg", doll.itemImg);
        putText("tag", doll.tag);
        if (doll.bizType) {
            item["bizType"] = *doll.bizType;
        }
        items.push_back(std::move(item));
    }
    return {{"dollItemModels", items}};
}

nlohmann::json RequestHandler::queryMachine(const Envelope& envelope, std::time_t) {
    requireUser(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    return {{"dollMachine",
             {{"machineId", machine.machineId},
              {"dollId", machine.dollId},
              {"machineStatus", rooms_->machineStatus(machine)}}}};
}

nlohmann::json RequestHandler::startGame(const Envelope& envelope, std::time_t) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->start(user, machine);
    return {{"crystal", store_.crystal(user)}};
}

nlohmann::json RequestHandler::dollCommand(const Envelope& envelope, std::time_t) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->command(user, machine, envelope.text("commandType"));
    return nlohmann::json::object();
}

nlohmann::json RequestHandler::leftGameQueue(const Envelope& envelope, std::time_t) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->leaveQueue(user, machine.machineId);
    return nlohmann::json::object();
}

nlohmann::json RequestHandler::addAccusation(const Envelope& envelope, std::time_t now) {
    Store::Accusation a;
    a.userId = requireUser(envelope);
    a.foreignId = envelope.integer("foreignId");
    a.foreignType = envelope.text("foreignType");
    if (std::find(kAccusationTypes.begin(), kAccusationTypes.end(), a.foreignType) ==
        kAccusationTypes.end()) {
        throw RequestError("foreignType must be MACHINE, APPEAL, SUGGEST or COMMON, got '" +
                           a.foreignType + "'");
    }
    a.reason = envelope.text("accusationReason");
    const size_t length = characters(a.reason);
    if (length == 0 || length > kMaxReasonChars) {
        throw RequestError("accusationReason must be 1 to " + std::to_string(kMaxReasonChars) +
                           " characters, got " + std::to_string(length));
    }
    a.userQQ = envelope.optionalText("userQQ");
    if (envelope.has("userPhone")) {
        a.userPhone = envelope.integer("userPhone");
    }
    if (envelope.has("accType")) {
        a.accType = envelope.integer("accType");
    }
    const std::string time = Reply::timeText(now);
    Store::Transaction transaction(store_);
    if (a.foreignType == "MACHINE") {
        requireMachine(a.foreignId);
    } else if (a.foreignType == "APPEAL") {
        if (a.accType != 1 && a.accType != 2) {
            throw RequestError("an appeal's accType must be 1 (the doll) or 2 (the coins)");
        }
        std::optional<Store::Round> round = store_.round(a.foreignId);
        if (!round || round->userId != a.userId || round->isSuccess != "FAIL" ||
            round->itemStatus != "NONE") {
            throw RequestError(
                "这一局不能申诉 (only a lost round of your own that is not "
                "under appeal yet can be appealed)",
                "20006");
        }
        store_.setItemStatus(round->roundId, "APPEALING", time);
    }
    int64_t id = store_.addAccusation(a, time);
    transaction.commit();
    return {{"accusationId", id}};
}

}  // namespace pelora::server
