/*
 * Shows the player's own invitation code, opens a card to share it, and redeems a code from
 * someone else. The entered text goes from the text entry through codeEntered() into enteredCode_,
 * which redeem() checks and sends as a CodeRequest. The reply handlers credit the stored balance
 * through the context alone and reach the page only if it still exists. inFlight_ counts the
 * requests still waiting for a reply and decides whether the loading picture shows.
 */
#include "src/app/views/DollUser/InvFriend/InvFriendLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/CodeRequest.h"
#include "src/app/views/DollUser/CodeRules.h"
#include "src/app/views/DollUser/InvFriend/InvFriendRules.h"

namespace pelora {

namespace {

constexpr float kLoadingSide = 36;
constexpr float kLoadingGap = 8;

}  // namespace

std::shared_ptr<InvFriendLayer> InvFriendLayer::create(AppContext& context) {
    auto screen = std::make_shared<InvFriendLayer>(context);
    screen->build();
    return screen;
}

InvFriendLayer::InvFriendLayer(AppContext& context) : Screen(context, kName) {}

InvFriendLayer::~InvFriendLayer() = default;

void InvFriendLayer::build() {
    WidgetPtr root = mountLayout(kLayout);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    ownCode_ = seekWidgetByName<Text>(base, "Iv_code");
    input_ = seekWidgetByName<Text>(base, "iput_code");
    auto backButton = seekWidgetByName<Button>(base, "backBtn");
    auto shareButton = seekWidgetByName<Button>(base, "Share_btn");
    auto redeemButton = seekWidgetByName<Button>(base, "Share_btn_0");
    // Looked up here because applyTheme() seeks this label only when the theme has a colour for
    // it; a layout without it would otherwise go unnoticed under other themes.
    seekWidgetByName<Text>(base, "Text_5");
    applyTheme();

    // The user's id doubles as the invitation code, and redeem() passes the same value to its
    // check.
    ownCode_->setString(context_.preferences().getString("userId"));
    input_->setString(std::string(invfriend::kFieldPrompt));

    loading_ = ImageView::create(kLoadingPicture);
    loading_->setName("loadingImage");
    loading_->setContentSize({kLoadingSide, kLoadingSide});
    // Beside the redeem button, which is what it is busy with.
    const Size button = redeemButton->contentSize();
    // The button's own coordinates go through world space into those of base, so the result holds
    // however deeply the button is nested. For a button 100 wide and 40 high the point is (100 + 8
    // + 18, 20) = (126, 20), which leaves the gap of 8 beside a picture centred on it.
    const Vec2 beside = redeemButton->convertToWorldSpace(
        {button.width + kLoadingGap + kLoadingSide / 2, button.height / 2});
    loading_->setPosition(base->convertToNodeSpace(beside));
    loading_->setVisible(false);
    base->addChild(loading_, 1);
    // The spin is started once and repeats for good; afterwards only the picture's visibility
    // changes.
    loading_->runAction(RepeatForever::create(RotateBy::create(kSpinSeconds, 360)));

    auto on = [this](const std::shared_ptr<Widget>& widget, auto action) {
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](InvFriendLayer& self, Widget&) {
            clickButtonEffect(self.context_);
            action(self);
        }));
    };
    // The field's frame takes the tap as well: the text alone is a small target.
    on(input_, [](InvFriendLayer& self) { self.enterCode(); });
    // The frame is optional: without it the text alone takes the tap.
    if (auto frame = findWidgetByName<Widget>(*base, "inputBg"))
        on(frame, [](InvFriendLayer& self) { self.enterCode(); });
    on(shareButton, [](InvFriendLayer& self) { self.share(); });
    on(redeemButton, [](InvFriendLayer& self) { self.redeem(); });
    on(backButton, [](InvFriendLayer& self) { self.close(); });
}

