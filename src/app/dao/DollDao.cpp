#include "src/app/dao/DollDao.h"

namespace pelora {

bool DollDao::queryMachine(std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId);
    return sendRequest("queryMachine.json", envelope,
                       deliver(receiver_, &Receiver::queryMachineFinish, nullptr));
}

bool DollDao::startGame(std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId).quoted("userId", userId());
    return sendRequest("startGame.json", envelope,
                       deliver(receiver_, &Receiver::startGameFinish, &Receiver::startGameFail));
}

bool DollDao::dollCommand(std::string_view command, std::string_view machineId) {
    Envelope envelope = withUserToken();
    envelope.quoted("machineId", machineId)
        .quoted("userId", userId())
        .quoted("commandType", command);
    return sendRequest("dollCommand.json", envelope,
                       deliver(receiver_, &Receiver::dollCommandFinish, nullptr));
}

}  // namespace pelora
