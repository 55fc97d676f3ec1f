/*
 * Shows a question over a screen and runs the opener's callback if the player confirms. Both
 * answers go through dismiss, whose closed_ flag lets only the first of them take effect. The
 * callback is held in onConfirm_ until confirm takes it out, and it runs after the dialog has left
 * its parent.
 */
#include "src/app/views/DollUser/NormalAlert/NormalAlertLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"

namespace pelora {

std::shared_ptr<NormalAlertLayer> NormalAlertLayer::create(AppContext& context,
                                                           const std::string& text,
                                                           std::function<void()> onConfirm) {
    auto dialog = std::make_shared<NormalAlertLayer>(context, std::move(onConfirm));
    dialog->build(text);
    return dialog;
}

NormalAlertLayer::NormalAlertLayer(AppContext& context, std::function<void()> onConfirm)
    : Screen(context, kName), onConfirm_(std::move(onConfirm)) {}

NormalAlertLayer::~NormalAlertLayer() = default;

void NormalAlertLayer::build(const std::string& text) {
    addChild(getBgCover(context_));

    WidgetPtr root = mountLayout(kLayout);
    auto card = seekWidgetByName<Widget>(root, "basePanel");
    seekWidgetByName<Text>(root, "name")->setString(text);
    auto confirmButton = seekWidgetByName<Button>(root, "GetButton");
    auto cross = seekWidgetByName<Button>(root, "closeButton");
    auto cancel = seekWidgetByName<Button>(root, "DepositButton");

    confirmButton->addClickEventListener(
        withWeak(this, [](NormalAlertLayer& dialog, Widget&) { dialog.confirm(); }));
    for (const auto& button : {cross, cancel}) {
        button->addClickEventListener(
            withWeak(this, [](NormalAlertLayer& dialog, Widget&) { dialog.close(); }));
    }
    easeShowDialog(card);
}

// Returns true only to the call that really closed the dialog. The flag is set before the sound
// and the removal, so a later tap gets false and does neither.
bool NormalAlertLayer::dismiss() {
    if (closed_)
        return false;
    closed_ = true;
    clickButtonEffect(context_);
    removeFromParent();
    return true;
}

void NormalAlertLayer::confirm() {
    // The dialog is gone before the opener acts, so the opener may close its own screen.
    auto keepAlive = self();
    // Moved to a local, the callback no longer depends on the member. If close came first, dismiss
    // gives false and it is dropped without running.
    std::function<void()> onConfirm = std::move(onConfirm_);
    // dismiss stands first in the condition, so a dialog opened with an empty callback still
    // closes.
    if (dismiss() && onConfirm)
        onConfirm();
}

void NormalAlertLayer::close() {
    dismiss();
}

}  // namespace pelora
