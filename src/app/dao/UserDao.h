#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// Sign-in, messaging registration and the user's scores.
class UserDao : public BaseDao {
  public:
    struct Receiver {
        // A guest's creation reports to genUserFinish, or to genUserSuccess when the
        // receiver has no genUserFinish.
        ReplyHandler genUserFinish;
        ReplyHandler genUserSuccess;
        ReplyHandler genUserFailed;
        ReplyHandler updateBindingUserFinish;
        ReplyHandler updateBindingUserFailed;
        ReplyHandler registerHXFinish;
        ReplyHandler registerHXFailed;
        ReplyHandler queryUserScoresFinish;
        // Never called: having it makes a failed scores request deliver the last good
        // reply (or the built-in one) to queryUserScoresFinish instead.
        ReplyHandler queryUserScoresFailed;
    };

    static constexpr std::string_view kScoresKey = "queryUserScoresResponse";

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool genUser();
    // `profile` is the JSON object whose members become the envelope's fields.
    bool updateBindingUser(const nlohmann::json& profile);
    bool registerHX();
    // `toast` quiet for a refresh the player did not ask for.
    bool queryUserScores(FailureToast toast = FailureToast::show);

    // The coin balance of a scores reply: the scoreValue of its first record of type
    // "crystal", as text. Nothing when the reply has none.
    static std::optional<std::string> crystalOf(const std::string& scoresReply);

    // The reply a user whose scores never arrived stands on: every score at its start
    // value, a balance of 0 coins.
    static const std::string& defaultScoresReply();

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
