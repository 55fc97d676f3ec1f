/*
 * Posts the doll list request, which carries the token envelope and nothing else.
 */
#include "src/app/dao/ItemDao.h"

namespace pelora {

bool ItemDao::queryDoll() {
    return sendRequest("queryDoll.json", withUserToken(),
                       deliver(receiver_, &Receiver::queryDollFinish, nullptr));
}

}  // namespace pelora
