#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/Lifetime.h"

namespace pelora {

class AppContext;
class Node;

// Opens the overlay screens that several places of the app ask for, by notification: each
// row's name opens a new screen of its type on top of the running scene. An open screen of
// the same type is not looked for; a second notification opens a second screen above it.
class DollLayerManager {
  public:
    // Notification name -> screen type, fixed.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRows{{
        {"OPEN_PROM_CODE", "PromCodeLayer"},
        {"PAY_FOR_ANOTHER", "PayAnotherLayer"},
        {"LACK_OF_MONEY", "LackMoneyLayer"},
        {"PAY_FOR_CHARGE", "chargeLayer"},
        {"INVITE_FRIEND", "InvFriendLayer"},
        {"OPEN_ACTION_RECORD", "ActionRecordLayer"},
        {"OPEN_YIYUAN_VIEW", "YiYuanLayer"},
    }};
    static constexpr int kLayerZOrder = 10;
    static constexpr float kOpenCoverDelay = 0.5f;

    // Registers one handler per row with the notification centre; they ignore the
    // notification's parameter and stay for the manager's whole life.
    explicit DollLayerManager(AppContext& context);
    ~DollLayerManager();
    DollLayerManager(const DollLayerManager&) = delete;
    DollLayerManager& operator=(const DollLayerManager&) = delete;

    // A new screen of `type` on the running scene at z-order 10, with a 0.5-second touch
    // cover over the scene. A type made for its opener is made for `opener`. Null, and
    // nothing done, for a type outside the rows, a type whose screen no group registered,
    // or when no scene runs.
    std::shared_ptr<Node> openLayerWithType(std::string_view type, Node* opener = nullptr);

    // Names `opener` the screen that row `notification` opens its screen for, as long as it
    // stands on a scene (the room, for its consolation offer); a later opener replaces it.
    void setOpener(std::string_view notification, std::weak_ptr<Node> opener);
    // The row's opener while it stands on a scene; null otherwise.
    std::shared_ptr<Node> openerOf(std::string_view notification) const;

    static bool isManagedType(std::string_view type);

  private:
    AppContext& context_;
    std::map<std::string, std::weak_ptr<Node>, std::less<>> openers_;
    // The handlers' owner: when the manager goes, they can no longer reach it.
    LifetimeToken token_;
};

}  // namespace pelora