// Searches from the screen itself, so it must run after mountLayout() and after input_ and
// ownCode_ are set.
void InvFriendLayer::applyTheme() {
    if (auto colour = themeColor("contentTextColor", kName)) {
        input_->setTextColor(*colour);
        seekWidgetByName<Text>(*this, "Text_5")->setTextColor(*colour);
    }
    applyThemeColor(*ownCode_, "numTextColor", kName);
    if (auto colour = themeColor("buttonTextColor", kName)) {
        seekWidgetByName<Button>(*this, "Share_btn")->setTitleColor(*colour);
        seekWidgetByName<Button>(*this, "Share_btn_0")->setTitleColor(*colour);
    }
}

void InvFriendLayer::enterCode() {
    addAnalyzeTimes(context_, "GetInvite");
    openTextEntry(context_, {invfriend::kCodeLimit, std::string(invfriend::kFieldPrompt)},
                  weakFrom(this), bindWeak(this, &InvFriendLayer::codeEntered));
}

// The code is kept apart from the label, because the label also shows the prompt, which must not
// be sent as a code.
void InvFriendLayer::codeEntered(const std::string& text) {
    enteredCode_ = text;
    input_->setString(text);
}

void InvFriendLayer::share() {
    // One card at a time: a second tap while it slides in would stack a second one.
    if (auto open = capture_.lock(); open && open->parent())
        return;
    auto capture = context_.screens().make(kCaptureScreen, context_);
    if (!capture)
        return;
    addChild(capture, kCaptureZOrder);
    openLayerWithActionHorizontal(context_, capture);
    capture_ = capture;
    // Counted only once the card is really opened; a tap that returned earlier leaves no mark.
    addAnalyzeTimes(context_, "ShareInviteCode");
}

// Several requests may be under way at once, since a tap is not refused while an earlier reply is
// pending.
void InvFriendLayer::redeem() {
    if (auto problem =
            invfriend::redeemProblem(enteredCode_, context_.preferences().getString("userId"))) {
        showHud(context_, *problem, "FAILURE");
        return;
    }
    // What a reply does to the balance must not depend on this page still being open.
    AppContext& context = context_;
    // The handlers hold the page weakly and the context by reference, and never capture this,
    // which may be gone when the reply comes.
    auto screen = weakFrom(this);
    auto request = CodeRequest::send(
        context_, CodeRequest::Kind::invitation, enteredCode_,
        [&context, screen](const std::string&) {
            Preferences& preferences = context.preferences();
            // The balance is read when the reply arrives, not when the code was sent, so coins
            // gained or spent in between are kept. It is stored before REFRESH_USER_CRYSTAL is
            // posted, so observers that read it find the new sum.
            preferences.setString(
                "crystal",
                codes::creditedBalance(preferences.getString("crystal"), invfriend::kInviteReward));
            context.notifications().postObserver("REFRESH_USER_CRYSTAL");
            coinEffect(context);
            showHud(context, invfriend::kRedeemedToast, "SUCCESS");
            if (auto alive = screen.lock())
                alive->redeemed();
        },
        [&context, screen](const std::string& failure) {
            if (auto alive = screen.lock())
                alive->replyHeard();
            // A failure without a message for the player ends with no toast; the loading picture
            // has been updated by then.
            if (auto message = codes::resultViewOf(failure))
                showHud(context, *message, "FAILURE");
        });
    // With nothing sent, no handler will lower the count, so it must not be raised or the picture
    // would keep spinning.
    if (!request)
        return;
    ++inFlight_;
    loading_->setVisible(true);
}

void InvFriendLayer::redeemed() {
    replyHeard();
    // The field asks again; the code itself stays, so redeem sends it once more.
    input_->setString(std::string(invfriend::kFieldPrompt));
}

// With two codes under way, the first reply lowers the count from 2 to 1 and the picture stays;
// the second brings it to 0 and hides it. The guard keeps the count from going below 0.
void InvFriendLayer::replyHeard() {
    if (inFlight_ > 0)
        --inFlight_;
    loading_->setVisible(inFlight_ > 0);
}

void InvFriendLayer::close() {
    // The page is still under the finger while it leaves: one tap, one close.
    closeWith(Slide::Up);
}

}  // namespace pelora
