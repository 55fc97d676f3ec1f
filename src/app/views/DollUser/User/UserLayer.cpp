/*
 * Builds the player's page from its layout, wires its buttons and keeps the balance label in step
 * with the stored "crystal" preference. That preference is the one source for the label:
 * showBalance reads it, and scoresArrived writes the server's figure there before redrawing.
 * Buttons either post a notification for others to act on or put another screen on top of this
 * one. build must run before anything else uses the widgets, and cleanup takes the observer away
 * again while the context still lives.
 */
#include "src/app/views/DollUser/User/UserLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordLayer.h"
#include "src/app/views/DollUser/User/UserRules.h"

namespace pelora {

namespace {

constexpr float kLayoutWidth = 375.0f;

}  // namespace

// build runs only after make_shared has given the page an owner, because it hands out weak handles
// to the page, which a constructor could not yet do.
std::shared_ptr<UserLayer> UserLayer::create(AppContext& context) {
    auto screen = std::make_shared<UserLayer>(context);
    screen->build();
    return screen;
}

// contextAlive_ watches the context without keeping it alive. context_ is a plain reference and
// cannot tell whether its target still exists, so the teardown code asks contextAlive_ first.
UserLayer::UserLayer(AppContext& context)
    : context_(context), contextAlive_(context.lifetime()), userDao_(context.daoEnvironment()) {}

UserLayer::~UserLayer() = default;

void UserLayer::build() {
    setName(kName);
    const Size window = context_.director().winSize();
    setContentSize(window);
    // First, so that the lobby behind takes no touches.
    addChild(getBgCover(context_));

    root_ = context_.loadLayout(kLayout);
    // One factor for both directions keeps the proportions: a window 750 wide scales the 375 wide
    // layout by 2.
    root_->setScale(window.width / kLayoutWidth);
    addChild(root_);
    auto base = seekWidgetByName<Widget>(root_, "basePanel");
    name_ = seekWidgetByName<Text>(base, "name");
    balance_ = seekWidgetByName<Text>(base, "CryScore");
    auto coin = seekWidgetByName<Widget>(base, "CryImg");
    auto closeButton = seekWidgetByName<Button>(base, "closeButton");
    auto setButton = seekWidgetByName<Button>(base, "SetButton");
    auto getButton = seekWidgetByName<Button>(base, "GetButton");
    auto depositButton = seekWidgetByName<Button>(base, "DepositButton");
    auto friendButton = seekWidgetByName<Button>(base, "FriendButton");
    auto friendText = seekWidgetByName<Text>(base, "FriendText");
    // The results are dropped on purpose: applyTheme looks these captions up only when a theme
    // sets their colour, so asking here makes a layout without them fail at creation, not under
    // some themes only.
    seekWidgetByName<Text>(base, "GetText");
    seekWidgetByName<Text>(base, "DepositText");

    name_->setString(context_.preferences().getString("WechatName"));
    // Shows the stored figure at once; the server's answer replaces it later, if it comes.
    showBalance();
    showPicture();
    seekWidgetByName<Widget>(base, "CryImg_lv")->setVisible(false);
    seekWidgetByName<Widget>(base, "CryScore_lv")->setVisible(false);
    friendText->setString("朋友代付");
    // The caption is a widget of its own, so it has to be hidden together with the button.
    if (isLocalVersionBiggerThanServer(context_)) {
        friendButton->setVisible(false);
        friendText->setVisible(false);
    }
    // Needs name_ and balance_, so it comes after the lookups.
    applyTheme();

    // The coin is looked up as a plain widget, not a button, so touch is switched on explicitly
    // for its click listener.
    coin->setTouchEnabled(true);
    coin->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.context_.notifications().postObserver("PAY_FOR_CHARGE");
    }));
    closeButton->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        // The page is still under the finger while it leaves: one click, one close.
        if (screen.closing_)
            return;
        clickButtonEffect(screen.context_);
        screen.close();
    }));
    setButton->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.openOnTop(screen.context_.screens().make(kSettingScreen, screen.context_));
    }));
    getButton->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.context_.notifications().postObserver("OPEN_ACTION_RECORD");
    }));
    depositButton->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.openOnTop(DepositRecordLayer::create(screen.context_));
        addAnalyzeTimes(screen.context_, "CheckPayHistory");
    }));
    friendButton->addClickEventListener(withWeak(this, [](UserLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.context_.notifications().postObserver("PAY_FOR_ANOTHER");
    }));

    // dropHandler removes the observer by this same name and weak handle; change both places
    // together.
    context_.notifications().addObserver(
        kRefreshName, weakFrom(this),
        withWeak(this, [](UserLayer& screen, const NotificationParam&) { screen.showBalance(); }));

    // The receiver is kept as a member and set before the query starts, so that the answer finds
    // it in place. The query is made with the quiet failure setting, as the page already shows a
    // stored balance.
    userReceiver_ = std::make_shared<UserDao::Receiver>();
    userReceiver_->queryUserScoresFinish = [this](const std::string& reply) {
        scoresArrived(reply);
    };
    userDao_.setCallback(userReceiver_);
    userDao_.queryUserScores(BaseDao::FailureToast::quiet);
}

