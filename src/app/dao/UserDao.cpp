/*
 * Sends the sign-in, binding, messaging and scores requests and reports the replies to a weakly
 * held receiver. Binding and messaging replies go straight through deliver; genUser and
 * queryUserScores bring their own callbacks, because they choose the handler or the text when the
 * reply lands. A good scores reply is kept in the preferences under kScoresKey, and a later
 * failure falls back on it, then on the built-in reply. crystalOf reads the balance out of such a
 * reply text.
 */
#include "src/app/dao/UserDao.h"

#include "platform/storage/JsonReader.h"
#include "src/app/dao/BuildNumber.h"

namespace pelora {

namespace {

// Takes the place of a server reply, so it must stay valid JSON with a "crystal" record: crystalOf
// reads "0" from it.
constexpr std::string_view kDefaultScoresReply = R"({
  "success": true,
  "returnCode": "SUCCESS",
  "resultCode": "00000",
  "resultDesc": "操作成功",
  "resultView": "操作成功",
  "serverTime": "2018-01-01 00:00:00",
  "resultList": [
    {"scoreId": 1, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "exp", "scoreValue": 0},
    {"scoreId": 2, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "level", "scoreValue": 1},
    {"scoreId": 3, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "A", "scoreValue": 0},
    {"scoreId": 4, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "crystal", "scoreValue": 0},
    {"scoreId": 5, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "mapLevel", "scoreValue": 1},
    {"scoreId": 6, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "rankPoint", "scoreValue": 0},
    {"scoreId": 7, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "hungerLast", "scoreValue": 100},
    {"scoreId": 8, "userId": 0, "gmtCreate": "2018-01-01 00:00:00", "gmtModify": "2018-01-01 00:00:00", "scoreType": "attractivePeopleLast", "scoreValue": 0}
  ]
})";

}  // namespace

// The string is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::string& UserDao::defaultScoresReply() {
    static const std::string reply(kDefaultScoresReply);
    return reply;
}

bool UserDao::genUser() {
    ClientInfo client = environment().clientInfo ? environment().clientInfo() : ClientInfo{};
    // The build is written as the gate read it (" 12" and "+12" are build 12); a text that
    // is no build number at all stays unsendable.
    const std::optional<int64_t> build = parseBuildNumber(client.clientVersion);
    // Starts from an empty envelope rather than withUserToken, as this request is the one that
    // creates the user.
    Envelope envelope;
    envelope.bare("clientVersion", build ? BareNumber(*build) : BareNumber(client.clientVersion))
        .quoted("platform", client.platform);
    return sendRequest(
        "genUser.json", envelope, [receiver = receiver_](bool success, const std::string& text) {
            if (!success) {
                call(receiver, &Receiver::genUserFailed, text);
                return;
            }
            // Looked up when the reply lands, not when the request is sent, so a finish handler
            // set in between still counts.
            std::shared_ptr<Receiver> alive = receiver.lock();
            bool hasFinish = alive && alive->genUserFinish;
            call(receiver, hasFinish ? &Receiver::genUserFinish : &Receiver::genUserSuccess, text);
        });
}

bool UserDao::updateBindingUser(const nlohmann::json& profile) {
    return sendRequest(
        "bindingUser.json", Envelope::jsonMembers(profile),
        deliver(receiver_, &Receiver::updateBindingUserFinish, &Receiver::updateBindingUserFailed));
}

bool UserDao::registerHX() {
    return sendRequest(
        "hxImOAuth.json", withUserToken(),
        deliver(receiver_, &Receiver::registerHXFinish, &Receiver::registerHXFailed));
}

// The first "crystal" record decides: the number 120 comes back as "120", the string "120"
// unchanged, and a missing or other-typed scoreValue gives nothing, without a look at later
// records. Entries that are not objects or have no string scoreType are passed over.
std::optional<std::string> UserDao::crystalOf(const std::string& scoresReply) {
    const nlohmann::json reply = readJson(scoresReply);
    if (!reply.is_object())
        return std::nullopt;
    auto list = reply.find("resultList");
    if (list == reply.end() || !list->is_array())
        return std::nullopt;
    for (const nlohmann::json& record : *list) {
        if (!record.is_object())
            continue;
        auto type = record.find("scoreType");
        if (type == record.end() || !type->is_string() || *type != "crystal")
            continue;
        auto value = record.find("scoreValue");
        if (value == record.end())
            return std::nullopt;
        if (value->is_string())
            return value->get<std::string>();
        if (value->is_number())
            return value->dump();
        return std::nullopt;
    }
    return std::nullopt;
}

// The callback holds the environment and the receiver instead of this, so it does not depend on
// the dao still existing.
bool UserDao::queryUserScores(FailureToast toast) {
    return sendRequest(
        "queryUserScore.json", withUserToken(),
        [environment = sharedEnvironment(), receiver = receiver_](bool success,
                                                                  const std::string& text) {
            std::shared_ptr<Receiver> alive = receiver.lock();
            // Without a finish handler the reply is dropped whole: a good one is not stored
            // either.
            if (!alive || !alive->queryUserScoresFinish) {
                return;
            }
            if (success) {
                environment->prefs.setString(kScoresKey, text);
                environment->prefs.flush();
                call(receiver, &Receiver::queryUserScoresFinish, text);
            } else if (alive->queryUserScoresFailed) {
                // `last` points into `stored`, which must stay in scope until the text is copied
                // into `fallback`. A missing value, one that is not a string and an empty string
                // all end at defaultScoresReply.
                std::optional<Preferences::Value> stored = environment->prefs.get(kScoresKey);
                const std::string* last = stored ? std::get_if<std::string>(&*stored) : nullptr;
                std::string fallback = last && !last->empty() ? *last : defaultScoresReply();
                call(receiver, &Receiver::queryUserScoresFinish, fallback);
            }
        },
        toast);
}

}  // namespace pelora
