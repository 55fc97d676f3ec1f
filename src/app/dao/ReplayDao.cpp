/*
 * Asks for one round's replay; the id is written bare, so one that is not a number leaves the
 * envelope unsendable.
 */
#include "src/app/dao/ReplayDao.h"

namespace pelora {

bool ReplayDao::queryRoundReplay(const BareNumber& actionId) {
    Envelope envelope = withUserToken();
    envelope.bare("actionId", actionId);
    return sendRequest(
        "queryRoundReplay.json", envelope,
        deliver(receiver_, &Receiver::queryRoundReplayFinish, &Receiver::queryRoundReplayFail));
}

}  // namespace pelora
