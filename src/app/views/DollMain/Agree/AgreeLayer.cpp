#include "src/app/views/DollMain/Agree/AgreeLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"

namespace pelora {

std::shared_ptr<AgreeLayer> AgreeLayer::create(AppContext& context) {
    auto layer = std::make_shared<AgreeLayer>(context);
    layer->build();
    return layer;
}

void AgreeLayer::build() {
    WidgetPtr root = mountLayout(kLayout);
    setContentSize(context_.director().designSize());

    auto scroll = seekWidgetByName<ScrollView>(root, "ScrollView_1");
    auto text = seekWidgetByName<Text>(root, "intro_text");
    auto backBtn = seekWidgetByName<Button>(root, "backBtn");

    // The text is authored beside the scroll view so it can be edited at full length; here
    // it moves in, and the content becomes exactly as tall as the text.
    text->removeFromParent(false);
    scroll->setScrollBarEnabled(false);
    scroll->setBounceEnabled(true);
    const Size textSize = text->contentSize();
    scroll->setInnerContainerSize({scroll->contentSize().width, textSize.height});
    text->setAnchorPoint({0.5f, 1.0f});
    const Size inner = scroll->innerContainerSize();
    text->setPosition(inner.width / 2, inner.height);
    scroll->innerContainer().addChild(text);
    scroll->jumpToTop();

    backBtn->addTouchEventListener(
        withWeak(this, [](AgreeLayer& layer, Widget&, TouchEventType type) {
            // The page still takes touches while it slides away; one slide is enough.
            if (type != TouchEventType::Ended || layer.closing())
                return;
            clickButtonEffect(layer.context_);
            layer.closeWith(Slide::Up);
        }));
}

}  // namespace pelora
