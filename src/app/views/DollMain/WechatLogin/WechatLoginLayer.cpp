/*
 * Shows the login layout and wires its two touch targets: the button passes a login command to the
 * native layer, and the intro panel opens the agreement as a child of this screen.
 */
#include "src/app/views/DollMain/WechatLogin/WechatLoginLayer.h"

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/Agree/AgreeLayer.h"

namespace pelora {

std::shared_ptr<WechatLoginLayer> WechatLoginLayer::create(AppContext& context) {
    auto layer = std::make_shared<WechatLoginLayer>(context);
    // Not done in the constructor, since withWeak(this) needs the layer to be owned by a
    // shared_ptr already.
    layer->build();
    return layer;
}

void WechatLoginLayer::build() {
    WidgetPtr root = mountLayout(kLayout);
    setContentSize(context_.director().designSize());

    auto basePanel = seekWidgetByName<Panel>(root, "basePanel");
    auto wechatButton = seekWidgetByName<Button>(basePanel, "wechatButton");
    auto introPanel = seekWidgetByName<Panel>(basePanel, "introPanel");

    // The native login sheet gives its own feedback, so the button stays silent.
    wechatButton->setPressedActionEnabled(true);
    AppContext* context = &context_;
    // The handler captures the context and not the screen, as the command needs nothing else; the
    // context must therefore outlive the button.
    wechatButton->addClickEventListener(
        [context](Widget&) { sendNativeCommand(context->native(), "BEGIN_AUTH", kAuthParam); });

    introPanel->setTouchEnabled(true);
    introPanel->addClickEventListener(
        withWeak(this, [](WechatLoginLayer& layer, Widget&) { layer.openAgreement(); }));
}

void WechatLoginLayer::openAgreement() {
    clickButtonEffect(context_);
    auto agreement = AgreeLayer::create(context_);
    // As a child of this screen, the agreement goes when the screen goes.
    addChild(agreement);
    reportScreenOpened(context_, agreement);
    addCoverLayerWithDelayTime(context_, self(), kAgreementCover);
}

}  // namespace pelora
