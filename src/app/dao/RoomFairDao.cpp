/*
 * Sends the win gauge query for one machine with the user's token, without a failure toast,
 * answering the weakly held receiver.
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

}  // namespace pelora
