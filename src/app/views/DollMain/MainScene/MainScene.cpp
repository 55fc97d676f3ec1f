/*
 * Takes the app from launch to its lobby. Building the scene sets up the shared objects, shows the
 * bottom layer and asks for the system configuration; the reply or the time-out then decides the
 * next screen. chooseView() is the hub: it reads the stored user id afresh and leads to a guest
 * request, the login layer or the lobby, and the guest and binding replies store a user and go
 * through it again. The preferences thus carry the sign-in state between steps, while weak node
 * handles tell which screens exist.
 */
#include "src/app/views/DollMain/MainScene/MainScene.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/MainLayer/MainLayer.h"
#include "src/app/views/DollMain/MainScene/SignInRules.h"
#include "src/app/views/DollMain/WechatLogin/WechatLoginLayer.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"

namespace pelora {

namespace {

constexpr const char* kBottomLayout = "bottomLayer";

}  // namespace

// Construction and building are separate steps because build() hands out weak references to the
// scene, which need the shared_ptr that make_shared returns.
std::shared_ptr<MainScene> MainScene::create(AppContext& context) {
    auto scene = std::make_shared<MainScene>(context);
    scene->build();
    return scene;
}

MainScene::MainScene(AppContext& context) : context_(context), wechat_(context.session().wechat()) {
    setName("MainScene");
    // Registered before build() passes the same secret to the native layer, so the diagnostics
    // know it ahead of this scene's commands.
    context_.diagnostics().addSecret(wechat_.appSecret);
}

MainScene::~MainScene() = default;

// An empty user id means no user. The preferences are read on each call, so a freshly stored id
// counts at once.
bool MainScene::hasUserId() const {
    return !context_.preferences().getString("userId").empty();
}

// The steps depend on one another: the theme must be set before showBottomLayer() asks it for a
// colour, the receivers must exist before the request objects take them, and configDao_ must exist
// before getConfig() uses it.
void MainScene::build() {
    Preferences& prefs = context_.preferences();
    context_.diagnostics().setCouldPrint(prefs.getString("IS_DEBUG_MODE", "F") == "T");

    // A fixed seed from the session makes the random numbers repeatable; without one the clock's
    // current count is the seed.
    const uint64_t seed = context_.session().fixedSeed().value_or(
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    context_.session().random().seed(seed);

    addAnalyzeTimes(context_, "EnterApp");

    // The theme is read here, after start-up has installed any update that replaces it.
    context_.setMainDataManager(MainDataManager::load(context_.fileUtils()));
    wireReceivers();
    userDao_ = std::make_unique<UserDao>(context_.daoEnvironment());
    userDao_->setCallback(userReceiver_);

    showBottomLayer();

    context_.setDollLayerManager(std::make_shared<DollLayerManager>(context_));
    configDao_ = std::make_unique<ConfigDao>(context_.daoEnvironment());
    configDao_->setCallback(configReceiver_);

    sendNativeCommand(context_.native(), "SceneOnEnterTransitionFinish",
                      "{'sceneName':'MainScene'}");

    isGetConfig_ = false;
    getConfig();

    // The observers go in before getWxAppId is sent, so ids that come back at once are not missed.
    registerNativeHandlers();
    sendNativeCommand(context_.native(), "getWxAppId", "''");

    // Every platform takes the ids this way, whatever the command's name says.
    const nlohmann::json keys{{"wxAppkey", wechat_.appId}, {"wxSecret", wechat_.appSecret}};
    sendNativeCommand(context_.native(), "SEND_DATA_TO_ANDROID", keys.dump());
}

void MainScene::wireReceivers() {
    configReceiver_ = std::make_shared<ConfigDao::Receiver>();
    // The reply's text is dropped here: only its arrival matters to the scene.
    configReceiver_->getSystemConfigFinish =
        withWeak(this, [](MainScene& scene, const std::string&) { scene.configArrived(); });
    // The request layer's toast is all a failed fetch shows; the time-out still runs.
    configReceiver_->getSystemConfigFailed = [](const std::string&) {};

    userReceiver_ = std::make_shared<UserDao::Receiver>();
    userReceiver_->genUserSuccess = bindWeak(this, &MainScene::guestCreated);
    userReceiver_->genUserFailed =
        withWeak(this, [](MainScene& scene, const std::string&) { scene.guestFailed(); });
    userReceiver_->updateBindingUserFinish = bindWeak(this, &MainScene::bindingFinished);
    userReceiver_->updateBindingUserFailed =
        withWeak(this, [](MainScene& scene, const std::string&) {
            showHud(scene.context_, kLoginFailureToast, "FAILURE");
        });
    userReceiver_->queryUserScoresFinish = bindWeak(this, &MainScene::scoresArrived);
    // Present only so that a failed scores request falls back to the last good reply.
    userReceiver_->queryUserScoresFailed = [](const std::string&) {};
}

void MainScene::registerNativeHandlers() {
    NotificationCenter& center = context_.notifications();
    const ObserverOwner owner = weakFrom(this);
    center.addObserver("AUTH_FINISHED", owner, bindWeak(this, &MainScene::bindWechat));
    // A cancelled login leaves the login screen for another try.
    center.addObserver("CANCEL_AUTH_FINISHED", owner, [](const NotificationParam&) {});
    center.addObserver("RECEIVE_WX_APPID", owner, bindWeak(this, &MainScene::wechatIdsArrived));
}

void MainScene::showBottomLayer() {
    WidgetPtr layer = context_.loadLayout(kBottomLayout);
    layer->setName(kBottomLayout);
    layer->setScale(layoutScale(context_.director()));
    auto basePanel = seekWidgetByName<Panel>(layer, "basePanel");
    auto reconnectBtn = seekWidgetByName<Button>(basePanel, "reconnectBtn");
    auto reconnectLbl = seekWidgetByName<Text>(basePanel, "reconnectLbl");
    // A theme without this entry leaves the layout's own colour.
    if (auto colour =
            context_.mainDataManager().colorFromViewInfo("buttonTextColor", kBottomLayout))
        reconnectLbl->setTextColor(*colour);
    // Hidden until configTimedOut() finds no stored user.
    reconnectBtn->setVisible(false);

    // The button stays silent: it is a way out of a stalled start, not a game control.
    reconnectBtn->addClickEventListener(withWeak(this, [](MainScene& scene, Widget& button) {
        scene.getConfig();
        button.setVisible(false);
    }));

    addChild(layer);
    // Weak handles only: the scene tree holds the layer, and showLobby() clears both when it
    // removes it.
    bottomLayer_ = layer;
    reconnectBtn_ = reconnectBtn;
    reportScreenOpened(context_, layer);
}

// Sends the request and starts the 5 second wait. Cancelling the earlier timer first gives a
// second call a full wait: asked at 0 s and again at 3 s, the time-out comes at 8 s, not at 5 s.
void MainScene::getConfig() {
    if (isGetConfig_)
        return;
    debugPrint(context_, "MainScene: asking for the system configuration");
    configDao_->getSystemConfig("MobileConfig", "");
    pelora::unschedule(*this, kConfigTimeoutTag);
    pelora::scheduleOnce(*this, bindWeak(this, &MainScene::configTimedOut), kConfigTimeout,
                         kConfigTimeoutTag);
}

// Giving up the wait does not cancel the request: isGetConfig_ stays false, so a late reply still
// runs configArrived() in full. A known user enters the lobby on the stored id alone, and
// registerForMessaging() is left to that late reply.
void MainScene::configTimedOut() {
    debugPrint(context_, "MainScene: no configuration within ", kConfigTimeout, " s");
    showHud(context_, kTimeoutToast, "FAILURE");
    if (!hasUserId()) {
        if (auto button = reconnectBtn_.lock())
            button->setVisible(true);
        return;
    }
    sendRegisterHX();
    showLobby();
}

// Acts on the first reply only. After a time-out and a press of the reconnect button two requests
// can be open, and the second reply then stops at the flag.
void MainScene::configArrived() {
    if (isGetConfig_)
        return;
    isGetConfig_ = true;
    // Without this, a reply at 4 s would still be followed by the time-out toast at 5 s.
    pelora::unschedule(*this, kConfigTimeoutTag);
    sendRegisterHX();
    chooseView();
    // For a new player no token is stored yet, so this does nothing now; guestCreated() or
    // bindingFinished() calls it again once there is one.
    registerForMessaging();
}

void MainScene::sendRegisterHX() {
    sendNativeCommand(context_.native(), "NEED_REGISTER_HX", "{}");
}

// Runs after the configuration, after a guest reply and after a binding. The last two store a user
// id first, so for them the choice is the lobby.
void MainScene::chooseView() {
    switch (chooseSignInView(hasUserId(), isLocalVersionBiggerThanServer(context_),
                             context_.session().isAndroid())) {
        case SignInView::guest:
            debugPrint(context_, "MainScene: creating a guest user");
            // A request that cannot be written would otherwise leave the player with
            // neither a lobby nor a way to try again.
            if (!userDao_->genUser())
                guestFailed();
            break;
        case SignInView::login:
            showLogin();
            break;
        case SignInView::lobby:
            removeLogin();
            showLobby();
            break;
    }
}

// The weak handle turns null once the layer is destroyed, so it doubles as the check against a
// second login layer.
void MainScene::showLogin() {
    if (loginLayer_.lock())
        return;
    auto login = WechatLoginLayer::create(context_);
    addChild(login);
    loginLayer_ = login;
    reportScreenOpened(context_, login);
}

// The locked pointer keeps the layer alive to the end of the method, so removeFromParent() cannot
// destroy it mid-call.
void MainScene::removeLogin() {
    auto login = loginLayer_.lock();
    if (!login)
        return;
    reportScreenClosed(context_, login);
    login->removeFromParent();
    loginLayer_.reset();
}

// May run twice, for example after a time-out and then on the late reply: the second run finds no
// bottom layer and keeps the existing lobby, but asks for the scores again.
void MainScene::showLobby() {
    if (!hasUserId())
        return;
    if (auto bottom = bottomLayer_.lock()) {
        reportScreenClosed(context_, bottom);
        bottom->removeFromParent();
        bottomLayer_.reset();
        reconnectBtn_.reset();
    }
    createLobby();
    userDao_->queryUserScores();
}

void MainScene::createLobby() {
    if (mainLayer_.lock())
        return;
    auto lobby = mainLayer::create(context_);
    // The z-order matters on the guestFailed() path, where the bottom layer is still a child of
    // the scene.
    addChild(lobby, kLobbyZOrder);
    mainLayer_ = lobby;
}

// Callers need not check for a signed-in user: without a token neither the "Login" event nor the
// request goes out.
void MainScene::registerForMessaging() {
    if (context_.preferences().getString("userToken").empty())
        return;
    addAnalyzeTimes(context_, "Login");
    userDao_->registerHX();
}

void MainScene::guestCreated(const std::string& reply) {
    std::optional<GuestUser> guest = guestUserFromReply(reply);
    if (!guest) {
        // A reply without a user would leave the app without one and ask again and again.
        debugPrint(context_, "MainScene: the guest reply names no user");
        guestFailed();
        return;
    }
    {
        // The inner scope closes the batch before chooseView() reads the user id back.
        Preferences& prefs = context_.preferences();
        Preferences::Batch batch(prefs);
        prefs.setString("userId", guest->userId);
        prefs.setString("userToken", guest->userToken);
        prefs.setString("genUsergmtCreate", guest->gmtCreate);
        prefs.setString("loginState", "login");
        prefs.setString("WechatName", kGuestName);
        prefs.setString("WechatIconurl", "");
        prefs.setString("WechatGender", kGuestGender);
    }
    chooseView();
    registerForMessaging();
}

// Calls createLobby() directly because showLobby() returns at once when no user id is stored. The
// scores are not requested on this path.
void MainScene::guestFailed() {
    createLobby();
}

void MainScene::bindWechat(const std::optional<std::string>& profileText) {
    // A notification without a parameter is read as empty text, which is no JSON object, and so
    // ends in the same failure toast as unreadable text.
    const nlohmann::json profile = readJson(profileText.value_or(""));
    if (!profile.is_object()) {
        // Nothing to bind with: the login did not succeed, and the player may try again.
        debugPrint(context_, "MainScene: the WeChat profile cannot be read");
        showHud(context_, kLoginFailureToast, "FAILURE");
        return;
    }
    const WechatProfile shown = wechatProfileOf(profile);
    {
        Preferences& prefs = context_.preferences();
        Preferences::Batch batch(prefs);
        // The display fields are stored before the server answers, so they remain even when the
        // binding fails.
        prefs.setString("WechatName", shown.name);
        prefs.setString("WechatIconurl", shown.iconUrl);
        prefs.setString("WechatGender", shown.gender);
    }
    // The whole profile goes out, not just the three fields kept above.
    userDao_->updateBindingUser(bindingMembersFromProfile(profile));
}

// A changed token marks a new sign-in. With "a" stored and "b" in the reply, the user is stored,
// the toast shown and the lobby opened; if the reply brings "a" again, all that is skipped and
// only the messaging registration runs. A model without a usable user takes the same short path.
void MainScene::bindingFinished(const std::string& reply) {
    const BindingReply binding = bindingReplyOf(reply);
    if (!binding.hasModel)
        return;
    Preferences& prefs = context_.preferences();
    if (binding.user && binding.user->userToken != prefs.getString("userToken")) {
        {
            Preferences::Batch batch(prefs);
            prefs.setString("userId", binding.user->userId);
            prefs.setString("userToken", binding.user->userToken);
            prefs.setString("loginState", "login");
            prefs.setString("genUsergmtCreate", binding.user->gmtCreate);
        }
        showHud(context_, kLoginSuccessToast, "SUCCESS");
        chooseView();
    }
    registerForMessaging();
}

// A reply without a crystal record leaves the last stored balance untouched.
void MainScene::scoresArrived(const std::string& reply) {
    if (std::optional<std::string> crystal = crystalFromScores(reply))
        context_.preferences().setString("crystal", *crystal);
}

void MainScene::wechatIdsArrived(const std::optional<std::string>& param) {
    const nlohmann::json ids = readJson(param.value_or(""));
    // Text that holds no object leaves the session's ids as they were.
    if (!ids.is_object())
        return;
    context_.session().setWechatPayIds(
        {memberAsText(ids, "appId"), memberAsText(ids, "partnerId")});
}

}  // namespace pelora
