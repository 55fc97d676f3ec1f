#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelora::server {

// What a fresh database is filled with: the configuration items and the dolls with
// their machines. After that first start the database is the truth; edit it with
// the sqlite3 shell to change what the app sees.
class DemoCatalogue {
  public:
    struct ConfigItem {
        std::string configId;
        std::string configContent;
    };

    struct Doll {
        std::string name{};
        std::string img{};  // picture name without ".png"; art/dolls/<img>.svg
        int width = 0;      // the picture's size in pixels, as imgDetail tells the app
        int height = 0;
        // Empty: the reply leaves itemImg out and the detail screen shows the card picture.
        std::vector<std::string> detailImages{};
        std::string intro{};
        std::string tag{};  // empty: no label on the card, and none in the reply
        int price = 0;
        int takeCry = 0;
        int weight = 0;
        // Absent: the reply leaves bizType out, which the app files under group 1.
        std::optional<int> bizType{};
        // The machines' states in the room's words, "FREE", "WORK" or "CHECK"; the doll
        // list tells the lobby only whether each one is free.
        std::vector<std::string> machineStatuses{};
        // A lost round of this doll comes with the consolation offer (saleQualify 1).
        bool consolation = false;
    };

    // The newest build the demo server announces: the desktop app's own build number,
    // so the app is not "newer than the server" and both Android and iOS take the
    // normal WeChat login. Start the server with --new-build-version 0 (or the app
    // with a higher --client-version) to try the newer-build flows.
    static constexpr const char* kNewBuildVersion = "100";

    static std::vector<ConfigItem> configItems();
    static std::vector<Doll> dolls();
};

}  // namespace pelora::server
