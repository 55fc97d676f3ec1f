/*
 * Lets the player type a welfare code, sends it and credits the coins the reply grants. The typed
 * text arrives in codeEntered(), which keeps it in `enteredCode_` for redeem() to send. The reply
 * handlers work on the context and reach the page through a weak pointer, so a grant is stored and
 * announced before it is known whether the page is still there. Only the way the message is shown
 * depends on that.
 */
#include "src/app/views/DollUser/PromCode/PromCodeLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/CodeRequest.h"
#include "src/app/views/DollUser/CodeRules.h"
#include "src/app/views/DollUser/Confirm/ConfirmLayer.h"
#include "src/app/views/DollUser/PromCode/PromCodeRules.h"

namespace pelora {

std::shared_ptr<PromCodeLayer> PromCodeLayer::create(AppContext& context) {
    auto screen = std::make_shared<PromCodeLayer>(context);
    screen->build();
    return screen;
}

PromCodeLayer::PromCodeLayer(AppContext& context) : Screen(context, kName) {}

PromCodeLayer::~PromCodeLayer() = default;

void PromCodeLayer::build() {
    WidgetPtr root = mountLayout(kLayout);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    input_ = seekWidgetByName<Text>(base, "iput_code");
    auto backButton = seekWidgetByName<Button>(base, "backBtn");
    auto redeemButton = seekWidgetByName<Button>(base, "Share_btn");
    auto note = seekWidgetByName<Text>(base, "Text_5");

    applyThemeColor(*input_, "inputTextColor", kName);
    applyThemeColor(*note, "contentTextColor", kName);
    applyThemeColor(*redeemButton, "buttonTextColor", kName);

    auto on = [this](const std::shared_ptr<Widget>& widget, auto action) {
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](PromCodeLayer& self, Widget&) {
            clickButtonEffect(self.context_);
            action(self);
        }));
    };
    // The field's frame takes the tap as well: the text alone is a small target.
    on(input_, [](PromCodeLayer& self) { self.enterCode(); });
    // The frame is looked up with a test because a layout without it still works through the text
    // alone.
    if (auto frame = findWidgetByName<Widget>(*base, "inputBg"))
        on(frame, [](PromCodeLayer& self) { self.enterCode(); });
    on(redeemButton, [](PromCodeLayer& self) { self.redeem(); });
    on(backButton, [](PromCodeLayer& self) { self.close(); });
}

void PromCodeLayer::enterCode() {
    openTextEntry(context_, {promcode::kCodeLimit, std::string(promcode::kInputTitle)},
                  weakFrom(this), bindWeak(this, &PromCodeLayer::codeEntered));
}

void PromCodeLayer::codeEntered(const std::string& text) {
    // redeem() sends this copy and not the field's string, which also serves to show a prompt.
    enteredCode_ = text;
    input_->setString(text);
}

void PromCodeLayer::redeem() {
    // An empty code goes too: the server's refusal says what is wrong.
    AppContext& context = context_;
    // Neither callback captures `this`: the page may be destroyed before the reply comes, while
    // the context is captured by reference and must outlive the request.
    auto screen = weakFrom(this);
    CodeRequest::send(
        context_, CodeRequest::Kind::welfare, enteredCode_,
        [&context, screen](const std::string& reply) {
            const promcode::Grant grant = promcode::grantOf(reply);
            Preferences& preferences = context.preferences();
            // The balance is stored before the notification is posted, so an observer that reads
            // it gets the new amount.
            preferences.setString(
                "crystal", codes::creditedBalance(preferences.getString("crystal"), grant.coins));
            context.notifications().postObserver("REFRESH_USER_CRYSTAL");
            if (grant.coins > 0)
                coinEffect(context);
            // A page that is sliding away counts as gone, since a dialog added to it would leave
            // with it. With an empty text nothing is shown in that case, but an open page gets its
            // dialog even then.
            if (auto alive = screen.lock(); alive && !alive->closing())
                alive->redeemed(grant.text);
            else if (!grant.text.empty())
                showHud(context, grant.text, "SUCCESS");
        },
        [&context](const std::string& failure) {
            if (auto message = codes::resultViewOf(failure))
                showHud(context, *message, "FAILURE");
        });
}

void PromCodeLayer::redeemed(const std::string& message) {
    addChild(ConfirmLayer::create(context_, message));
    input_->setString(std::string(promcode::kFieldAfterRedeem));
}

void PromCodeLayer::close() {
    // The page is still under the finger while it leaves: one tap, one close.
    closeWith(Slide::Right);
}

}  // namespace pelora
