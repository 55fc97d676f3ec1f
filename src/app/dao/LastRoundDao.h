#pragma once

#include <memory>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// The lobby's side of a round that outlived its connection: the round the player never saw
// the end of. Asked for at sign-in, not by a tap, so a failure shows no toast of the request
// layer: the lobby simply shows no card.
class LastRoundDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryLastRoundFinish;
        ReplyHandler queryLastRoundFailed;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    // The player's newest finished round whose result never reached them, told once.
    bool queryLastRound();

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
