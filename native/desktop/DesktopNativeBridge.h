#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "native/desktop/RoomChannel.h"
#include "native/desktop/ShareRequest.h"
#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"
#include "platform/scene/Geometry.h"

union SDL_Event;

namespace pelora {

class AnalyticsLog;
class DesktopRoom;
class DesktopSound;
class DesktopUser;
class Director;
class LayoutLoader;
class LoadingOverlay;
class LoginSheet;
class OverlayHost;
class PaySheet;
class PictureLoader;
class ReplaySheet;
class Preferences;
class ReportSheet;
class RoomVideo;
class ShareSheet;
class TextInputOverlay;

// What the desktop native layer needs from the program that builds it.
struct DesktopNativeConfig {
    // The app server: endpoint addresses are serverUrl + "/" + endpoint.
    std::string serverUrl;
    // Doll pictures by name: pictureUrl + "/" + name.
    std::string pictureUrl;
    // "android" or "ios": what LOAD_DATA_SERVICE reports and which command forms the app uses.
    std::string platform = "ios";
    // The installed build number (LOAD_LOCAL_VERSION, LOAD_DATA_SERVICE).
    long long clientVersion = 0;
    // Where the picture cache, the analytics log and the desktop user live (required; created
    // when missing).
    std::filesystem::path dataFolder;
    // From the deployment settings; what "getWxAppId" answers.
    std::string wechatAppId;
    std::string wechatPartnerId;

    // Runs a closure on the main thread after the current call has returned (the Director's
    // queue). Replies that must arrive "later" travel through it.
    MainThreadPoster post;
    // Fetches pictures; must outlive the bridge. Null: pictures stay on their placeholder.
    HttpClient* http = nullptr;
    // The running scene hosts the overlays; must outlive the bridge. Null: no overlays.
    Director* director = nullptr;
    // The settings' sound switches and the user's token for the claw room; may be null
    // (everything plays, and no room is joined).
    const Preferences* preferences = nullptr;
    // The folder whose layouts/ holds the sheets; empty: this layer's own source folder.
    std::string layoutFolder;
    // A packaged resource's file from its relative name (sounds).
    std::function<std::optional<std::string>(std::string_view name)> resolveResource;
    // Every native command the bridge accepts, with its parameter (secrets already masked).
    std::function<void(std::string_view command, std::string_view param)> trace;
    // The wall clock, in seconds since the epoch; tests fix it.
    std::function<std::time_t()> clock;
    // How the claw room's workers pace their polls; tests shorten it.
    RoomTiming roomTiming;
    // Hands a shared link to the desktop's browser; empty: xdg-open. Tests record instead.
    BrowserLauncher openBrowser;
};

// What the app tells the native layer about its shop and its user at the lobby's start, kept
// the way a phone's native layer keeps it for its payment kits. Lists the app sent but that
// cannot be read stay null.
struct DesktopShopData {
    nlohmann::json cashItems;  // SEND_CASH_DATA_TO_ANDROID
    nlohmann::json nameItems;  // SEND_NAME_DATA_TO_ANDROID
    nlohmann::json bought;     // SEND_BUYED_TO_ANDROID: ids of first-charge packs bought
    std::string userId;
    std::string userName;
    std::string userIcon;
    // SEND_USERTOKEN_TO_ANDROID's token: kept in memory only, never logged or traced.
    std::string userToken;
};

// The native layer of the desktop build. It stands in for the phone's native code: a loading
// view, a text input, a WeChat login sheet, a machine report sheet, picture download with a
// disk cache, an analytics file and sound, drawn as overlays above the app's own scene; the
// claw room's messages and chat on the demo server's room channel, with the machine's live
// video drawn beneath the app's scene; a pay sheet standing in for the Alipay and WeChat Pay
// kits, paying at the demo server's sandbox; a share sheet standing in for the share kits;
// a replay player drawing a played round with the live video's picture of the machine.
class DesktopNativeBridge : public NativeBridge {
  public:
    explicit DesktopNativeBridge(DesktopNativeConfig config);
    ~DesktopNativeBridge() override;
    DesktopNativeBridge(const DesktopNativeBridge&) = delete;
    DesktopNativeBridge& operator=(const DesktopNativeBridge&) = delete;

