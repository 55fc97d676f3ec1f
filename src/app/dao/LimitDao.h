#pragma once

#include <memory>
#include <string_view>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// The player's own safeguards and second chances: the daily spending limit and the
// consolation offer for the round just lost.
class LimitDao : public BaseDao {
  public:
    struct Receiver {
        // Both the query and the change answer with the limit as it stands.
        ReplyHandler spendLimitFinish;
        ReplyHandler spendLimitFail;
        ReplyHandler queryConsolationFinish;
        ReplyHandler queryConsolationFail;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool querySpendLimit();
    // Coins a day, or -1 for no limit. A value that is not a number sends nothing.
    bool setSpendLimit(const BareNumber& dailyLimit);
    bool queryConsolation(const BareNumber& machineId);

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
