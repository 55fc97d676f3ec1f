#pragma once

#include <memory>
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
    bool queryUserScores();

    // The reply a user whose scores never arrived stands on: every score at its start
    // value, a balance of 0 coins.
    static const std::string& defaultScoresReply();

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
