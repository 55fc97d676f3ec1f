#pragma once

#include <memory>
#include <string>

#include "platform/scene/Scene.h"
#include "src/app/dao/ConfigDao.h"
#include "src/app/dao/UserDao.h"

namespace pelora {

class AppContext;
class HttpClient;

// The WeChat application's id and secret, from the deployment settings. The secret goes
// to the native layer once and nowhere else.
struct WechatSettings {
    std::string appId;
    std::string appSecret;
};

// The app's one scene, alive for the whole run. It starts the shared services, fetches
// the system configuration (with a time-out of its own), makes sure a user exists (WeChat
// login, or a guest on an iOS build newer than the server's newest), registers that user
// for messaging and builds the lobby. It also keeps the coin balance in the preferences
// up to date at start and holds the WeChat Pay ids that orders carry.
//
// It is also what sets the run's request environment on the app context, so every screen
// after it sends its requests the same way.
class MainScene : public Scene {
  public:
    static constexpr int kConfigTimeoutTag = 3233;
    static constexpr float kConfigTimeout = 5.0f;
    static constexpr int kLobbyZOrder = 1;
    static constexpr const char* kTimeoutToast = "请求超时!";
    static constexpr const char* kLoginSuccessToast = "登录成功";
    static constexpr const char* kLoginFailureToast = "登录失败";
    static constexpr const char* kGuestName = "娃娃";
    static constexpr const char* kGuestGender = "M";

    // Builds the scene in full: it sends its first request and native commands here.
    // Throws LayoutError when the bottom layer's layout lacks a widget it needs.
    static std::shared_ptr<MainScene> create(AppContext& context, HttpClient& http,
                                             WechatSettings wechat);

    MainScene(AppContext& context, WechatSettings wechat);
    ~MainScene() override;

    // Asks for the system configuration, unless it has arrived already; a reply that does
    // not come within 5 seconds gives the player the lobby (a known user) or a reconnect
    // button (a new one).
    void getConfig();

    bool isGetConfig() const { return isGetConfig_; }
    // Empty until the native layer has delivered them.
    const std::string& wxAppId() const { return wxAppId_; }
    const std::string& wxPartnerId() const { return wxPartnerId_; }

    // The screens of the sign-in while they are shown; null otherwise.
    NodePtr bottomLayer() const { return bottomLayer_.lock(); }
    NodePtr loginLayer() const { return loginLayer_.lock(); }
    NodePtr mainLayer() const { return mainLayer_.lock(); }

  private:
    void build(HttpClient& http);
    void showBottomLayer();
    void wireReceivers();
    void registerNativeHandlers();

    void configTimedOut();
    void configArrived();
    void chooseView();
    void showLogin();
    void removeLogin();
    void showLobby();
    void createLobby();
    void registerForMessaging();
    void sendRegisterHX();

    void guestCreated(const std::string& reply);
    void guestFailed();
    void bindWechat(const std::optional<std::string>& profileText);
    void bindingFinished(const std::string& reply);
    void scoresArrived(const std::string& reply);
    void wechatIdsArrived(const std::optional<std::string>& param);

    bool hasUserId() const;
    std::weak_ptr<MainScene> weakSelf();

    AppContext& context_;
    WechatSettings wechat_;
    bool isGetConfig_ = false;
    std::string wxAppId_;
    std::string wxPartnerId_;

    std::unique_ptr<UserDao> userDao_;
    std::unique_ptr<ConfigDao> configDao_;
    // The request objects report to these; replies after the scene is gone reach nobody.
    std::shared_ptr<UserDao::Receiver> userReceiver_;
    std::shared_ptr<ConfigDao::Receiver> configReceiver_;

    NodeWeak bottomLayer_;
    NodeWeak reconnectBtn_;
    NodeWeak loginLayer_;
    NodeWeak mainLayer_;
};

}  // namespace pelora
