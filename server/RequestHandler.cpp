#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <future>
#include <iostream>
#include <optional>

#include "server/Cluster.h"
#include "server/CourierPage.h"
#include "server/FormBody.h"
#include "server/PayOtherPage.h"
#include "server/Reply.h"
#include "server/TextRules.h"
#include "server/Tokens.h"

namespace pelora::server {

namespace {

// The endpoints the app calls that this server does not serve yet (none at present); they
// answer with a clear failure instead of a 404, so the app shows a message rather than
// "network error".
constexpr std::array<std::string_view, 0> kUnavailable = {};

constexpr const char* kGuestName = "娃娃";
constexpr const char* kGuestGender = "M";

constexpr const char* kUnavailableCode = "10005";
constexpr const char* kServerFault = "50000";
constexpr const char* kGuestsRefused = "20012";
constexpr const char* kSandboxOff = "the sandbox is off on this server (--no-sandbox)";

// The numbers a person types, and the version the app reports, within what they can be.
constexpr int64_t kMaxVersion = 2'000'000'000;
constexpr int64_t kMaxPhone = 999'999'999'999'999;  // 15 digits, the longest phone number
constexpr size_t kMaxQQBytes = 64;
constexpr size_t kMaxWechatIdBytes = 128;
constexpr size_t kMinWechatSecretBytes = 16;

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
    return TextRules::characters(text);
}

// A text a person typed is one line of printable characters; `playerWords` is what the
// app's toast says when it is not.
void requireTyped(const std::string& name, const std::string& text,
                  const char* playerWords = "内容包含不能使用的字符") {
    if (const std::optional<size_t> at = TextRules::forbiddenAt(text)) {
        throw RequestError(std::string(playerWords) + " (the field '" + name +
                           "' holds a control or line-breaking character at byte " +
                           std::to_string(*at) + ")");
    }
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

// What the sandbox order strings name as the merchant when the app sends no WeChat ids of
// its own; no real kit ever sees them.
constexpr const char* kSandboxAlipayAppId = "2016000000000001";
constexpr const char* kSandboxWechatAppId = "wxsandbox000001";
constexpr const char* kSandboxWechatPartner = "1900000001";

// What redeeming a friend's invitation code gives, to the redeemer and to the friend alike;
// the app credits the same amount on its own.
constexpr int64_t kInvitationReward = 60;
constexpr const char* kInvitationRefused = "20010";
constexpr const char* kPromCodeRefused = "20011";

// The user id an invitation code names: digits only, as the app shows a user's own code.
// A code is read exactly as shown, so "010001" names nobody: no user id starts with 0.
std::optional<int64_t> invitedUser(const std::string& code) {
    if (code.empty() || code.size() > 18 ||
        code.find_first_not_of("0123456789") != std::string::npos || code[0] == '0') {
        return std::nullopt;
    }
    return std::stoll(code);
}

constexpr size_t kMaxMemoChars = 100;
// Room enough for any real receiver; what is stored is shown on the shipment screen.
constexpr size_t kMaxReceiverNameChars = 30;
constexpr size_t kMaxReceiverAddChars = 200;
constexpr size_t kMaxPhoneDigits = 20;
constexpr size_t kMaxShipmentDolls = 100;
// A tracking number as the operator may post it (64 characters); a longer one names no
// shipment and is not repeated on the page.
constexpr size_t kMaxExpressIdBytes = 256;
constexpr int64_t kMaxPageCount = 100;

// A price as a buyer may write it: whole yuan, or yuan and a fraction ("6", "6.5",
// "6.00"); digits beyond the cents must be zeros, so "6.001" is no price of ours.
std::optional<int64_t> priceCents(const std::string& text) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction) ||
        (dot != std::string::npos && fraction.empty())) {
        return std::nullopt;
    }
    while (fraction.size() < 2) {
        fraction += '0';
    }
    if (fraction.find_first_not_of('0', 2) != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(whole) * 100 + std::stoll(fraction.substr(0, 2));
}

