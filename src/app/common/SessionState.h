#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/dao/DaoEnvironment.h"

namespace pelora {

class Node;

// Every platform test of the app tells Android from the rest; the rest is iOS.
enum class TargetPlatform { android, ios };

// The WeChat application's id and secret, from the deployment settings. The secret goes
// to the native layer once and nowhere else.
struct WechatSettings {
    std::string appId;
    std::string appSecret;
};

// What one run of the app knows beyond its stored preferences: the platform and build
// settings, the ids learnt from the native layer, the run's random numbers, the lobby that
// hosts long-lived timers and the recharge catalogue's shared lists. The user, the token
// and the coin balance are not here: the preferences store is their one home, so every
// screen reads the same values.
class SessionState {
  public:
    TargetPlatform targetPlatform() const { return platform_; }
    void setTargetPlatform(TargetPlatform platform) { platform_ = platform; }
    bool isAndroid() const { return platform_ == TargetPlatform::android; }

    const WechatSettings& wechat() const { return wechat_; }
    void setWechat(WechatSettings settings) { wechat_ = std::move(settings); }

    // The scheme and host of the page where a friend pays for the player, from the
    // deployment settings; shared links are built on it.
    const std::string& shareHost() const { return shareHost_; }
    void setShareHost(std::string host) { shareHost_ = std::move(host); }
    // The courier's mobile page that the shipment information opens, from the deployment
    // settings; empty when the deployment names none.
    const std::string& courierUrl() const { return courierUrl_; }
    void setCourierUrl(std::string url) { courierUrl_ = std::move(url); }

    // What WeChat Pay orders carry; empty until the native layer has sent them.
    const WechatPayIds& wechatPayIds() const { return wechatPayIds_; }
    void setWechatPayIds(WechatPayIds ids) { wechatPayIds_ = std::move(ids); }

    // The app's random numbers, seeded once at start: from the clock, or from a fixed seed
    // (the program's --seed) so that a run can be repeated exactly.
    std::mt19937_64& random() { return random_; }
    void setFixedSeed(std::optional<uint64_t> seed) { fixedSeed_ = seed; }
    std::optional<uint64_t> fixedSeed() const { return fixedSeed_; }

    // The device's hour of the day, 0 to 23: the clock's, or a fixed one (the program's
    // --local-hour) so that what depends on the time of day repeats too.
    int localHour() const;
    void setFixedLocalHour(std::optional<int> hour) { fixedLocalHour_ = hour; }

    // The lobby, which hosts the timers that must outlive a screen. Held weakly: the scene
    // owns it.
    void setMainLayer(const std::shared_ptr<Node>& mainLayer) { mainLayer_ = mainLayer; }
    std::shared_ptr<Node> mainLayer() const { return mainLayer_.lock(); }

    // The recharge catalogue's shared lists.
    nlohmann::json& cashJson() { return cashJson_; }
    nlohmann::json& buyedJson() { return buyedJson_; }

  private:
    TargetPlatform platform_ = TargetPlatform::ios;
    WechatSettings wechat_;
    std::string shareHost_;
    std::string courierUrl_;
    WechatPayIds wechatPayIds_;
    std::mt19937_64 random_;
    std::optional<uint64_t> fixedSeed_;
    std::optional<int> fixedLocalHour_;
    std::weak_ptr<Node> mainLayer_;
    nlohmann::json cashJson_ = nlohmann::json::array();
    nlohmann::json buyedJson_ = nlohmann::json::array();
};

}  // namespace pelora
