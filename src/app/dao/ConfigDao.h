#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// The system configuration. Its items are stored in the preferences before the receiver
// hears of the reply, so the receiver may read them at once.
class ConfigDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler getSystemConfigFinish;
        ReplyHandler getSystemConfigFailed;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool getSystemConfig(std::string_view type, std::string_view id);

    // Stores every item of a successful reply under its configId, in list order. A newer
    // build than the server knows keeps the Alipay and new-user flags off; the check runs
    // after each such item is stored, so it sees NEW_BUILD_VERSION as stored at that moment.
    static void storeSystemConfig(const DaoEnvironment& environment, const std::string& reply);

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