// The price field as the app writes it: quoted or bare.
std::string priceField(const Envelope& envelope) {
    const Envelope::Value& value = envelope.field("price");
    if (value.kind != Envelope::Kind::Text && value.kind != Envelope::Kind::Number) {
        throw RequestError("the field 'price' must be a price such as 6 or 6.00");
    }
    return value.text;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string subjectOf(const Store::Order& order) {
    if (order.consolationRound != 0) {
        return "安慰奖";
    }
    return order.productId == Catalogue::kPostageProduct ? std::string("邮费")
                                                         : std::to_string(order.coins) + "游戏币";
}

// The reply goes to the buyer alone, and only it carries the payment secret the sandbox
// asks for: as a real kit's signed order string, it is what makes paying the buyer's own act.
nlohmann::json orderMembers(const Store::Order& order, const std::string& secret) {
    return {{"orderId", order.orderId},     {"price", Reply::priceText(order.priceCents)},
            {"productId", order.productId}, {"subject", subjectOf(order)},
            {"coins", order.coins},         {"paySecret", secret}};
}

void requireType(const Envelope& envelope, const char* expected, const char* kit) {
    const std::string& type = envelope.text("type");
    if (type != expected) {
        throw RequestError(std::string("the type of ") + kit + " order is " + expected + ", got '" +
                           type + "'");
    }
}

RequestHandler::Response jsonResponse(int status, const nlohmann::json& reply) {
    return {status, Reply::text(reply)};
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
    rooms.finishOpenRoundsAtStart = settings_.finishOpenRoundsAtStart;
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
    if (Cluster* cluster = cluster_) {
        if (std::optional<Response> forwarded =
                cluster->forward(endpoint, contentType, body, clientAddress)) {
            return std::move(*forwarded);
        }
    }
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
    try {
        Envelope envelope = Envelope::parse(FormBody::requestData(contentType, body));
        nlohmann::json reply = Reply::success(now);
        reply.update((this->*(it->second))(envelope, now));
        return {200, Reply::text(reply)};
    } catch (const RequestError& e) {
        return refused(e, now);
    } catch (const std::exception& e) {
        return failed(e, endpoint, now);
    }
}

RequestHandler::Response RequestHandler::handleRoom(std::string_view action,
                                                    std::string_view contentType,
                                                    std::string_view body) {
    std::promise<Response> answered;
    std::future<Response> answer = answered.get_future();
    handleRoom(action, contentType, body,
               [&answered](Response response) { answered.set_value(std::move(response)); });
    return answer.get();
}

void RequestHandler::handleRoom(std::string_view action, std::string_view contentType,
                                std::string_view body, std::function<void(Response)> done) {
    if (Cluster* cluster = cluster_;
        cluster && cluster->forwardRoom(action, contentType, body, done)) {
        return;
    }
    std::unique_lock lock(rooms_->mutex());
    rooms_->catchUp();
    std::time_t now = clock_();
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        Store::RoomMachine machine = requireMachine(formNumber(form, "machineId"));
        nlohmann::json reply = Reply::success(now);
        if (action == "state") {
            reply.update(rooms_->state(machine));
            return done({200, Reply::text(reply)});
        }
        std::optional<int64_t> user =
            store_.userForToken(formField(form, "userToken"), now, settings_.tokenIdleSeconds);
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
            if (wait < 0 || wait > RoomService::kMaxWaitSeconds) {
                throw RequestError("wait must be 0 to " +
                                   std::to_string(RoomService::kMaxWaitSeconds) + " seconds, got " +
                                   std::to_string(wait));
            }
            rooms_->messages(*user, machine, formNumber(form, "after"), static_cast<int>(wait),
                             [this, done](nlohmann::json read) {
                                 nlohmann::json answer = Reply::success(clock_());
                                 answer.update(read);
                                 answer["serverTime"] = Reply::timeText(clock_());
                                 done({200, Reply::text(answer)});
                             });
            return;
        } else {
            return done({404, Reply::text(Reply::failure("no room action " + std::string(action),
                                                         RequestError::kNotFound, now))});
        }
        done({200, Reply::text(reply)});
    } catch (const RequestError& e) {
        done(refused(e, now));
    } catch (const std::exception& e) {
        done(failed(e, "the room channel", now));
    }
}

std::variant<RequestHandler::RoomSocketRequest, RequestHandler::Response>
RequestHandler::checkRoomSocket(std::string_view query) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    try {
        std::map<std::string, std::string> form =
            FormBody::fields("application/x-www-form-urlencoded", query);
        RoomSocketRequest request;
        request.machineId = requireMachine(formNumber(form, "machineId")).machineId;
        std::optional<int64_t> user =
            store_.userForToken(formField(form, "userToken"), now, settings_.tokenIdleSeconds);
        if (!user) {
            throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
        }
        request.userId = *user;
        request.after = formNumber(form, "after");
        return request;
    } catch (const RequestError& e) {
        return Response{400, Reply::text(Reply::failure(e.what(), e.code(), now))};
    } catch (const std::exception& e) {
        return failed(e, "the room socket", now);
    }
}

int64_t RequestHandler::watchRoom(const RoomSocketRequest& request,
                                  std::weak_ptr<RoomService::Watcher> watcher) {
    if (Cluster* cluster = cluster_) {
        if (std::optional<int64_t> relayed = cluster->watch(request, watcher)) {
            return *relayed;
        }
    }
    std::lock_guard lock(rooms_->mutex());
    rooms_->catchUp();
    std::optional<Store::RoomMachine> machine = store_.roomMachine(request.machineId);
    if (!machine) {
        return 0;
    }
    return rooms_->watch(request.userId, *machine, request.after, std::move(watcher));
}