    std::string invorkNativeService(std::string_view service, std::string_view param) override;
    std::string getEnvHTTPUrl(std::string_view endpoint) override;
    std::shared_ptr<Node> downloadImage(const std::string& name, const std::string& placeholder,
                                        int index, float height, float width,
                                        const std::shared_ptr<Node>& parent, int mode) override;
    void addAnalyzeEvent(std::string_view json) override;
    void addObserver(std::string_view name) override;
    void playEffect(std::string_view path, bool loop, bool music) override;
    void stopBackgroundMusic() override;

    // --- What the program drives -------------------------------------------------------
    // Answers the open text input with `text` as a player typing it and confirming would (cut
    // to its limit). False, with nothing done, when no text input is open.
    bool answerTextInput(std::string_view text);
    // Keyboard and input-method events for the open text input. True when the event was
    // taken (the program then does not treat it as its own).
    bool handleEvent(const SDL_Event& event);

    bool isLoadingViewShown() const;
    // The figure of the loading view's download bar; none while no bar shows.
    std::optional<int> loadingProgress() const;
    bool isTextInputOpen() const;
    bool canAnswerTextInput() const;
    bool isLoginSheetOpen() const;
    bool isReportSheetOpen() const;
    bool isPaySheetOpen() const;
    bool isShareSheetOpen() const;
    // The replay player; null without a scene to draw on.
    const ReplaySheet* replay() const { return replay_.get(); }
    const DesktopShopData& shopData() const { return shop_; }
    // The claw room open now; null without a scene to draw its video on.
    const DesktopRoom* room() const { return room_.get(); }
    const RoomVideo* video() const { return video_.get(); }
    // The text typed so far into the open input; empty when none is open.
    std::string textInputContent() const;
    // Typing from outside the scene (the browser's text field) in place of the open input's
    // text, not confirmed; false when none is open.
    bool replaceTextInput(std::string_view text);
    // Where the open input shows its text, in design coordinates.
    std::optional<Rect> textInputFieldBox() const;

    const DesktopNativeConfig& config() const { return config_; }
    DesktopSound& sound() { return *sound_; }

    // A command's parameter as it may be traced or logged: the WeChat secret (`wxSecret`) and
    // the user's token (`userToken`) become "***"; a parameter that names one of them but
    // cannot be read is masked whole.
    static std::string maskedParam(std::string_view command, std::string_view param);

    // The address index of doll pictures by name, and of full picture addresses.
    static constexpr int kDollPictureIndex = 5;
    static constexpr int kFullAddressIndex = 10;

  private:
    void handleCommand(std::string_view envelope);
    void openTextInput(std::string_view requestJson);
    void answerWxAppId();
    void beginAuth();
    void pay(std::string_view command, std::string_view orderReply);
    void keepShopData(std::string_view command, std::string_view param);
    void share(std::string_view param);
    // Delivers a notification on the main thread after the current call has returned.
    void deliverLater(std::string name, std::optional<std::string> param);
    void traceCommand(std::string_view command, std::string_view param);

    DesktopNativeConfig config_;
    std::unique_ptr<LayoutLoader> layouts_;
    std::shared_ptr<OverlayHost> overlays_;
    std::shared_ptr<OverlayHost> underlays_;
    std::unique_ptr<DesktopSound> sound_;
    std::unique_ptr<AnalyticsLog> analytics_;
    std::unique_ptr<PictureLoader> pictures_;
    std::unique_ptr<LoadingOverlay> loading_;
    std::unique_ptr<TextInputOverlay> textInput_;
    std::unique_ptr<LoginSheet> login_;
    std::unique_ptr<ReportSheet> report_;
    std::unique_ptr<PaySheet> pay_;
    std::unique_ptr<ShareSheet> share_;
    std::unique_ptr<ShareLog> shares_;
    std::unique_ptr<ReplaySheet> replay_;
    DesktopShopData shop_;
    std::unique_ptr<RoomVideo> video_;
    std::unique_ptr<DesktopRoom> room_;
    // Closures posted to the main thread hold this weakly: a reply that lands after the
    // bridge is gone does nothing.
    LifetimeToken alive_;
};

}  // namespace pelora
