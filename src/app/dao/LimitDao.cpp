/*
 * Starts each request from the token envelope, adds at most one bare number and hands it to
 * sendRequest with a pair of receiver handlers. Query and change share one pair, so a receiver
 * cannot tell from the handler which of the two was answered.
 */
#include "src/app/dao/LimitDao.h"

namespace pelora {

bool LimitDao::querySpendLimit() {
    return sendRequest("querySpendLimit.json", withUserToken(),
                       deliver(receiver_, &Receiver::spendLimitFinish, &Receiver::spendLimitFail));
}

bool LimitDao::setSpendLimit(const BareNumber& dailyLimit) {
    Envelope envelope = withUserToken();
    envelope.bare("dailyLimit", dailyLimit);
    return sendRequest("setSpendLimit.json", envelope,
                       deliver(receiver_, &Receiver::spendLimitFinish, &Receiver::spendLimitFail));
}

bool LimitDao::queryConsolation(const BareNumber& machineId) {
    Envelope envelope = withUserToken();
    envelope.bare("machineId", machineId);
    return sendRequest(
        "queryConsolation.json", envelope,
        deliver(receiver_, &Receiver::queryConsolationFinish, &Receiver::queryConsolationFail));
}

}  // namespace pelora
