// Users: guests, WeChat sign-in with the sandbox's authorisation, and a user's coins.

#include "server/RequestHandler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/EndpointRules.h"
#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

using namespace endpoints;

namespace {

constexpr const char* kGuestName = "娃娃";
constexpr const char* kGuestGender = "M";

// The result code a guest gets when the hourly limit of its address is used up.
constexpr const char* kGuestsRefused = "20012";

// The numbers a person types, and the version the app reports, within what they can be.
constexpr int64_t kMaxVersion = 2'000'000'000;

// Both limits count bytes, not characters: an id of 43 three-byte characters is 129 bytes and is
// refused.
constexpr size_t kMaxWechatIdBytes = 128;
constexpr size_t kMinWechatSecretBytes = 16;

// Profile members of the binding request come from the WeChat kit as it sends them;
// texts and numbers are both fine, structures are not.
std::string profileMember(const Envelope& envelope, const std::string& name) {
    // An absent member reads as empty text, so a caller that needs the member must test for empty
    // itself, as bindingUser does for thirdUid.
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

// Creates a guest and signs it in with one reply. The fields are checked before admitGuest, so a
// malformed request does not use up one of the address's guests for the hour. A failure after
// admitGuest still counts, since the table in memory is not part of the transaction.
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
    // createUser opens a Transaction of its own inside this one, so this code relies on
    // transactions that nest.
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

// A sliding window for each address: the times of its admitted guests in the last 3600 seconds.
// With a limit of 2 and guests at 0 and 10, a request at 3599 is refused; at 3600 the first has
// dropped out and the request is admitted. A request without a known address is not limited.
void RequestHandler::admitGuest(std::time_t now) {
    if (clientAddress_.empty()) {
        return;
    }
    std::vector<std::time_t>& times = guestsByAddress_[clientAddress_];
    std::erase_if(times, [now](std::time_t t) { return now - t >= 3600; });
    // Refusing comes before the time is recorded, so repeated refused attempts do not push back
    // the moment the address is admitted again.
    if (static_cast<int64_t>(times.size()) >= settings_.guestsPerHour) {
        throw RequestError("创建游客太频繁了，请稍后再试 (at most " +
                               std::to_string(settings_.guestsPerHour) +
                               " guests an hour from one address)",
                           kGuestsRefused);
    }
    // Times are appended as they come, so back() is the latest one. It also keeps this address's
    // own entry out of the sweep below, because its latest time is now.
    times.push_back(now);
    // Addresses whose hour has passed go, so the table holds only the last hour's.
    std::erase_if(guestsByAddress_, [now](const auto& entry) {
        // The empty test must come first, since back() on an empty vector is undefined. An entry
        // can be empty when operator[] above made it for a request that was then refused.
        return entry.second.empty() || now - entry.second.back() >= 3600;
    });
}

// Signs in a WeChat user, creating it on first sight. Input, sandbox and access token are all
// checked before the transaction opens, so a refused request writes nothing here.
nlohmann::json RequestHandler::bindingUser(const Envelope& envelope, std::time_t now) {
    Store::Profile profile;
    profile.thirdUid = profileMember(envelope, "thirdUid");
    // Missing and empty are refused alike. createUser stores an empty id as NULL, which
    // userByThirdUid cannot find again, so each sign-in with one would make another user.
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
    // A returning user keeps its id and coins; only a new one receives startCoins. The three
    // assignments repeat in memory what updateProfile writes, so the reply shows the new profile
    // without another read. platform and clientVersion stay as stored.
    if (found) {
        user = *found;
        store_.updateProfile(user.userId, profile, time);
        user.profile.name = profile.name;
        user.profile.iconUrl = profile.iconUrl;
        user.profile.gender = profile.gender;
    } else {
        user = store_.createUser(profile, settings_.startCoins, time);
    }
    // Adds a token without deleting earlier ones, so signing in here does not by itself sign out
    // another device.
    std::string token = store_.issueToken(user.userId, time, now);
    transaction.commit();
    // gmtModify is taken from time, because for a returning user the copy in user still holds the
    // value read before the update.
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

nlohmann::json RequestHandler::hxImOAuth(Store& store, const Envelope& envelope, std::time_t) {
    // Messaging runs in the native layer; the server only confirms who signs in.
    int64_t userId = requireUser(store, envelope);
    return {{"hxUserName", std::to_string(userId)}};
}

// Asked by every screen that shows coins, so its reply is written straight (JsonText), with
// the members of Reply::success around its own in the order Reply::text() sorts them.
std::string RequestHandler::queryUserScore(Store& store, const Envelope& envelope,
                                           std::time_t now) {
    // Built once, on the first call. The time 0 does no harm, as only resultDesc is taken from
    // that reply. It is already JSON, quotes included, which is why it goes in through raw() and
    // not value().
    static const std::string kDone = Reply::text(Reply::success(0)["resultDesc"]);
    const int64_t userId = requireUser(store, envelope);
    const std::vector<Store::Score> scores = store.scores(userId);
    JsonText text;
    text.beginObject().key("resultCode").value("00000").key("resultDesc").raw(kDone);
    text.key("resultList").beginArray();
    // The keys of each score are in sorted order too, so a new member has to go in at its
    // alphabetical place. A user without scores gets an empty array.
    for (const Store::Score& score : scores) {
        text.beginObject()
            .key("gmtCreate")
            .value(score.gmtCreate)
            .key("gmtModify")
            .value(score.gmtModify)
            .key("id")
            .value(score.scoreId)
            .key("scoreType")
            .value(score.scoreType)
            .key("scoreValue")
            .value(score.scoreValue)
            .key("userId")
            .value(score.userId)
            .endObject();
    }
    text.endArray();
    text.key("resultView").raw(kDone).key("returnCode").value("SUCCESS");
    text.key("serverTime").value(Reply::timeText(now)).key("success").value(true).endObject();
    return text.take();
}

// Stands in for the WeChat authorisation: a uid and its secret give an access token that
// bindingUser then accepts for that uid.
RequestHandler::Response RequestHandler::authorizeWechat(std::string_view contentType,
                                                         std::string_view body) {
    // The lock comes before the clock, so a request that had to wait gets a token whose lifetime
    // starts when its turn came.
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    return guarded("the WeChat authorisation", now, [&]() -> Response {
        if (!settings_.sandbox) {
            throw RequestError(kSandboxOff, RequestError::kNotFound, 404);
        }
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        const std::string& uid = formField(form, "uid");
        const std::string& secret = formField(form, "secret");
        requireTyped("uid", uid);
        // Tested before the account is touched, so no secret can be registered for an id with the
        // bots' prefix.
        if (uid.starts_with(RoomService::kBotIdPrefix)) {
            throw RequestError("微信授权失败 (this id belongs to the server's simulated players)",
                               RequestError::kBadToken);
        }
        // Both ends are inclusive: a uid of 128 bytes and a secret of 16 pass, 129 or 15 do not.
        if (uid.size() > kMaxWechatIdBytes || secret.size() < kMinWechatSecretBytes) {
            throw RequestError("uid must be at most " + std::to_string(kMaxWechatIdBytes) +
                               " bytes and secret at least " +
                               std::to_string(kMinWechatSecretBytes));
        }
        Store::Transaction transaction(store_);
        // The first secret seen for a uid is registered as its own, and later calls must bring the
        // same one. The transaction joins that registration to the token, so an account is not
        // left registered by a call that failed to issue one.
        if (store_.checkWechatAccount(uid, secret, Reply::timeText(now)) ==
            Store::WechatCheck::WrongSecret) {
            throw RequestError("微信授权失败 (the secret is not this WeChat account's)",
                               RequestError::kBadToken);
        }
        // The store gets the moment of expiry, the client the duration: with now at 1000 and 600
        // seconds, the row says 1600 and expiresIn says 600.
        const std::string token = store_.issueWechatToken(uid, now + settings_.wechatTokenSeconds);
        transaction.commit();
        nlohmann::json reply = Reply::success(now);
        reply["accessToken"] = token;
        reply["expiresIn"] = settings_.wechatTokenSeconds;
        return jsonResponse(200, reply);
    });
}

}  // namespace pelora::server
