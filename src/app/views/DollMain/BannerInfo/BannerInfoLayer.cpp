/*
 * Fills the details screen from one banner record and lets the record's kind override parts of it.
 * create makes the layer, and build mounts the layout, sets the texts and picture, applies
 * kindRules and connects the two buttons. The action button goes through act, which counts the
 * press, posts the kind's notification and closes; the back button only closes.
 */
#include "src/app/views/DollMain/BannerInfo/BannerInfoLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoRules.h"
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"

namespace pelora {

namespace {

std::string textMember(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : lobby::displayText(*it);
}

}  // namespace

std::shared_ptr<BannerInfoLayer> BannerInfoLayer::create(AppContext& context,
                                                         const nlohmann::json& record) {
    // Anything but an object becomes an empty object: the texts stay empty and kindOf gives -1, so
    // the action button closes the screen without counting or posting.
    auto layer = std::make_shared<BannerInfoLayer>(
        context, record.is_object() ? record : nlohmann::json::object());
    layer->build();
    return layer;
}

void BannerInfoLayer::build() {
    WidgetPtr root = mountLayout(kLayout);
    setContentSize(context_.director().designSize());

    auto title = seekWidgetByName<Text>(root, "Text_title");
    auto content = seekWidgetByName<Text>(root, "Text_content");
    auto imgPanel = seekWidgetByName<Panel>(root, "imgPanel");
    auto action = seekWidgetByName<Button>(root, "Share_btn");
    auto back = seekWidgetByName<Button>(root, "backBtn");

    title->setString(textMember(record_, "name"));
    content->setString(textMember(record_, "intro"));
    downImageUtils(context_, textMember(record_, "image"), imgPanel);

    // Comes after the record's texts so that a kind's rules replace the intro: kind 0 shows the
    // discount rules, while kind 3 has none and keeps the intro, changing just the button text.
    const banner::KindRules rules = banner::kindRules(banner::kindOf(record_));
    if (rules.rules)
        content->setString(*rules.rules);
    if (rules.buttonText)
        action->setTitleText(*rules.buttonText);
    if (rules.openEvent)
        addAnalyzeTimes(context_, *rules.openEvent);

    applyThemeColor(*content, "contentTextColor", kLayout);
    applyThemeColor(*action, "buttonTextColor", kLayout);

    action->addClickEventListener(
        withWeak(this, [](BannerInfoLayer& layer, Widget&) { layer.act(); }));
    back->addTouchEventListener(
        withWeak(this, [](BannerInfoLayer& layer, Widget&, TouchEventType type) {
            if (type != TouchEventType::Ended)
                return;
            clickButtonEffect(layer.context_);
            layer.close();
        }));
}

void BannerInfoLayer::act() {
    // A tap during the slide must not count the event or post the notification a second time.
    if (closing())
        return;
    clickButtonEffect(context_);
    const banner::KindRules rules = banner::kindRules(banner::kindOf(record_));
    if (rules.actionEvent)
        addAnalyzeTimes(context_, *rules.actionEvent);
    // Kind 0 has no notification, so its button counts DoBanner02 and closes.
    if (rules.notification)
        context_.notifications().postObserver(*rules.notification);
    close();
}

void BannerInfoLayer::close() {
    // A second tap during the slide would start a second removal.
    closeWith(Slide::Up);
}

}  // namespace pelora
