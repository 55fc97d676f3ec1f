/*
 * Builds the dialog for a player short of coins and gives each of its buttons one way out. The
 * three button methods all run through leaveWith and differ only in the notification they hand it.
 * There beginClosing admits the first tap alone, the notification is posted, and the removal
 * starts last.
 */
#include "src/app/views/DollUser/LackMoney/LackMoneyLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/Transitions.h"

namespace pelora {

std::shared_ptr<LackMoneyLayer> LackMoneyLayer::create(AppContext& context) {
    auto layer = std::make_shared<LackMoneyLayer>(context);
    layer->build();
    return layer;
}

void LackMoneyLayer::build() {
    WidgetPtr root = mountLayout(kLayout);

    // The result is dropped: the lookup itself makes create throw when the layout has no such
    // panel.
    seekWidgetByName<Widget>(root, "basePanel");
    auto content = seekWidgetByName<Text>(root, "contentText");
    auto closeButton = seekWidgetByName<Button>(root, "closeButton");
    auto payAnotherButton = seekWidgetByName<Button>(root, "payAnotherButton");
    auto buyButton = seekWidgetByName<Button>(root, "buyButton");

    applyThemeColor(*content, "contentTextColor", kName);
    // Without a theme colour both buttons keep the one the layout gave them.
    if (auto colour = themeColor("buttonTextColor", kName)) {
        payAnotherButton->setTitleColor(*colour);
        buyButton->setTitleColor(*colour);
    }

    closeButton->addClickEventListener(
        withWeak(this, [](LackMoneyLayer& layer, Widget&) { layer.close(); }));
    payAnotherButton->addClickEventListener(
        withWeak(this, [](LackMoneyLayer& layer, Widget&) { layer.payAnother(); }));
    buyButton->addClickEventListener(
        withWeak(this, [](LackMoneyLayer& layer, Widget&) { layer.buy(); }));
}

void LackMoneyLayer::buy() {
    leaveWith("PAY_FOR_CHARGE");
}

void LackMoneyLayer::payAnother() {
    leaveWith("PAY_FOR_ANOTHER");
}

void LackMoneyLayer::close() {
    leaveWith({});
}

void LackMoneyLayer::leaveWith(std::string_view notification) {
    // A second tap during the slide would open a second screen or start a second removal.
    if (!beginClosing())
        return;
    // An empty name is how close leaves without telling anyone; the other two ways post before the
    // removal starts.
    if (!notification.empty())
        context_.notifications().postObserver(notification);
    closeLayerWithAction(context_, self());
}

}  // namespace pelora
