#pragma once

#include <memory>
#include <string_view>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// What the room shows beside the game itself: the player's win gauge and the machine's
// day. Neither was asked for by a tap, so a failure shows no toast of the request layer:
// the room simply leaves out what did not arrive.
class RoomFairDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryWinGaugeFinish;
        ReplyHandler queryWinGaugeFailed;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    // The asking player's lost rounds in a row on the machine's doll, its guarantee, and the
    // machine's wins and rounds today.
    bool queryWinGauge(std::string_view machineId);

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
