#include "src/app/views/DollUser/Confirm/ConfirmLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"

namespace pelora {

std::shared_ptr<ConfirmLayer> ConfirmLayer::create(AppContext& context, const std::string& text) {
    auto dialog = std::make_shared<ConfirmLayer>(context);
    // Building waits until a shared pointer owns the dialog, since the button's handler is bound
    // to it weakly.
    dialog->build(text);
    openCoverLayerWithAction(context, dialog);
    return dialog;
}

ConfirmLayer::ConfirmLayer(AppContext& context) : Screen(context, kName) {}

ConfirmLayer::~ConfirmLayer() = default;

void ConfirmLayer::build(const std::string& text) {
    // The screen behind stays where it is but takes no touches while the dialog shows.
    addChild(getBgCover(context_));

    WidgetPtr root = mountLayout(kLayout);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    auto message = seekWidgetByName<Text>(base, "name");
    auto button = seekWidgetByName<Button>(base, "GetButton");
    message->setString(text);

    applyThemeColor(*message, "contentTextColor", kName);
    applyThemeColor(*button, "buttonTextColor", kName);

    button->addClickEventListener(withWeak(this, [](ConfirmLayer& dialog, Widget&) {
        clickButtonEffect(dialog.context_);
        dialog.close();
    }));
}

void ConfirmLayer::close() {
    // The card is still under the finger while it goes down: one tap, one exit.
    closeWith(Slide::Cover);
}

}  // namespace pelora
