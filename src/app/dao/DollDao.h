#pragma once

#include <memory>
#include <string_view>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// A machine's state, starting a round and steering the claw.
class DollDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryMachineFinish;
        ReplyHandler startGameFinish;
        ReplyHandler startGameFail;
        ReplyHandler dollCommandFinish;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool queryMachine(std::string_view machineId);
    bool startGame(std::string_view machineId);
    // `command` is one of "FRONT", "BACK", "LEFT", "RIGHT", "CATCH". `answered`, when given,
    // hears of this one request's outcome as well, after the receiver: replies to commands
    // in flight together may come back in any order, so timing them needs each its own.
    bool dollCommand(std::string_view command, std::string_view machineId,
                     Completion answered = {});

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
