#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::server {

// The configuration items a fresh database is filled with (its dolls and machines come
// from the catalogue file). After that first start the database is the truth; edit it
// with the sqlite3 shell to change what the app sees.
class DemoCatalogue {
  public:
    struct ConfigItem {
        std::string configId;
        std::string configContent;
    };

    // The newest build the demo server announces: the desktop app's own build number,
    // so the app is not "newer than the server" and both Android and iOS take the
    // normal WeChat login. Start the server with --new-build-version 0 (or the app
    // with a higher --client-version) to try the newer-build flows.
    static constexpr const char* kNewBuildVersion = "100";

    // The welfare code every data folder starts with (the welfare-code banner invites the
    // player to try one); the operator adds more with `admin add-prom-code`.
    static constexpr const char* kWelfareCode = "PELORA2027";
    static constexpr int64_t kWelfareCoins = 30;
    static constexpr const char* kWelfareText = "恭喜获得30游戏币";

    static std::vector<ConfigItem> configItems();
};

}  // namespace pelora::server
