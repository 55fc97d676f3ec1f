/*
 * Declares the doll list request and the receiver its reply goes to. The receiver is held weakly,
 * so its owner must keep it alive until the reply lands.
 */
#pragma once

#include <memory>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// The lobby's doll list.
class ItemDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryDollFinish;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool queryDoll();

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
