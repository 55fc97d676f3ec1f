#pragma once

#include <memory>
#include <string>

#include "platform/scene/Scene.h"
#include "src/app/common/SessionState.h"
#include "src/app/dao/ConfigDao.h"
#include "src/app/dao/UserDao.h"

namespace pelora {

class AppContext;

// The app's one scene, alive for the whole run. It starts the shared services, fetches
// the system configuration (with a time-out of its own), makes sure a user exists (WeChat
// login, or a guest on an iOS build newer than the server's newest), registers that user
// for messaging and builds the lobby. It also keeps the coin balance in the preferences
// up to date at start and records the WeChat Pay ids in the session when the native layer
// sends them. It creates the theme table and the layer manager and hands them to the
// context; the request environment it uses is the one start-up set.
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

    // Builds the scene in full, with the session's WeChat settings: it sends its first
    // request and native commands here. Throws LayoutError when the bottom layer's layout
    // lacks a widget it needs.
    static std::shared_ptr<MainScene> create(AppContext& context);

    explicit MainScene(AppContext& context);
    ~MainScene() override;

    // Asks for the system configuration, unless it has arrived already; a reply that does
    // not come within 5 seconds gives the player the lobby (a known user) or a reconnect
    // button (a new one).
    void getConfig();

    bool isGetConfig() const { return isGetConfig_; }

    // The screens of the sign-in while they are shown; null otherwise.
    NodePtr bottomLayer() const { return bottomLayer_.lock(); }
    NodePtr loginLayer() const { return loginLayer_.lock(); }
    NodePtr mainLayer() const { return mainLayer_.lock(); }

  private:
    void build();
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

    AppContext& context_;
    WechatSettings wechat_;
    bool isGetConfig_ = false;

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
