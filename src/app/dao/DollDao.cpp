/*
 * Builds the machine requests, each starting with the user token, and routes the replies to the
 * receiver's methods. The receiver is captured when a request is sent, so a later setCallback
 * affects only later requests.
 */
#include "src/app/dao/DollDao.h"

namespace pelora {

bool DollDao::queryMachine(std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId);
    // With no failure method, a failed query reaches the player only as the toast.
    return sendRequest("queryMachine.json", envelope,
                       deliver(receiver_, &Receiver::queryMachineFinish, nullptr));
}

bool DollDao::startGame(std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId).quoted("userId", userId());
    return sendRequest("startGame.json", envelope,
                       deliver(receiver_, &Receiver::startGameFinish, &Receiver::startGameFail));
}

bool DollDao::dollCommand(std::string_view command, std::string_view machineId,
                          Completion answered) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId)
        .quoted("userId", userId())
        .quoted("commandType", command);
    Completion toReceiver = deliver(receiver_, &Receiver::dollCommandFinish, nullptr);
    if (!answered)
        return sendRequest("dollCommand.json", envelope, std::move(toReceiver));
    return sendRequest("dollCommand.json", envelope,
                       [toReceiver = std::move(toReceiver), answered = std::move(answered)](
                           bool success, const std::string& text) {
                           // The receiver may already be gone, in which case this call does
                           // nothing and `answered` still hears the outcome.
                           toReceiver(success, text);
                           answered(success, text);
                       });
}

}  // namespace pelora
