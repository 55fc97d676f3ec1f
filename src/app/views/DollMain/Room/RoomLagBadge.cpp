/*
 * Feeds each answered direction command into a meter, shows the resulting figure as picture and
 * text, and traces the raw time beside the shown one.
 */
#include "src/app/views/DollMain/Room/RoomLagBadge.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/Diagnostics.h"

namespace pelora {

// The icon and the text are searched inside the badge, so badge_ has to stay declared before them.
RoomLagBadge::RoomLagBadge(Widget& root, const Diagnostics& diagnostics)
    : diagnostics_(diagnostics),
      badge_(seekWidgetByName<Widget>(root, "lagBadge")),
      icon_(seekWidgetByName<ImageView>(*badge_, "lagIcon")),
      text_(seekWidgetByName<Text>(*badge_, "lagText")) {
    // Nothing is known until the server has answered.
    badge_->setVisible(false);
}

void RoomLagBadge::answered(const std::string& command, double seconds) {
    meter_.record(seconds);
    // Both figures are dereferenced unchecked, so the time must be recorded before they are read.
    const long long shown = *meter_.shownMs();
    const room::LagBadge badge = room::lagBadgeOf(shown);
    badge_->setVisible(true);
    icon_->loadTexture(badge.picture);
    text_->setString(badge.text);
    diagnostics_.trace("lag", {{"endpoint", "dollCommand.json"},
                               {"command", command},
                               {"ms", *meter_.lastMs()},
                               {"shownMs", shown}});
}

}  // namespace pelora