void RequestHandler::unwatchRoom(int64_t machineId, int64_t watchId) {
    if (Cluster* cluster = cluster_; cluster && cluster->unwatch(machineId, watchId)) {
        return;
    }
    std::lock_guard lock(rooms_->mutex());
    rooms_->unwatch(machineId, watchId);
}

void RequestHandler::acknowledgeRoom(const RoomSocketRequest& request, int64_t seq) {
    if (Cluster* cluster = cluster_; cluster && cluster->acknowledge(request, seq)) {
        return;
    }
    std::lock_guard lock(rooms_->mutex());
    rooms_->acknowledge(request.userId, request.machineId, seq);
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
    profile.clientVersion = std::to_string(envelope.integerIn("clientVersion", 0, kMaxVersion));
    profile.platform = envelope.text("platform");
    requireTyped("platform", profile.platform);
    admitGuest(now);
    std::string time = Reply::timeText(now);
    // The user and its token together: a user without a token is one nobody can reach.
    Store::Transaction transaction(store_);
    Store::User user = store_.createUser(profile, settings_.startCoins, time);
    std::string token = store_.issueToken(user.userId, time, now);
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

void RequestHandler::admitGuest(std::time_t now) {
    if (clientAddress_.empty()) {
        return;
    }
    std::vector<std::time_t>& times = guestsByAddress_[clientAddress_];
    std::erase_if(times, [now](std::time_t t) { return now - t >= 3600; });
    if (static_cast<int64_t>(times.size()) >= settings_.guestsPerHour) {
        throw RequestError("创建游客太频繁了，请稍后再试 (at most " +
                               std::to_string(settings_.guestsPerHour) +
                               " guests an hour from one address)",
                           kGuestsRefused);
    }
    times.push_back(now);
    // Addresses whose hour has passed go, so the table holds only the last hour's.
    std::erase_if(guestsByAddress_, [now](const auto& entry) {
        return entry.second.empty() || now - entry.second.back() >= 3600;
    });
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
    requireTyped("thirdUid", profile.thirdUid);
    requireTyped("thirdName", profile.name, "昵称包含不能使用的字符");
    requireTyped("thirdPic", profile.iconUrl);
    requireTyped("gender", profile.gender);
    // Knowing a player's WeChat id is not being them: the login's access token, which the
    // WeChat authorisation gave for this id alone, is the proof.
    if (!settings_.sandbox) {
        throw RequestError(
            "微信登录暂不可用 (this server has no WeChat authorisation: its sandbox is off)",
            RequestError::kBadToken);
    }
    if (!store_.wechatTokenValid(profileMember(envelope, "accessToken"), profile.thirdUid, now)) {
        throw RequestError(
            "微信授权已失效，请重新登录 (the accessToken is missing, expired or not for this "
            "thirdUid)",
            RequestError::kBadToken);
    }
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
    std::string token = store_.issueToken(user.userId, time, now);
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
                {m.machineId, m.dollId, m.machineStatus, doll.name, doll.takeCry, 0, 0});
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

nlohmann::json RequestHandler::startGame(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->start(user, machine);
    // A friend whose code this player redeemed is rewarded once the player has played.
    store_.payWaitingInvitation(user, kInvitationReward, settings_.inviteRewardsPerDay,
                                Reply::timeText(now));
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
    a.foreignId = envelope.integerIn("foreignId", 0, INT64_MAX);
    a.foreignType = envelope.text("foreignType");
    if (std::find(kAccusationTypes.begin(), kAccusationTypes.end(), a.foreignType) ==
        kAccusationTypes.end()) {
        throw RequestError("foreignType must be MACHINE, APPEAL, SUGGEST or COMMON, got '" +
                           a.foreignType + "'");
    }
    a.reason = envelope.text("accusationReason");
    requireTyped("accusationReason", a.reason);
    const size_t length = characters(a.reason);
    if (length == 0 || length > kMaxReasonChars) {
        throw RequestError(
            std::string(length == 0 ? "请写清您的问题 我们才能处理~" : "内容太长了") +
            " (accusationReason must be 1 to " + std::to_string(kMaxReasonChars) +
            " characters, got " + std::to_string(length) + ")");
    }
    a.userQQ = envelope.optionalText("userQQ");
    requireTyped("userQQ", a.userQQ);
    if (a.userQQ.size() > kMaxQQBytes) {
        throw RequestError("userQQ must be at most " + std::to_string(kMaxQQBytes) + " bytes");
    }
    if (envelope.has("userPhone")) {
        a.userPhone = envelope.integerIn("userPhone", 0, kMaxPhone);
    }
    if (envelope.has("accType")) {
        a.accType = envelope.integerIn("accType", 0, 9);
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
        refuseAppealOfConsolation(round, a.userId);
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

std::pair<Store::Order, std::string> RequestHandler::openOrder(
    int64_t userId, const std::string& productId, const std::string& price,
    const std::string& payType, const std::string& payOrder, std::time_t now) {
    Store::Order order;
    order.userId = userId;
    order.payType = payType;
    order.productId = productId;
    order.payOrder = payOrder;
    order.kind = payOrder.empty() ? "DEPOSIT" : "PAY_OTHER";
    if (productId == Catalogue::kPostageProduct && payOrder.empty()) {
        order.priceCents = Catalogue::kPostageCents;
    } else if (productId == Catalogue::kConsolationProduct && payOrder.empty()) {
        const Store::Consolation offer = requireOpenConsolation(userId, now);
        order.priceCents = offer.priceCents;
        order.consolationRound = offer.roundId;
    } else {
        const Catalogue::Pack* pack = store_.catalogue().pack(productId);
        if (pack == nullptr || productId == Catalogue::kPostageProduct) {
            throw RequestError("没有这个商品 (no product '" + productId + "')",
                               RequestError::kNotFound);
        }
        // Prestored cards pay out day by day, which this server does not do; selling one
        // would take the money and give nothing.
        if (pack->priceType != "CASH") {
            throw RequestError("这个商品暂不出售 (the card '" + productId +
                               "' is not sold on this server)");
        }
        if (Catalogue::isFirstCharge(pack->id)) {
            if (!payOrder.empty()) {
                throw RequestError(
                    "首充礼包只能自己购买 (a first-charge pack is not for a friend "
                    "to pay)");
            }
            if (store_.boughtFirstCharge(userId, pack->id)) {
                throw RequestError("首充礼包只能购买一次 (this first-charge pack is bought)");
            }
        }
        order.packId = pack->id;
        order.priceCents = pack->priceCents;
        order.coins = pack->coins;
    }
    std::optional<int64_t> asked = priceCents(price);
    if (!asked) {
        throw RequestError("the price must be a number of yuan such as 6 or 6.00, got '" + price +
                           "'");
    }
    if (*asked != order.priceCents) {
        throw RequestError("价格不符 (" + productId + " costs " +
                           Reply::priceText(order.priceCents) + ", not " + price + ")");
    }
    order.orderId = Tokens::generate();
    order.status = "OPEN";
    order.gmtCreate = Reply::timeText(now);
    std::string secret = Tokens::generate();
    store_.addOrder(order, secret);
    return {order, secret};
}

nlohmann::json RequestHandler::queryAlipayOrderInfo(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    requireType(envelope, "ALICRYSTAL", "an Alipay");
    const auto [order, secret] =
        openOrder(user, envelope.text("productId"), priceField(envelope), "ALIPAY", "", now);
    nlohmann::json reply = orderMembers(order, secret);
    const nlohmann::json biz = {{"out_trade_no", order.orderId},
                                {"total_amount", Reply::priceText(order.priceCents)},
                                {"subject", subjectOf(order)},
                                {"product_code", "QUICK_MSECURITY_PAY"}};
    // Signed the sandbox's way: a digest of what it covers, so a changed order string
    // shows, though no key stands behind it.
    const std::string unsigned_ =
        std::string("app_id=") + kSandboxAlipayAppId + "&biz_content=" + percentEncode(biz.dump());
    reply["orderInfo"] = unsigned_ + "&sign=" + Tokens::digest(unsigned_);
    return reply;
}

nlohmann::json RequestHandler::queryWepayOrderInfo(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    requireType(envelope, "WECRYSTAL", "a WeChat Pay");
    // The app sends the WeChat ids empty until the native layer has told it them.
    const std::string appId = envelope.optionalText("appId");
    const std::string mchId = envelope.optionalText("mchId");
    const auto [order, secret] =
        openOrder(user, envelope.text("productId"), priceField(envelope), "WEPAY", "", now);
    nlohmann::json reply = orderMembers(order, secret);
    reply["appid"] = appId.empty() ? kSandboxWechatAppId : appId;
    reply["partnerid"] = mchId.empty() ? kSandboxWechatPartner : mchId;
    reply["prepayid"] = "wx" + order.orderId;
    reply["noncestr"] = Tokens::generate();
    reply["timestamp"] = std::to_string(now);
    reply["package"] = "Sign=WXPay";
    const std::string covered = "appid=" + reply["appid"].get<std::string>() +
                                "&noncestr=" + reply["noncestr"].get<std::string>() +
                                "&package=Sign=WXPay" +
                                "&partnerid=" + reply["partnerid"].get<std::string>() +
                                "&prepayid=" + reply["prepayid"].get<std::string>() +
                                "&timestamp=" + reply["timestamp"].get<std::string>();
    reply["sign"] = Tokens::digest(covered);
    return reply;
}

nlohmann::json RequestHandler::queryNewDetail(const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(envelope);
    nlohmann::json details = nlohmann::json::array();
    for (const Store::ScoreDetail& d : store_.firstChargeDetails(user)) {
        details.push_back({{"id", d.detailId},
                           {"eventTypeId", d.eventTypeId},
                           {"eventType", d.eventType},
                           {"awardValue", d.awardValue},
                           {"gmtCreate", d.gmtCreate}});
    }
    return {{"scoreDetails", details}};
}

nlohmann::json RequestHandler::queryScoreDetail(const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(envelope);
    const int64_t count = envelope.integer("count");
    const int64_t page = envelope.integer("pageNum");
    if (count < 1 || count > kMaxPageCount) {
        throw RequestError("count must be 1 to " + std::to_string(kMaxPageCount) + ", got " +
                           std::to_string(count));
    }
    if (page < 1 || page > 1'000'000) {
        throw RequestError("pageNum counts from 1, got " + std::to_string(page));
    }
    // One more than the page holds tells whether another page follows.
    std::vector<Store::ScoreDetail> rows = store_.scoreDetails(user, (page - 1) * count, count + 1);
    const bool more = static_cast<int64_t>(rows.size()) > count;
    if (more) {
        rows.pop_back();
    }
    nlohmann::json details = nlohmann::json::array();
    for (const Store::ScoreDetail& d : rows) {
        details.push_back({{"id", d.detailId},
                           {"eventType", d.eventType},
                           {"eventTypeId", d.eventTypeId},
                           {"awardValue", d.awardValue},
                           {"gmtCreate", d.gmtCreate}});
    }
    return {{"hasNextPage", more}, {"scoreDetails", details}};
}

nlohmann::json RequestHandler::queryDollAction(const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(envelope);
    const int64_t count = envelope.integer("count");
    const int64_t page = envelope.integer("pageNum");
    if (count < 1 || count > kMaxPageCount) {
        throw RequestError("count must be 1 to " + std::to_string(kMaxPageCount) + ", got " +
                           std::to_string(count));
    }
    if (page < 1 || page > 1'000'000) {
        throw RequestError("pageNum counts from 1, got " + std::to_string(page));
    }
    const std::string filter = envelope.optionalText("actionResult");
    if (!filter.empty() && filter != "SUCCESS") {
        throw RequestError("actionResult must be SUCCESS or left out, got '" + filter + "'");
    }
    std::vector<Store::ActionRecord> rows =
        store_.actionRecords(user, !filter.empty(), (page - 1) * count, count + 1);
    const bool more = static_cast<int64_t>(rows.size()) > count;
    if (more) {
        rows.pop_back();
    }
    // The records screen reads isSuccess and time; actionResult and gmtCreate carry the
    // same values under the names the request and the other lists use.
    nlohmann::json records = nlohmann::json::array();
    for (const Store::ActionRecord& r : rows) {
        records.push_back({{"id", r.roundId},
                           {"itemId", r.dollId},
                           {"itemName", r.dollName},
                           {"isSuccess", r.isSuccess},
                           {"actionResult", r.isSuccess},
                           {"itemStatus", r.itemStatus},
                           {"time", r.gmtCreate},
                           {"gmtCreate", r.gmtCreate},
                           {"hasReplay", r.hasReplay}});
    }
    return {{"hasNextPage", more}, {"pageNum", page}, {"userDollActions", records}};
}

nlohmann::json RequestHandler::sendDoll(const Envelope& envelope, std::time_t now) {
    Store::Shipment shipment;
    shipment.userId = requireUser(envelope);
    shipment.receiverName = envelope.text("userName");
    shipment.receiverAdd = envelope.text("userAdd");
    requireTyped("userName", shipment.receiverName);
    requireTyped("userAdd", shipment.receiverAdd);
    const size_t nameLength = characters(shipment.receiverName);
    if (nameLength == 0 || nameLength > kMaxReceiverNameChars) {
        throw RequestError(
            std::string(nameLength == 0 ? "请您填写收货姓名" : "收货姓名不能超过30个字") +
            " (userName must be 1 to " + std::to_string(kMaxReceiverNameChars) +
            " characters, got " + std::to_string(nameLength) + ")");
    }
    const size_t addLength = characters(shipment.receiverAdd);
    if (addLength == 0 || addLength > kMaxReceiverAddChars) {
        throw RequestError(
            std::string(addLength == 0 ? "请您填写收货地址" : "收货地址不能超过200个字") +
            " (userAdd must be 1 to " + std::to_string(kMaxReceiverAddChars) + " characters, got " +
            std::to_string(addLength) + ")");
    }
    const Envelope::Value& phone = envelope.field("userPhone");
    if (phone.kind != Envelope::Kind::Number || phone.text.empty() ||
        phone.text.size() > kMaxPhoneDigits ||
        phone.text.find_first_not_of("0123456789") != std::string::npos) {
        throw RequestError("手机号无效，请核查后再试 (userPhone must be a number of 1 to " +
                           std::to_string(kMaxPhoneDigits) + " digits)");
    }
    shipment.receiverPhone = phone.text;
    shipment.postage = envelope.integer("postage");
    const Envelope::Value& ids = envelope.field("actionIds");
    if (ids.kind != Envelope::Kind::List) {
        throw RequestError("actionIds must be a list of record ids such as [12,15,20]");
    }
    if (ids.items.empty() || ids.items.size() > kMaxShipmentDolls) {
        throw RequestError("actionIds must name 1 to " + std::to_string(kMaxShipmentDolls) +
                           " records");
    }
    for (const std::string& item : ids.items) {
        int64_t id = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
        if (error != std::errc() || end != item.data() + item.size()) {
            throw RequestError("actionIds holds '" + item + "', not a record id");
        }
        if (std::find(shipment.actionIds.begin(), shipment.actionIds.end(), id) !=
            shipment.actionIds.end()) {
            throw RequestError("actionIds names the record " + item + " twice");
        }
        shipment.actionIds.push_back(id);
    }
    if (shipment.postage == -1 ? shipment.actionIds.size() != 1
                               : shipment.postage != 0 || shipment.actionIds.size() < 2) {
        throw RequestError(
            "邮费不符 (one doll ships with postage -1 and its postage payment, two or more "
            "with 0)");
    }
    const std::string time = Reply::timeText(now);
    Store::Transaction transaction(store_);
    for (int64_t id : shipment.actionIds) {
        std::optional<Store::Round> round = store_.round(id);
        if (!round || round->userId != shipment.userId || round->isSuccess != "SUCCESS" ||
            round->itemStatus != "HOLDING") {
            throw RequestError("这个娃娃不能发货 (record " + std::to_string(id) +
                                   " is no doll of yours that waits to be shipped)",
                               "20007");
        }
    }
    // A payment that failed leaves its shipment waiting; the form sends the same doll
    // again with the next payment, and only the newest request may take a postage credit.
    store_.replaceWaitingShipments(shipment.userId, shipment.actionIds, time);
    Store::Shipment stored = store_.addShipment(shipment, time);
    transaction.commit();
    return {{"shipmentId", stored.shipmentId}, {"sendStatus", stored.sendStatus}};
}

nlohmann::json RequestHandler::querySendInfo(const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(envelope);
    const int64_t actionId = envelope.integer("actionId");
    std::optional<Store::Round> round = store_.round(actionId);
    std::optional<Store::Shipment> shipment;
    if (round && round->userId == user) {
        shipment = store_.shipmentOfRecord(actionId);
    }
    if (!shipment) {
        throw RequestError("没有这个娃娃的发货信息 (no shipment of yours holds record " +
                               std::to_string(actionId) + ")",
                           RequestError::kNotFound);
    }
    nlohmann::json details = {{"gmtCreate", shipment->gmtCreate},
                              {"receiverName", shipment->receiverName},
                              {"receiverPhone", shipment->receiverPhone},
                              {"receiverAdd", shipment->receiverAdd},
                              {"sendStatus", shipment->sendStatus}};
    if (!shipment->expressId.empty()) {
        details["expressId"] = shipment->expressId;
    }
    return {{"dollSendDetailModel", details}};
}

nlohmann::json RequestHandler::dollPayOther(const Envelope& envelope, std::time_t now) {
    int64_t user = requireUser(envelope);
    const std::string& memo = envelope.text("memo");
    requireTyped("memo", memo, "邀请内容包含不能使用的字符");
    const size_t length = characters(memo);
    if (length == 0 || length > kMaxMemoChars) {
        throw RequestError(std::string(length == 0 ? "邀请内容不能为空哟" : "邀请内容太长了") +
                           " (the memo must be 1 to " + std::to_string(kMaxMemoChars) +
                           " characters, got " + std::to_string(length) + ")");
    }
    Store::PayOtherRequest request{Tokens::generate(), user, memo, Reply::timeText(now), false};
    store_.addPayOtherRequest(request);
    return {{"payOrder", request.payOrder}};
}

nlohmann::json RequestHandler::changeDiscountCode(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    const std::string& code = envelope.text("discountCode");
    if (code.empty()) {
        throw RequestError("邀请码不能为空哟 (the discountCode is empty)", kInvitationRefused);
    }
    // Nothing is trimmed: " 10001" is not a code the app shows anyone.
    const std::optional<int64_t> friendId = invitedUser(code);
    if (!friendId) {
        throw RequestError(
            "邀请码不正确，请检查后重新输入 (an invitation code is a user id, digits only)",
            kInvitationRefused);
    }
    using Outcome = Store::InvitationOutcome;
    switch (store_.redeemInvitation(user, *friendId, kInvitationReward,
                                    settings_.inviteRewardsPerDay, Reply::timeText(now))) {
        case Outcome::Credited:
            break;
        case Outcome::OwnCode:
            throw RequestError("不能邀请自己哟 (the code is your own user id)", kInvitationRefused);
        case Outcome::UnknownFriend:
            throw RequestError("邀请码不存在，请检查后重新输入 (no user has this id)",
                               kInvitationRefused);
        case Outcome::Mutual:
            throw RequestError("不能互相使用邀请码哟 (this friend has redeemed your code)",
                               kInvitationRefused);
        case Outcome::AlreadyInvited:
            throw RequestError(
                "您已经使用过邀请码了，每位用户只能使用一次 (an invitation code is redeemed once "
                "per user)",
                kInvitationRefused);
    }
    return {{"sumValue", kInvitationReward}};
}

nlohmann::json RequestHandler::changePromCode(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    // The app sends the field as typed, empty too; nothing is trimmed.
    const std::string& code = envelope.text("discountCode");
    if (code.empty()) {
        throw RequestError("福利码不能为空哟 (the discountCode is empty)", kPromCodeRefused);
    }
    using Outcome = Store::PromRedemption::Outcome;
    const Store::PromRedemption r = store_.redeemPromCode(user, code, Reply::timeText(now));
    switch (r.outcome) {
        case Outcome::Credited:
            break;
        case Outcome::UnknownCode:
            throw RequestError("福利码不存在，请检查后重新输入 (no such welfare code)",
                               kPromCodeRefused);
        case Outcome::Expired:
            throw RequestError("这个福利码已过期 (the code has expired)", kPromCodeRefused);
        case Outcome::UsedUp:
            throw RequestError("这个福利码已被领完了 (the code has no uses left)",
                               kPromCodeRefused);
        case Outcome::AlreadyUsed:
            throw RequestError("您已经领取过这个福利码了 (each user redeems a code once)",
                               kPromCodeRefused);
    }
    return {{"sumValue", r.coins}, {"text", r.text}};
}

std::optional<Store::PayOtherRequest> RequestHandler::findPayOtherRequest(
    const std::string& userId, const std::string& payOrder) {
    if (payOrder.empty() || payOrder.size() > 64) {
        return std::nullopt;
    }
    std::optional<Store::PayOtherRequest> request = store_.payOtherRequest(payOrder);
    // The link names both; a request shows only under the user who made it.
    if (!request || std::to_string(request->userId) != userId) {
        return std::nullopt;
    }
    return request;
}

RequestHandler::Response RequestHandler::confirmOrder(std::string_view contentType,
                                                      std::string_view body) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        if (!settings_.sandbox) {
            throw RequestError(kSandboxOff, RequestError::kNotFound, 404);
        }
        auto secret = form.find("paySecret");
        Store::Confirmation c = store_.confirmOrder(
            formField(form, "orderId"), secret == form.end() ? std::string() : secret->second,
            Reply::timeText(now));
        using Outcome = Store::Confirmation::Outcome;
        nlohmann::json reply =
            c.outcome == Outcome::Credited || c.outcome == Outcome::AlreadyPaid
                ? Reply::success(now)
                : Reply::failure(c.reason,
                                 c.outcome == Outcome::Unknown ? RequestError::kNotFound
                                                               : RequestError::kBadRequest,
                                 now);
        reply["coins"] = c.coins;
        return jsonResponse(200, reply);
    } catch (const RequestError& e) {
        nlohmann::json reply = Reply::failure(e.what(), e.code(), now);
        reply["coins"] = 0;
        return jsonResponse(e.httpStatus(), reply);
    } catch (const std::exception& e) {
        return failed(e, "the sandbox", now);
    }
}

RequestHandler::Response RequestHandler::authorizeWechat(std::string_view contentType,
                                                         std::string_view body) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    try {
        if (!settings_.sandbox) {
            throw RequestError(kSandboxOff, RequestError::kNotFound, 404);
        }
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        const std::string& uid = formField(form, "uid");
        const std::string& secret = formField(form, "secret");
        requireTyped("uid", uid);
        if (uid.starts_with(RoomService::kBotIdPrefix)) {
            throw RequestError("微信授权失败 (this id belongs to the server's simulated players)",
                               RequestError::kBadToken);
        }
        if (uid.size() > kMaxWechatIdBytes || secret.size() < kMinWechatSecretBytes) {
            throw RequestError("uid must be at most " + std::to_string(kMaxWechatIdBytes) +
                               " bytes and secret at least " +
                               std::to_string(kMinWechatSecretBytes));
        }
        Store::Transaction transaction(store_);
        if (store_.checkWechatAccount(uid, secret, Reply::timeText(now)) ==
            Store::WechatCheck::WrongSecret) {
            throw RequestError("微信授权失败 (the secret is not this WeChat account's)",
                               RequestError::kBadToken);
        }
        const std::string token = store_.issueWechatToken(uid, now + settings_.wechatTokenSeconds);
        transaction.commit();
        nlohmann::json reply = Reply::success(now);
        reply["accessToken"] = token;
        reply["expiresIn"] = settings_.wechatTokenSeconds;
        return jsonResponse(200, reply);
    } catch (const RequestError& e) {
        return refused(e, now);
    } catch (const std::exception& e) {
        return failed(e, "the WeChat authorisation", now);
    }
}

