/*
 * Sends both requests with FailureToast::quiet but still passes failure handlers, so the receiver
 * can react to a failure. The machine id is quoted, so the envelope does not check it as a number.
 */
#include "src/app/dao/RoomFairDao.h"

namespace pelora {

bool RoomFairDao::queryWinGauge(std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId);
    return sendRequest(
        "queryWinGauge.json", envelope,
        deliver(receiver_, &Receiver::queryWinGaugeFinish, &Receiver::queryWinGaugeFailed),
        FailureToast::quiet);
}

bool RoomFairDao::queryLastRound() {
    return sendRequest(
        "queryLastRound.json", withUserToken(),
        deliver(receiver_, &Receiver::queryLastRoundFinish, &Receiver::queryLastRoundFailed),
        FailureToast::quiet);
}

}  // namespace pelora
