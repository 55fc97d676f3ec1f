#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <exception>

#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

namespace {

// The endpoints the app calls that this server does not serve yet; they answer with
// a clear failure instead of a 404, so the app shows a message rather than
// "network error".
constexpr std::array<std::string_view, 14> kUnavailable = {
    "startGame.json",           "dollCommand.json",
    "leftGameQueue.json",       "addAccusation.json",
    "queryDollAction.json",     "queryScoreDetail.json",
    "changeDiscountCode.json",  "changePromCode.json",
    "dollPayOther.json",        "sendDoll.json",
    "querySendInfo.json",       "queryAlipayOrderInfo.json",
    "queryWepayOrderInfo.json", "queryNewDetail.json",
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

}  // namespace

RequestHandler::RequestHandler(Store& store, Settings settings, Clock clock)
    : store_(store), settings_(settings), clock_(std::move(clock)) {
    endpoints_ = {
        {"getSystemConfig.json", &RequestHandler::getSystemConfig},
        {"genUser.json", &RequestHandler::genUser},
        {"bindingUser.json", &RequestHandler::bindingUser},
        {"hxImOAuth.json", &RequestHandler::hxImOAuth},
        {"queryUserScore.json", &RequestHandler::queryUserScore},
        {"queryDoll.json", &RequestHandler::queryDoll},
        {"queryMachine.json", &RequestHandler::queryMachine},
    };
}

bool RequestHandler::knows(std::string_view endpoint) const {
    return endpoints_.find(endpoint) != endpoints_.end() ||
           std::find(kUnavailable.begin(), kUnavailable.end(), endpoint) != kUnavailable.end();
}

RequestHandler::Response RequestHandler::handle(std::string_view endpoint,
                                                std::string_view contentType,
                                                std::string_view body) {
    std::lock_guard lock(mutex_);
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
            machines.push_back({{"machineId", m.machineId},
                                {"dollId", m.dollId},
                                {"machineStatus", m.machineStatus == "FREE" ? "FREE" : "BUSY"}});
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
    int64_t machineId = envelope.integer("machineId");
    std::optional<Store::Machine> machine = store_.machine(machineId);
    if (!machine) {
        throw RequestError("no machine with id " + std::to_string(machineId),
                           RequestError::kNotFound);
    }
    return {{"dollMachine",
             {{"machineId", machine->machineId},
              {"dollId", machine->dollId},
              {"machineStatus", machine->machineStatus}}}};
}

}  // namespace pelora::server