namespace {

// A page of ours in a browser: HTML whose one script and one style sheet carry the nonce.
// Nothing else may run or load, so text that slipped past the escaping could still do
// nothing.
RequestHandler::Response webPage(const std::string& nonce) {
    RequestHandler::Response out;
    out.contentType = "text/html; charset=utf-8";
    out.headers = {
        {"Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                        "'; style-src 'nonce-" + nonce +
                                        "'; connect-src 'self'; img-src 'self' data:;"
                                        " base-uri 'none'; form-action 'none';"
                                        " frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return out;
}

}  // namespace

RequestHandler::Response RequestHandler::courierPage(const std::string& expressId) {
    std::lock_guard lock(rooms_->mutex());
    const std::string nonce = Tokens::generate();
    Response out = webPage(nonce);
    try {
        std::optional<Store::PostedShipment> posted;
        if (!expressId.empty() && expressId.size() <= kMaxExpressIdBytes) {
            posted = store_.postedShipment(expressId);
        }
        if (!posted) {
            out.status = 404;
            out.body = CourierPage::missing(expressId.size() <= kMaxExpressIdBytes ? expressId : "",
                                            nonce);
            return out;
        }
        CourierPage::View view;
        view.expressId = expressId;
        view.city = CourierPage::cityOf(posted->shipment.receiverAdd);
        view.steps = {{posted->postedAt, "已发货，快递已揽收"},
                      {posted->shipment.gmtCreate, "发货申请已提交，等待仓库发货"}};
        out.body = CourierPage::render(view, nonce);
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: the courier page failed: " << e.what() << "\n";
        out.status = 500;
        out.body = CourierPage::failed(nonce);
    }
    return out;
}

RequestHandler::Response RequestHandler::payOtherPage(const std::string& userId,
                                                      const std::string& payOrder) {
    std::lock_guard lock(rooms_->mutex());
    const std::string nonce = Tokens::generate();
    Response out = webPage(nonce);
    try {
        std::optional<Store::PayOtherRequest> request = findPayOtherRequest(userId, payOrder);
        if (!request) {
            out.status = 404;
            out.body = PayOtherPage::missing(nonce);
            return out;
        }
        PayOtherPage::View view;
        view.askerName = store_.userName(request->userId);
        view.memo = request->memo;
        view.userId = userId;
        view.payOrder = payOrder;
        view.paid = request->paid;
        for (const Catalogue::Pack& pack : store_.catalogue().packs()) {
            if (pack.priceType == "CASH" && !Catalogue::isFirstCharge(pack.id)) {
                view.packs.push_back(
                    {pack.productId, Reply::priceText(pack.priceCents), pack.coins, pack.intro});
            }
        }
        out.body = PayOtherPage::render(view, nonce);
    } catch (const std::exception& e) {
        // The friend sees a kind page; the developer reads what broke on the console.
        std::cerr << "pelora-server: the pay-for-another page failed: " << e.what() << "\n";
        out.status = 500;
        out.body = PayOtherPage::failed(nonce);
    }
    return out;
}

RequestHandler::Response RequestHandler::payOtherOrder(std::string_view contentType,
                                                       std::string_view body) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        std::optional<Store::PayOtherRequest> request =
            findPayOtherRequest(formField(form, "userId"), formField(form, "payOrder"));
        if (!request) {
            throw RequestError("这个代付请求找不到了 (no such request)", RequestError::kNotFound);
        }
        if (request->paid) {
            throw RequestError("这个代付请求已经有人付过了 (the request is paid)");
        }
        const auto [order, secret] =
            openOrder(request->userId, formField(form, "productId"), formField(form, "price"),
                      "PAGE", request->payOrder, now);
        nlohmann::json reply = Reply::success(now);
        reply.update(orderMembers(order, secret));
        return jsonResponse(200, reply);
    } catch (const RequestError& e) {
        return refused(e, now);
    } catch (const std::exception& e) {
        return failed(e, "the pay-for-another order", now);
    }
}

}  // namespace pelora::server
