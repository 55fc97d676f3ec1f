#pragma once

#include <memory>

#include "src/app/dao/BareNumber.h"
#include "src/app/dao/BaseDao.h"

namespace pelora {

// A played round's replay: the claw's path as the server recorded it.
class ReplayDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryRoundReplayFinish;
        ReplyHandler queryRoundReplayFail;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    // The replay of one of the user's rounds (its record id).
    bool queryRoundReplay(const BareNumber& actionId);

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
