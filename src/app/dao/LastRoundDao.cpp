#include "src/app/dao/LastRoundDao.h"

namespace pelora {

bool LastRoundDao::queryLastRound() {
    return sendRequest(
        "queryLastRound.json", withUserToken(),
        deliver(receiver_, &Receiver::queryLastRoundFinish, &Receiver::queryLastRoundFailed),
        FailureToast::quiet);
}

}  // namespace pelora