// A reply without a balance changes nothing, so the old figure stays in the preferences and on
// screen. Otherwise the order matters: showBalance reads the preference back, and whoever hears
// the notification should find the new figure already stored.
void UserLayer::scoresArrived(const std::string& reply) {
    const std::optional<std::string> crystal = UserDao::crystalOf(reply);
    if (!crystal)
        return;
    Preferences& preferences = context_.preferences();
    preferences.setString("crystal", *crystal);
    preferences.flush();
    showBalance();
    context_.notifications().postObserver("REFRESH_ROOM_CRYSTAL");
}

void UserLayer::showBalance() {
    balance_->setString(balanceText(context_.preferences().getString("crystal")));
}

// Fills the frame with the player's picture, or with the default one when no address is stored.
// The download call takes the height before the width. When no node comes back the frame is left
// as it is.
void UserLayer::showPicture() {
    auto frame = seekWidgetByName<Widget>(root_, "Panel_pic");
    const Size size = frame->contentSize();
    const std::string address = context_.preferences().getString("WechatIconurl");
    NodePtr picture;
    if (!address.empty()) {
        picture = context_.native().downloadImage(address, std::string(kPhotoPlaceholder),
                                                  kImageUrlFull, size.height, size.width, frame, 0);
    } else {
        auto image = ImageView::create(kDefaultPicture);
        image->setContentSize(size);
        picture = image;
    }
    if (!picture)
        return;
    frame->addChild(picture);
    // Anchored at its middle and placed at the frame's middle: in a frame of 60 by 60 that is (30,
    // 30).
    picture->setAnchorPoint({0.5f, 0.5f});
    picture->setPosition(size.width / 2, size.height / 2);
}

// Each colour is optional by itself; one the theme does not give leaves the layout's colour in
// place. Without a main data manager nothing is asked at all.
void UserLayer::applyTheme() {
    if (!context_.hasMainDataManager())
        return;
    const MainDataManager& theme = context_.mainDataManager();
    if (auto colour = theme.colorFromViewInfo("nameTextColor", kLayout))
        name_->setTextColor(*colour);
    if (auto colour = theme.colorFromViewInfo("coinTextColor", kLayout))
        balance_->setTextColor(*colour);
    if (auto colour = theme.colorFromViewInfo("tipTextColor", kLayout)) {
        for (const char* caption : {"GetText", "DepositText", "FriendText"})
            seekWidgetByName<Text>(root_, caption)->setTextColor(*colour);
    }
}

void UserLayer::openOnTop(const NodePtr& screen) {
    // A screen nobody registered (the settings in a build without them) opens nothing.
    if (!screen)
        return;
    // The screen is attached first; the transition is then given this page, the parent, not the
    // new screen.
    addChild(screen);
    openLayerWithAction(context_, self());
}

// closing_ is not set back, so the leaving transition is started once however often this is
// called.
void UserLayer::close() {
    if (closing_)
        return;
    closing_ = true;
    closeCoverLayerWithAction(context_, self());
}

void UserLayer::dropHandler() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive_.expired())
        return;
    context_.notifications().removeObserver(kRefreshName, weakFrom(this));
}

// The base class cleans up last, after this page's own work. The context is tested again here
// because the test in dropHandler only guards the removal there.
void UserLayer::cleanup() {
    dropHandler();
    if (!contextAlive_.expired())
        clearTextureNextFrame(context_);
    Node::cleanup();
}

}  // namespace pelora
